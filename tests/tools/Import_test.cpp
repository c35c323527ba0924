// mdbtool import: a CSV file or a folder of files into a table in one post. What rows --format=csv
// and export --raw write comes back as the same values; a bad record anywhere leaves the file
// byte for byte as it was; mdbtools reads what was imported.
#include "OleFixtures_support.h"
#include "ToolRun_support.h"

#include "jet/Database.h"
#include "tools/mdbtool/Import.h"

#include <QStandardPaths>
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using testing::HasSubstr;
using toolrun::run;
using toolrun::ToolRun;

namespace {

const std::string kMdbtool = PICBASE_BIN_DIR "/mdbtool";
const std::string kMdb = PICBASE_TESTDATA "/mdb";

using Records = std::vector<std::vector<mdbtool::CsvField>>;

Records readCsv(const std::string& text, char delimiter = ',') {
  std::istringstream in(text);
  mdbtool::CsvReader csv(in, delimiter, '"');
  Records out;
  std::vector<mdbtool::CsvField> fields;
  while (csv.next(fields)) out.push_back(fields);
  return out;
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void spit(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A fresh folder under the test's temporary one.
std::string folder(const std::string& name) {
  const std::string dir = testing::TempDir() + "import_" + name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// A copy of a shared file with every row of `table` deleted, to import into.
std::string emptiedCopy(const std::string& shared, const std::string& table, const std::string& dir) {
  const std::string copy = dir + "/" + std::filesystem::path(shared).filename().string();
  std::filesystem::copy_file(shared, copy, std::filesystem::copy_options::overwrite_existing);
  jet::OpenOptions o;
  o.writable = true;
  auto db = jet::Database::open(copy, o);
  jet::Table& t = db->table(table);
  std::vector<jet::Row> rows;
  t.forEachRow([&](const jet::Row& r) {
    rows.push_back(r);
    return true;
  });
  for (const auto& r : rows) t.remove(r);
  return copy;
}

// The records with the fields of AutoNumber columns left out (the table numbers new rows anew).
Records withoutAutoNumbers(Records records, const std::string& file, const std::string& table) {
  auto db = jet::Database::open(file);
  const auto& columns = db->table(table).columns();
  std::vector<bool> drop;
  for (const auto& field : records.at(0))
    for (const auto& c : columns)
      if (c.name == field.text) drop.push_back(c.autoNumber);
  for (auto& r : records)
    for (size_t k = r.size(); k-- > 0;)
      if (drop.at(k)) r.erase(r.begin() + long(k));
  return records;
}

bool sameRecords(const Records& a, const Records& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].size() != b[i].size()) return false;
    for (size_t k = 0; k < a[i].size(); ++k)
      if (a[i][k].text != b[i][k].text || a[i][k].quoted != b[i][k].quoted) return false;
  }
  return true;
}

bool built() { return std::filesystem::exists(kMdbtool); }

} // namespace

