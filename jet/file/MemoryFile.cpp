// The in-memory files of tests and fuzzing: a bare in-memory File, and the in-memory twin of the
// disk whose files keep what was flushed apart from what was only written, so that a power cut can
// be played at any point.
#include "jet/file/File.h"

#include "jet/Error.h"

#include <algorithm>
#include <cstring>

namespace jet {

// The range check subtracts instead of adding, so a huge offset or length cannot wrap round and
// pass. A read is all or nothing: with 100 bytes stored, 20 bytes at offset 90 fail because only
// 10 remain, and `out` is left untouched.
bool MemoryFile::read(uint64_t offset, uint8_t* out, size_t n) {
  if (offset > bytes_.size() || n > bytes_.size() - offset) return false;
  if (n) std::memcpy(out, bytes_.data() + offset, n);
  return true;
}

// A write past the end grows the file, and resize fills the gap before `offset` with zeros.
void MemoryFile::write(uint64_t offset, const uint8_t* data, size_t n) {
  if (!writable_) throw Error(Error::Kind::ReadOnly, "in-memory file opened for reading only");
  ++writes_;
  if (offset + n > bytes_.size()) bytes_.resize(offset + n);
  if (n) std::memcpy(bytes_.data() + offset, data, n);
}

void MemoryFile::truncate(uint64_t size) {
  if (!writable_) throw Error(Error::Kind::ReadOnly, "in-memory file opened for reading only");
  ++writes_;
  bytes_.resize(size);
}

// ---- the in-memory twin of the disk ----

struct MemoryFileSystem::Node {
  // One change made since the last sync, kept so that powerCut can replay it or drop it on its
  // own.
  struct Op {
    bool truncate = false;
    uint64_t offset = 0;  // or the new size
    std::vector<uint8_t> data;
  };
  // Reads see `now`; a cut starts from `durable`. Replaying all of `pending` in order over
  // `durable` gives `now`, so every change must go to both `now` and `pending`.
  std::vector<uint8_t> durable, now;
  std::vector<Op> pending;  // since the last sync
  // Goes into the stamp and is not reset by a sync, so a change that leaves the size alone still
  // moves the stamp.
  uint64_t writes = 0;
  int opens = 0;           // open locks held on it, shared (openLock)
  bool exclusive = false;  // the open lock held exclusively
  uint64_t id = nextId();   // a file of its own (a copy of a file system gets fresh ones)
  static uint64_t nextId() {
    static uint64_t last = 0;
    return ++last;
  }
};

namespace {

// `keep` caps how many bytes of a write land, which is how a torn write is played; a truncate
// ignores it. When an earlier write was dropped, a later one past the end leaves zeros where the
// lost bytes would have been.
void applyOp(std::vector<uint8_t>& to, const MemoryFileSystem::Node::Op& op, size_t keep) {
  if (op.truncate) {
    to.resize(op.offset);
    return;
  }
  size_t n = std::min(keep, op.data.size());
  if (op.offset + n > to.size()) to.resize(op.offset + n);
  if (n) std::memcpy(to.data() + op.offset, op.data.data(), n);
}

class MemoryFsFile : public File {
public:
  MemoryFsFile(std::shared_ptr<MemoryFileSystem::Node> node, std::string path, bool writable,
               std::function<void()> flushed)
      : node_(std::move(node)), path_(std::move(path)), writable_(writable), flushed_(std::move(flushed)) {}
  uint64_t size() override { return node_->now.size(); }
  bool read(uint64_t offset, uint8_t* out, size_t n) override {
    const auto& b = node_->now;
    if (offset > b.size() || n > b.size() - offset) return false;
    if (n) std::memcpy(out, b.data() + offset, n);
    return true;
  }
  void write(uint64_t offset, const uint8_t* data, size_t n) override {
    if (!writable_) throw Error(Error::Kind::ReadOnly, path_ + ": opened for reading only");
    MemoryFileSystem::Node::Op op{false, offset, std::vector<uint8_t>(data, data + n)};
    // Applied before the push, because the move afterwards empties `op`.
    applyOp(node_->now, op, n);
    node_->pending.push_back(std::move(op));
    ++node_->writes;
  }
  // One system call writing the pieces side by side puts them into the page cache together: a
  // cut keeps or loses them a cache page at a time (4 KiB, aligned in the file), never a piece
  // apart from its neighbours on the same cache page.
  void writePieces(uint64_t offset, const Piece* pieces, size_t count) override {
    if (!writable_) throw Error(Error::Kind::ReadOnly, path_ + ": opened for reading only");
    std::vector<uint8_t> all;
    for (size_t i = 0; i < count; ++i) all.insert(all.end(), pieces[i].data, pieces[i].data + pieces[i].size);
    for (size_t at = 0; at < all.size();) {
      const uint64_t here = offset + at;
      // The first chunk runs only to the next cache page boundary. With 4096-byte pages, 5000
      // bytes at offset 4000 become writes of 96, 4096 and 808 bytes, each a pending change that a
      // cut keeps or loses separately.
      const size_t n = std::min<uint64_t>(all.size() - at, MemoryFileSystem::kCachePage - here % MemoryFileSystem::kCachePage);
      write(here, all.data() + at, n);
      at += n;
    }
  }
  void truncate(uint64_t size) override {
    if (!writable_) throw Error(Error::Kind::ReadOnly, path_ + ": opened for reading only");
    MemoryFileSystem::Node::Op op{true, size, {}};
    applyOp(node_->now, op, 0);
    node_->pending.push_back(std::move(op));
    ++node_->writes;
  }
  void sync() override {
    if (!writable_) return;
    // The hook runs before anything becomes durable, so a callback that cuts the power or throws
    // here finds the changes still pending. The sync covers the whole node, including what other
    // handles wrote to it.
    flushed_();
    node_->durable = node_->now;
    node_->pending.clear();
  }
  FileStamp stamp() override { return {node_->now.size(), node_->writes, 0, node_->id, true}; }

private:
  std::shared_ptr<MemoryFileSystem::Node> node_;
  std::string path_;
  bool writable_;
  std::function<void()> flushed_;
};

} // namespace

MemoryFileSystem::MemoryFileSystem(const MemoryFileSystem& o) { *this = o; }

MemoryFileSystem& MemoryFileSystem::operator=(const MemoryFileSystem& o) {
  if (this == &o) return *this;
  // Maps each source node to its one copy, so a file found in both name tables stays a single
  // node. With two copies, a sync through the current name would not reach the file under its
  // durable name.
  std::map<const Node*, std::shared_ptr<Node>> copies;
  auto copy = [&](const std::shared_ptr<Node>& n) {
    auto& c = copies[n.get()];
    if (!c) {
      c = std::make_shared<Node>(*n);
      // Copying the node copied its id too; a fresh one keeps stamps of the two files from
      // comparing equal.
      c->id = Node::nextId();
      c->opens = 0;  // no one has the copy open
      c->exclusive = false;
    }
    return c;
  };
  names_.clear();
  durableNames_.clear();
  for (const auto& [name, node] : o.names_) names_[name] = copy(node);
  for (const auto& [name, node] : o.durableNames_) durableNames_[name] = copy(node);
  syncs_ = o.syncs_;
  onSync = o.onSync;
  return *this;
}

void MemoryFileSystem::flushed() {
  if (onSync) onSync();
  ++syncs_;
}

// Create leaves an existing file's contents alone. A new name enters only `names_`, so a cut can
// lose it until syncFolder runs. The returned file calls back into this object when synced and
// must not outlive it.
std::unique_ptr<File> MemoryFileSystem::open(const std::string& path, Mode mode) {
  auto it = names_.find(path);
  if (it == names_.end()) {
    if (mode != Mode::Create) throw Error(Error::Kind::Io, path + ": cannot open: No such file or directory");
    it = names_.emplace(path, std::make_shared<Node>()).first;
  }
  return std::make_unique<MemoryFsFile>(it->second, path, mode != Mode::Read, [this] { flushed(); });
}

namespace {

class MemoryOpenLock : public HeldLock {
public:
  MemoryOpenLock(std::shared_ptr<MemoryFileSystem::Node> node, bool exclusive) : node_(std::move(node)), exclusive_(exclusive) {
    if (exclusive_) node_->exclusive = true;
    else ++node_->opens;
  }
  ~MemoryOpenLock() override {
    if (exclusive_) node_->exclusive = false;
    else --node_->opens;
  }
  // A shared holder counts itself in `opens`, so 1 means no one else.
  bool alone() override { return exclusive_ || node_->opens == 1; }

private:
  std::shared_ptr<MemoryFileSystem::Node> node_;
  bool exclusive_;
};

} // namespace

std::unique_ptr<HeldLock> MemoryFileSystem::openLock(const std::string& path, bool exclusive) {
  auto it = names_.find(path);
  if (it == names_.end()) throw Error(Error::Kind::Io, path + ": cannot open: No such file or directory");
  const Node& n = *it->second;
  // Shared holders exclude only an exclusive one; an exclusive request needs no holder at all. A
  // conflict throws at once, without waiting.
  if (n.exclusive || (exclusive && n.opens > 0))
    throw Error(Error::Kind::Locked, path + (exclusive ? ": the database is open in another process"
                                                       : ": the database is being compacted by another process"));
  return std::make_unique<MemoryOpenLock>(it->second, exclusive);
}

FileStamp MemoryFileSystem::stampOf(const std::string& path) {
  FileStamp s;
  s.trusted = true;
  auto it = names_.find(path);
  if (it != names_.end()) s = {it->second->now.size(), it->second->writes, 0, it->second->id, true};
  return s;
}

// Replaces any file already at `to`. The node moves with its pending changes, and `durableNames_`
// keeps the old naming until syncFolder, so a cut can bring it back.
void MemoryFileSystem::rename(const std::string& from, const std::string& to) {
  auto it = names_.find(from);
  if (it == names_.end()) throw Error(Error::Kind::Io, from + ": cannot rename: No such file or directory");
  auto node = it->second;
  names_.erase(it);
  names_[to] = std::move(node);
}

// Makes the names durable, not the contents: a file never synced itself can come back from a cut
// empty under its durable name.
void MemoryFileSystem::syncFolder(const std::string&) {
  flushed();
  durableNames_ = names_;
}

// The file is durable at once, name and bytes, with no flush counted. It gets a new node, so
// handles already open on that path keep the old one.
void MemoryFileSystem::put(const std::string& path, std::vector<uint8_t> bytes) {
  auto node = std::make_shared<Node>();
  node->durable = bytes;
  node->now = std::move(bytes);
  names_[path] = node;
  durableNames_[path] = node;
}

std::vector<uint8_t> MemoryFileSystem::bytes(const std::string& path) const {
  auto it = names_.find(path);
  return it == names_.end() ? std::vector<uint8_t>{} : it->second->now;
}

std::vector<std::string> MemoryFileSystem::names() const {
  std::vector<std::string> out;
  for (const auto& [name, node] : names_) out.push_back(name);
  return out;
}

// Survivors get new nodes with nothing pending and no locks held; files opened before the cut
// still point at the old nodes and must be reopened.
void MemoryFileSystem::powerCut(Cut how, std::mt19937& rng) {
  // Names: what the last folder flush saw, or (in a subset cut) perhaps what there is now.
  auto names = how == Cut::Lose || rng() % 2 ? durableNames_ : names_;
  std::map<std::string, std::shared_ptr<Node>> after;
  std::map<Node*, std::shared_ptr<Node>> done;  // one node may have two names
  for (const auto& [name, node] : names) {
    auto& fresh = done[node.get()];
    if (!fresh) {
      fresh = std::make_shared<Node>();
      std::vector<uint8_t> disk = node->durable;
      if (how == Cut::Subset && !node->pending.empty()) {
        // Indexes are gathered in ascending order, so the surviving changes are replayed in the
        // order they were made.
        std::vector<size_t> kept;
        for (size_t i = 0; i < node->pending.size(); ++i)
          if (rng() % 2) kept.push_back(i);
        for (size_t k = 0; k < kept.size(); ++k) {
          const Node::Op& op = node->pending[kept[k]];
          // Only the last surviving change can be torn, and only if it is a write longer than a
          // sector. One of eight sectors keeps 0 to 8 of them, from rng() % 9.
          size_t keep = op.data.size();
          if (k + 1 == kept.size() && !op.truncate && op.data.size() > kSector)
            keep = kSector * (rng() % (op.data.size() / kSector + 1));  // torn: its first sectors
          applyOp(disk, op, keep);
        }
      }
      fresh->durable = disk;
      fresh->now = std::move(disk);
    }
    after[name] = fresh;
  }
  names_ = after;
  durableNames_ = after;
}

} // namespace jet
