// Reading a damaged file costs only what is damaged: a row or data page that cannot be read is left
// out and reported (Table::leftOut, mdbtool's standard error and exit status 1), every other row
// is read, and none comes out with a wrong value; a damaged catalog is found and said; compact
// refuses a file it cannot read whole, and compact --salvage copies every row that can be read.
#include "jet/Checker.h"
#include "jet/compact/Compact.h"
#include "jet/file/Bytes.h"
#include "jet/format/Catalog.h"
#include "jet/format/Pager.h"
#include "jet/format/RowReader.h"
#include "jet/format/TableDef.h"
#include "jet/format/UsageMap.h"
#include "tests/jet/JetTest_support.h"
#include "tests/jet/WriteTest_support.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using writetest::Scratch;

struct ToolRun {
  std::string out, err;
  int status = -1;
};

// Runs mdbtool with `args`, standard output and error apart.
ToolRun mdbtool(const std::string& args, const Scratch& s) {
  const std::string err = s.path("stderr.txt");
  ToolRun r;
  FILE* p = ::popen((std::string(PICBASE_BIN_DIR) + "/mdbtool " + args + " 2>'" + err + "'").c_str(), "r");
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int w = ::pclose(p);
  r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
  const auto e = jettest::readBytes(err);
  r.err.assign(e.begin(), e.end());
  return r;
}

bool haveMdbtool() { return std::filesystem::exists(std::string(PICBASE_BIN_DIR) + "/mdbtool"); }

// Every row of `table` (by its place) with its long values read whole, as text to compare.
std::map<jet::RowId, std::string> rowsOf(jet::Database& db, const std::string& table) {
  std::map<jet::RowId, std::string> out;
  jet::Table& t = db.table(table);
  for (const jet::Row& row : t.scan()) {
    std::string text;
    for (size_t c = 0; c < row.values.size(); ++c) {
      const jet::Value& v = row.values[c];
      if (v.kind == jet::Value::Kind::LongRef) text += writetest::hex(t.readLongValue(row.id, int(c)));
      else text += std::to_string(int(v.kind)) + ":" + v.text + ":" + std::to_string(v.i) + ":" + std::to_string(v.d) +
                   ":" + writetest::hex(v.bytes);
      text += '\t';
    }
    out[row.id] = text;
  }
  return out;
}

// The same rows' texts, in order (compacting numbers pages afresh).
std::vector<std::string> textsOf(jet::Database& db, const std::string& table) {
  std::vector<std::string> out;
  for (const auto& [id, text] : rowsOf(db, table)) out.push_back(text);
  return out;
}

// Where a short Jet 3 row's variable-column offsets lie in the file: entry k (0 = the first
// column's start, the last the end of the variable data) at at - k.
struct RowPlace {
  jet::RowId id;
  size_t start = 0;  // the row's first byte in the file
  size_t length = 0;
  size_t offsets = 0;  // entry 0
  size_t entries = 0;
};

RowPlace placeOf(jet::Database& db, jet::RowId id) {
  auto stored = jet::locateRow(db.pager(), id);
  const size_t ps = db.pager().format().pageSize;
  RowPlace p;
  p.id = id;
  p.start = size_t(stored->dataAt.page) * ps + size_t(stored->bytes.data() - stored->page->bytes.data());
  p.length = stored->bytes.size();
  const size_t maskLen = (stored->bytes.u8(0, "count") + 7u) / 8u;
  const size_t countPos = p.length - maskLen - 1;
  p.entries = size_t(stored->bytes.u8(countPos, "var count")) + 1;
  p.offsets = p.start + countPos - 1;  // rows under 256 bytes have no jump table
  return p;
}

std::vector<uint8_t> nwind97() { return jettest::readBytes(jettest::mdbDir() + "/jet3/northwind/nwind_access97.mdb"); }

