/*
 * Gives access to bytes by offset, either through a descriptor on disk or in a vector in memory.
 * Both kinds refuse write and truncate with ReadOnly before changing anything when not writable,
 * and both answer a read past the end with false instead of an error. Two stamps taken at
 * different moments show whether the content may have changed: on disk they come from file times,
 * in memory from a counter of changes.
 */
#include "jet/File.h"

#include "jet/Error.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace jet {
namespace {

// Reads errno, so call it right after the failed system call.
std::string osError(const std::string& what, const std::string& path) {
  return path + ": " + what + ": " + std::strerror(errno);
}

class DiskFile : public File {
public:
  DiskFile(int fd, std::string path, bool writable) : fd_(fd), path_(std::move(path)), writable_(writable) {}
  ~DiskFile() override { ::close(fd_); }

  uint64_t size() override {
    struct stat st{};
    if (::fstat(fd_, &st) != 0) throw Error(Error::Kind::Io, osError("cannot stat", path_));
    return static_cast<uint64_t>(st.st_size);
  }

  // pread may deliver less than asked, so the loop moves on by what arrived and repeats a call
  // that a signal broke off. On false, the bytes before the end of the file are already in `out`.
  bool read(uint64_t offset, uint8_t* out, size_t n) override {
    while (n > 0) {
      ssize_t got = ::pread(fd_, out, n, static_cast<off_t>(offset));
      if (got < 0) {
        if (errno == EINTR) continue;
        throw Error(Error::Kind::Io, osError("cannot read", path_));
      }
      if (got == 0) return false;
      out += got;
      offset += static_cast<uint64_t>(got);
      n -= static_cast<size_t>(got);
    }
    return true;
  }

  void write(uint64_t offset, const uint8_t* data, size_t n) override {
    if (!writable_) throw Error(Error::Kind::ReadOnly, path_ + ": opened for reading only");
    while (n > 0) {
      ssize_t put = ::pwrite(fd_, data, n, static_cast<off_t>(offset));
      if (put < 0) {
        if (errno == EINTR) continue;
        throw Error(Error::Kind::Io, osError("cannot write", path_));
      }
      data += put;
      offset += static_cast<uint64_t>(put);
      n -= static_cast<size_t>(put);
    }
  }

  // File times tick coarsely (a few milliseconds): a stamp is trusted only when the last change
  // is older than that, so a later write is bound to move the time.
  FileStamp stamp() override {
    struct stat st{};
    if (::fstat(fd_, &st) != 0) return {};
    auto ns = [](const timespec& t) { return uint64_t(t.tv_sec) * 1000000000ull + uint64_t(t.tv_nsec); };
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    FileStamp s{uint64_t(st.st_size), ns(st.st_mtim), ns(st.st_ctim), false};
    uint64_t latest = std::max(s.modified, s.changed);
    // Testing now > latest first keeps the unsigned subtraction from wrapping when a file time
    // lies ahead of the clock. A change 40 ms old gives an untrusted stamp, one 150 ms old a
    // trusted one.
    s.trusted = ns(now) > latest && ns(now) - latest > kSettleNs;
    return s;
  }

  void sync() override {
    if (writable_ && ::fdatasync(fd_) != 0) throw Error(Error::Kind::Io, osError("cannot sync", path_));
  }

  void truncate(uint64_t size) override {
    if (!writable_) throw Error(Error::Kind::ReadOnly, path_ + ": opened for reading only");
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0)
      throw Error(Error::Kind::Io, osError("cannot truncate", path_));
  }

private:
  static constexpr uint64_t kSettleNs = 100'000'000;  // 100 ms
  int fd_;
  std::string path_;
  bool writable_;
};

} // namespace

std::unique_ptr<File> openDiskFile(const std::string& path, bool writable) {
  int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) throw Error(Error::Kind::Io, osError("cannot open", path));
  struct stat st{};
  // A folder can be opened for reading, so the type is checked here. No DiskFile owns fd yet,
  // hence the close by hand.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw Error(Error::Kind::Io, path + ": not a regular file");
  }
  return std::make_unique<DiskFile>(fd, path, writable);
}

bool MemoryFile::read(uint64_t offset, uint8_t* out, size_t n) {
  // Comparing n with what is left after offset avoids a sum that could wrap. With 10 bytes held,
  // offset 8 and n 3 fail because 3 > 2, and `out` stays untouched.
  if (offset > bytes_.size() || n > bytes_.size() - offset) return false;
  if (n) std::memcpy(out, bytes_.data() + offset, n);
  return true;
}

void MemoryFile::write(uint64_t offset, const uint8_t* data, size_t n) {
  if (!writable_) throw Error(Error::Kind::ReadOnly, "in-memory file opened for reading only");
  // Counted so that stamps differ even when the size stays the same.
  ++writes_;
  if (offset + n > bytes_.size()) bytes_.resize(offset + n);
  if (n) std::memcpy(bytes_.data() + offset, data, n);
}

void MemoryFile::truncate(uint64_t size) {
  if (!writable_) throw Error(Error::Kind::ReadOnly, "in-memory file opened for reading only");
  ++writes_;
  bytes_.resize(size);
}

} // namespace jet