TEST(Import, CsvRecordsAsRowsFormatsWriteThem) {
  using F = mdbtool::CsvField;
  const struct {
    std::string in;
    char delimiter;
    std::vector<std::vector<F>> records;
  } cases[] = {
      {"a,b\n1,2\n", ',', {{{"a"}, {"b"}}, {{"1"}, {"2"}}}},
      {"a,b\r\n1,2", ',', {{{"a"}, {"b"}}, {{"1"}, {"2"}}}},  // CRLF; no line break at the end
      {"\xEF\xBB\xBFx\n", ',', {{{"x"}}}},                    // a byte order mark
      {"\"a,b\",\"say \"\"hi\"\"\"\n", ',', {{{"a,b", true}, {"say \"hi\"", true}}}},
      {"\"two\nlines\",x\n", ',', {{{"two\nlines", true}, {"x"}}}},
      {",\"\",\n", ',', {{{""}, {"", true}, {""}}}},  // null, empty text, null
      {"a\tb c\n", '\t', {{{"a"}, {"b c"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    const Records got = readCsv(c.in, c.delimiter);
    EXPECT_TRUE(sameRecords(got, c.records)) << got.size();
  }
  for (const char* broken : {"\"open\n", "\"a\"b,c\n", "\xEF\xBB"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(broken)));
    EXPECT_THROW(readCsv(broken), std::runtime_error);
  }
  // The line a record starts on, past a quoted line break.
  std::istringstream in("h\n\"x\ny\"\nz\n");
  mdbtool::CsvReader csv(in, ',', '"');
  std::vector<F> f;
  csv.next(f), csv.next(f), csv.next(f);
  EXPECT_EQ(csv.line(), 4u);
}

// rows --format=csv of a table, imported into the same table emptied, gives the same CSV back:
// every type (text with quotes and line breaks, numbers, dates, money, booleans, GUIDs, binary
// and multi-page OLE values, memos), in Access 2000 and Access 97 files; mdbtools reads as many rows.
TEST(Import, CsvFromRowsComesBackAsTheSameRows) {
  if (!built()) GTEST_SKIP() << "mdbtool is not built";
  if (!std::filesystem::exists(kMdb)) GTEST_SKIP() << "shared test files are absent";
  const bool mdbtools = !QStandardPaths::findExecutable(QStringLiteral("mdb-count")).isEmpty();
  const std::pair<std::string, std::string> tables[] = {
      {"jackcess/testV2003.mdb", "Table1"},
      {"jackcess/test2V2003.mdb", "MSP_PROJECTS"},
      {"mdbtestdata/DateTestDatabase.mdb", "DateTest"},
      {"generated/db2_jackcess_basic.mdb", "table1"},
      {"jet3/jackcess/testV1997.mdb", "Table1"},
  };
  const std::string dir = folder("csv");
  for (const auto& [file, table] : tables) {
    SCOPED_TRACE(file + " " + table);
    const std::string shared = kMdb + "/" + file;
    if (!std::filesystem::exists(shared)) continue;
    const ToolRun before = run(kMdbtool, {"rows", "--format=csv", shared, table});
    ASSERT_EQ(before.status, 0) << before.err;
    spit(dir + "/rows.csv", before.out);
    const std::string copy = emptiedCopy(shared, table, dir);
    const ToolRun imported = run(kMdbtool, {"import", copy, table, dir + "/rows.csv"});
    ASSERT_EQ(imported.status, 0) << imported.err;
    const size_t rows = readCsv(before.out).size() - 1;
    EXPECT_THAT(imported.err, HasSubstr("imported " + std::to_string(rows) + " row(s) into " + table));
    const ToolRun after = run(kMdbtool, {"rows", "--format=csv", copy, table});
    ASSERT_EQ(after.status, 0) << after.err;
    EXPECT_TRUE(sameRecords(withoutAutoNumbers(readCsv(after.out), copy, table),
                            withoutAutoNumbers(readCsv(before.out), copy, table)))
        << after.out.substr(0, 2000) << "\n---\n" << before.out.substr(0, 2000);
    EXPECT_EQ(run(kMdbtool, {"check", copy}).status, 0);
    if (mdbtools) EXPECT_EQ(run("mdb-count", {copy, table}).out, std::to_string(rows) + "\n");
  }
}

// Any record that cannot go in (a bad value, a key already there, a broken record, a rule) stops
// the import: the file stays byte for byte as it was, and the message names the line.
TEST(Import, ABadRecordLeavesTheFileAsItWas) {
  if (!built()) GTEST_SKIP() << "mdbtool is not built";
  const std::string shared = kMdb + "/jackcess/testV2003.mdb";
  if (!std::filesystem::exists(shared)) GTEST_SKIP() << "shared test files are absent";
  const std::string dir = folder("bad");
  const std::string db = dir + "/testV2003.mdb";
  std::filesystem::copy_file(shared, db);
  const std::string original = slurp(db);
  const std::string head = "A,B,C\n";  // Text (the key), Text, Byte
  const struct {
    std::string name, csv;
    std::vector<std::string> options;
    int status;
    std::string says;
  } cases[] = {
      {"a bad number", head + "x1,1,1\nx2,1,300\n", {}, 1, "rows.csv:3: bad value \"300\" for column C"},
      // Found as the index is laid out, after the last row: Jet's text alone.
      {"a key already there", head + "y1,1,1\nabcdefg,1,1\n", {}, 1, "would create duplicate values in the index"},
      {"a key twice in the file", head + "z1,1,1\nz1,2,2\n", {}, 1, "would create duplicate values"},
      {"a null key", head + "n1,1,1\n,1,1\n", {}, 1, "rows.csv:3: Index or primary key cannot contain a Null value."},
      {"too few fields", head + "q1,1,1\nq2,1\n", {}, 1, "rows.csv:3: 2 field(s) where the header line names 3"},
      {"a quote left open", head + "q1,1,\"1\n", {}, 1, "line 2: a quote is not closed"},
      {"an unknown column", "A,Nope\n", {}, 1, "no column \"Nope\" in table Table1"},
      {"a column twice", "A,a\n", {}, 1, "column a is named twice"},
      {"no header line", "", {}, 1, "no header line"},
      {"a long delimiter", head, {"--delimiter=;;"}, 2, "--delimiter must be one character"},
      {"a folder's option", head, {"--name-column=A"}, 2, "--name-column is for a folder import"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    spit(dir + "/rows.csv", c.csv);
    std::vector<std::string> args = {"import", db, "Table1", dir + "/rows.csv"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ToolRun r = run(kMdbtool, args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.says));
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(slurp(db) == original);
  }
  // A table in an enforced relationship is refused as a whole, before anything is read.
  const std::string northwind = kMdb + "/northwind/Northwind_statdata.mdb";
  if (!std::filesystem::exists(northwind)) return;
  std::filesystem::copy_file(northwind, dir + "/nw.mdb");
  spit(dir + "/rows.csv", "CategoryName\nNew\n");
  const ToolRun related = run(kMdbtool, {"import", dir + "/nw.mdb", "Categories", dir + "/rows.csv"});
  EXPECT_EQ(related.status, 1);
  EXPECT_EQ(related.err, "mdbtool: " + dir + "/nw.mdb: cannot import into table Categories in one post: table "
                         "'Categories' takes part in a relationship (add its rows with insert instead)\n");
}

// A folder of files: a row each, in name order, the bytes as they are; what export --raw wrote
// comes back as stored, and --name-column keeps each file's name.
TEST(Import, AFolderBecomesRowsAndExportGivesItBack) {
  if (!built()) GTEST_SKIP() << "mdbtool is not built";
  const std::string dir = folder("dir");
  const std::string from = dir + "/from.mdb", to = dir + "/to.mdb";
  ASSERT_EQ(run(kMdbtool, {"create", from}).status, 0);
  ASSERT_EQ(run(kMdbtool, {"create", to}).status, 0);
  using olefix::Bytes;
  const Bytes big(70000, 0x5A);  // long enough for a chain of pages
  const Bytes values[] = {olefix::bmpFile(), olefix::accessObject("Paint.Picture", "PBrush", olefix::bmpFile(8)),
                          olefix::jpegStart(), big, {}};
  for (const Bytes& v : values) {
    spit(dir + "/value", std::string(v.begin(), v.end()));
    ASSERT_EQ(run(kMdbtool, {"insert", from, "table1", "ris"}, dir + "/value").status, 0);
  }
  ASSERT_EQ(run(kMdbtool, {"export", "--raw", from, "table1", "ris", dir + "/out"}).status, 0);
  std::filesystem::create_directories(dir + "/out/a subfolder");  // left out, and said so
  const ToolRun imported = run(kMdbtool, {"import", to, "table1", "ris", dir + "/out"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_THAT(imported.err, HasSubstr("1 entry of " + dir + "/out left out: not a regular file"));
  EXPECT_THAT(imported.err, HasSubstr("imported 5 row(s) into table1"));
  // In name order: 1.bmp 2.bin 3.jpg 4.bin 5.bin, the IDs 1 to 5 as in the first file.
  const ToolRun a = run(kMdbtool, {"rows", from, "table1"}), b = run(kMdbtool, {"rows", to, "table1"});
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(run(kMdbtool, {"check", to}).status, 0);
  if (!QStandardPaths::findExecutable(QStringLiteral("mdb-export")).isEmpty())
    EXPECT_EQ(run("mdb-export", {"-b", "hex", to, "table1"}).out, run("mdb-export", {"-b", "hex", from, "table1"}).out);

  const struct {
    std::string name;
    std::vector<std::string> args;
    std::string says;
  } refused[] = {
      {"a number column", {"import", to, "table1", "ID", dir + "/out"}, "column ID is Long Integer"},
      {"a name column that is no text", {"import", "--name-column=ID", to, "table1", "ris", dir + "/out"},
       "--name-column ID is not a Text or Memo column"},
      {"no folder", {"import", to, "table1", "ris", dir + "/none"}, "cannot read folder " + dir + "/none"},
  };
  const std::string kept = slurp(to);
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const ToolRun r = run(kMdbtool, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr(c.says));
    EXPECT_TRUE(slurp(to) == kept);
  }
}

// An Access-made file's long value, exported as stored, comes back by a folder import; with
// --name-column each file's name goes into a Text column beside its bytes.
TEST(Import, ExportedValuesOfAnAccessFileComeBackWithTheirNames) {
  if (!built()) GTEST_SKIP() << "mdbtool is not built";
  const std::string shared = kMdb + "/jackcess/test2V2003.mdb";
  if (!std::filesystem::exists(shared)) GTEST_SKIP() << "shared test files are absent";
  const std::string dir = folder("names");
  const ToolRun exported = run(kMdbtool, {"export", "--raw", "--by-row", shared, "MSP_PROJECTS",
                                          "RESERVED_BINARY_DATA", dir + "/files"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  const std::string stored = slurp(dir + "/files/0.bin");
  ASSERT_EQ(stored.size(), 22970u);  // a value over several pages
  spit(dir + "/files/a plan.bin", "a");
  const std::string db = emptiedCopy(shared, "MSP_PROJECTS", dir);
  const ToolRun r = run(kMdbtool, {"import", "--name-column=PROJ_NAME", db, "MSP_PROJECTS", "RESERVED_BINARY_DATA",
                                   dir + "/files"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::pair<std::string, std::string> rows[] = {{"0.bin", stored}, {"a plan.bin", "a"}};
  for (size_t row = 0; row < 2; ++row) {
    EXPECT_EQ(run(kMdbtool, {"get", db, "MSP_PROJECTS", "PROJ_NAME", std::to_string(row)}).out, rows[row].first);
    EXPECT_TRUE(run(kMdbtool, {"get", db, "MSP_PROJECTS", "RESERVED_BINARY_DATA", std::to_string(row)}).out ==
                rows[row].second);
  }
  EXPECT_EQ(run(kMdbtool, {"check", db}).status, 0);
}
