// Posts on real files whose system calls fail as a disk can make them fail: every call of a post
// in turn (opens, writes, flushes, truncations, renames, folder flushes) fails with EIO (once, or
// from there on), ENOSPC (and every later write that grows the file too), writes short (ending
// part-way into a sector or a page) and then runs out of room, or the process dies just before
// it (also right after a short write); one of the posts gives back the free end of the file
// after it. After each: what the post reported is true (success only
// when the new rows are there, failure only when the old ones are), a read-only open and then a
// writable one see exactly the old or the new rows, the checker finds nothing, no journal is set
// aside and a later insert succeeds.
//
// Posts that stream a value of many runs of pages (5 MiB, as a picture stored from a file is) are
// swept apart, and there compacting each faulted file must give the size the same rows give (no
// pages left behind by the post).
//
// The long sweep (posts of larger values, so more calls):
//   PICBASE_FAULT_SWEEP=1 build/bin/jet_tests --gtest_filter='SystemFaults.*'
#include "jet/compact/BulkInsert.h"
#include "jet/compact/Compact.h"
#include "jet/create/CreateJet3.h"
#include "jet/Database.h"
#include "jet/file/Journal.h"
#include "jet/file/WriteFaults.h"
#include "tests/jet/JetTest_support.h"
#include "tests/jet/WriteTest_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

using writetest::openRW;
using writetest::pattern;

namespace {

bool longSweep() { return std::getenv("PICBASE_FAULT_SWEEP") != nullptr; }

using State = std::vector<std::pair<int64_t, size_t>>;  // (ID, hash of ris) per row, in ID order

State stateOf(jet::Database& db) {
  jet::Table& t = db.table("table1");
  State s;
  for (const auto& r : t.scan()) {
    auto v = t.readLongValue(r.id, 1);
    s.push_back({r.values[0].i, std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(v.data()), v.size()))});
  }
  std::sort(s.begin(), s.end());
  return s;
}

struct Post {
  const char* name;
  bool jet3;
  std::function<void(jet::Table&)> run;
  bool freeEnd = false;  // on a file whose end is free pages behind the global map's bitmap page
};

