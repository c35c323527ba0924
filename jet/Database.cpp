#include "jet/Database.h"
#include "jet/post/Writer.h"

#include "jet/format/AceFormat.h"
#include "jet/format/Catalog.h"
#include "jet/file/File.h"
#include "jet/file/Journal.h"
#include "jet/Messages.h"
#include "jet/format/Names.h"
#include "jet/format/Pager.h"
#include "jet/format/TableDef.h"

#include <algorithm>
#include <cctype>

namespace jet {
Database::Database(std::unique_ptr<Pager> pager, std::string path, Options options)
    : pager_(std::move(pager)), path_(std::move(path)), options_(std::move(options)),
      journal_(std::make_unique<JournalWatch>()) {}

Database::~Database() = default;

std::unique_ptr<Database> Database::open(const std::string& path, const Options& options) {
  FileSystem& fs = options.fs ? *options.fs : diskFileSystem();
  Options o = options;
  o.fs = &fs;
  auto file = fs.open(path, options.writable ? FileSystem::Mode::Write : FileSystem::Mode::Read);
  std::unique_ptr<HeldLock> held;
  try {
    held = fs.openLock(path, options.alone);
  } catch (const Error& e) {
    // A file system that keeps no locks still opens (as it did before), but is never had alone.
    if (options.alone || e.kind() != Error::Kind::Io) throw;
  }
  auto db = open(std::move(file), path, o);
  db->openLock_ = std::move(held);
  return db;
}

std::unique_ptr<Database> Database::open(std::unique_ptr<File> file, const std::string& name,
                                         const Options& options) {
  try {
    auto pager = std::make_unique<Pager>(std::move(file), options.writable);
    // ACE files are read only for now: every write goes through a writable open, refused here.
    if (pager->format().ace && options.writable) throw Error(Error::Kind::ReadOnly, aceWriteRefusal(pager->format()));
    if (pager->locked()) {
      // An encrypted ACE file: the password is checked against the file's verifier and is the key.
      pager->unlock(options.password);
    } else {
      // Jet checks the password and nothing else: the data are not encrypted by it.
      const std::string& stored = pager->header().password;
      if (!stored.empty() && stored != options.password) throw Error(Error::Kind::BadPassword, msg::kBadPassword);
    }
    if (!options.charset.empty())
      pager->setText(TextCodec::forFile(pager->format(), pager->header().codePage, options.charset));
    std::unique_ptr<Database> db(new Database(std::move(pager), name, options));
    db->fs_ = options.fs;
    ReadGuard reading(*db);  // a post cut off by a crash is undone (or read around) first
    db->loadCatalog();
    return db;
  } catch (const Error& e) {
    throw withFile(e, name);
  }
}

void Database::loadCatalog() {
  userTables_.clear();
  catalogDamage_.clear();
  for (auto& t : readCatalog(*pager_, &catalogDamage_))
    if (!t.system) userTables_.push_back({t.name, t.tdefPage});
  for (const std::string& d : catalogDamage_) notice(path_ + ": " + d + " (the tables listed there are missing)");
}

void Database::notice(const std::string& text) {
  if (!text.empty() && std::find(notices_.begin(), notices_.end(), text) == notices_.end()) notices_.push_back(text);
}

void Database::readJournal(bool pending) {
  if (!pending) {
    pager_->setUndo(nullptr);
    journalSeen_ = fileSeen_ = {};
    return;
  }
  FileStamp journal = fs_->open(Journal::pathFor(path_), FileSystem::Mode::Read)->stamp();
  FileStamp file = pager_->file().stamp();
  if (journal.sameAs(journalSeen_) && file.sameAs(fileSeen_)) return;  // nothing moved since
  journalSeen_ = journal;
  fileSeen_ = file;
  Journal::Finding f = Journal::examine(*fs_, path_, pager_->file());
  using State = Journal::Finding::State;
  if (f.state == State::Undo) {
    pager_->setUndo(f.undo);
    notice(path_ + ": a change left unfinished (" + Journal::pathFor(path_) +
           ") is read as undone; it will be undone on disk when the file is next opened for writing");
  } else {
    pager_->setUndo(nullptr);
    if (f.state != State::Whole && f.state != State::None) notice(f.text + "; the file is read as it is");
  }
}

Database::ReadGuard::ReadGuard(Database& db) : db_(db) {
  if (db_.readDepth_ == 0) take();
  ++db_.readDepth_;
}

Database::ReadGuard::~ReadGuard() { --db_.readDepth_; }

void Database::ReadGuard::take() {
  FileSystem* fs = db_.fs_;
  if (fs) {
    // Through the description the open lock keeps (one system call), else a description of its own.
    auto readLock = [&] {
      std::unique_ptr<HeldLock> held = db_.openLock_ ? db_.openLock_->readLock(5000) : nullptr;
      return held ? std::move(held) : fs->lock(db_.path_, false, 5000);
    };
    lock_ = readLock();
    bool pending = db_.journal_->pending(*fs, db_.path_);
    if (db_.options_.writable && pending) {
      // A writer died mid-post (a live one would hold the lock): settle its journal first.
      lock_.reset();
      db_.notice(recoverUnfinishedPost(*fs, db_.path_));
      lock_ = readLock();
      pending = db_.journal_->pending(*fs, db_.path_);
    }
    db_.readJournal(pending);
  }
  db_.pager_->refresh();
}

void Database::ReadGuard::pause() {
  if (db_.readDepth_ != 1 || paused_) return;
  lock_.reset();
  paused_ = true;
}

void Database::ReadGuard::resume() {
  if (!paused_) return;
  paused_ = false;
  take();
}

std::vector<std::string> Database::tableNames() const {
  std::vector<std::string> names;
  for (const auto& t : userTables_) names.push_back(t.name);
  return names;
}

Table& Database::table(std::string_view name) {
  for (const auto& t : userTables_) {
    if (!sameName(t.name, name)) continue;
    auto it = tables_.find(t.tdefPage);
    if (it == tables_.end()) {
      auto def = guarded([&] {
        ReadGuard reading(*this);
        return std::make_shared<const TableDef>(readTableDef(*pager_, t.tdefPage, t.name));
      });
      it = tables_.emplace(t.tdefPage, std::make_unique<Table>(*this, std::move(def))).first;
    }
    return *it->second;
  }
  throw Error(Error::Kind::NotFound, "no table \"" + std::string(name) + "\" in " + path_ +
                                         (catalogDamage_.empty() ? "" : " (its catalog is damaged)"));
}

} // namespace jet
