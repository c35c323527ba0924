// Free pages at the end of the file given back after a post (the file is cut), Jet 4 and Jet 3:
// deleting the last values shrinks the file to what it was before they came, with the global map
// past the end as Access leaves it (every page free) and a bitmap page of that map that stood in
// the way moved down; replacing a value over and over keeps room for the next one instead of
// cutting and regrowing the file; nothing is given back while another open (this process or
// another) has the file; a power cut at any flush of such a post leaves the rows before or after
// it in a file the checker and mdbtools accept.
#include "jet/Checker.h"
#include "jet/create/CreateJet3.h"
#include "jet/Database.h"
#include "jet/file/File.h"
#include "jet/file/Journal.h"
#include "jet/format/DataPage.h"
#include "jet/write/LongValueWriter.h"
#include "jet/write/UsageMapWriter.h"
#include "tests/jet/JetTest_support.h"
#include "tests/jet/WriteTest_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

using writetest::findings;
using writetest::hex;
using writetest::mdbExport;
using writetest::openRW;
using writetest::pattern;

namespace {

class GiveBack : public testing::TestWithParam<bool> {};  // Jet 3?

const jet::FileFormat& formatOf(bool jet3) { return jet3 ? jet::kJet3 : jet::kJet4; }
void create(const std::string& file, bool jet3) { jet3 ? jet::createJet3Database(file) : jet::Database::create(file); }
uint64_t sizeOf(const std::string& file) { return std::filesystem::file_size(file); }
jet::Value value(size_t n, uint32_t seed) { return jet::Value::fromBytes(pattern(n, seed)); }

uint32_t u32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

jet::Row rowWithId(jet::Table& t, int64_t id) {
  for (const auto& r : t.scan())
    if (r.values[0].i == id) return r;
  throw std::runtime_error("no row " + std::to_string(id));
}

// The global map's bits for the pages past the end of the file that it covers: (set, all), and
// whether it is a reference map.
struct PastTheEnd {
  size_t set = 0, all = 0;
  bool reference = false;
};
PastTheEnd pastTheEnd(const std::vector<uint8_t>& file, const jet::FileFormat& f) {
  const size_t ps = f.pageSize;
  const uint32_t count = uint32_t(file.size() / ps);
  const uint8_t* page1 = file.data() + ps;
  const jet::RowSpan s = jet::rowSpan(page1, 1, 0, f);
  const uint8_t* r = page1 + s.start;
  PastTheEnd out;
  auto bit = [&](uint64_t page, bool set) {
    if (page < count) return;
    ++out.all;
    out.set += set;
  };
  if (r[0] == jet::fmt::kMapInline) {
    const uint32_t first = u32(r + 1);
    for (size_t k = 0; k < (s.end - s.start - 5) * 8; ++k) bit(first + k, r[5 + k / 8] >> (k % 8) & 1);
    return out;
  }
  out.reference = true;
  const size_t per = f.mapPagesPerBitmapPage();
  for (size_t i = 0; 1 + 4 * i + 4 <= s.end - s.start; ++i) {
    const uint32_t bp = u32(r + 1 + 4 * i);
    if (bp == 0) continue;
    EXPECT_LT(bp, count) << "a bitmap page past the end";
    if (bp >= count) continue;
    const uint8_t* b = file.data() + size_t(bp) * ps;
    for (size_t k = 0; k < per; ++k) bit(i * per + k, b[4 + k / 8] >> (k % 8) & 1);
  }
  return out;
}

// Eight values of 150 pages each (past the inline global map's range in both formats: 512 pages
// of Jet 4, 1024 of Jet 3), the last four deleted from the last: each delete cuts the file back
// to its size before that value came, but for the bitmap pages of the maps that became reference
// maps (the global map's, and in Jet 3 the column's), moved down from the end.
TEST_P(GiveBack, DeletingTheLastValuesCutsTheFileBackToWhatItWas) {
  writetest::Scratch dir;
  const std::string file = dir.path("values.mdb");
  create(file, GetParam());
  const jet::FileFormat& f = formatOf(GetParam());
  const size_t n = 150 * jet::longValueChainData(f);
  std::vector<uint64_t> sizes;  // after k values
  bool sawInline = false;
  {
    auto db = openRW(file);
    jet::Table& t = db->table("table1");
    sizes.push_back(sizeOf(file));
    for (uint32_t k = 0; k < 8; ++k) {
      t.insert({{1, value(n, k)}});
      sizes.push_back(sizeOf(file));
    }
    for (uint32_t k = 7; k >= 4; --k) {
      SCOPED_TRACE("value " + std::to_string(k));
      sawInline |= !pastTheEnd(jettest::readBytes(file), f).reference;
      t.remove(rowWithId(t, k + 1));
      EXPECT_GE(sizeOf(file), sizes[k]);
      EXPECT_LE(sizeOf(file), sizes[k] + 2 * f.pageSize);
      const PastTheEnd past = pastTheEnd(jettest::readBytes(file), f);
      EXPECT_GT(past.all, 0u);
      EXPECT_EQ(past.set, past.all) << "a page past the end is not marked free";
    }
  }
  EXPECT_TRUE(sawInline);
  EXPECT_TRUE(pastTheEnd(jettest::readBytes(file), f).reference) << "the map never became a reference map";
  EXPECT_FALSE(jet::Journal::pending(jet::diskFileSystem(), file));
  EXPECT_EQ(findings(file), std::vector<std::string>{});
  const auto rows = mdbExport(file, "table1");
  ASSERT_EQ(rows.size(), 4u);
  for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(rows[k].at("ris"), hex(pattern(n, k))) << k;
  // The pages given back come again from the end of the file.
  {
    auto db = openRW(file);
    db->table("table1").insert({{1, value(n, 9)}});
  }
  EXPECT_LE(sizeOf(file), sizes[5] + 2 * f.pageSize);
  EXPECT_EQ(findings(file), std::vector<std::string>{});
}

// Replacing a 100-page value again and again: the file settles at two values (the post keeps at
// the end as many free pages as it took) and stays there; a smaller value then gives back the rest.
TEST_P(GiveBack, ReplacingAValueKeepsRoomForTheNextOne) {
  writetest::Scratch dir;
  const std::string file = dir.path("replaced.mdb");
  create(file, GetParam());
  const jet::FileFormat& f = formatOf(GetParam());
  const size_t page = jet::longValueChainData(f);
  auto db = openRW(file);
  jet::Table& t = db->table("table1");
  t.insert({{1, value(100 * page, 0)}});
  std::vector<uint64_t> sizes;
  for (uint32_t k = 1; k <= 6; ++k) {
    t.update(rowWithId(t, 1), {{1, value(100 * page, k)}});
    sizes.push_back(sizeOf(file));
  }
  for (size_t k = 2; k < sizes.size(); ++k) EXPECT_EQ(sizes[k], sizes[1]) << "replacement " << k + 1;
  t.update(rowWithId(t, 1), {{1, value(10 * page, 7)}});
  EXPECT_LE(sizeOf(file), sizes[1] - 70 * f.pageSize);
  db.reset();
  EXPECT_EQ(findings(file), std::vector<std::string>{});
  EXPECT_EQ(mdbExport(file, "table1").at(0).at("ris"), hex(pattern(10 * page, 7)));
}

// Another open of the file keeps the free pages at the end where they are: one in this process
// (a description of its own), then one in another process. Once it has gone, the next post gives
// them back.
TEST(GiveBackShared, NothingIsGivenBackWhileAnotherOpenHasTheFile) {
  writetest::Scratch dir;
  const std::string file = dir.path("shared.mdb");
  jet::Database::create(file);
  const size_t n = 100 * jet::longValueChainData(jet::kJet4);
  auto db = openRW(file);
  jet::Table& t = db->table("table1");
  t.insert({{1, value(50, 1)}});
  t.insert({{1, value(n, 2)}});
  t.insert({{1, value(n, 3)}});
  const uint64_t full = sizeOf(file);
  {
    auto reader = jet::Database::open(file);
    t.remove(rowWithId(t, 3));
    EXPECT_EQ(sizeOf(file), full);
  }
  t.update(rowWithId(t, 1), {{1, value(40, 4)}});  // takes no page
  const uint64_t two = sizeOf(file);
  EXPECT_LE(two, full - 100 * 4096);

  int up[2], down[2];
  ASSERT_EQ(::pipe(up), 0);
  ASSERT_EQ(::pipe(down), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto other = jet::Database::open(file);
    char c = 1;
    if (::write(up[1], &c, 1) != 1 || ::read(down[0], &c, 1) != 1) ::_exit(2);
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(up[0], &c, 1), 1);
  t.remove(rowWithId(t, 2));
  EXPECT_EQ(sizeOf(file), two);
  ASSERT_EQ(::write(down[1], &c, 1), 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  t.update(rowWithId(t, 1), {{1, value(30, 5)}});
  EXPECT_LT(sizeOf(file), two - 90 * 4096);
  db.reset();
  EXPECT_EQ(findings(file), std::vector<std::string>{});
  EXPECT_EQ(mdbExport(file, "table1").size(), 1u);
  for (int fd : {up[0], up[1], down[0], down[1]}) ::close(fd);
}

// Access-made files: a picture replaced by a large one (more pages than the file has free, so the
// file grows) and then by its own bytes again gives the large one's pages back, and the free
// pages Access left at the end too; mdbtools reads every table as before.
TEST(GiveBackAccess, AccessMadeFilesReadTheSameAfterPagesAreGivenBack) {
  JET_REQUIRE_TESTDATA();
  for (const char* shared : {"northwind/Northwind_statdata.mdb", "jet3/northwind/nwind_access97.mdb"}) {
    SCOPED_TRACE(shared);
    const jet::FileFormat& f = std::string(shared).rfind("jet3", 0) == 0 ? jet::kJet3 : jet::kJet4;
    writetest::Scratch dir;
    const std::string file = dir.copyOf(shared);
    const std::vector<std::string> tables = jet::Database::open(file)->tableNames();
    std::map<std::string, std::vector<std::map<std::string, std::string>>> was;
    for (const auto& name : tables) was[name] = mdbExport(file, name);
    const uint64_t original = sizeOf(file);
    uint64_t grown = 0;
    size_t picture = 0;
    {
      auto db = openRW(file);
      jet::Table& t = db->table("Categories");
      const int pic = t.columnIndex("Picture");
      const jet::Row row = t.scan().at(0);
      const std::vector<uint8_t> original = t.readLongValue(row.id, pic);
      picture = original.size();
      t.update(row, {{pic, value(600 * jet::longValueChainData(db->pager().format()), 1)}});
      grown = sizeOf(file);
      t.update(t.scan().at(0), {{pic, jet::Value::fromBytes(original)}});
    }
    EXPECT_GT(grown, original);
    // The pages the last post took stay free at the end, and a map may have become a reference
    // map, with a bitmap page of its own.
    EXPECT_LE(sizeOf(file), original + (picture / f.pageSize + 4) * f.pageSize);
    const PastTheEnd past = pastTheEnd(jettest::readBytes(file), f);
    EXPECT_EQ(past.set, past.all);
    EXPECT_EQ(findings(file), std::vector<std::string>{});
    for (const auto& name : tables) EXPECT_EQ(mdbExport(file, name), was[name]) << name;
  }
}

// ---- power cuts (in memory) ----

struct PowerCut {};
const std::string kDb = "/mem/giveback.mdb";

jet::Database::Options memOpts(jet::MemoryFileSystem& fs) {
  jet::Database::Options o;
  o.fs = &fs;
  o.writable = true;
  return o;
}

using State = std::vector<std::pair<int64_t, uint64_t>>;  // ID, fingerprint of ris
State stateOf(jet::Database& db) {
  jet::Table& t = db.table("table1");
  State s;
  for (const auto& r : t.scan()) {
    auto v = t.readLongValue(r.id, 1);
    s.emplace_back(r.values[0].i, jet::fingerprint(v.data(), v.size()));
  }
  return s;
}

// The post: the last value deleted, in a file whose global map's bitmap page stands at the end
// with free pages below it (left so by a delete made while the file was open twice). After the
// post, the bitmap page moves down in a post of its own and the end is cut: six flushes. The power
// fails at each (every write since the last flush lost, or a subset kept with the last torn).
TEST_P(GiveBack, APowerCutAtAnyFlushLeavesTheRowsBeforeOrAfter) {
  writetest::Scratch dir;
  const jet::FileFormat& f = formatOf(GetParam());
  {
    const std::string made = dir.path("base.mdb");
    create(made, GetParam());
  }
  jet::MemoryFileSystem base;
  base.put(kDb, jettest::readBytes(dir.path("base.mdb")));
  const size_t n = 150 * jet::longValueChainData(f);
  {
    auto db = jet::Database::open(kDb, memOpts(base));
    auto again = jet::Database::open(kDb, memOpts(base));
    for (uint32_t k = 0; k < 8; ++k) db->table("table1").insert({{1, value(n, k)}});
    db->table("table1").remove(rowWithId(db->table("table1"), 7));
  }
  ASSERT_TRUE(pastTheEnd(base.bytes(kDb), f).reference);
  const size_t baseSize = base.bytes(kDb).size();
  State before, after;
  size_t flushes = 0;
  {
    jet::MemoryFileSystem fs = base;
    auto db = jet::Database::open(kDb, memOpts(fs));
    before = stateOf(*db);
    const size_t start = fs.syncs();
    db->table("table1").remove(rowWithId(db->table("table1"), 8));
    flushes = fs.syncs() - start;
    after = stateOf(*db);
    ASSERT_LE(fs.bytes(kDb).size(), baseSize - 2 * 150 * f.pageSize);
    EXPECT_EQ(jet::checkDatabase(*db), std::vector<std::string>{});
  }
  ASSERT_EQ(flushes, 6u);
  std::mt19937 rng(24);
  for (size_t at = 0; at < flushes; ++at) {
    for (int run = 0; run < 3; ++run) {
      SCOPED_TRACE("cut at flush " + std::to_string(at) + ", run " + std::to_string(run));
      jet::MemoryFileSystem fs = base;
      bool returned = false;
      try {
        auto db = jet::Database::open(kDb, memOpts(fs));
        const size_t start = fs.syncs();
        fs.onSync = [&] {
          if (fs.syncs() - start == at) throw PowerCut{};
        };
        db->table("table1").remove(rowWithId(db->table("table1"), 8));
        returned = true;
      } catch (const PowerCut&) {
      }
      EXPECT_FALSE(returned);
      fs.onSync = nullptr;
      fs.powerCut(run == 0 ? jet::MemoryFileSystem::Cut::Lose : jet::MemoryFileSystem::Cut::Subset, rng);
      auto db = jet::Database::open(kDb, memOpts(fs));
      const State got = stateOf(*db);
      EXPECT_TRUE(got == before || got == after) << got.size() << " rows";
      if (at >= 2) EXPECT_EQ(got, after) << "the post was in before the pages were given back";
      EXPECT_EQ(jet::checkDatabase(*db), std::vector<std::string>{});
      const std::string copy = dir.path("cut.mdb");
      jettest::writeBytes(copy, fs.bytes(kDb));
      EXPECT_EQ(mdbExport(copy, "table1").size(), got.size());
      db->table("table1").insert({{1, value(5000, 99)}});  // the file takes the next post
      EXPECT_EQ(jet::checkDatabase(*db), std::vector<std::string>{});
      if (HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, GiveBack, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Jet3" : "Jet4"; });

} // namespace