// ris values big enough for several pwritev calls (1 MiB each at most on Jet 4: pages borrowed
// from the value are two pieces each, 512 pieces a call).
std::vector<Post> posts() {
  const size_t big = longSweep() ? 5'000'000 : 2'300'000, chain = longSweep() ? 1'000'000 : 300'000;
  auto rowWithId = [](jet::Table& t, int64_t id) {
    for (const auto& r : t.scan())
      if (r.values[0].i == id) return r;
    throw std::runtime_error("no row " + std::to_string(id));
  };
  std::vector<Post> out;
  for (bool jet3 : {false, true}) {
    out.push_back({"insert", jet3, [=](jet::Table& t) { t.insert({{1, jet::Value::fromBytes(pattern(jet3 ? big / 2 : big, 7))}}); }});
    out.push_back({"put", jet3, [=](jet::Table& t) { t.update(rowWithId(t, 1), {{1, jet::Value::fromBytes(pattern(chain, 8))}}); }});
    out.push_back({"delete", jet3, [=](jet::Table& t) { t.remove(rowWithId(t, 1)); }});
    // A value read in pieces (as the window and `mdbtool put` store one): its chain reaches the
    // file in runs of 256 pages before the journal does, so just past one run.
    out.push_back({"streamed put", jet3, [=](jet::Table& t) {
                     const std::vector<uint8_t> v = pattern(jet3 ? 600'000 : 1'100'000, 9);
                     size_t at = 0;
                     t.update(rowWithId(t, 1), {}, 1, [&](uint8_t* into, size_t max) {
                       const size_t k = std::min(max, v.size() - at);
                       if (k) std::memcpy(into, v.data() + at, k);
                       at += k;
                       return k;
                     });
                   }});
    // Many rows in one post: data pages reach the file in runs of 256 before the journal does
    // (more than one run in the long sweep), the primary key is laid out anew at the commit.
    const int bulkRows = longSweep() ? (jet3 ? 12'000 : 24'000) : 2'000;
    out.push_back({"bulk load", jet3, [=](jet::Table& t) {
                     const int rows = bulkRows;
                     int made = 0;
                     jet::insertRows(t, [&](std::vector<std::pair<int, jet::Value>>& values) {
                       if (made == rows) return false;
                       values.push_back({1, jet::Value::fromBytes(pattern(16, uint32_t(made++)))});
                       return true;
                     });
                   }});
    // The pages it frees and those a delete left while the file was open twice lie below the
    // global map's bitmap page: after the post, that page moves down in a post of its own and the
    // free end is cut off.
    out.push_back({"delete, the free end given back", jet3, [=](jet::Table& t) { t.remove(rowWithId(t, 1)); }, true});
  }
  return out;
}

// A value of `n` bytes read in pieces (as the window and `mdbtool put` store one), into `column`
// 1 of a new row or of row 1.
void streamInto(jet::Table& t, const jet::Row* row, size_t n, uint32_t seed) {
  const std::vector<uint8_t> v = pattern(n, seed);
  size_t at = 0;
  auto source = [&](uint8_t* into, size_t max) {
    const size_t k = std::min(max, v.size() - at);
    if (k) std::memcpy(into, v.data() + at, k);
    at += k;
    return k;
  };
  if (row) t.update(*row, {}, 1, source);
  else t.insert({}, 1, source);
}

// Streamed posts of a value of many runs of 256 pages (5 MiB: 5 runs of Jet 4, 10 of Jet 3; the
// long sweep 20 MiB), each run written before the journal of the commit: an insert, and a put
// over row 1's chain (which frees it).
std::vector<Post> streamedPosts() {
  const bool longer = longSweep();
  const size_t big = longer ? 20u << 20 : 5u << 20;
  std::vector<Post> out;
  for (bool jet3 : {false, true}) {
    out.push_back({longer ? "streamed insert of 20 MiB" : "streamed insert of 5 MiB", jet3,
                   [=](jet::Table& t) { streamInto(t, nullptr, big, 11); }});
    out.push_back({longer ? "streamed put of 20 MiB" : "streamed put of 5 MiB", jet3, [=](jet::Table& t) {
                     for (const auto& r : t.scan())
                       if (r.values[0].i == 1) return streamInto(t, &r, big, 12);
                     throw std::runtime_error("no row 1");
                   }});
  }
  return out;
}

// How a call is made to fail.
enum class Fault { EioOnce, EioFromHere, NoSpace, Short, Kill, ShortThenKill };
struct Mode {
  Fault fault;
  size_t shortLength;  // Short: bytes written of the call (capped below its size)
  const char* name;
};

// `all` false: the kinds of fault without the further lengths of short writes.
std::vector<Mode> modes(size_t pageSize, bool all = true) {
  std::vector<Mode> m = {{Fault::EioOnce, 0, "EIO once"},        {Fault::EioFromHere, 0, "EIO from here on"},
                         {Fault::NoSpace, 0, "ENOSPC"},          {Fault::Kill, 0, "killed"},
                         {Fault::Short, 700, "short (700 B)"},   {Fault::Short, pageSize + 1300, "short (a page and 1300 B)"},
                         {Fault::ShortThenKill, 700, "short (700 B), killed"},
                         {Fault::ShortThenKill, 3 * pageSize + 512, "short (3 pages and a sector), killed"}};
  if (!all) return m;
  for (size_t n : {size_t(1), size_t(511), pageSize - 1, pageSize, 2 * pageSize + 2000}) {
    m.push_back({Fault::Short, n, "short"});
    m.push_back({Fault::ShortThenKill, n, "short, killed"});
  }
  return m;
}

// The injector for one faulted post: counts the calls of the post, and fails call `at` as `mode`
// says. Files other than the database and its journal are let be.
struct Injector {
  Mode mode;
  size_t at;
  size_t calls = 0;
  bool failing = false;  // from here on (EIO from here on; ENOSPC for writes that grow the file)
  jet::SystemCallFault operator()(const jet::SystemCallInfo& c) {
    const size_t k = calls++;
    using F = Fault;
    if (failing && mode.fault == F::ShortThenKill) ::_exit(0);
    if (failing && mode.fault == F::EioFromHere) return {EIO};
    if (failing && (mode.fault == F::NoSpace || mode.fault == F::Short) && c.call == jet::SystemCall::Write &&
        c.offset + c.size > c.fileSize)
      return {ENOSPC};
    if (k != at) return {};
    failing = true;
    switch (mode.fault) {
    case F::EioOnce: failing = false; return {EIO};
    case F::EioFromHere: return {EIO};
    case F::NoSpace: return {ENOSPC};
    case F::Kill: ::_exit(0);
    case F::Short:
    case F::ShortThenKill:
      if (c.call != jet::SystemCall::Write || c.size <= 1) {  // nothing to cut short: fail it
        if (mode.fault == F::ShortThenKill) ::_exit(0);
        return {ENOSPC};
      }
      return {0, std::min(mode.shortLength, c.size - 1)};
    }
    return {};
  }
};

// Runs one faulted operation: `prepare` opens what it needs (not faulted) and returns the operation,
// which runs with call `at` failing as `mode` says, in a child when the process is to die. Returns
// 1 when it reported success, 0 failure (its message in `message`), -1 when it died.
int runFaulted(const Mode& mode, size_t at, const std::function<std::function<void()>()>& prepare, std::string& message) {
  if (mode.fault == Fault::Kill || mode.fault == Fault::ShortThenKill) {
    pid_t child = ::fork();
    if (child < 0) {
      ADD_FAILURE() << "fork failed";
      return -1;
    }
    if (child == 0) {
      Injector inj{mode, at};
      try {
        const std::function<void()> body = prepare();
        jet::setSystemCallHook([&](const jet::SystemCallInfo& c) { return inj(c); });
        body();
        ::_exit(10);
      } catch (const jet::Error&) {
        ::_exit(11);
      }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    return WIFEXITED(status) && WEXITSTATUS(status) == 10 ? 1 : WIFEXITED(status) && WEXITSTATUS(status) == 11 ? 0 : -1;
  }
  const std::function<void()> body = prepare();
  Injector inj{mode, at};
  jet::setSystemCallHook([&](const jet::SystemCallInfo& c) { return inj(c); });
  int reported = 1;
  try {
    body();
  } catch (const jet::Error& e) {
    reported = 0;
    message = e.what();
  }
  jet::setSystemCallHook({});
  return reported;
}

struct Figures {
  size_t posts = 0, succeeded = 0, failed = 0, undecided = 0, killed = 0, oldKept = 0, newKept = 0;
};

// Copies `base` to `file` (no journal beside it).
void fresh(const std::string& base, const std::string& file) {
  std::filesystem::remove(file);
  std::filesystem::remove(jet::Journal::pathFor(file));
  std::filesystem::copy_file(base, file);
}

// The size `file` compacts to.
uint64_t compactedSize(const std::string& file) {
  const std::string out = file + ".compacted";
  std::filesystem::remove(out);
  const uint64_t size = jet::compactDatabase(file, out).bytesAfter;
  std::filesystem::remove(out);
  return size;
}

// Every post of `posts` with each of its calls failing in turn as each of `modes` says (see the top).
// `compacted`: each faulted file must also compact to the size the same rows compact to.
void sweep(const std::vector<Post>& posts, bool allModes, bool compacted) {
  // In memory when the machine has such a folder: the calls are the same, the syncs cost nothing.
  writetest::Scratch dir(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
  const std::string file = dir.path("db.mdb");
  std::map<std::string, Figures> figures;
  size_t exportsChecked = 0, compactions = 0;
  for (const Post& p : posts) {
    const std::string label = std::string(p.jet3 ? "Jet 3 " : "Jet 4 ") + p.name;
    SCOPED_TRACE(label);
    // The file before: row 1 holds a chain the put replaces and the delete frees; row 2 a small value.
    const std::string base = dir.path(std::string(p.jet3 ? "base3" : "base4") + (p.freeEnd ? "-end.mdb" : ".mdb"));
    if (!std::filesystem::exists(base)) {
      if (p.jet3) jet::createJet3Database(base);
      else jet::Database::create(base);
      auto db = openRW(base);
      db->table("table1").insert({{1, jet::Value::fromBytes(pattern(80'000, 1))}});
      db->table("table1").insert({{1, jet::Value::fromBytes(pattern(50, 2))}});
      if (p.freeEnd) {  // past the inline global map's range (512 pages of Jet 4, 1024 of Jet 3), then freed
        auto again = jet::Database::open(base);
        jet::Table& t = db->table("table1");
        t.remove(t.insert({{1, jet::Value::fromBytes(pattern(3'000'000, 3))}}));
      }
    }
    // The states before and after the post, and the calls it makes.
    fresh(base, file);
    State before, after;
    size_t calls = 0;
    {
      auto db = openRW(file);
      before = stateOf(*db);
      Injector count{{Fault::EioOnce, 0, ""}, SIZE_MAX};
      jet::setSystemCallHook([&](const jet::SystemCallInfo& c) { return count(c); });
      p.run(db->table("table1"));
      jet::setSystemCallHook({});
      calls = count.calls;
      after = stateOf(*db);
    }
    // What the old rows and the new ones compact to.
    const uint64_t compactedOld = compacted ? compactedSize(base) : 0, compactedNew = compacted ? compactedSize(file) : 0;
    ASSERT_NE(before, after);
    ASSERT_GT(calls, 4u);
    if (p.freeEnd) ASSERT_LT(std::filesystem::file_size(file), std::filesystem::file_size(base) / 4) << "nothing given back";
    const size_t pageSize = p.jet3 ? 2048 : 4096;
    for (const Mode& mode : modes(pageSize, allModes)) {
      for (size_t at = 0; at < calls; ++at) {
        const std::string where = std::string(mode.name) + " at call " + std::to_string(at);
        SCOPED_TRACE(where);
        fresh(base, file);
        Figures& fig = figures[label];
        ++fig.posts;
        // The post, in a child when the process is to die. Reported: 1 success, 0 failure, -1 died.
        std::string message;
        const int reported = runFaulted(mode, at, [&]() -> std::function<void()> {
          std::shared_ptr<jet::Database> db = openRW(file);
          return [db, &p] { p.run(db->table("table1")); };
        }, message);
        (reported == 1 ? fig.succeeded : reported == 0 ? fig.failed : fig.killed)++;
        // What any next open sees: read-only first (it writes nothing), then for writing.
        State seen;
        {
          jet::Database::Options ro;
          auto db = jet::Database::open(file, ro);
          seen = stateOf(*db);
        }
        const bool isOld = seen == before, isNew = seen == after;
        EXPECT_TRUE(isOld || isNew) << "a half post is visible; reported " << reported << " " << message;
        // Nothing written could be made durable, not even the journal's mark: the next open decides.
        const bool undecided = message.find("only then is it known") != std::string::npos;
        if (reported == 1) {
          EXPECT_TRUE(isNew) << "success reported for a change that is not there";
        } else if (reported == 0 && !undecided) {
          EXPECT_TRUE(isOld) << "failure reported for a change that stayed: " << message;
        }
        if (undecided) ++fig.undecided;
        (isOld ? fig.oldKept : fig.newKept)++;
        if (compacted && (isOld || isNew)) {  // no page the post took is left behind
          jet::recoverUnfinishedPost(jet::diskFileSystem(), file);  // as the writable open below would
          EXPECT_EQ(compactedSize(file), isOld ? compactedOld : compactedNew) << "pages left behind by the post";
          ++compactions;
        }
        {
          auto db = openRW(file);
          EXPECT_EQ(stateOf(*db), seen) << "a writable open sees other rows than a read-only one";
          EXPECT_NO_THROW(db->table("table1").insert({{1, jet::Value::fromBytes(pattern(9000, 3))}}));
        }
        EXPECT_EQ(writetest::findings(file), std::vector<std::string>{});
        EXPECT_EQ(jet::Journal::setAside(jet::diskFileSystem(), file), std::vector<std::string>{});
        EXPECT_FALSE(jet::Journal::pending(jet::diskFileSystem(), file));
        if (at % 7 == 0 && mode.fault == Fault::Kill) {  // mdbtools agrees, on a sample
          EXPECT_EQ(writetest::mdbExport(file, "table1").size(), seen.size() + 1);
          ++exportsChecked;
        }
        if (testing::Test::HasFailure()) return;
      }
    }
  }
  size_t total = 0;
  for (const auto& [label, f] : figures) {
    total += f.posts;
    std::cout << label << ": " << f.posts << " faulted posts; reported success " << f.succeeded << ", failure "
              << f.failed << " (" << f.undecided << " of them left to the next open), died " << f.killed << "; old rows kept " << f.oldKept << ", new " << f.newKept << '\n';
  }
  std::cout << total << " faulted posts, " << exportsChecked << " read back by mdbtools, " << compactions
            << " compacted\n";
}

TEST(SystemFaults, EveryCallOfAPostFailingEndsInTheOldOrTheNewFileReportedTruly) { sweep(posts(), true, false); }

// The 5 MiB streamed posts: every kind of fault at each call (short writes at the first four
// lengths; all of them in the long sweep), and no pages left behind by any of them.
TEST(SystemFaults, AStreamedPostOfManyRunsOfPagesEndsInTheOldOrTheNewFileWithNoPagesLeftBehind) {
  sweep(streamedPosts(), longSweep(), true);
}

// Compacting whose calls fail (each in turn: EIO, ENOSPC, a short write, or the process killed
// before it), in place and into OUT: a reported failure leaves the database byte for byte as it
// was, no OUT and no temporary file; a success leaves the same rows in a file the checker calls
// clean; a killed compaction leaves the database's rows and a clean file.
TEST(SystemFaults, CompactingWhoseCallsFailLeavesTheDatabaseAsItWas) {
  writetest::Scratch dir(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
  const std::string base = dir.path("base.mdb"), file = dir.path("db.mdb"), out = dir.path("out.mdb");
  jet::Database::create(base);
  {
    auto db = openRW(base);
    jet::Table& t = db->table("table1");
    jet::Row gone = t.insert({{1, jet::Value::fromBytes(pattern(200'000, 1))}});
    t.insert({{1, jet::Value::fromBytes(pattern(80'000, 2))}});
    t.insert({{1, jet::Value::fromBytes(pattern(50, 3))}});
    t.remove(gone);  // freed pages for the compaction to drop
  }
  const std::vector<uint8_t> original = jettest::readBytes(base);
  State before;
  {
    auto db = openRW(base);
    before = stateOf(*db);
  }
  auto leftovers = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path("")))
      if (e.path().filename().string().find(".compacting-") != std::string::npos) names.push_back(e.path().string());
    return names;
  };
  size_t runs = 0, failed = 0, killed = 0;
  for (bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "into OUT");
    const std::string target = inPlace ? "" : out;
    fresh(base, file);
    std::filesystem::remove(out);
    Injector count{{Fault::EioOnce, 0, ""}, SIZE_MAX};
    jet::setSystemCallHook([&](const jet::SystemCallInfo& c) { return count(c); });
    jet::compactDatabase(file, target, {});
    jet::setSystemCallHook({});
    ASSERT_GT(count.calls, 4u);
    for (const Mode& mode : {Mode{Fault::EioOnce, 0, "EIO once"}, Mode{Fault::NoSpace, 0, "ENOSPC"},
                             Mode{Fault::Short, 700, "short (700 B)"}, Mode{Fault::Kill, 0, "killed"}}) {
      for (size_t at = 0; at < count.calls; ++at) {
        SCOPED_TRACE(std::string(mode.name) + " at call " + std::to_string(at));
        fresh(base, file);
        std::filesystem::remove(out);
        for (const auto& name : leftovers()) std::filesystem::remove(name);
        ++runs;
        std::string message;
        const int reported = runFaulted(mode, at, [&]() -> std::function<void()> {
          return [&] { jet::compactDatabase(file, target, {}); };
        }, message);
        if (reported == 0) {
          ++failed;
          // In place, only a failure after the copy took the original's place (the folder's flush)
          // leaves the copy, and says so.
          if (message.find("compacted (the same rows)") == std::string::npos)
            EXPECT_EQ(jettest::readBytes(file), original) << "a failed compaction changed the database: " << message;
          else
            EXPECT_TRUE(inPlace) << message;
          EXPECT_FALSE(std::filesystem::exists(out)) << "a failed compaction left OUT";
          EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "a failed compaction left its temporary file";
        }
        if (reported == -1) ++killed;
        // Whatever happened, the database (and OUT when it is there) holds the rows it held.
        for (const std::string& f : {file, out}) {
          if (!std::filesystem::exists(f)) continue;
          auto db = openRW(f);
          EXPECT_EQ(stateOf(*db), before) << f;
          db.reset();
          EXPECT_EQ(writetest::findings(f), std::vector<std::string>{}) << f;
        }
        if (testing::Test::HasFailure()) return;
      }
    }
  }
  std::cout << runs << " faulted compactions: reported failure " << failed << ", died " << killed << '\n';
}

} // namespace
