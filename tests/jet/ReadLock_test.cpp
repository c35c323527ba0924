// A reader takes the file's shared lock through the description its database keeps open for the
// open lock: it still keeps every writer out while it reads (a description of this process or of
// another), lets them in once it is done, and letting go of it leaves the database open.
#include "jet/Database.h"
#include "jet/file/Lock.h"
#include "tests/jet/WriteTest_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using std::chrono::milliseconds;

// Whether a writer could take the post lock now (a description of its own), in this process or,
// `forked`, in a child.
bool writerGetsIn(const std::string& file, bool forked) {
  if (!forked) {
    try {
      jet::FileLock post(file, jet::FileLock::Mode::Exclusive, milliseconds(0));
      return true;
    } catch (const jet::Error& e) {
      EXPECT_EQ(e.kind(), jet::Error::Kind::Locked);
      return false;
    }
  }
  const pid_t child = ::fork();
  if (child == 0) {
    try {
      jet::FileLock post(file, jet::FileLock::Mode::Exclusive, milliseconds(0));
      ::_exit(0);
    } catch (const jet::Error&) {
      ::_exit(1);
    }
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ReadLock, AReaderKeepsWritersOutWhileItReadsAndOnlyThen) {
  writetest::Scratch dir;
  const std::string file = dir.path("read.mdb");
  jet::Database::create(file);
  writetest::openRW(file)->table("table1").insert({{1, jet::Value::fromBytes(writetest::pattern(100, 1))}});
  auto reader = jet::Database::open(file);
  for (bool forked : {false, true}) {
    SCOPED_TRACE(forked ? "another process" : "this process");
    {
      jet::Database::ReadGuard reading(*reader);
      EXPECT_FALSE(writerGetsIn(file, forked));
    }
    EXPECT_TRUE(writerGetsIn(file, forked));
  }
  // The database stays open (its open lock held) after its reads, and reads again.
  EXPECT_THROW(jet::FileLock(file, jet::FileLock::Mode::Exclusive, milliseconds(0), jet::FileLock::kOpenOffset),
               jet::Error);
  EXPECT_EQ(reader->table("table1").scan().size(), 1u);
  // A writer of this process posts between the reads of another database of it.
  auto writer = writetest::openRW(file);
  writer->table("table1").insert({{1, jet::Value::fromBytes(writetest::pattern(100, 2))}});
  EXPECT_EQ(reader->table("table1").scan().size(), 2u);
}

} // namespace
