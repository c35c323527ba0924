// Compacting: every shared Access-made file (Jet 4 and Jet 3) compacts into a file that mdbtools
// reads the same table by table, that the checker calls clean and that is no larger; in place and
// into a new file; refused while another process has the database open; freed pages given back;
// damage the checker finds mended and reported; a file it cannot read left alone.
#include "jet/Checker.h"
#include "jet/compact/Compact.h"
#include "jet/file/Bytes.h"
#include "jet/format/Names.h"
#include "jet/format/TableDef.h"
#include "jet/index/IndexKey.h"
#include "tests/jet/JetTest_support.h"
#include "tests/jet/WriteTest_support.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using writetest::Scratch;

// Gives what the command printed, or an empty string if it could not be started. The exit status
// is dropped, so a caller that needs it adds "echo $?" to the command.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

bool haveMdbtools() { return std::system("command -v mdb-export >/dev/null 2>&1") == 0; }

// Columns that hold ids of MSysObjects: a table's id is its definition page, which compacting moves.
bool isIdColumn(const std::string& table, const std::string& column) {
  // Matched as pairs of table and column, so that a column called Id in a user's table is still
  // compared.
  static const std::pair<const char*, const char*> ids[] = {
      {"MSysObjects", "Id"}, {"MSysObjects", "ParentId"}, {"MSysACEs", "ObjectId"}, {"MSysQueries", "ObjectId"},
      {"MSysNavPaneGroupToObjects", "ObjectID"}, {"MSysNavPaneObjectIDs", "Id"}};
  for (const auto& [t, c] : ids)
    if (jet::sameName(table, t) && jet::sameName(column, c)) return true;
  return false;
}

// mdbtools' view of every table (system tables too, their id columns left out), as one text.
std::string mdbView(const std::string& file) {
  // The views are compared as plain text, so order counts too: tables and rows must come out of
  // the copy in the order they had in the source. What mdb-schema prints to stderr is part of the
  // view.
  std::string view = run("mdb-tables -1 '" + file + "'") + run("mdb-schema '" + file + "' 2>&1");
  std::istringstream tables(run("mdb-tables -S -1 '" + file + "'"));
  for (std::string t; std::getline(tables, t);) {
    if (t.empty()) continue;
    view += "== " + t + "\n";
    for (auto row : writetest::mdbExport(file, t)) {
      for (const auto& [column, value] : row)
        if (!isIdColumn(t, column)) view += column + "=" + value + "\t";
      view += "\n";
    }
  }
  return view;
}

// Each file is checked in two independent ways: by this engine's checker, and by comparing what
// mdbtools reads from the source and from the copy.
TEST(Compact, EveryAccessMadeFileCompactsIntoOneMdbtoolsReadsTheSame) {
  JET_REQUIRE_TESTDATA();
  if (!haveMdbtools()) GTEST_SKIP() << "mdbtools absent";
  Scratch s;
  std::vector<jettest::TestFile> files = jettest::jet4Files();
  for (const auto& f : jettest::jet3Files()) files.push_back(f);
  for (const auto& f : files) {
    SCOPED_TRACE(f.path);
    const std::string from = jettest::mdbDir() + "/" + f.path;
    // Only the file name is kept, so no two files in the lists may share one: compacting refuses
    // an out that exists.
    const std::string out = s.path(std::filesystem::path(f.path).filename().string());
    jet::CompactOptions o;
    o.password = f.password;
    jet::CompactResult r = jet::compactDatabase(from, out, o);
    EXPECT_EQ(r.bytesBefore, std::filesystem::file_size(from));
    EXPECT_EQ(r.bytesAfter, std::filesystem::file_size(out));
    EXPECT_LE(r.bytesAfter, r.bytesBefore);
    jet::Database::Options open;
    // The copy opens with the source's password, since compacting carries no change of password.
    open.password = f.password;
    auto db = jet::Database::open(out, open);
    EXPECT_THAT(jet::checkDatabase(*db), testing::IsEmpty());
    EXPECT_EQ(mdbView(out), mdbView(from));
  }
}

TEST(Compact, InPlaceReplacesTheFileAndLeavesNothingBeside) {
  JET_REQUIRE_TESTDATA();
  Scratch s;
  const std::string db = s.copyOf("northwind/Northwind_statdata.mdb");
  const auto before = writetest::mdbExport(db, "Employees");
  // An empty out path asks for compacting in place.
  jet::CompactResult r = jet::compactDatabase(db, "");
  EXPECT_LT(r.bytesAfter, r.bytesBefore / 2);  // Northwind carries more free pages than used ones
  EXPECT_EQ(std::filesystem::file_size(db), r.bytesAfter);
  EXPECT_THAT(writetest::findings(db), testing::IsEmpty());
  EXPECT_EQ(writetest::mdbExport(db, "Employees"), before);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(s.path(""))) names.push_back(e.path().filename().string());
  // The finished file has taken the place of the old one, so no working file and no lock file may
  // be left in the folder.
  EXPECT_THAT(names, testing::ElementsAre("db.mdb"));
  // Compacting again finds nothing more to drop.
  EXPECT_EQ(jet::compactDatabase(db, "").bytesAfter, r.bytesAfter);
}

