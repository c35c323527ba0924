#include "jet/file/Lock.h"

#include "jet/Error.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace jet {

namespace {

// A lock of `type` on the one byte at `offset`, as F_OFD_SETLK and F_OFD_GETLK take it.
struct flock oneByte(short type, long long offset) {
  struct flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = 1;
  fl.l_pid = 0;
  return fl;
}

bool setLock(int fd, short type, long long offset) {
  struct flock fl = oneByte(type, offset);
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// True when another open file holds the "waiting" byte: a writer is queued for the lock.
bool othersWaiting(int fd) {
  struct flock fl = oneByte(F_WRLCK, FileLock::kWaitingOffset);
  return ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

} // namespace

FileLock::FileLock(const std::string& path, Mode mode, std::chrono::milliseconds wait, long long offset)
    : path_(path), offset_(offset), mode_(mode) {
  fd_ = openRegularFile(path, mode == Mode::Exclusive ? FileSystem::Mode::Write : FileSystem::Mode::Read);
  try {
    acquire(mode, offset, wait);
  } catch (...) {
    ::close(fd_);
    throw;
  }
}

void FileLock::acquire(Mode mode, long long offset, std::chrono::milliseconds wait) {
  const short type = mode == Mode::Exclusive ? F_WRLCK : F_RDLCK;
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + wait;
  // Fairness between writers: one that finds another queued lets it go first for a moment,
  // so a process posting in a loop cannot starve the others. Queued writers hold the
  // "waiting" byte shared while they poll.
  const bool queues = mode == Mode::Exclusive && offset == kLockOffset;  // the post lock: writers queue
  const auto deferUntil =
      queues && othersWaiting(fd_) ? start + std::chrono::milliseconds(10) : start;
  bool queued = false;
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deferUntil) {
      if (setLock(fd_, type, offset)) {
        if (queued) setLock(fd_, F_UNLCK, kWaitingOffset);
        return;
      }
      int err = errno;
      if (err != EAGAIN && err != EACCES && err != EINTR) {
        if (queued) setLock(fd_, F_UNLCK, kWaitingOffset);
        throw Error(Error::Kind::Io, path_ + ": cannot lock: " + std::strerror(err));
      }
    }
    if (now >= deadline) {
      if (queued) setLock(fd_, F_UNLCK, kWaitingOffset);
      throw Error(Error::Kind::Locked, path_ + (offset == kOpenOffset && mode == Mode::Exclusive
                                                    ? ": the database is open in another process"
                                                    : offset == kOpenOffset
                                                    ? ": the database is being compacted by another process"
                                                    : ": the database is locked by another process"));
    }
    if (!queued && queues) queued = setLock(fd_, F_RDLCK, kWaitingOffset);
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

namespace {

// A reader's shared lock held through the description of the lock that says the file is open.
class ReadLock : public HeldLock {
public:
  explicit ReadLock(int fd) : fd_(fd) {}
  ~ReadLock() override { setLock(fd_, F_UNLCK, FileLock::kLockOffset); }

private:
  int fd_;
};

} // namespace

std::unique_ptr<HeldLock> FileLock::readLock(int waitMs) {
  if (offset_ != kOpenOffset) return nullptr;
  acquire(Mode::Shared, kLockOffset, std::chrono::milliseconds(waitMs));
  return std::make_unique<ReadLock>(fd_);
}

bool FileLock::alone() {
  if (mode_ == Mode::Exclusive) return true;
  // Whether an exclusive lock would be granted: the locks of our own description never conflict
  // with it, those of every other description (this process's too) do. A test, not a lock: a
  // read-only descriptor can make it, and no one meanwhile waits on us.
  struct flock fl = oneByte(F_WRLCK, offset_);
  return ::fcntl(fd_, F_OFD_GETLK, &fl) == 0 && fl.l_type == F_UNLCK;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the description releases its lock
}

} // namespace jet
