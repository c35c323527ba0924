/*
 * Keeps the original bytes of database pages in a side file so that an interrupted change can be
 * undone. Journal::write must return before the first of those pages is overwritten, and
 * Journal::remove must wait until the new pages are durable, since it gives up the way back. When
 * a journal is found later, recoverUnfinishedPost takes the lock, and recover copies the pages
 * back, restores the file's size and deletes the journal. A checksum tells a finished journal from
 * a torn one.
 */
#include "jet/Journal.h"

#include "jet/Bytes.h"
#include "jet/DataPage.h"
#include "jet/Error.h"
#include "jet/Format.h"
#include "jet/Lock.h"
#include "jet/WriteFaults.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace jet {
namespace {

constexpr char kMagic[8] = {'P', 'B', 'J', 'R', 'N', 'L', '1', '\0'};
// Header fields, lowest byte first: magic at 0, original file size at 8, record count at 16, page
// size at 20, checksum at 24. A record is a page number and the page, so two pages make 32 + 2 *
// 4100 = 8232 bytes.
constexpr size_t kHeaderSize = 32;
constexpr size_t kRecordSize = 4 + fmt::kPageSize;

[[noreturn]] void ioFail(const std::string& what, const std::string& path) {
  throw Error(Error::Kind::Io, path + ": " + what + ": " + std::strerror(errno));
}

std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A file's name lives in its folder, so a new or deleted journal is durable only once the folder
// is flushed as well.
void syncFolder(const std::string& path) {
  writeFaultPoint("folder sync");
  if (!writeSyncs()) return;
  int fd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // a folder we cannot open cannot be flushed either; the data are
  ::fsync(fd);
  ::close(fd);
}

// Covers the 24 header bytes before the checksum field, so the other fields must be filled in
// first.
uint64_t checksum(const uint8_t* header, const uint8_t* records, size_t recordBytes) {
  return fingerprint(records, recordBytes, fingerprint(header, 24));
}

uint64_t getU64(const uint8_t* p) {
  uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = v << 8 | p[k];
  return v;
}
void putU64(uint8_t* p, uint64_t v) {
  for (int k = 0; k < 8; ++k) p[k] = uint8_t(v >> (8 * k));
}

} // namespace

std::string Journal::pathFor(const std::string& dbPath) { return dbPath + "-journal"; }

bool Journal::exists(const std::string& dbPath) {
  struct stat st{};
  return ::stat(pathFor(dbPath).c_str(), &st) == 0;
}

void Journal::write(const std::string& dbPath, uint64_t originalSize, const std::vector<JournalPage>& pages) {
  const std::string path = pathFor(dbPath);
  std::vector<uint8_t> buf(kHeaderSize + pages.size() * kRecordSize);
  std::memcpy(buf.data(), kMagic, 8);
  putU64(buf.data() + 8, originalSize);
  putU32(buf.data() + 16, static_cast<uint32_t>(pages.size()));
  putU32(buf.data() + 20, static_cast<uint32_t>(fmt::kPageSize));
  uint8_t* rec = buf.data() + kHeaderSize;
  for (const auto& p : pages) {
    putU32(rec, p.page);
    std::memcpy(rec + 4, p.original, fmt::kPageSize);
    rec += kRecordSize;
  }
  putU64(buf.data() + 24, checksum(buf.data(), buf.data() + kHeaderSize, buf.size() - kHeaderSize));

  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) ioFail("cannot create the journal", path);
  size_t done = 0;
  while (done < buf.size()) {
    writeFaultPoint("journal write");
    ssize_t n = ::write(fd, buf.data() + done, buf.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close and unlink may overwrite errno, which ioFail still needs for its text.
      int err = errno;
      ::close(fd);
      ::unlink(path.c_str());
      errno = err;
      ioFail("cannot write the journal", path);
    }
    done += static_cast<size_t>(n);
  }
  writeFaultPoint("journal sync");
  if (writeSyncs() && ::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    errno = err;
    ioFail("cannot flush the journal", path);
  }
  ::close(fd);
  syncFolder(path);
}

void Journal::remove(const std::string& dbPath) {
  const std::string path = pathFor(dbPath);
  writeFaultPoint("journal remove");
  // A journal that is already gone counts as removed.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) ioFail("cannot remove the journal", path);
  syncFolder(path);
}

bool Journal::recover(const std::string& dbPath, File& db) {
  const std::string path = pathFor(dbPath);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    ioFail("cannot open the journal", path);
  }
  std::vector<uint8_t> buf;
  {
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
      ::close(fd);
      ioFail("cannot read the journal", path);
    }
    buf.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < buf.size()) {
      ssize_t n = ::read(fd, buf.data() + done, buf.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    buf.resize(done);
    ::close(fd);
  }
  bool complete = buf.size() >= kHeaderSize && std::memcmp(buf.data(), kMagic, 8) == 0;
  uint32_t count = 0;
  if (complete) {
    count = static_cast<uint32_t>(buf[16] | buf[17] << 8 | buf[18] << 16 | uint32_t(buf[19]) << 24);
    // The length must match the count exactly before the checksum is compared. A journal cut off
    // while being written fails here and is deleted without touching the database, whose pages had
    // not been overwritten yet if the order of calls was kept.
    complete = buf.size() == kHeaderSize + size_t(count) * kRecordSize &&
               getU64(buf.data() + 24) == checksum(buf.data(), buf.data() + kHeaderSize, buf.size() - kHeaderSize);
  }
  if (complete) {
    const uint64_t originalSize = getU64(buf.data() + 8);
    const uint8_t* rec = buf.data() + kHeaderSize;
    for (uint32_t i = 0; i < count; ++i, rec += kRecordSize) {
      uint32_t page = uint32_t(rec[0]) | uint32_t(rec[1]) << 8 | uint32_t(rec[2]) << 16 | uint32_t(rec[3]) << 24;
      writeFaultPoint("rollback write");
      // Writing the same originals twice gives the same result, so a rollback that stopped halfway
      // can start over.
      db.write(uint64_t(page) * fmt::kPageSize, rec + 4, fmt::kPageSize);
    }
    writeFaultPoint("rollback truncate");
    // Comes after the page writes, so the file ends at its old length whatever they or the change
    // added.
    if (db.size() != originalSize) db.truncate(originalSize);
    writeFaultPoint("rollback sync");
    db.sync();
  }
  // Must follow the sync: until then the journal is the only sure copy of the old pages. An
  // exception above skips this line and keeps the journal for another attempt.
  remove(dbPath);
  return complete;
}

void recoverUnfinishedPost(const std::string& path) {
  if (!Journal::exists(path)) return;
  // The journal may vanish between the test above and the lock; recover then returns false and
  // changes nothing. `f` is declared after the lock, so the file is closed before the lock object
  // is destroyed.
  FileLock lock(path, FileLock::Mode::Exclusive);
  std::unique_ptr<File> f;
  try {
    f = openDiskFile(path, true);
  } catch (const Error&) {
    throw Error(Error::Kind::ReadOnly,
                path + ": an unfinished change must be undone first, but the file cannot be written");
  }
  Journal::recover(path, *f);
}

} // namespace jet
