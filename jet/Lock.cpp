/*
 * Holds a one-byte lock on a file for the object's lifetime, retrying with growing sleeps until it
 * is granted or the wait runs out.
 */
#include "jet/Lock.h"

#include "jet/Error.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace jet {

FileLock::FileLock(const std::string& path, Mode mode, std::chrono::milliseconds wait) {
  fd_ = ::open(path.c_str(), (mode == Mode::Exclusive ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd_ < 0)
    throw Error(Error::Kind::Io, path + ": cannot open for locking: " + std::strerror(errno));
  struct flock fl{};
  fl.l_type = mode == Mode::Exclusive ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockOffset;
  fl.l_len = 1;
  // Open-file-description locks require a zero pid; otherwise fcntl fails with EINVAL.
  fl.l_pid = 0;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (::fcntl(fd_, F_OFD_SETLK, &fl) == 0) return;
    // Saved before close can overwrite it; the throwing paths close by hand because the destructor
    // won't run.
    int err = errno;
    if (err != EAGAIN && err != EACCES && err != EINTR) {
      ::close(fd_);
      throw Error(Error::Kind::Io, path + ": cannot lock: " + std::strerror(err));
    }
    // Checked after the attempt, so a zero wait still tries once.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd_);
      throw Error(Error::Kind::Locked, path + ": the database is locked by another process");
    }
    std::this_thread::sleep_for(pause);
    // Sleeps run 1, 2, 4, 8, 16, then stay at 32 ms.
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the description releases its lock
}

} // namespace jet