TEST(Compact, RefusedWhileAnotherProcessHasTheDatabaseOpen) {
  JET_REQUIRE_TESTDATA();
  Scratch s;
  const std::string db = s.copyOf("generated/db2_jackcess_edited.mdb");
  const auto original = jettest::readBytes(db);
  // Two pipes set the order: the child writes to ready once it has the database open, then waits
  // on done until the parent has made its attempts. Without them the parent might compact before
  // the child's open.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  // The child leaves through _exit, which runs no destructors or exit handlers; otherwise it could
  // delete the scratch folder that the parent still uses, or report test results of its own.
  if (child == 0) {  // keeps the database open until told to stop
    auto held = jet::Database::open(db);
    char c = 1;
    (void)!::write(ready[1], &c, 1);
    (void)!::read(done[0], &c, 1);
    ::_exit(0);
  }
  char c;
  // Blocks until the child holds the database.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  try {
    jet::compactDatabase(db, "");
    ADD_FAILURE() << "compacted a database another process has open";
  } catch (const jet::Error& e) {
    EXPECT_EQ(e.kind(), jet::Error::Kind::Locked);
    EXPECT_THAT(e.what(), testing::HasSubstr("open in another process"));
  }
  // Into a new file it may go on: the copy is made under the read lock.
  EXPECT_NO_THROW(jet::compactDatabase(db, s.path("copy.mdb")));
  (void)!::write(done[1], &c, 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Compared once the child has ended: neither the refused attempt nor the copy into a new file
  // may have changed the source.
  EXPECT_EQ(jettest::readBytes(db), original);
  // While it is compacted in place, nobody else opens it: held here in the same way.
  jet::Database::Options alone;
  // An open with alone set shuts out other opens, even from the same process, until its handle is
  // reset.
  alone.alone = true;
  auto mine = jet::Database::open(db, alone);
  EXPECT_THROW(jet::Database::open(db), jet::Error);
  mine.reset();
  EXPECT_NO_THROW(jet::Database::open(db));
  EXPECT_NO_THROW(jet::compactDatabase(db, ""));
}

TEST(Compact, AnOutThatExistsOrAFileItCannotReadIsRefusedAndNothingChanges) {
  JET_REQUIRE_TESTDATA();
  Scratch s;
  const std::string db = s.copyOf("generated/db2_jackcess_basic.mdb");
  const std::string out = s.path("out.mdb");
  // Three bytes that are no database: an existing out is refused whatever it holds, and must come
  // through unchanged.
  jettest::writeBytes(out, {1, 2, 3});
  EXPECT_THROW(jet::compactDatabase(db, out), jet::Error);
  EXPECT_EQ(jettest::readBytes(out), std::vector<uint8_t>({1, 2, 3}));
  std::filesystem::remove(out);
  // A table definition whose index points outside the file: the copy cannot be made whole.
  std::vector<uint8_t> bytes = jettest::readBytes(db);
  auto damaged = bytes;
  // Cuts the last 8 pages, 32,768 bytes, off the file, so that page numbers stored in what remains
  // point past its end.
  damaged.resize(damaged.size() - 4096 * 8);
  jettest::writeBytes(db, damaged);
  EXPECT_THROW(jet::compactDatabase(db, out), jet::Error);
  EXPECT_THROW(jet::compactDatabase(db, ""), jet::Error);
  // The failed attempt in place must leave even a damaged file exactly as it was, since it is
  // still the only copy of the data.
  EXPECT_EQ(jettest::readBytes(db), damaged);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(s.path(""))) names.push_back(e.path().filename().string());
  // Neither attempt leaves a partly written out.mdb or a working file behind.
  EXPECT_THAT(names, testing::ElementsAre("db.mdb"));
}

