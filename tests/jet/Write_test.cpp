// Row changes through the engine, read back by mdbtools and checked for consistency.
#include "jet/create/CreateJet3.h"
#include "jet/Database.h"
#include "jet/write/LongValueWriter.h"
#include "jet/file/Journal.h"
#include "jet/file/Lock.h"
#include "jet/Messages.h"
#include "jet/format/TableDef.h"
#include "jet/format/UsageMap.h"
#include "jet/file/WriteFaults.h"
#include "jet/rules/WriteRules.h"
#include "tests/jet/JetTest_support.h"
#include "tests/jet/WriteTest_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <unistd.h>

using writetest::findings;
using writetest::hex;
using writetest::mdbExport;
using writetest::openRW;
using writetest::pattern;

namespace {

jet::Value bytesValue(size_t n, uint32_t seed) { return jet::Value::fromBytes(pattern(n, seed)); }

// Every size at which the stored layout changes in a file of format `f`: inline, one row, a
// chain; the largest row of a page; chains of exactly 2 and 64 whole pieces end at a page
// boundary of the value. Jet 3: 2012/2013 (row), 2028/2029 (chain piece), 2032/2033 (one row).
std::vector<size_t> sizesFor(const jet::FileFormat& f, bool large) {
  const size_t chain = jet::longValueChainData(f), single = jet::maxSingleRowLongValue(f);
  std::vector<size_t> out{0,         1,         64,     65,        f.maxRowSize, f.maxRowSize + 1, chain,
                          chain + 1, single,    single + 1, 4000,  2 * chain,    64 * chain,       1u << 20};
  if (large) out.push_back(20u << 20);
  return out;
}

struct SizeCase {
  const char* name;
  const char* file;        // shared file, "" for a new one
  bool jet3;
  const char* table = "table1";
  const char* column = "ris";
  const char* keyColumn = nullptr;  // a unique text column each row needs a value in
};

class WriteSizes : public testing::TestWithParam<SizeCase> {};

TEST_P(WriteSizes, LongValuesAtEveryBoundaryReadBackByMdbtools) {
  JET_REQUIRE_TESTDATA();
  const SizeCase& c = GetParam();
  writetest::Scratch dir;
  std::string file = std::string(c.file).empty() ? dir.path("new.mdb") : dir.copyOf(c.file);
  if (std::string(c.file).empty()) c.jet3 ? jet::createJet3Database(file) : jet::Database::create(file);
  size_t before;
  std::vector<size_t> sizes;
  {
    auto db = openRW(file);
    jet::Table& t = db->table(c.table);
    ASSERT_EQ(&db->pager().format(), c.jet3 ? &jet::kJet3 : &jet::kJet4);
    sizes = sizesFor(db->pager().format(), !c.jet3);
    before = t.scan().size();
    int col = t.columnIndex(c.column);
    for (size_t i = 0; i < sizes.size(); ++i) {
      std::vector<std::pair<int, jet::Value>> values{{col, bytesValue(sizes[i], uint32_t(i))}};
      if (c.keyColumn) values.emplace_back(t.columnIndex(c.keyColumn), jet::Value::fromText("size " + std::to_string(i)));
      jet::Row r = t.insert(values);
      EXPECT_EQ(r.values[size_t(col)].longLength, sizes[i]);
    }
    auto rows = t.scan();
    ASSERT_EQ(rows.size(), before + sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i)
      EXPECT_EQ(t.readLongValue(rows[before + i].id, col), pattern(sizes[i], uint32_t(i))) << sizes[i];
  }
  EXPECT_EQ(findings(file), std::vector<std::string>{});
  auto exported = mdbExport(file, c.table);
  ASSERT_EQ(exported.size(), before + sizes.size());
  std::map<std::string, std::string> got;  // mdbtools' order need not be the insert order
  for (auto& row : exported) got[row[c.column]];
  for (size_t i = 0; i < sizes.size(); ++i)
    EXPECT_TRUE(got.count(hex(pattern(sizes[i], uint32_t(i))))) << "size " << sizes[i];
  auto db = jet::Database::open(file);
  EXPECT_EQ(&db->pager().format(), c.jet3 ? &jet::kJet3 : &jet::kJet4);  // nothing upgraded
}

INSTANTIATE_TEST_SUITE_P(Files, WriteSizes,
                         testing::Values(SizeCase{"Created", "", false}, SizeCase{"Shared0", "generated/db2_jackcess_basic.mdb", false},
                                         SizeCase{"Shared1", "generated/db2_jackcess_empty.mdb", false},
                                         SizeCase{"CreatedJet3", "", true},
                                         SizeCase{"NorthwindJet3", "jet3/northwind/nwind_access97.mdb", true, "Categories",
                                                  "Picture", "CategoryName"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Write, UpdatesMoveGrownRowsAndDeletesFreeThem) {
  JET_REQUIRE_TESTDATA();
  writetest::Scratch dir;
  std::string file = dir.copyOf("generated/db2_jackcess_edited.mdb");
  std::map<int64_t, std::string> want;  // id -> hex of ris ("" for null)
  {
    auto db = openRW(file);
    jet::Table& t = db->table("table1");
    int ris = t.columnIndex("ris"), name = t.columnIndex("name"), id = t.columnIndex("id");
    auto rows = t.scan();
    ASSERT_GE(rows.size(), 5u);
    // Grow, shrink, empty and null long values; a longer name moves the row (overflow pointer),
    // twice (the second move leaves the first target behind).
    const size_t sizes[] = {70000, 3, 0, 5000};
    for (size_t i = 0; i < 4; ++i) {
      jet::Row r = t.update(rows[i], {{ris, bytesValue(sizes[i], 100 + uint32_t(i))}});
      want[r.values[size_t(id)].i] = hex(pattern(sizes[i], 100 + uint32_t(i)));
    }
    rows = t.scan();
    jet::Row moved = t.update(rows[4], {{name, jet::Value::fromText("a name long enough to move the row")}});
    moved = t.update(moved, {{name, jet::Value::fromText("a name longer still, so it moves a second time")},
                             {ris, jet::Value::null()}});
    want[moved.values[size_t(id)].i] = "";
    t.remove(rows[1]);
    want.erase(rows[1].values[size_t(id)].i);
    for (const auto& r : t.scan())
      if (!want.count(r.values[size_t(id)].i)) want[r.values[size_t(id)].i] = "?";
  }
  EXPECT_EQ(findings(file), std::vector<std::string>{});
  auto exported = mdbExport(file, "table1");
  ASSERT_EQ(exported.size(), want.size());
  for (auto& row : exported) {
    int64_t id = std::stoll(row["id"]);
    ASSERT_TRUE(want.count(id)) << id;
    if (want[id] != "?") {
      EXPECT_EQ(row["ris"], want[id]) << "id " << id;
    }
  }
}

class WriteFormats : public testing::TestWithParam<bool> {};  // Jet 3?

TEST_P(WriteFormats, ManyInsertsSplitTheIndexAndDeletesOfEveryOtherRowKeepItConsistent) {
  writetest::Scratch dir;
  std::string file = dir.path("many.mdb");
  GetParam() ? jet::createJet3Database(file) : jet::Database::create(file);
  // Thousands of posts exercise page layouts, not the disk: flushing is tested elsewhere.
  jet::setWriteSyncs(false);
  struct Restore { ~Restore() { jet::setWriteSyncs(true); } } restore;
  const size_t n = 5000;
  {
    auto db = openRW(file);
    jet::Table& t = db->table("table1");
    int ris = t.columnIndex("ris");
    auto small = pattern(58, 7);
    for (size_t i = 0; i < n; ++i) t.insert({{ris, jet::Value::fromBytes(small)}});
  }
  EXPECT_EQ(findings(file), std::vector<std::string>{});
  {
    auto db = openRW(file);
    jet::Table& t = db->table("table1");
    auto rows = t.scan();
    ASSERT_EQ(rows.size(), n);
    for (size_t i = 0; i < rows.size(); i += 2) t.remove(rows[i]);
    auto left = t.scan();
    ASSERT_EQ(left.size(), n / 2);
    EXPECT_EQ(left.front().values[0].i, 2);
    EXPECT_EQ(left.back().values[0].i, int64_t(n));
  }
  EXPECT_EQ(findings(file), std::vector<std::string>{});
  auto exported = mdbExport(file, "table1");
  ASSERT_EQ(exported.size(), n / 2);
  EXPECT_EQ(exported[0]["ris"], hex(pattern(58, 7)));
  auto db = jet::Database::open(file);
  const auto& ix = db->table("table1").definition().physicalIndexes.at(0);
  EXPECT_NE(db->pager().page(ix.rootPage)->bytes[0], jet::fmt::kPageIndexLeaf) << "the index never split";
}

// A replaced or deleted chain's pages leave the column and become free in the global map without
// being written; the next post that needs pages takes them, lowest first, before the file grows.
// Replacing a value again and again keeps the file at about two values (the live one and the one
// freed by the post before), past the inline global map's range (which then becomes a reference
// map), and mdbtools and the checker read the last value.
TEST_P(WriteFormats, FreedPagesAreReusedByLaterPosts) {
  writetest::Scratch dir;
  std::string file = dir.path("freed.mdb");
  GetParam() ? jet::createJet3Database(file) : jet::Database::create(file);
  const jet::FileFormat& f = GetParam() ? jet::kJet3 : jet::kJet4;
  const size_t chain = jet::longValueChainData(f);
  std::vector<uint8_t> before;
  {
    auto db = openRW(file);
    jet::Table& t = db->table("table1");
    int ris = t.columnIndex("ris");
    t.insert({{ris, bytesValue(3 * chain, 1)}});        // exactly a run of whole pages
    t.insert({{ris, bytesValue(2 * chain + 100, 2)}});  // a short last page
    before = jettest::readBytes(file);
    auto rows = t.scan();
    ASSERT_EQ(rows.size(), 2u);
    t.update(rows[0], {{ris, bytesValue(2 * chain + 5, 3)}});
    t.remove(rows[1]);
  }
  std::vector<uint8_t> after = jettest::readBytes(file);
  std::vector<uint32_t> chainPages;
  for (uint32_t p = 2; (p + 1) * f.pageSize <= before.size(); ++p) {
    const uint8_t* was = before.data() + size_t(p) * f.pageSize;
    if (was[0] == jet::fmt::kPageData && std::memcmp(was + jet::fmt::kDataOwnerOffset, jet::fmt::kLvalMark, 4) == 0 &&
        was[f.dataRowCountOffset] == 1 && was[f.dataRowCountOffset + 1] == 0)
      chainPages.push_back(p);
  }
  ASSERT_EQ(chainPages.size(), 6u);  // 3 pages, then 3 pages
  {
    auto db = jet::Database::open(file);
    jet::UsageMap global = jet::readUsageMap(db->pager(), jet::RowPointer{1, 0});
    const jet::TableDef& def = db->table("table1").definition();
    jet::UsageMap owned = jet::readUsageMap(db->pager(), def.columns.at(size_t(db->table("table1").columnIndex("ris"))).lvOwnedMap);
    for (uint32_t p : chainPages) {
      EXPECT_EQ(std::memcmp(after.data() + size_t(p) * f.pageSize, before.data() + size_t(p) * f.pageSize, f.pageSize), 0)
          << "page " << p << " was written";
      EXPECT_TRUE(std::count(global.pages.begin(), global.pages.end(), p)) << "page " << p << " not free";
      EXPECT_FALSE(std::count(owned.pages.begin(), owned.pages.end(), p)) << "page " << p << " still the column's";
    }
  }
  EXPECT_EQ(findings(file), std::vector<std::string>{});
  // The next value takes the freed pages: the file does not grow.
  {
    auto db = openRW(file);
    jet::Table& t = db->table("table1");
    t.insert({{t.columnIndex("ris"), bytesValue(5 * chain, 4)}});
  }
  EXPECT_EQ(jettest::readBytes(file).size(), after.size());
  // Replaced over and over, a value of 300 pages (the inline global map covers 512 pages of
  // Jet 4, 1024 of Jet 3) keeps the file near two values.
  const size_t big = 300 * chain;
  {
    auto db = openRW(file);
    jet::Table& t = db->table("table1");
    int ris = t.columnIndex("ris");
    for (uint32_t i = 0; i < 12; ++i) {
      auto rows = t.scan();
      t.update(rows[0], {{ris, bytesValue(big, 10 + i)}});
    }
  }
  const size_t size = jettest::readBytes(file).size();
  EXPECT_LE(size, after.size() + 2 * big + 16 * f.pageSize) << "no reuse";
  EXPECT_EQ(findings(file), std::vector<std::string>{});
  auto exported = mdbExport(file, "table1");
  ASSERT_EQ(exported.size(), 2u);
  std::set<std::string> got{exported[0]["ris"], exported[1]["ris"]};
  EXPECT_TRUE(got.count(hex(pattern(big, 21))));
}

// In Access-made files (Jet 4 and Jet 3, free pages left by Access in their global maps) pages
// freed and reused by our posts leave every other table as mdbtools read it before.
TEST(Write, ReusedPagesInAccessFilesLeaveOtherTablesAlone) {
  JET_REQUIRE_TESTDATA();
  for (const char* shared : {"northwind/Northwind_statdata.mdb", "jet3/northwind/nwind_access97.mdb"}) {
    SCOPED_TRACE(shared);
    writetest::Scratch dir;
    std::string file = dir.copyOf(shared);
    std::vector<std::string> tables = jet::Database::open(file)->tableNames();
    std::map<std::string, std::vector<std::map<std::string, std::string>>> was;
    for (const auto& name : tables) was[name] = mdbExport(file, name);
    const size_t before = jettest::readBytes(file).size();
    size_t value = 0;
    {
      auto db = openRW(file);
      jet::Table& t = db->table("Categories");
      int pic = t.columnIndex("Picture");
      value = 40 * jet::longValueChainData(db->pager().format());
      for (uint32_t i = 0; i < 6; ++i) t.update(t.scan().at(i % 2), {{pic, bytesValue(value, 30 + i)}});
    }
    EXPECT_LE(jettest::readBytes(file).size(), before + 3 * value) << "no reuse";
    EXPECT_EQ(findings(file), std::vector<std::string>{});
    for (const auto& name : tables) {
      if (name != "Categories") EXPECT_EQ(mdbExport(file, name), was[name]) << name;
    }
    auto now = mdbExport(file, "Categories");
    ASSERT_EQ(now.size(), was["Categories"].size());
    std::set<std::string> pictures;
    for (auto& row : now) pictures.insert(row["Picture"]);
    EXPECT_TRUE(pictures.count(hex(pattern(value, 34))));
    EXPECT_TRUE(pictures.count(hex(pattern(value, 35))));
  }
}

// A source that hands `v` over in pieces of uneven sizes (as a pipe does), throwing after `failAt`
// bytes when set.
jet::Table::LongSource piecesOf(const std::vector<uint8_t>& v, size_t& at, size_t failAt = SIZE_MAX) {
  return [&v, &at, failAt](uint8_t* into, size_t max) {
    if (at >= failAt) throw std::runtime_error("the pipe broke");
    size_t k = std::min({max, v.size() - at, size_t(1 + at % 65537)});
    if (k) std::memcpy(into, v.data() + at, k);
    at += k;
    return k;
  };
}

// Values read in pieces are stored as whole ones are, at every size where the layout changes, by
// insert and update; a source that fails mid-value leaves the file as it was, even after runs of
// its pages reached the file.
TEST_P(WriteFormats, ValuesReadInPiecesAreStoredAsWholeOnes) {
  writetest::Scratch dir;
  std::string file = dir.path("stream.mdb");
  GetParam() ? jet::createJet3Database(file) : jet::Database::create(file);
  const jet::FileFormat& f = GetParam() ? jet::kJet3 : jet::kJet4;
  const size_t chain = jet::longValueChainData(f), single = jet::maxSingleRowLongValue(f);
  const std::vector<size_t> sizes{0, 1, 65, single, single + 1, 2 * chain, 2 * chain + 1, 300 * chain - 1, (3u << 20) + 7};
  {
    auto db = openRW(file);
    jet::Table& t = db->table("table1");
    int ris = t.columnIndex("ris");
    for (size_t i = 0; i < sizes.size(); ++i) {
      auto v = pattern(sizes[i], uint32_t(i));
      size_t at = 0;
      jet::Row r = t.insert({}, ris, piecesOf(v, at));
      EXPECT_EQ(r.values[size_t(ris)].longLength, sizes[i]);
      EXPECT_EQ(t.readLongValue(r.id, ris), v) << sizes[i];
    }
    auto rows = t.scan();
    auto v = pattern(5 * chain + 3, 77);
    size_t at = 0;
    t.update(rows.at(1), {}, ris, piecesOf(v, at));
    EXPECT_EQ(t.readLongValue(rows.at(1).id, ris), v);
  }
  EXPECT_EQ(findings(file), std::vector<std::string>{});
  auto exported = mdbExport(file, "table1");
  ASSERT_EQ(exported.size(), sizes.size());
  std::multiset<std::string> got;
  for (auto& row : exported) got.insert(row["ris"]);
  for (size_t i = 0; i < sizes.size(); ++i)
    if (i != 1) EXPECT_TRUE(got.count(hex(pattern(sizes[i], uint32_t(i))))) << sizes[i];
  EXPECT_TRUE(got.count(hex(pattern(5 * chain + 3, 77))));

  const std::vector<uint8_t> before = jettest::readBytes(file);
  {
    auto db = openRW(file);
    jet::Table& t = db->table("table1");
    auto v = pattern(4u << 20, 9);
    for (size_t failAt : {size_t(100), size_t(3u << 20)}) {
      size_t at = 0;
      EXPECT_THROW(t.insert({}, t.columnIndex("ris"), piecesOf(v, at, failAt)), std::runtime_error);
      EXPECT_EQ(jettest::readBytes(file), before) << failAt;
      EXPECT_FALSE(jet::Journal::pending(jet::diskFileSystem(), file));
    }
  }
}

// A value read in pieces leaves the same file, byte for byte, as the same value given whole: one
// value after another (the pages of one run kept for the next value), short and long ones, a
// value ending on a run's last page, and one just past a run.
TEST_P(WriteFormats, AValueReadInPiecesLeavesTheFileAWholeOneLeaves) {
  writetest::Scratch dir;
  const std::string whole = dir.path("whole.mdb"), pieces = dir.path("pieces.mdb");
  GetParam() ? jet::createJet3Database(whole) : jet::Database::create(whole);
  std::filesystem::copy_file(whole, pieces);
  const jet::FileFormat& f = GetParam() ? jet::kJet3 : jet::kJet4;
  const size_t chain = jet::longValueChainData(f), single = jet::maxSingleRowLongValue(f);
  const std::vector<size_t> sizes{single + 1, 256 * chain, 40 * chain + 5, 257 * chain + 1, 2 * chain};
  for (const std::string& file : {whole, pieces}) {
    auto db = openRW(file);
    jet::Table& t = db->table("table1");
    for (size_t i = 0; i < sizes.size(); ++i) {
      auto v = pattern(sizes[i], uint32_t(i));
      size_t at = 0;
      if (file == whole) t.insert({{1, jet::Value::fromBytes(v)}});
      else t.insert({}, 1, piecesOf(v, at));
    }
  }
  EXPECT_TRUE(jettest::readBytes(whole) == jettest::readBytes(pieces));
}

INSTANTIATE_TEST_SUITE_P(Formats, WriteFormats, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Jet3" : "Jet4"; });

TEST(Write, AStaleRowIsRefusedWithJetsText) {
  writetest::Scratch dir;
  std::string file = dir.path("c.mdb");
  jet::Database::create(file);
  auto a = openRW(file), b = openRW(file);
  jet::Table& ta = a->table("table1");
  jet::Table& tb = b->table("table1");
  int ris = ta.columnIndex("ris");
  ta.insert({{ris, bytesValue(10, 1)}});
  ta.insert({{ris, bytesValue(10, 2)}});
  auto seenByA = ta.scan();
  auto seenByB = tb.scan();
  tb.update(seenByB[0], {{ris, bytesValue(20, 3)}});
  tb.remove(seenByB[1]);
  for (int op = 0; op < 3; ++op) {
    try {
      if (op == 0) ta.update(seenByA[0], {{ris, bytesValue(30, 4)}});
      if (op == 1) ta.update(seenByA[1], {{ris, bytesValue(30, 4)}});
      if (op == 2) ta.remove(seenByA[0]);
      FAIL() << "stale write " << op << " went through";
    } catch (const jet::Error& e) {
      EXPECT_EQ(e.kind(), jet::Error::Kind::Conflict);
      EXPECT_STREQ(e.what(), jet::msg::kRowConflict);
    }
  }
  auto now = ta.scan();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(ta.readLongValue(now[0].id, ris), pattern(20, 3));
  EXPECT_EQ(findings(file), std::vector<std::string>{});
}

// Sets or clears the nullable flag of column `col` of table1 in a created file (a Required
// column as Access stores it).
void makeRequired(const std::string& file, const std::string& col) {
  auto db = jet::Database::open(file);
  const jet::TableDef& def = db->table("table1").definition();
  size_t at = 0;
  for (const auto& c : def.columns)
    if (c.column.name == col) at = c.blockOffset + 15;
  uint32_t page = def.page;
  db.reset();
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(std::streamoff(page) * 4096 + std::streamoff(at));
  char flags;
  f.read(&flags, 1);
  flags = char(flags & ~0x02);
  f.seekp(std::streamoff(page) * 4096 + std::streamoff(at));
  f.write(&flags, 1);
}

TEST(Write, RefusalsSayWhyAndLeaveTheFileAlone) {
  JET_REQUIRE_TESTDATA();
  writetest::Scratch dir;
  struct Case {
    const char* shared;
    const char* table;
    jet::Error::Kind kind;
    const char* says;
  } cases[] = {
      {"northwind/Northwind_statdata.mdb", "Customers", jet::Error::Kind::Constraint, "'Customers.CompanyName'"},
  };
  for (const auto& c : cases) {
    std::string file = dir.copyOf(c.shared, "refuse.mdb");
    auto before = jettest::readBytes(file);
    {
      auto db = openRW(file);
      jet::Table& t = db->table(c.table);
      try {
        t.insert({});
        ADD_FAILURE() << c.shared << ": insert went through";
      } catch (const jet::Error& e) {
        EXPECT_EQ(e.kind(), c.kind) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      }
    }
    EXPECT_EQ(jettest::readBytes(file), before) << c.shared;
  }
  // Read-only opens, read-only files, a file another process holds locked, a Required column.
  std::string file = dir.path("new.mdb");
  jet::Database::create(file);
  auto pristine = jettest::readBytes(file);
  {
    auto db = jet::Database::open(file);
    EXPECT_THROW(db->table("table1").insert({}), jet::Error);
  }
  {
    auto db = openRW(file);
    jet::FileLock other(file, jet::FileLock::Mode::Exclusive);
    try {
      db->table("table1").insert({});
      ADD_FAILURE() << "insert under another's lock went through";
    } catch (const jet::Error& e) {
      EXPECT_EQ(e.kind(), jet::Error::Kind::Locked);
    }
  }
  makeRequired(file, "ris");
  pristine = jettest::readBytes(file);
  {
    auto db = openRW(file);
    try {
      db->table("table1").insert({});
      ADD_FAILURE() << "null in a Required column went through";
    } catch (const jet::Error& e) {
      EXPECT_EQ(e.kind(), jet::Error::Kind::Constraint);
      EXPECT_STREQ(e.what(), "The field 'table1.ris' cannot contain a Null value because the Required property for "
                             "this field is set to True.  Enter a value in this field.");
    }
  }
  EXPECT_EQ(jettest::readBytes(file), pristine);
  openRW(file)->table("table1").insert({{1, bytesValue(5, 5)}});  // given, the Required column takes it
  std::filesystem::permissions(file, std::filesystem::perms::owner_write, std::filesystem::perm_options::remove);
  if (::geteuid() != 0) {
    EXPECT_THROW(openRW(file), jet::Error);
  }
  // The password-protected file opens for nothing without its password.
  std::string locked = dir.copyOf("mdbreader/V2000_with-password.mdb", "pw.mdb");
  EXPECT_THROW(openRW(locked), jet::Error);
}

TEST(WriteCheck, FindsWhatOtherReadersWouldTripOver) {
  writetest::Scratch dir;
  std::string file = dir.path("c.mdb");
  jet::Database::create(file);
  uint32_t tdef, root;
  {
    auto db = openRW(file);
    jet::Table& t = db->table("table1");
    for (int i = 0; i < 3; ++i) t.insert({{1, bytesValue(5000, uint32_t(i))}});
    tdef = t.definition().page;
    root = t.definition().physicalIndexes.at(0).rootPage;
  }
  ASSERT_EQ(findings(file), std::vector<std::string>{});
  auto poke = [&](uint64_t at, uint8_t byte) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(at));
    f.put(char(byte));
  };
  auto pristine = jettest::readBytes(file);
  auto restore = [&] { jettest::writeBytes(file, pristine); };
  struct Case { uint64_t at; uint8_t byte; const char* says; } cases[] = {
      {uint64_t(tdef) * 4096 + 16, 7, "row count"},             // definition says 7 rows
      {uint64_t(root) * 4096 + 480 + 4, 0x09, "entries"},       // first key now 9
  };
  for (const auto& c : cases) {
    poke(c.at, c.byte);
    auto got = findings(file);
    ASSERT_FALSE(got.empty()) << c.says;
    EXPECT_NE(got[0].find(c.says), std::string::npos) << got[0];
    restore();
  }
}

} // namespace