// A variable-column offset of one row set past the row: the row is read exactly when no field it
// bounds is present (Jet reads only those), else left out and reported; every other row is read
// exactly. Both outcomes occur among Suppliers' rows, whose Fax and HomePage are often null.
TEST(DamageRead, AVariableOffsetCostsAtMostItsRow) {
  JET_REQUIRE_TESTDATA();
  const auto whole = nwind97();
  size_t readExactly = 0, leftOut = 0;
  for (const char* table : {"Products", "Suppliers"}) {
    SCOPED_TRACE(table);
    auto db = jettest::openBytes(whole);
    const auto original = rowsOf(*db, table);
    std::vector<RowPlace> places;
    for (const auto& [id, text] : original) {
      RowPlace p = placeOf(*db, id);
      if (p.length < 256) places.push_back(p);
    }
    ASSERT_GT(places.size(), 10u);
    for (size_t r = 0; r < places.size(); r += 3) {
      const RowPlace& p = places[r];
      for (size_t k = 0; k < p.entries; ++k) {
        SCOPED_TRACE("row " + std::to_string(p.id.page) + ":" + std::to_string(p.id.row) + " entry " + std::to_string(k));
        auto bytes = whole;
        bytes[p.offsets - k] = 0xFF;
        auto damaged = jettest::openBytes(bytes);
        const auto got = rowsOf(*damaged, table);
        const auto& out = damaged->table(table).leftOut();
        for (const auto& [id, text] : got) EXPECT_EQ(text, original.at(id));
        EXPECT_EQ(got.size() + out.size(), original.size());
        if (out.empty()) {
          ++readExactly;
        } else {
          ++leftOut;
          ASSERT_EQ(out.size(), 1u);
          EXPECT_EQ(out[0].id, p.id);
          EXPECT_THAT(out[0].why, testing::HasSubstr("variable column"));
        }
      }
    }
  }
  EXPECT_GT(readExactly, 0u);
  EXPECT_GT(leftOut, 0u);
}

