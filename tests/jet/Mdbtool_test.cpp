// mdbtool over real files: listing, rows with hashed long values, raw bytes out, export with
// picture extensions, and clear failures for bad arguments and bad files.
#include "tests/jet/JetTest_support.h"
#include "tests/jet/WriteTest_support.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct ToolRun {
  int status = -1;
  std::string out;
};

// Runs mdbtool with `args` (already quoted for the shell), standard error folded into the output;
// `feed`, when given, is a shell command piped into it.
ToolRun mdbtool(const std::string& args, const std::string& redirect = "2>&1", const std::string& feed = "") {
  ToolRun r;
  std::string cmd = (feed.empty() ? "" : feed + " | ") + std::string(PICBASE_BIN_DIR) + "/mdbtool " + args + " " + redirect;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

#define REQUIRE_MDBTOOL()                                                                               \
  do {                                                                                                  \
    JET_REQUIRE_TESTDATA();                                                                             \
    if (!std::filesystem::exists(std::string(PICBASE_BIN_DIR) + "/mdbtool")) GTEST_SKIP() << "mdbtool not built"; \
  } while (0)

std::string basic() {
  std::string quoted = "'";
  quoted += jettest::mdbDir();
  quoted += "/generated/db2_jackcess_basic.mdb'";
  return quoted;
}

TEST(Mdbtool, ListsTablesAndPrintsRowsWithHashedPictures) {
  REQUIRE_MDBTOOL();
  EXPECT_EQ(mdbtool("tables " + basic()).out, "table1\n");
  ToolRun rows = mdbtool("rows " + basic() + " table1");
  ASSERT_EQ(rows.status, 0) << rows.out;
  EXPECT_THAT(rows.out, testing::StartsWith(
      "0\t1\ttiny bmp 58 bytes (inline)\t58:1473ed058f811bf3e8a82c638b8b4b9f95bc2131a27374f010b16c48e973cd2d\n"
      "1\t2\tnull picture\tNULL\n"));
  EXPECT_THAT(rows.out, testing::HasSubstr("\t0:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"));
}

TEST(Mdbtool, GetAndExportGiveTheStoredBytes) {
  REQUIRE_MDBTOOL();
  const std::string dir = testing::TempDir() + "/mdbtool_export";
  std::filesystem::remove_all(dir);
  const std::string got = dir + ".get";
  ASSERT_EQ(mdbtool("get " + basic() + " table1 ris 3", "> '" + got + "'").status, 0);
  EXPECT_EQ(jettest::readBytes(got), jettest::readBytes(jettest::mdbDir() + "/generated/images/medium_noise.png"));

  ToolRun ex = mdbtool("export " + basic() + " table1 RIS '" + dir + "'");
  ASSERT_EQ(ex.status, 0) << ex.out;
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Named by the key id (row + 1); row 1 is null; row 5 is an empty value.
  EXPECT_THAT(names, testing::UnorderedElementsAre("1.bmp", "3.png", "4.png", "5.bmp", "6.bin"));
  EXPECT_EQ(jettest::readBytes(dir + "/5.bmp"),
            jettest::readBytes(jettest::mdbDir() + "/generated/images/gradient_100x100.bmp"));
}

TEST(Mdbtool, FailsClearlyOnBadArgumentsAndBadFiles) {
  REQUIRE_MDBTOOL();
  struct Case {
    std::string args;
    int status;
    std::string says;
  } cases[] = {
      {"", 2, "no command given"},
      {"frobnicate x", 2, "unknown command"},
      {"rows " + basic(), 2, "rows takes FILE TABLE"},
      {"get " + basic() + " table1 ris minus-one", 2, "ROW must be a row number"},
      {"rows " + basic() + " nosuch", 1, "no table \"nosuch\""},
      {"get " + basic() + " table1 nosuch 0", 1, "no column \"nosuch\""},
      {"get " + basic() + " table1 ris 99", 1, "has no row 99"},
      {"tables /nonexistent.mdb", 1, "/nonexistent.mdb: cannot open"},
      {"tables '" + jettest::mdbDir() + "/generated/images/small.png'", 1, "small.png: damaged database"},
      {"tables '" + jettest::mdbDir() + "/mdbreader/V2000_with-password.mdb'", 1, "Not a valid password."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    ToolRun r = mdbtool(c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_THAT(r.out, testing::HasSubstr(c.says));
  }
  EXPECT_EQ(mdbtool("--password=password tables '" + jettest::mdbDir() + "/mdbreader/V2000_with-password.mdb'").out,
            "Table1\n");
}

// Standard input piped into insert and put is stored as it comes (a chain written while read) and
// get writes it out as it reads: both ways the bytes are the pipe's, for mdbtools too.
TEST(Mdbtool, PipesValuesInAndOut) {
  if (!std::filesystem::exists(std::string(PICBASE_BIN_DIR) + "/mdbtool")) GTEST_SKIP() << "mdbtool not built";
  writetest::Scratch dir;
  const std::string db = dir.path("db.mdb"), value = dir.path("v.bin"), got = dir.path("got.bin");
  ASSERT_EQ(mdbtool("create '" + db + "'").status, 0);
  ASSERT_EQ(mdbtool("insert '" + db + "' table1 ris=0A0B").status, 0);
  for (size_t n : {size_t(5000), size_t(3u << 20) + 11}) {
    SCOPED_TRACE(n);
    jettest::writeBytes(value, writetest::pattern(n, uint32_t(n)));
    ASSERT_EQ(mdbtool("insert '" + db + "' table1 ris", "2>&1", "cat '" + value + "'").status, 0);
    ASSERT_EQ(mdbtool("put '" + db + "' table1 ris 0", "2>&1", "cat '" + value + "'").status, 0);
    for (const char* row : {"0", "1"}) {
      ASSERT_EQ(mdbtool("get '" + db + "' table1 ris " + std::string(row), "> '" + got + "'").status, 0);
      EXPECT_EQ(jettest::readBytes(got), writetest::pattern(n, uint32_t(n))) << "row " << row;
    }
    ASSERT_EQ(mdbtool("delete '" + db + "' table1 1").status, 0);
  }
  EXPECT_EQ(writetest::findings(db), std::vector<std::string>{});
  auto rows = writetest::mdbExport(db, "table1");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["ris"], writetest::hex(writetest::pattern((3u << 20) + 11, (3u << 20) + 11)));
}

TEST(Mdbtool, RefusesAValueThatCannotFitBeforeReadingIt) {
  if (!std::filesystem::exists(std::string(PICBASE_BIN_DIR) + "/mdbtool")) GTEST_SKIP() << "mdbtool not built";
  const std::string dir = testing::TempDir() + "/mdbtool_room";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // Sparse files: a 2.2 GB value, and a database grown to 64 pages short of the 2 GB limit.
  const std::string big = dir + "/big.bin", db = dir + "/db.mdb", full = dir + "/full.mdb";
  { std::ofstream(big).put('x'); }
  ASSERT_EQ(truncate(big.c_str(), 2'200'000'000), 0);
  ASSERT_EQ(mdbtool("create '" + db + "'").status, 0);
  ASSERT_EQ(mdbtool("insert '" + db + "' table1 ris=0A0B").status, 0);
  ASSERT_EQ(mdbtool("create '" + full + "'").status, 0);
  const uint64_t fullSize = 524287ull * 4096 - 64 * 4096;
  ASSERT_EQ(truncate(full.c_str(), off_t(fullSize)), 0);
  const std::vector<uint8_t> before = jettest::readBytes(db);

  struct Case {
    std::string args, redirect, feed, says, file;
  } cases[] = {
      {"insert '" + db + "' table1 ris=@'" + big + "'", "", "", big + " (2200000000 bytes)", db},
      {"insert '" + db + "' table1 ris", "< '" + big + "'", "", "standard input (2200000000 bytes)", db},
      {"put '" + db + "' table1 ris 0", "< '" + big + "'", "", "standard input (2200000000 bytes)", db},
      // Of unknown size: refused once what came so far cannot fit.
      {"insert '" + full + "' table1 ris", "", "head -c 3000000 /dev/zero", "standard input (more than ", full},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    ToolRun r = mdbtool(c.args, c.redirect + " 2>&1", c.feed);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_THAT(r.out, testing::HasSubstr(c.says));
    EXPECT_THAT(r.out, testing::HasSubstr(" bytes) cannot be stored: " + c.file +
                                          ": the change would make the database larger than 2 GB (2,147,479,552 bytes)"));
  }
  EXPECT_EQ(jettest::readBytes(db), before);
  EXPECT_EQ(std::filesystem::file_size(full), fullSize);
  std::filesystem::remove_all(dir);
}

} // namespace
