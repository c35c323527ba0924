// The inter-process lock of a database file: a byte-range lock on one byte far past the end of
// the data (where Jet keeps its own locks, and where no page can ever lie: a Jet 4 file stops
// below it, a Jet 3 file at 1 GiB; Jet 3's own page locks lie at 0x10000001..0x6FF800FF, which
// this byte misses). A writer holds it exclusively for the whole of one post; a reader may hold it shared
// while it reads, so it never sees half a post. Open-file-description locks are used, so closing
// another descriptor of the same file in this process does not drop the lock; it also means two
// locks of one process conflict like those of two processes, so no code path may ask for the
// exclusive lock while the same thread holds the shared one (readers hold theirs only while they
// read pages, never while their caller runs). A reader's shared lock goes through the description
// its database keeps open for the open lock (readLock: no open and close a read); a writer's
// exclusive one through a description of its own, so the two still conflict within one process.
#pragma once

#include "jet/file/File.h"

#include <chrono>
#include <memory>
#include <string>

namespace jet {

class FileLock : public HeldLock {
public:
  enum class Mode { Shared, Exclusive };

  // Takes the lock on `path`, waiting up to `wait` for another holder to let go.
  // Errors: Locked ("... is locked by another process") after the wait; Io when the file cannot
  // be opened for locking.
  FileLock(const std::string& path, Mode mode,
           std::chrono::milliseconds wait = std::chrono::milliseconds(5000), long long offset = kLockOffset);
  ~FileLock() override;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool alone() override;
  std::unique_ptr<HeldLock> readLock(int waitMs) override;

  // The byte the lock covers (past what a Jet 4 or Jet 3 file can reach).
  static constexpr long long kLockOffset = 0x7FFFFF00LL;
  // Held shared by writers waiting for the lock (see Lock.cpp).
  static constexpr long long kWaitingOffset = 0x7FFFFF01LL;
  // Held shared by every process that has the database open (for as long as it has it open), and
  // exclusively by one that must have it alone (compacting it in place).
  static constexpr long long kOpenOffset = 0x7FFFFF02LL;

private:
  // Takes the lock of `mode` on byte `offset` through fd_ (see the constructor).
  void acquire(Mode mode, long long offset, std::chrono::milliseconds wait);
  std::string path_;
  int fd_ = -1;
  long long offset_;
  Mode mode_;
};

} // namespace jet
