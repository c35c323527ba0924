// Files behind an interface: the pager reads and writes pages through File, so tests and the fuzz
// target can hand it bytes in memory (and damage them) without touching the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace jet {

// What a file looked like at one moment, to tell whether anyone may have written it since.
struct FileStamp {
  uint64_t size = 0, modified = 0, changed = 0;
  bool trusted = false;  // false: cannot tell, assume it changed
  bool sameAs(const FileStamp& o) const {
    return trusted && o.trusted && size == o.size && modified == o.modified && changed == o.changed;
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
  virtual void sync() = 0;  // makes written bytes durable
  virtual void truncate(uint64_t size) = 0;
  // A stamp that differs whenever the content may have changed (by this or another process).
  virtual FileStamp stamp() { return {}; }
};

// A file on disk. Opening never takes a lock: other readers (and Access) keep their access.
// Errors: Io naming the path.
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
  FileStamp stamp() override { return {bytes_.size(), writes_, 0, true}; }
  std::vector<uint8_t>& bytes() { ++writes_; return bytes_; }  // handed out for change: stamp moves

private:
  std::vector<uint8_t> bytes_;
  uint64_t writes_ = 0;
  bool writable_;
};

} // namespace jet