TEST(Compact, AnIndexThisEngineCannotKeyKeepsItsPagesRenumbered) {
  JET_REQUIRE_TESTDATA();
  Scratch s;
  const std::string db = s.copyOf("northwind/Northwind_statdata.mdb");
  // Customers' text columns put in a sort order this engine has no key tables for.
  auto bytes = jettest::readBytes(db);
  {
    // Opened only to learn where the column definitions lie. The inner scope closes the database
    // before the patched bytes are written over it.
    auto d = jet::Database::open(db);
    const jet::TableDef& def = d->table("Customers").definition();
    // Offsets of 4096 and more lie on a later page of the definition, which this sum from the
    // first page would not reach, so those columns are left as they are.
    for (const auto& c : def.columns)
      if (c.column.type == jet::ColumnType::Text && c.blockOffset < 4096)
        jet::putU32(&bytes[def.page * 4096 + c.blockOffset + 11], 0x7777);
  }
  jettest::writeBytes(db, bytes);
  {
    auto d = jet::Database::open(db);
    size_t unkeyable = 0;
    for (const auto& c : d->table("Customers").definition().columns) unkeyable += !jet::keyRefusal(c).empty();
    // Proves that the patch took: if the engine could still build keys for all the columns, the
    // rest of the test would pass without trying the case it is for.
    ASSERT_GT(unkeyable, 0u);
  }
  const auto before = writetest::mdbExport(db, "Customers");
  jet::compactDatabase(db, "");
  EXPECT_THAT(writetest::findings(db), testing::IsEmpty());
  EXPECT_EQ(writetest::mdbExport(db, "Customers"), before);
  auto d = jet::Database::open(db);
  // mdbtools' reading was compared above; this counts the rows through the engine's own scan.
  EXPECT_EQ(d->table("Customers").scan().size(), 91u);
}

TEST(Compact, DamagedBytesGiveAnErrorOrAFileThatOpens) {
  JET_REQUIRE_TESTDATA();
  // A fixed seed, so a failing round comes back with the same bytes on the next run.
  std::mt19937 rng(24);
  for (const char* file : {"generated/db2_jackcess_edited.mdb", "jet3/jackcess/overflowTestV1997.mdb"}) {
    SCOPED_TRACE(file);
    const auto whole = jettest::readBytes(jettest::mdbDir() + "/" + file);
    size_t refused = 0;
    for (int round = 0; round < 150; ++round) {
      auto bytes = whole;
      // Overwrites between 1 and 16 bytes at random places; a place may be hit twice, or get the
      // value it had.
      for (int k = int(rng() % 16) + 1; k > 0; --k) bytes[rng() % bytes.size()] = uint8_t(rng());
      // Everything happens in memory, so the files left after each round can be listed exactly and
      // the shared files are never written.
      jet::MemoryFileSystem fs;
      fs.put("db.mdb", bytes);
      jet::CompactOptions o;
      o.fs = &fs;
      try {
        jet::compactDatabase("db.mdb", "out.mdb", o);
        jet::Database::Options open;
        open.fs = &fs;
        // An open that fails lands in the same catch as a refused compacting. There the out.mdb
        // left behind breaks the check of names, so a copy that was made but can't be opened fails
        // the test.
        jet::Database::open("out.mdb", open);
      } catch (const jet::Error&) {
        ++refused;
        EXPECT_THAT(fs.names(), testing::ElementsAre("db.mdb"));
      }
      // Holds for both outcomes: compacting into a new file never writes to its source.
      EXPECT_EQ(fs.bytes("db.mdb"), bytes);
    }
    // Guards against damage so slight that no round ever reaches the refusing path.
    EXPECT_GT(refused, 0u);
  }
}

TEST(Compact, AFileWithManyFreedPagesShrinksToItsLiveData) {
  Scratch s;
  const std::string db = s.path("pictures.mdb");
  jet::Database::create(db);
  {
    auto d = writetest::openRW(db);
    jet::Table& t = d->table("table1");
    const int ris = t.columnIndex("ris");
    std::vector<jet::Row> rows;
    // Eight values of 256 KiB, 2 MiB in all, each with its own pattern so that the survivor can be
    // told from the others.
    for (uint32_t k = 0; k < 8; ++k) {
      jet::Value v;
      v.kind = jet::Value::Kind::Bytes;
      v.bytes = writetest::pattern(256 * 1024, k);
      rows.push_back(t.insert({{ris, v}}));
    }
    auto other = jet::Database::open(db);  // open twice: the freed pages at the end stay in the file
    // Starts at 1, so the first row is the one that stays.
    for (size_t k = 1; k < rows.size(); ++k) t.remove(rows[k]);
  }
  const uint64_t before = std::filesystem::file_size(db);
  jet::CompactResult r = jet::compactDatabase(db, "");
  EXPECT_GT(before, 8u * 256 * 1024);
  // One value of 262,144 bytes plus 64 pages of 4,096 for all the rest allows 524,288 bytes, a
  // quarter of what the eight values took.
  EXPECT_LT(r.bytesAfter, 256u * 1024 + 64 * 4096);
  EXPECT_THAT(writetest::findings(db), testing::IsEmpty());
  auto d = jet::Database::open(db);
  auto rows = d->table("table1").scan();
  ASSERT_EQ(rows.size(), 1u);
  // The size alone would not show that the right value was kept, so its bytes are compared with
  // pattern 0.
  EXPECT_EQ(d->table("table1").readLongValue(rows[0].id, d->table("table1").columnIndex("ris")),
            writetest::pattern(256 * 1024, 0));
}