// Structures of a data page broken in turn: the row's slot, an overflow pointer, the page's row
// table. What cannot be read is named (its row, or the whole page); the rest is read exactly.
TEST(DamageRead, ADamagedSlotOrPageCostsOnlyItsRows) {
  JET_REQUIRE_TESTDATA();
  const auto whole = nwind97();
  auto db = jettest::openBytes(whole);
  const auto original = rowsOf(*db, "Orders");
  const jet::RowId victim = std::next(original.begin(), 40)->first;
  const size_t ps = 2048, table = size_t(db->pager().format().dataRowTableOffset);
  const size_t pageAt = size_t(victim.page) * ps;
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    bool wholePage;
  };
  const Case cases[] = {
      {"slot bounds past the page", [&](auto& b) { jet::putU16(&b[pageAt + table + 2 * victim.row], 0x0001); }, false},
      {"overflow pointer off the file",
       [&](auto& b) {
         auto& e = b[pageAt + table + 2 * victim.row + 1];
         e |= 0x40;  // the row read as an overflow pointer: its first bytes lead nowhere
         const size_t start = (b[pageAt + table + 2 * victim.row] | (b[pageAt + table + 2 * victim.row + 1] & 0x1F) << 8);
         jet::putU32(&b[pageAt + start], 0xFFFFFF00u);
       },
       false},
      {"row table overruns the page", [&](auto& b) { jet::putU16(&b[pageAt + 8], 0x7FFF); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = whole;
    c.damage(bytes);
    auto damaged = jettest::openBytes(bytes);
    const auto got = rowsOf(*damaged, "Orders");
    const auto out = damaged->table("Orders").leftOut();
    // The victim is named (a slot's start is also the end of the next row's: that one may go too).
    ASSERT_FALSE(out.empty());
    EXPECT_LE(out.size(), c.wholePage ? 1u : 2u);
    EXPECT_EQ(out[0].id.page, victim.page);
    EXPECT_EQ(out[0].id.row, c.wholePage ? jet::SkippedRow::kWholePage : victim.row);
    for (const auto& [id, text] : got) EXPECT_EQ(text, original.at(id));
    size_t onPage = 0;
    for (const auto& [id, text] : original) onPage += id.page == victim.page;
    EXPECT_EQ(got.size(), original.size() - (c.wholePage ? onPage : out.size()));
    // forEachRow (what mdbtool reads with) leaves out the same.
    size_t visited = 0;
    damaged->table("Orders").forEachRow([&](const jet::Row&) { return ++visited, true; });
    EXPECT_EQ(visited, got.size());
    EXPECT_EQ(damaged->table("Orders").leftOut().size(), out.size());
    // The checker names it too.
    std::vector<std::string> findings = jet::checkDatabase(*damaged);
    EXPECT_THAT(findings, testing::Contains(testing::HasSubstr("Orders " + std::string(c.wholePage ? "page " : "row ") +
                                                               std::to_string(victim.page))));
  }
}

// mdbtool prints every other row, says on standard error which row of which page it left out, and
// exits 1; count and export alike.
TEST(DamageRead, MdbtoolPrintsTheRestAndReportsTheRow) {
  JET_REQUIRE_TESTDATA();
  if (!haveMdbtool()) GTEST_SKIP() << "mdbtool not built";
  Scratch s;
  const std::string file = s.copyOf("jet3/northwind/nwind_access97.mdb");
  auto bytes = jettest::readBytes(file);
  RowPlace p;
  {
    auto db = jettest::openBytes(bytes);
    const auto rows = db->table("Products").scan();
    p = placeOf(*db, rows.at(10).id);
  }
  bytes[p.offsets - (p.entries - 1)] = 0xFF;  // the end of the variable data: always needed
  jettest::writeBytes(file, bytes);
  const std::string where = "row " + std::to_string(p.id.row) + " of page " + std::to_string(p.id.page);

  ToolRun rows = mdbtool("rows '" + file + "' Products", s);
  EXPECT_EQ(rows.status, 1);
  EXPECT_EQ(std::count(rows.out.begin(), rows.out.end(), '\n'), 76);
  EXPECT_THAT(rows.err, testing::HasSubstr("table Products: left out " + where));
  ToolRun clean = mdbtool("rows '" + jettest::mdbDir() + "/jet3/northwind/nwind_access97.mdb' Products", s);
  ASSERT_EQ(clean.status, 0);
  // The rows printed are the undamaged file's, the left-out one missing (numbers from there on one less).
  std::istringstream a(rows.out), b(clean.out);
  std::vector<std::string> printed, all;
  for (std::string l; std::getline(a, l);) printed.push_back(l.substr(l.find('\t')));
  for (std::string l; std::getline(b, l);) all.push_back(l.substr(l.find('\t')));
  all.erase(all.begin() + 10);
  EXPECT_EQ(printed, all);

  ToolRun count = mdbtool("count '" + file + "' Products", s);
  EXPECT_EQ(count.out, "76\n");
  EXPECT_EQ(count.status, 1);
  EXPECT_THAT(count.err, testing::HasSubstr(where));
  ToolRun exported = mdbtool("export '" + file + "' Categories Picture '" + s.path("pictures") + "'", s);
  EXPECT_EQ(exported.status, 0) << exported.err;
}

// The catalog's pages as its usage map names them.
std::vector<uint32_t> catalogPages(const std::vector<uint8_t>& bytes) {
  auto db = jettest::openBytes(bytes);
  const jet::TableDef def = jet::readTableDef(db->pager(), 2, "MSysObjects");
  return jet::readUsageMap(db->pager(), def.ownedMap).pages;
}

// A catalog page replaced by a page of another kind, or named past the end of a file cut short:
// opening says so, tables and check report it (exit 1), compact refuses, and compact --salvage
// writes a file with the tables the rest of the catalog lists.
TEST(DamageRead, CatalogDamageIsFoundAndNotCompactedAway) {
  JET_REQUIRE_TESTDATA();
  if (!haveMdbtool()) GTEST_SKIP() << "mdbtool not built";
  struct Case {
    const char* name;
    const char* file;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* says;
  };
  const Case cases[] = {
      {"a catalog page zeroed", "northwind/Northwind_statdata.mdb",
       [&](auto& b) {
         const auto pages = catalogPages(b);
         ASSERT_GE(pages.size(), 2u);
         std::fill_n(b.begin() + long(pages.back()) * 4096, 4096, 0);
       },
       "is not a catalog page"},
      {"the file cut before a catalog page", "generated/db2_jackcess_many.mdb",
       [&](auto& b) {
         const auto pages = catalogPages(b);
         // The catalog's last page moved to the end of the file, which is then cut off.
         const uint32_t last = pages.back(), end = uint32_t(b.size() / 4096);
         b.resize(b.size() + 4096);
         auto db = jettest::openBytes(b);
         const jet::TableDef def = jet::readTableDef(db->pager(), 2, "MSysObjects");
         auto map = db->pager().page(def.ownedMap.page);
         const jet::RowSlot slot = jet::rowSlot(*map, uint16_t(def.ownedMap.row));
         const size_t row = size_t(def.ownedMap.page) * 4096 + slot.start;
         ASSERT_EQ(b[row], 0);  // an inline map: start page, then bits
         const uint32_t first = jet::Bytes(&b[row], 5, 0).u32(1, "start");
         ASSERT_LT(end - first, (slot.bytes.size() - 5) * 8);
         b[row + 5 + (last - first) / 8] &= uint8_t(~(1u << ((last - first) % 8)));
         b[row + 5 + (end - first) / 8] |= uint8_t(1u << ((end - first) % 8));
         b.resize(b.size() - 4096);
       },
       "lies past the end of the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    const std::string file = s.path("db.mdb"), out = s.path("out.mdb");
    auto bytes = jettest::readBytes(jettest::mdbDir() + "/" + c.file);
    c.damage(bytes);
    jettest::writeBytes(file, bytes);

    auto db = jet::Database::open(file);
    ASSERT_THAT(db->catalogDamage(), testing::Contains(testing::HasSubstr(c.says)));
    const std::vector<std::string> listed = db->tableNames();
    EXPECT_LT(listed.size(), 8u);  // the tables listed on the lost page are missing
    EXPECT_THAT(jet::checkDatabase(*db), testing::Contains(testing::HasSubstr(c.says)));

    ToolRun tables = mdbtool("tables '" + file + "'", s);
    EXPECT_EQ(tables.status, 1);
    EXPECT_THAT(tables.err, testing::HasSubstr(c.says));
    ToolRun check = mdbtool("check '" + file + "'", s);
    EXPECT_EQ(check.status, 1);
    EXPECT_THAT(check.out + check.err, testing::HasSubstr(c.says));
    ToolRun compact = mdbtool("compact '" + file + "' '" + out + "'", s);
    EXPECT_EQ(compact.status, 1);
    EXPECT_THAT(compact.err, testing::AllOf(testing::HasSubstr(c.says), testing::HasSubstr("--salvage")));
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(mdbtool("compact '" + file + "'", s).status, 1);
    EXPECT_EQ(jettest::readBytes(file), bytes);

    ToolRun salvage = mdbtool("compact --salvage '" + file + "' '" + out + "'", s);
    EXPECT_EQ(salvage.status, 1);
    EXPECT_THAT(salvage.err, testing::HasSubstr("left out catalog: "));
    auto saved = jet::Database::open(out);
    EXPECT_EQ(saved->tableNames(), listed);
    for (const std::string& t : listed) EXPECT_EQ(textsOf(*saved, t), textsOf(*db, t)) << t;
  }
  Scratch s;
  EXPECT_EQ(mdbtool("compact --salvage '" + jettest::mdbDir() + "/northwind/Northwind_statdata.mdb'", s).status, 2);
}

// Random damage of copies of Access-made files (Jet 4 and Jet 3): compact --salvage keeps at least
// as many of the original's rows as mdbtools reads correctly from the damaged copy, and writes no
// row that is not the original's, but for one whose damage no reader can tell (a changed byte
// inside a value: mdbtools reads it alike). The figures go to the test's output.
std::multiset<std::string> mdbRows(const std::string& file, const std::string& table) {
  std::multiset<std::string> out;
  for (const auto& row : writetest::mdbExport(file, table)) {
    std::string line;
    for (const auto& [column, value] : row) line += column + "=" + value + "\t";
    out.insert(line);
  }
  return out;
}

size_t common(const std::multiset<std::string>& a, const std::multiset<std::string>& b) {
  std::vector<std::string> both;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
  return both.size();
}

TEST(DamageRead, SalvageKeepsEveryReadableRowExactly) {
  JET_REQUIRE_TESTDATA();
  if (std::system("command -v mdb-export >/dev/null 2>&1") != 0) GTEST_SKIP() << "mdbtools not installed";
  std::mt19937 rng(20261218);
  for (const char* shared : {"northwind/Northwind_statdata.mdb", "jet3/northwind/nwind_access97.mdb"}) {
    SCOPED_TRACE(shared);
    Scratch s;
    const std::string original = s.copyOf(shared, "original.mdb");
    const auto whole = jettest::readBytes(original);
    std::vector<std::string> tables = jet::Database::open(original)->tableNames();
    std::map<std::string, std::multiset<std::string>> before;
    for (const auto& t : tables) before[t] = mdbRows(original, t);
    size_t total = 0, kept = 0, mdbtoolsRead = 0, refused = 0, valueDamaged = 0, tablesLost = 0;
    for (int round = 0; round < 12; ++round) {
      SCOPED_TRACE(round);
      auto bytes = whole;
      for (int k = int(rng() % 8) + 1; k > 0; --k) bytes[4096 + rng() % (bytes.size() - 4096)] ^= uint8_t(1 + rng() % 255);
      const std::string damaged = s.path("damaged.mdb"), out = s.path("salvaged.mdb");
      std::filesystem::remove(out);
      jettest::writeBytes(damaged, bytes);
      jet::CompactOptions o;
      o.salvage = true;
      jet::CompactResult result;
      try {
        result = jet::compactDatabase(damaged, out, o);
      } catch (const jet::Error&) {
        ++refused;  // the catalog's own definition or a system structure unreadable
        EXPECT_FALSE(std::filesystem::exists(out));
        continue;
      }
      EXPECT_THAT(writetest::findings(out), testing::IsEmpty());
      std::vector<std::string> saved = jet::Database::open(out)->tableNames();
      for (const auto& t : tables) {
        total += before[t].size();
        const auto read = mdbRows(damaged, t);
        const size_t byMdbtools = common(read, before[t]);
        mdbtoolsRead += byMdbtools;
        if (std::find(saved.begin(), saved.end(), t) == saved.end()) {
          tablesLost += 1;
          for (const std::string& why : result.leftOut) std::printf("  %s\n", why.c_str());
          continue;
        }
        const auto after = mdbRows(out, t);
        const size_t same = common(after, before[t]);
        for (const std::string& row : after)
          if (!before[t].count(row)) {
            EXPECT_TRUE(read.count(row)) << t << ": a salvaged row is neither the original's nor as mdbtools reads it";
            ++valueDamaged;
          }
        EXPECT_GE(same, byMdbtools) << t;
        kept += same;
      }
    }
    std::printf("salvage of %s: %zu rows kept / %zu rows in the original / %zu rows mdbtools reads correctly"
                " (%zu of 12 copies refused, %zu tables left out, %zu rows with a changed byte in a value)\n",
                shared, kept, total, mdbtoolsRead, refused, tablesLost, valueDamaged);
    EXPECT_GT(kept, total / 2);
  }
}

// A compaction killed midway left OUT.compacting-PID: the next compaction of that file removes it
// when its process no longer runs, and leaves a running one's alone.
TEST(DamageRead, ACompactionsLeftoverOfADeadProcessIsRemoved) {
  JET_REQUIRE_TESTDATA();
  Scratch s;
  const std::string db = s.copyOf("generated/db2_jackcess_basic.mdb");
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  const std::string leftover = db + ".compacting-" + std::to_string(dead);
  const std::string running = db + ".compacting-" + std::to_string(::getppid());
  const std::string other = s.path("other.mdb.compacting-" + std::to_string(dead));
  for (const auto& f : {leftover, running, other}) jettest::writeBytes(f, {1, 2, 3});
  jet::compactDatabase(db, "");
  EXPECT_FALSE(std::filesystem::exists(leftover));
  EXPECT_TRUE(std::filesystem::exists(running));
  EXPECT_TRUE(std::filesystem::exists(other));
}

// 30 `mdbtool rows` scans of a 3,000-row table beside another process that inserts and deletes
// 300 KB pictures: every scan finishes (exit 0) and prints the 3,000 rows that stay, each exactly
// as a scan alone prints it, and at most the writer's pictures besides. `get` of a row the writer
// keeps rewriting gives its old or its new value.
TEST(DamageRead, ScansBesideAWriterAllFinish) {
  if (!haveMdbtool()) GTEST_SKIP() << "mdbtool not built";
  Scratch s;
  const std::string file = s.path("db.mdb");
  jet::Database::create(file);
  const std::vector<uint8_t> a = writetest::pattern(300 * 1024, 1), b = writetest::pattern(300 * 1024, 2);
  {
    auto db = writetest::openRW(file);
    jet::Table& t = db->table("table1");
    const int ris = t.columnIndex("ris");
    t.insert({{ris, jet::Value::fromBytes(a)}});  // row 0, rewritten by the writer
    for (int k = 1; k < 3000; ++k) t.insert({{ris, jet::Value::fromBytes(writetest::pattern(40 + k % 200, uint32_t(k)))}});
  }
  const ToolRun alone = mdbtool("rows '" + file + "' table1", s);
  ASSERT_EQ(alone.status, 0) << alone.err;
  const std::string stop = s.path("stop");
  const pid_t writer = ::fork();
  if (writer == 0) {
    int status = 0;
    try {
      auto db = writetest::openRW(file);
      jet::Table& t = db->table("table1");
      const int ris = t.columnIndex("ris");
      for (int k = 0; k < 100000 && !std::filesystem::exists(stop); ++k) {
        jet::Row added = t.insert({{ris, jet::Value::fromBytes(writetest::pattern(300 * 1024, uint32_t(k + 10)))}});
        auto rows = t.scan();
        t.update(rows.front(), {{ris, jet::Value::fromBytes(k % 2 ? a : b)}});
        t.remove(added);
      }
    } catch (...) {
      status = 1;
    }
    ::_exit(status);
  }
  std::istringstream lines(alone.out);
  std::set<std::string> expected;
  for (std::string l; std::getline(lines, l);) expected.insert(l.substr(l.find('\t')));
  const std::string row0a = std::string("\t1\t") + std::to_string(a.size()) + ":";
  int finished = 0;
  for (int scan = 0; scan < 30; ++scan) {
    SCOPED_TRACE(scan);
    const ToolRun r = mdbtool("rows '" + file + "' table1", s);
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream got(r.out);
    size_t kept = 0, other = 0;
    for (std::string l; std::getline(got, l);) {
      const std::string rest = l.substr(l.find('\t'));
      if (expected.count(rest)) ++kept;
      else ++other;
    }
    // Row 0 holds a or b (the writer rewrites it), so it may differ from the lone scan's line.
    EXPECT_GE(kept, 2999u);
    EXPECT_LE(other, 2u);
    finished += r.status == 0;
    const ToolRun g = mdbtool("get '" + file + "' table1 ris 0", s);
    EXPECT_EQ(g.status, 0) << g.err;
    EXPECT_TRUE(g.out == std::string(a.begin(), a.end()) || g.out == std::string(b.begin(), b.end()));
  }
  jettest::writeBytes(stop, {1});
  int status = -1;
  ::waitpid(writer, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(finished, 30);
  EXPECT_THAT(writetest::findings(file), testing::IsEmpty());
}

} // namespace
