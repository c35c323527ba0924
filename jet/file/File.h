// Files behind an interface: the pager reads and writes pages through File, and the journal and
// the locks reach files through FileSystem, so tests and the fuzz targets can hand the engine
// bytes in memory (and damage them, or cut the power under them) without touching the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace jet {

// What a file looked like at one moment, to tell whether anyone may have written it since.
struct FileStamp {
  uint64_t size = 0, modified = 0, changed = 0;
  uint64_t node = 0;     // which file the name led to (its inode); 0 with a stamp of no file
  bool trusted = false;  // false: cannot tell, assume it changed
  bool sameAs(const FileStamp& o) const {
    return trusted && o.trusted && size == o.size && modified == o.modified && changed == o.changed &&
           node == o.node;
  }
};

class File {
public:
  virtual ~File() = default;
  virtual uint64_t size() = 0;
  // Reads exactly n bytes at offset; returns false when the file ends before that.
  virtual bool read(uint64_t offset, uint8_t* out, size_t n) = 0;
  // Writes n bytes at offset (growing the file). Error ReadOnly when opened for reading.
  virtual void write(uint64_t offset, const uint8_t* data, size_t n) = 0;
  // Writes the pieces one after another from `offset`, as one write would if they lay side by
  // side (a run of pages: one system call where the file can make it so). Errors as write().
  struct Piece {
    const uint8_t* data;
    size_t size;
  };
  virtual void writePieces(uint64_t offset, const Piece* pieces, size_t count);
  virtual void sync() = 0;  // makes written bytes durable
  virtual void truncate(uint64_t size) = 0;
  // A stamp that differs whenever the content may have changed (by this or another process).
  virtual FileStamp stamp() { return {}; }
};

// A lock held on a database file (see Lock.h); released when destroyed.
class HeldLock {
public:
  virtual ~HeldLock() = default;
  // For the lock that says the database is open (FileSystem::openLock): whether no one else
  // holds it at this moment (another open of the file in this process counts as someone else).
  // Never waits. False where it cannot tell.
  virtual bool alone() { return false; }
  // For the lock that says the database is open: the readers' shared lock (FileSystem::lock's,
  // not exclusive) taken through this lock's own open file description, held until the returned
  // lock goes; null where it cannot be (take FileSystem::lock's then). Errors as FileSystem::lock.
  virtual std::unique_ptr<HeldLock> readLock(int /*waitMs*/) { return nullptr; }
};

// The folder-level operations the engine needs besides reading and writing a file.
class FileSystem {
public:
  enum class Mode { Read, Write, Create };  // Create: for writing, made when absent
  virtual ~FileSystem() = default;
  // Errors: Io naming the path (absent file, not a regular file, refused by the system).
  virtual std::unique_ptr<File> open(const std::string& path, Mode mode) = 0;
  virtual bool exists(const std::string& path) = 0;
  // A stamp of the file at `path` as it is now, without opening it (one look at the folder): an
  // absent file has a trusted stamp of its own (node 0); a file put in place of another, or
  // written, gets a stamp not sameAs the old one. Untrusted where it cannot tell.
  virtual FileStamp stampOf(const std::string& /*path*/) { return {}; }
  virtual void rename(const std::string& from, const std::string& to) = 0;  // Errors: Io
  virtual void remove(const std::string& path) = 0;  // gone already is no error. Errors: Io
  // Gives the file at `path` the group and permission bits of the one at `like` where the system
  // lets it (a journal shared as its database is). Never fails.
  virtual void shareLike(const std::string& /*path*/, const std::string& /*like*/) {}
  // Makes creations, removals and renames in the folder of `path` durable.
  virtual void syncFolder(const std::string& path) = 0;
  // The inter-process lock of the database at `path` (Lock.h), or none where there are no other
  // processes to keep out. Errors: Locked after `waitMs`.
  virtual std::unique_ptr<HeldLock> lock(const std::string& path, bool exclusive, int waitMs) = 0;
  // The lock that says the database is open (held shared for as long as a process has it open;
  // exclusively by one that must have it alone), or none where there are no other processes.
  // Errors: Locked when another process holds it the other way; Io when the system keeps no locks.
  virtual std::unique_ptr<HeldLock> openLock(const std::string& /*path*/, bool /*exclusive*/) { return nullptr; }
};

