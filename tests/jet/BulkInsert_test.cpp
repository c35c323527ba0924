// Loading many rows in one post (jet::insertRows): 100,000 rows into a new Jet 4 table1 and
// 20,000 into a Jet 3 one, between rows posted one by one, read back whole by mdbtools and called
// clean by the checker, laid out page for page as compacting lays them out, the laid-out primary
// key taking ordinary inserts and deletes afterwards;
// a refused load (a bad value deep in the rows, a duplicate key, a table in a relationship) leaves
// the file byte for byte as it was.
#include "jet/compact/BulkInsert.h"
#include "jet/compact/Compact.h"
#include "jet/create/CreateJet3.h"
#include "jet/Messages.h"
#include "tests/jet/JetTest_support.h"
#include "tests/jet/WriteTest_support.h"

#include <functional>
#include <string>
#include <vector>

namespace {

using jet::Value;
using writetest::Scratch;

using Rows = std::vector<std::pair<int, Value>>;

// Row k's ris: mostly 16 bytes (kept in the row), now and then 300 bytes (a row of a long-value
// page) or 5,000 bytes (a chain of two pages).
std::vector<uint8_t> risOf(size_t k) {
  const size_t n = k % 40000 == 7 ? 5000 : k % 1000 == 3 ? 300 : 16;
  return writetest::pattern(n, uint32_t(k));
}

// A source of `count` rows: `make(k, row)` fills row k.
std::function<bool(Rows&)> rowsOf(size_t count, std::function<void(size_t, Rows&)> make) {
  return [count, make, k = size_t(0)](Rows& row) mutable {
    if (k == count) return false;
    make(k++, row);
    return true;
  };
}

struct LoadCase {
  const char* name;
  bool jet3;
  size_t rows;
};

class BulkLoad : public testing::TestWithParam<LoadCase> {};

TEST_P(BulkLoad, RowsReadBackWholeByMdbtoolsAndTheIndexTakesPostsAfterwards) {
  const LoadCase& c = GetParam();
  Scratch dir;
  const std::string file = dir.path("bulk.mdb");
  if (c.jet3) jet::createJet3Database(file);
  else jet::Database::create(file);
  std::vector<std::vector<uint8_t>> expected;  // ris by ID - 1
  {
    auto db = writetest::openRW(file);
    jet::Table& t = db->table("table1");
    const int ris = t.columnIndex("ris");
    for (size_t k = 0; k < 3; ++k) {  // rows already there: their index entries are kept
      expected.push_back(writetest::pattern(20, uint32_t(900000 + k)));
      t.insert({{ris, Value::fromBytes(expected.back())}});
    }
    std::vector<uint64_t> progress;
    jet::BulkInsertOptions o;
    o.progress = [&](uint64_t n) { progress.push_back(n); };
    const uint64_t n = jet::insertRows(t, rowsOf(c.rows, [&](size_t k, Rows& row) {
      expected.push_back(risOf(k));
      row.emplace_back(ris, Value::fromBytes(expected.back()));
    }), o);
    EXPECT_EQ(n, c.rows);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), c.rows);
    // Laid out as compacting lays a table out: compacting changes none of table1's pages of rows,
    // long values or index. (It does lay out the system tables' indexes anew, and where a map's
    // range starts is the choice of the posts that made it.)
    jet::compactDatabase(file, dir.path("compacted.mdb"));
    const std::vector<uint8_t> loaded = jettest::readBytes(file), compacted = jettest::readBytes(dir.path("compacted.mdb"));
    const size_t pageSize = c.jet3 ? 2048 : 4096;
    ASSERT_EQ(loaded.size(), compacted.size());
    const uint32_t tdef = t.definition().page;
    const uint8_t mine[4] = {uint8_t(tdef), uint8_t(tdef >> 8), uint8_t(tdef >> 16), uint8_t(tdef >> 24)};
    size_t same = 0;
    for (size_t at = 0; at < loaded.size(); at += pageSize) {
      const uint8_t* p = loaded.data() + at;  // data, long-value and index pages name their owner here
      if (!std::equal(p + 4, p + 8, mine) && !std::equal(p + 4, p + 8, "LVAL")) continue;
      ASSERT_TRUE(std::equal(p, p + pageSize, compacted.begin() + long(at))) << "page " << at / pageSize;
      ++same;
    }
    EXPECT_GT(same * pageSize, loaded.size() * 9 / 10);
    // The tree laid out in one go takes ordinary posts: a delete finds its entry, an insert its place.
    t.remove(writetest::rowWhere(t, "ID", Value::fromInt(int64_t(c.rows / 2))));
    t.remove(writetest::rowWhere(t, "ID", Value::fromInt(int64_t(c.rows + 3))));
    expected[c.rows / 2 - 1].clear();
    expected.back().clear();
    expected.push_back(writetest::pattern(16, 4242));
    t.insert({{ris, Value::fromBytes(expected.back())}});
  }
  EXPECT_EQ(writetest::findings(file), std::vector<std::string>{});
  const auto exported = writetest::mdbExport(file, "table1");
  ASSERT_EQ(exported.size(), c.rows + 2);
  size_t k = 0;
  for (const auto& row : exported) {
    while (k < expected.size() && expected[k].empty()) ++k;
    ASSERT_LT(k, expected.size());
    ASSERT_EQ(row.at("ID"), std::to_string(k + 1));
    ASSERT_EQ(row.at("ris"), writetest::hex(expected[k])) << "ID " << k + 1;
    ++k;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, BulkLoad,
                         testing::Values(LoadCase{"Jet4", false, 100000}, LoadCase{"Jet3", true, 20000}),
                         [](const auto& info) { return std::string(info.param.name); });

