// Posts cut off at every single write and flush (the process ends there, as if killed): reopening
// undoes the cut post wholly, keeps every earlier one, and leaves a file mdbtools and the checker
// accept.
#include "jet/Database.h"
#include "jet/Journal.h"
#include "jet/WriteFaults.h"
#include "tests/jet/WriteTest_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

using writetest::openRW;
using writetest::pattern;

namespace {

using State = std::vector<std::pair<int64_t, std::vector<uint8_t>>>;  // (ID, ris) per row

State stateOf(const std::string& file) {
  auto db = jet::Database::open(file);
  jet::Table& t = db->table("table1");
  State s;
  for (const auto& r : t.scan()) s.push_back({r.values[0].i, t.readLongValue(r.id, 1)});
  return s;
}

// The posts of the sequence; post k runs as a whole or not at all.
void post(jet::Table& t, int k) {
  auto rows = t.scan();
  switch (k) {
  case 0: t.insert({{1, jet::Value::fromBytes(pattern(100, 1))}}); break;
  case 1: t.insert({{1, jet::Value::fromBytes(pattern(9000, 2))}}); break;
  case 2: t.update(rows.at(0), {{1, jet::Value::fromBytes(pattern(70000, 3))}}); break;
  case 3: t.remove(rows.at(1)); break;
  case 4: t.update(rows.at(0), {{1, jet::Value::fromBytes(pattern(40, 4))}}); break;
  }
}
constexpr int kPosts = 5;

TEST(WriteJournal, ACutAtAnyWriteOrFlushLeavesWholePostsOnly) {
  writetest::Scratch dir;
  std::string base = dir.path("base.mdb");
  jet::Database::create(base);
  {
    auto db = openRW(base);
    db->table("table1").insert({{1, jet::Value::fromBytes(pattern(3000, 9))}});
  }
  // The state after each number of whole posts, and how many fault points the run passes.
  std::vector<State> states;
  int points = 0;
  {
    std::string f = dir.path("ref.mdb");
    std::filesystem::copy_file(base, f);
    states.push_back(stateOf(f));
    auto db = openRW(f);
    jet::setWriteFaultHook([&](const char*) { ++points; });
    for (int k = 0; k < kPosts; ++k) {
      post(db->table("table1"), k);
      states.push_back(stateOf(f));
    }
    jet::setWriteFaultHook({});
  }
  ASSERT_GT(points, kPosts * 4);
  for (int cut = 0; cut < points; ++cut) {
    std::string f = dir.path("cut.mdb");
    std::filesystem::remove(f);
    std::filesystem::remove(jet::Journal::pathFor(f));
    std::filesystem::copy_file(base, f);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      int seen = 0;
      jet::setWriteFaultHook([&](const char*) {
        if (seen++ == cut) ::_exit(0);  // the process dies here, mid-post
      });
      auto db = openRW(f);
      for (int k = 0; k < kPosts; ++k) {
        post(db->table("table1"), k);
        char done = char(k);
        if (::write(fds[1], &done, 1) != 1) ::_exit(3);
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    int whole = 0;
    char c;
    while (::read(fds[0], &c, 1) == 1) ++whole;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "cut " << cut;
    // Opening undoes the cut post if it was not complete.
    State got = stateOf(f);
    EXPECT_FALSE(std::filesystem::exists(jet::Journal::pathFor(f))) << "cut " << cut;
    bool matches = got == states[size_t(whole)] || (whole < kPosts && got == states[size_t(whole) + 1]);
    EXPECT_TRUE(matches) << "cut " << cut << " after " << whole << " whole posts";
    EXPECT_EQ(writetest::findings(f), std::vector<std::string>{}) << "cut " << cut;
    EXPECT_EQ(writetest::mdbExport(f, "table1").size(), got.size()) << "cut " << cut;
  }
}

TEST(WriteJournal, AnOpenReaderUndoesTheHalfPostOfAWriterThatDied) {
  writetest::Scratch dir;
  std::string f = dir.path("r.mdb");
  jet::Database::create(f);
  openRW(f)->table("table1").insert({{1, jet::Value::fromBytes(pattern(3000, 1))}});
  auto reader = jet::Database::open(f);
  State before = stateOf(f);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int seen = 0;
    jet::setWriteFaultHook([&](const char* what) {
      if (std::string(what) == "page write" && ++seen == 2) ::_exit(0);  // one page written
    });
    auto db = openRW(f);
    db->table("table1").insert({{1, jet::Value::fromBytes(pattern(20000, 2))}});
    ::_exit(1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(std::filesystem::exists(jet::Journal::pathFor(f)));
  auto rows = reader->table("table1").scan();
  EXPECT_FALSE(std::filesystem::exists(jet::Journal::pathFor(f)));
  ASSERT_EQ(rows.size(), before.size());
  EXPECT_EQ(reader->table("table1").readLongValue(rows[0].id, 1), before[0].second);
  EXPECT_EQ(writetest::findings(f), std::vector<std::string>{});
}

} // namespace