// The real one. Opening never takes a lock: other readers (and Access) keep their access.
FileSystem& diskFileSystem();

// A descriptor of the regular file at `path` (a FIFO, device or folder is refused at once, without
// waiting on it), never 0, 1 or 2: those are kept taken (by /dev/null where the process left them
// closed). Errors: Io naming the path.
int openRegularFile(const std::string& path, FileSystem::Mode mode);

// A file on disk. Errors: Io naming the path.
std::unique_ptr<File> openDiskFile(const std::string& path, bool writable);

// A file held in memory; bytes() gives the content for inspection or damage.
class MemoryFile : public File {
public:
  explicit MemoryFile(std::vector<uint8_t> bytes, bool writable = true)
      : bytes_(std::move(bytes)), writable_(writable) {}
  uint64_t size() override { return bytes_.size(); }
  bool read(uint64_t offset, uint8_t* out, size_t n) override;
  void write(uint64_t offset, const uint8_t* data, size_t n) override;
  void sync() override {}
  void truncate(uint64_t size) override;
  FileStamp stamp() override { return {bytes_.size(), writes_, 0, 0, true}; }
  std::vector<uint8_t>& bytes() { ++writes_; return bytes_; }  // handed out for change: stamp moves

private:
  std::vector<uint8_t> bytes_;
  uint64_t writes_ = 0;
  bool writable_;
};

// The in-memory twin of the disk, for power-loss tests: it remembers what was made durable (by
// File::sync and syncFolder) apart from what was only written, and powerCut() throws away what a
// real disk could lose. Every sync and folder sync first calls onSync (when set), which may throw
// to stop the program at that flush.
class MemoryFileSystem : public FileSystem {
public:
  static constexpr size_t kSector = 512;
  static constexpr size_t kCachePage = 4096;  // File::writePieces is kept or lost by these
  MemoryFileSystem() = default;
  MemoryFileSystem(const MemoryFileSystem& o);  // a copy of every file (sharing none)
  MemoryFileSystem& operator=(const MemoryFileSystem& o);

  std::unique_ptr<File> open(const std::string& path, Mode mode) override;
  bool exists(const std::string& path) override { return names_.count(path) != 0; }
  FileStamp stampOf(const std::string& path) override;
  void rename(const std::string& from, const std::string& to) override;
  void remove(const std::string& path) override { names_.erase(path); }
  void syncFolder(const std::string& path) override;
  std::unique_ptr<HeldLock> lock(const std::string&, bool, int) override { return nullptr; }
  // Counts the opens of each file, as the disk's lock does: an exclusive one is refused (Locked)
  // while the file is open, a shared one while it is held exclusively.
  std::unique_ptr<HeldLock> openLock(const std::string& path, bool exclusive) override;

  // Files as they are now (written, durable or not).
  void put(const std::string& path, std::vector<uint8_t> bytes);  // made durable at once
  std::vector<uint8_t> bytes(const std::string& path) const;     // empty when absent
  std::vector<std::string> names() const;

  // The power fails. Lose: every write, creation and rename since its last flush is lost.
  // Otherwise an arbitrary subset of the writes since the last flush of each file survives, in
  // order, and the last write that survives may be torn at a sector boundary (only its first
  // sectors reach the disk); File::writePieces counts as one write per 4 KiB cache page it
  // touches. Files opened before the cut must not be used after it.
  enum class Cut { Lose, Subset };
  void powerCut(Cut how, std::mt19937& rng);

  size_t syncs() const { return syncs_; }  // flushes so far (file and folder)
  std::function<void()> onSync;

  struct Node;  // a file's content, durable and pending

private:
  void flushed();
  std::map<std::string, std::shared_ptr<Node>> names_, durableNames_;
  size_t syncs_ = 0;
};

} // namespace jet