// The first definition page of `table`.
uint32_t tdefOf(const std::string& file, const std::string& table) {
  // The database is closed again on return, so callers are free to rewrite the file afterwards.
  // Times 4096, the page number gives the definition's place in a Jet 4 file.
  auto db = jet::Database::open(file);
  return db->table(table).definition().page;
}

TEST(Compact, MendsWhatTheCheckerFindsAndSaysSo) {
  JET_REQUIRE_TESTDATA();
  // Here damage patches the file's bytes, given the table's definition page, and mended is the
  // exact line the result must then hold.
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&, uint32_t tdef)> damage;
    const char* mended;
  };
  const Case cases[] = {
      {"row count", [](std::vector<uint8_t>& b, uint32_t tdef) { jet::putU32(&b[tdef * 4096 + 16], 9); },
       "table1: row count 9, now 6"},
      {"a used page marked free", [](std::vector<uint8_t>& b, uint32_t tdef) {
         // The table's first data page marked free in the global map (page 1, row 0, inline).
         const uint8_t* p = &b[4096];
         // The low 13 bits of the row's entry are its offset in the page; the bits above them are
         // not part of it and are masked off.
         const uint16_t start = uint16_t((p[14] | p[15] << 8) & 0x1FFF);
         // The map's bits count from this page on, so a page's bit number is its own number less
         // this one.
         const uint32_t first = uint32_t(p[start + 1] | p[start + 2] << 8 | p[start + 3] << 16);
         uint32_t page = 0;
         // Looks past the definition for the first data page that names it as owner. The search
         // ends because the table has rows, and two bytes of the owner suffice for page numbers
         // this small.
         for (uint32_t q = tdef + 1; !page; ++q)
           if (b[q * 4096] == 0x01 && uint32_t(b[q * 4096 + 4] | b[q * 4096 + 5] << 8) == tdef) page = q;
         // A set bit means free. A page 10 past the first has its bit in the second byte of the
         // bitmap (10 / 8 = 1), as bit 2 (10 % 8), mask 4.
         b[4096 + start + 5 + (page - first) / 8] |= uint8_t(1u << ((page - first) % 8));
       },
       "table1: owned-page map: held 1 page(s) the global map marked free"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch s;
    const std::string db = s.copyOf("generated/db2_jackcess_basic.mdb");
    auto bytes = jettest::readBytes(db);
    c.damage(bytes, tdefOf(db, "table1"));
    jettest::writeBytes(db, bytes);
    // The checker must see the damage first, or an empty list after compacting would prove
    // nothing.
    EXPECT_THAT(writetest::findings(db), testing::Not(testing::IsEmpty()));
    jet::CompactResult r = jet::compactDatabase(db, "");
    EXPECT_THAT(r.mended, testing::Contains(c.mended));
    EXPECT_THAT(writetest::findings(db), testing::IsEmpty());
    // The mend corrects the bookkeeping only: all 6 rows are still there.
    EXPECT_EQ(jet::Database::open(db)->table("table1").scan().size(), 6u);
  }
}

TEST(Compact, MdbtoolCompactReportsMendsAndRefusesAnExistingOut) {
  JET_REQUIRE_TESTDATA();
  const std::string tool = std::string(PICBASE_BIN_DIR) + "/mdbtool";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "mdbtool not built";
  Scratch s;
  const std::string db = s.copyOf("generated/db2_jackcess_basic.mdb");
  auto bytes = jettest::readBytes(db);
  // Puts 7 in the row count of a table with 6 rows, which the tool has to report by both numbers.
  jet::putU32(&bytes[tdefOf(db, "table1") * 4096 + 16], 7);
  jettest::writeBytes(db, bytes);
  const std::string out = s.path("out.mdb");
  // The shell's "echo $?" adds the exit status as a last line. A mend is reported but still counts
  // as success, so that line is 0.
  EXPECT_EQ(run(tool + " compact '" + db + "' '" + out + "' 2>&1; echo $?"), "mdbtool: mended table1: row count 7, now 6\n0\n");
  EXPECT_THAT(run(tool + " compact '" + db + "' '" + out + "' 2>&1; echo $?"),
              testing::AllOf(testing::HasSubstr("exists"), testing::EndsWith("\n1\n")));
  // No findings means no output at all, so the status is the only line; it also shows that the
  // refused second run left the first out.mdb sound.
  EXPECT_EQ(run(tool + " check '" + out + "'; echo $?"), "0\n");
}

} // namespace
