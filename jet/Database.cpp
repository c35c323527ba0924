#include "jet/Database.h"
#include "jet/Writer.h"

#include "jet/Catalog.h"
#include "jet/File.h"
#include "jet/Lock.h"
#include "jet/Messages.h"
#include "jet/Names.h"
#include "jet/Pager.h"
#include "jet/TableDef.h"

#include <algorithm>
#include <cctype>

namespace jet {
Database::Database(std::unique_ptr<Pager> pager, std::string path, Options options)
    : pager_(std::move(pager)), path_(std::move(path)), options_(std::move(options)) {}

Database::~Database() = default;

std::unique_ptr<Database> Database::open(const std::string& path, const Options& options) {
  recoverUnfinishedPost(path);  // a post cut off by a crash is undone before anyone reads
  return open(openDiskFile(path, options.writable), path, options);
}

std::unique_ptr<Database> Database::open(std::unique_ptr<File> file, const std::string& name,
                                         const Options& options) {
  try {
    auto pager = std::make_unique<Pager>(std::move(file), options.writable);
    // Jet checks the password and nothing else: the data are not encrypted by it.
    const std::string& stored = pager->header().password;
    if (!stored.empty() && stored != options.password) throw Error(Error::Kind::BadPassword, msg::kBadPassword);
    if (!options.charset.empty())
      pager->setText(TextCodec::forFile(pager->format(), pager->header().codePage, options.charset));
    std::unique_ptr<Database> db(new Database(std::move(pager), name, options));
    db->loadCatalog();
    return db;
  } catch (const Error& e) {
    throw withFile(e, name);
  }
}

void Database::loadCatalog() {
  userTables_.clear();
  for (auto& t : readCatalog(*pager_))
    if (!t.system) userTables_.push_back({t.name, t.tdefPage});
}

Database::ReadGuard::ReadGuard(Database& db) : db_(db) {
  if (db_.readDepth_ == 0) {
    lock_ = readLock(db_.path_);
    db_.pager_->refresh();
  }
  ++db_.readDepth_;
}

Database::ReadGuard::~ReadGuard() { --db_.readDepth_; }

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
      auto def = guarded([&] { return std::make_shared<const TableDef>(readTableDef(*pager_, t.tdefPage, t.name)); });
      it = tables_.emplace(t.tdefPage, std::make_unique<Table>(*this, std::move(def))).first;
    }
    return *it->second;
  }
  throw Error(Error::Kind::NotFound, "no table \"" + std::string(name) + "\" in " + path_);
}

} // namespace jet