// What a load is refused for, and that nothing of it is kept.
TEST(BulkLoad, RefusedLoadsLeaveTheFileAsItWas) {
  JET_REQUIRE_TESTDATA();
  struct Case {
    const char* name;
    const char* shared;  // "" for a new database
    const char* table;
    size_t rows;
    std::function<void(jet::Table&, size_t, Rows&)> make;
    jet::Error::Kind kind;
    std::string text;
  };
  auto ris = [](jet::Table& t, size_t k, Rows& row) { row.emplace_back(t.columnIndex("ris"), Value::fromBytes(risOf(k))); };
  auto project = [](int64_t id) {
    return [id](jet::Table& t, size_t k, Rows& row) {
      row.emplace_back(t.columnIndex("PROJ_ID"), Value::fromInt(k == 2 ? id : int64_t(1000 + k)));
      row.emplace_back(t.columnIndex("PROJ_NAME"), Value::fromText("bulk " + std::to_string(k)));
    };
  };
  const Case cases[] = {
      // Thousands of pages are written before the bad row comes: they are taken back.
      {"a bad value deep in the rows", "", "table1", 60000,
       [&](jet::Table& t, size_t k, Rows& row) {
         if (k == 50000) row.emplace_back(t.columnIndex("ris"), Value::fromInt(5));
         else ris(t, k, row);
       },
       jet::Error::Kind::Argument, "cannot store this value in table1.ris"},
      {"a key the table holds already", "jackcess/test2V2003.mdb", "MSP_PROJECTS", 5, project(1),
       jet::Error::Kind::Constraint, jet::msg::kDuplicateKey},
      {"a key twice in the rows", "jackcess/test2V2003.mdb", "MSP_PROJECTS", 5, project(1001),
       jet::Error::Kind::Constraint, jet::msg::kDuplicateKey},
      {"a table in a relationship", "northwind/Northwind_statdata.mdb", "Customers", 1,
       [](jet::Table& t, size_t, Rows& row) { row.emplace_back(t.columnIndex("CustomerID"), Value::fromText("BULK")); },
       jet::Error::Kind::NotSupported, "takes part in a relationship"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch dir;
    std::string file = dir.path("new.mdb");
    if (*c.shared) file = dir.copyOf(c.shared);
    else jet::Database::create(file);
    const std::vector<uint8_t> before = jettest::readBytes(file);
    auto db = writetest::openRW(file);
    jet::Table& t = db->table(c.table);
    try {
      jet::insertRows(t, rowsOf(c.rows, [&](size_t k, Rows& row) { c.make(t, k, row); }));
      ADD_FAILURE() << "loaded";
    } catch (const jet::Error& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
    }
    EXPECT_EQ(jettest::readBytes(file) == before, true);
    // The table still takes a load of good rows.
    if (c.kind == jet::Error::Kind::NotSupported) continue;
    EXPECT_EQ(jet::insertRows(t, rowsOf(3, [&](size_t k, Rows& row) {
                if (*c.shared) project(int64_t(2000))(t, k + 10, row);
                else ris(t, k, row);
              })),
              3u);
    db.reset();
    EXPECT_EQ(writetest::findings(file), std::vector<std::string>{});
    EXPECT_EQ(writetest::mdbExport(file, c.table).size(), *c.shared ? 4u : 3u);  // MSP_PROJECTS had one row
  }
}

} // namespace
