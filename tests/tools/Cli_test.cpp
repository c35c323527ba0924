// mdbtool and picdecode as a user runs them: the command-line conventions, rows as CSV and JSON,
// and export taking pictures out of OLE objects (Northwind's, Access 2000 and Access 97 copies, and
// made ones of every kind).
#include "OleFixtures_support.h"

#include <QProcess>
#include <QStandardPaths>
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

using namespace olefix;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

const std::string kMdbtool = PICBASE_BIN_DIR "/mdbtool";
const std::string kPicdecode = PICBASE_BIN_DIR "/picdecode";
const std::string kMdb = PICBASE_TESTDATA "/mdb";

struct ToolRun {
  int status = -1;
  std::string out, err;
};

ToolRun run(const std::string& program, const std::vector<std::string>& args, const std::string& stdinFile = {}) {
  QProcess p;
  QStringList list;
  for (const auto& a : args) list << QString::fromStdString(a);
  if (!stdinFile.empty()) p.setStandardInputFile(QString::fromStdString(stdinFile));
  p.start(QString::fromStdString(program), list);
  p.waitForFinished(120000);
  ToolRun r;
  r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = p.readAllStandardOutput().toStdString();
  r.err = p.readAllStandardError().toStdString();
  return r;
}

bool built() { return std::filesystem::exists(kMdbtool) && std::filesystem::exists(kPicdecode); }

// Access 97 files are read only by engines that know Jet 3; the cases that need them come last and
// skip on an engine that refuses them by their format.
bool formatRefused(const std::string& file) {
  return run(kMdbtool, {"tables", file}).err.find("is not supported") != std::string::npos;
}

void writeFile(const std::string& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

std::set<std::string> filesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST(Cli, HelpVersionAndExitStatus) {
  if (!built()) GTEST_SKIP() << "mdbtool or picdecode is not built";
  const std::string basic = kMdb + "/generated/db2_jackcess_basic.mdb";
  enum Where { Out, Err };
  struct Case {
    std::string program;
    std::vector<std::string> args;
    int status;
    Where where;  // the stream that holds `says`; the other one stays empty
    std::string says;
  } cases[] = {
      {kMdbtool, {"--help"}, 0, Out, "usage: mdbtool"},
      {kMdbtool, {"-h"}, 0, Out, "--format=tsv|csv|json"},
      {kMdbtool, {"--version"}, 0, Out, "mdbtool (picbase) "},
      {kMdbtool, {}, 2, Err, "no command given"},
      {kMdbtool, {"frobnicate", basic}, 2, Err, "unknown command \"frobnicate\""},
      {kMdbtool, {"--frobnicate", "tables", basic}, 2, Err, "unknown option \"--frobnicate\""},
      {kMdbtool, {"rows", "--format=xml", basic, "table1"}, 2, Err, "--format must be tsv, csv, json or sql-insert"},
      {kMdbtool, {"rows", "--format", basic, "table1"}, 2, Err, "--format needs a value"},
      {kMdbtool, {"rows", "--header=yes", basic, "table1"}, 2, Err, "--header takes no value"},
      {kMdbtool, {"--raw", "tables", basic}, 2, Err, "tables takes no option --raw"},
      {kMdbtool, {"--unwrap", "rows", basic, "table1"}, 2, Err, "rows takes no option --unwrap"},
      {kMdbtool, {"--format=csv", "tables", basic}, 2, Err, "tables takes no option --format"},
      // Usage errors name the operands, as the usage line shows them.
      {kMdbtool, {"tables"}, 2, Err, "tables takes FILE\n"},
      {kMdbtool, {"schema"}, 2, Err, "schema takes FILE [TABLE]\n"},
      {kMdbtool, {"insert", basic}, 2, Err, "insert takes FILE TABLE [COLUMN=VALUE ...]\n"},
      {kMdbtool, {"import", basic, "table1"}, 2, Err, "import takes FILE TABLE CSV | FILE TABLE COLUMN DIR\n"},
      {kMdbtool, {"--system", "get", basic, "table1", "ris", "0"}, 2, Err, "get takes no option --system"},
      {kMdbtool, {"import", "/nonexistent.mdb", "table1", "rows.csv"}, 1, Err, "/nonexistent.mdb: cannot open"},
      {kMdbtool, {"tables", "/nonexistent.mdb"}, 1, Err, "/nonexistent.mdb: cannot open"},
      {kMdbtool, {"--", "tables", basic}, 0, Out, "table1\n"},
      // A ROW that is not a number is a wrong command line for every command that takes one,
      // found before the file is opened.
      {kMdbtool, {"get", "/nonexistent.mdb", "table1", "ris", "x"}, 2, Err, "ROW must be a row number"},
      {kMdbtool, {"update", "/nonexistent.mdb", "table1", "-1", "ID=1"}, 2, Err, "unknown option \"-1\""},
      {kMdbtool, {"update", "/nonexistent.mdb", "table1", "1x", "ID=1"}, 2, Err, "ROW must be a row number"},
      {kMdbtool, {"put", "/nonexistent.mdb", "table1", "ris", ""}, 2, Err, "ROW must be a row number"},
      {kMdbtool, {"delete", "/nonexistent.mdb", "table1", "first"}, 2, Err, "ROW must be a row number"},
      {kPicdecode, {"--help"}, 0, Out, "usage: picdecode"},
      {kPicdecode, {"-h"}, 0, Out, "usage: picdecode"},
      {kPicdecode, {"--version"}, 0, Out, "picdecode (picbase) "},
      {kPicdecode, {}, 2, Err, "no FILE given"},
      {kPicdecode, {"a", "b", "c"}, 2, Err, "too many arguments"},
      {kPicdecode, {"--frobnicate", "a"}, 2, Err, "unknown option \"--frobnicate\""},
      {kPicdecode, {"--", "/nonexistent-picture"}, 1, Err, "/nonexistent-picture"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + " " + testing::PrintToString(c.args));
    const ToolRun r = run(c.program, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_THAT(c.where == Out ? r.out : r.err, HasSubstr(c.says));
    EXPECT_EQ(c.where == Out ? r.err : r.out, "");
    if (c.status == 2) {  // one line saying what is wrong, then where to look
      EXPECT_THAT(r.err, testing::MatchesRegex("[a-z]+: [^\n]*\nTry '[a-z]+ ([a-z]+ )?--help'\\.\n"));
    }
  }
}

// `mdbtool COMMAND --help` shows that command alone; a usage error's hint names the command.
TEST(Cli, CommandHelpIsTheCommandsOwn) {
  if (!built()) GTEST_SKIP() << "mdbtool is not built";
  const ToolRun whole = run(kMdbtool, {"--help"});
  for (const char* verb : {"tables", "schema", "rows", "count", "version", "get", "export", "create", "insert",
                           "update", "put", "delete", "check", "import"}) {
    SCOPED_TRACE(verb);
    const ToolRun r = run(kMdbtool, {verb, "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, StartsWith(std::string("usage: mdbtool ") + verb + " "));
    EXPECT_LT(r.out.size(), whole.out.size() / 3);
    EXPECT_THAT(whole.out, HasSubstr(std::string("  mdbtool ") + verb + " "));
    const ToolRun wrong = run(kMdbtool, {verb});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_THAT(wrong.err, testing::EndsWith(std::string("Try 'mdbtool ") + verb + " --help'.\n"));
  }
  EXPECT_THAT(run(kMdbtool, {"rows", "--help"}).out, HasSubstr("--header"));
  EXPECT_THAT(run(kMdbtool, {"rows", "--help"}).out, testing::Not(HasSubstr("--unwrap")));
  EXPECT_EQ(run(kMdbtool, {"frobnicate", "--help"}).status, 2);
}

// mdbtool hands a server's commands to mdbtool-server beside it (the server's own error shows it
// got there); a copy of mdbtool without it still runs every file command and says what is missing.
TEST(Cli, ServerCommandsAreHandedToTheServerProgram) {
  if (!built()) GTEST_SKIP() << "mdbtool is not built";
  const std::string server = "Driver={PostgreSQL Unicode};Server=/nonexistent-socket-folder;Database=x";
  const ToolRun handed = run(kMdbtool, {"rows", server, "table1"});
  EXPECT_EQ(handed.status, 1);
  EXPECT_THAT(handed.err, HasSubstr("/nonexistent-socket-folder"));

  const std::string dir = testing::TempDir() + "cli-alone";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(kMdbtool, dir + "/mdbtool");
  const ToolRun created = run(dir + "/mdbtool", {"create", dir + "/a.mdb"});
  EXPECT_EQ(created.status, 0) << created.err;
  EXPECT_EQ(run(dir + "/mdbtool", {"tables", dir + "/a.mdb"}).status, 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"rows", server, "table1"}, {"upsize", dir + "/a.mdb", server}}) {
    const ToolRun alone = run(dir + "/mdbtool", args);
    EXPECT_EQ(alone.status, 1) << args[0];
    EXPECT_THAT(alone.err, HasSubstr("need the program mdbtool-server beside mdbtool")) << args[0];
  }
  std::filesystem::remove_all(dir);
}

// Whatever a command writes to standard output, a full disk makes it fail with a message, for the
// help and version texts as for a table's rows; a reader that closes the pipe ends it quietly, by
// SIGPIPE, as every tool in a pipeline ends.
TEST(Cli, AFailedWriteToStandardOutputIsAFailure) {
  if (!built()) GTEST_SKIP() << "mdbtool or picdecode is not built";
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::string basic = kMdb + "/generated/db2_jackcess_basic.mdb";
  const std::string northwind = kMdb + "/northwind/Northwind_statdata.mdb";
  const std::string bmp = testing::TempDir() + "/cli_full.bmp";
  writeFile(bmp, bmpFile());
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {kMdbtool, {"--help"}},
      {kMdbtool, {"rows", "--help"}},
      {kMdbtool, {"--version"}},
      {kMdbtool, {"tables", basic}},
      {kMdbtool, {"schema", basic, "table1"}},
      {kMdbtool, {"count", basic, "table1"}},
      {kMdbtool, {"version", basic}},
      {kMdbtool, {"rows", basic, "table1"}},
      {kMdbtool, {"rows", "--format=json", basic, "table1"}},
      {kMdbtool, {"get", basic, "table1", "ris", "0"}},
      {kPicdecode, {"--help"}},
      {kPicdecode, {"--version"}},
      {kPicdecode, {bmp}},
  };
  for (const auto& [program, args] : cases) {
    SCOPED_TRACE(program + " " + testing::PrintToString(args));
    if (args.size() > 1 && !std::filesystem::exists(basic)) continue;
    QProcess p;
    QStringList list;
    for (const auto& a : args) list << QString::fromStdString(a);
    p.setStandardOutputFile(QStringLiteral("/dev/full"));
    p.start(QString::fromStdString(program), list);
    p.waitForFinished(60000);
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_THAT(p.readAllStandardError().toStdString(), HasSubstr("cannot write to standard output: No space left"));
  }
  // A reader that goes away: the rows of a big table into a pipe closed after its first line
  // (hundreds of kilobytes: more than the pipe holds).
  if (!std::filesystem::exists(northwind)) GTEST_SKIP() << "shared test files are absent";
  for (const char* format : {"json", "csv"}) {
    SCOPED_TRACE(format);
    const ToolRun closed = run("bash", {"-c", "set -o pipefail; '" + kMdbtool + "' rows --format=" + format + " '" +
                                                  northwind + "' Employees | head -c 1 >/dev/null; echo \"status ${PIPESTATUS[0]}\""});
    EXPECT_EQ(closed.out, "status 141\n");
    EXPECT_EQ(closed.err, "");
  }
}

TEST(Cli, RowsAsCsvAndJsonReadBackByPython) {
  if (!built()) GTEST_SKIP() << "mdbtool is not built";
  if (!std::filesystem::exists(kMdb)) GTEST_SKIP() << "shared test files are absent";
  if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty()) GTEST_SKIP() << "python3 is absent";
  const bool mdbtools = !QStandardPaths::findExecutable(QStringLiteral("mdb-export")).isEmpty();
  const std::string script = PICBASE_SOURCE_DIR "/tests/tools/rows_formats_check.py";
  // Binary and long values, text with quotes and line breaks, every number and date type.
  const std::pair<std::string, std::string> tables[] = {
      {"generated/db2_jackcess_basic.mdb", "table1"},
      {"jackcess/testV2003.mdb", "Table1"},
      {"northwind/Northwind_statdata.mdb", "Employees"},
      {"mdbtestdata/DateTestDatabase.mdb", "DateTest"},
      {"jet3/northwind/nwind_access97.mdb", "Employees"},
  };
  for (const auto& [file, table] : tables) {
    SCOPED_TRACE(file);
    if (formatRefused(kMdb + "/" + file)) GTEST_SKIP() << file << ": this engine does not read its format";
    std::vector<std::string> args = {script, kMdbtool, kMdb + "/" + file, table};
    // The same bytes as mdb-export -b hex and, nulls aside, mdb-json, where no date is involved.
    if (mdbtools && file.find("basic") != std::string::npos) args.push_back("--mdbtools");
    const ToolRun r = run("python3", args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
}

TEST(Cli, NorthwindPicturesComeOutAsBitmaps) {
  if (!built()) GTEST_SKIP() << "mdbtool or picdecode is not built";
  const bool identify = !QStandardPaths::findExecutable(QStringLiteral("identify")).isEmpty();
  const struct {
    std::string file;
    std::string table, column;
    size_t count;
  } cases[] = {
      {"northwind/Northwind_statdata.mdb", "Categories", "Picture", 8},
      {"northwind/Northwind_statdata.mdb", "Employees", "Photo", 9},
      {"jet3/northwind/nwind_access97.mdb", "Categories", "Picture", 8},
      {"jet3/northwind/nwind_access97.mdb", "Employees", "Photo", 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " " + c.table);
    if (!std::filesystem::exists(kMdb + "/" + c.file)) GTEST_SKIP() << "shared test files are absent";
    if (formatRefused(kMdb + "/" + c.file)) GTEST_SKIP() << c.file << ": this engine does not read its format";
    const std::string dir = testing::TempDir() + "/northwind_" + c.table;
    std::filesystem::remove_all(dir);
    const ToolRun ex = run(kMdbtool, {"export", kMdb + "/" + c.file, c.table, c.column, dir});
    ASSERT_EQ(ex.status, 0) << ex.err;
    EXPECT_THAT(ex.err, HasSubstr("(" + std::to_string(c.count) + " taken out of OLE objects, 0 left as stored)"));
    const auto names = filesIn(dir);
    EXPECT_EQ(names.size(), c.count);
    // Named by the one-column key (CategoryID, EmployeeID: 1, 2, ...), not by row number.
    for (size_t k = 1; k <= c.count; ++k) EXPECT_EQ(names.count(std::to_string(k) + ".bmp"), 1u) << k;
    for (const auto& name : names) {
      SCOPED_TRACE(name);
      EXPECT_THAT(name, testing::EndsWith(".bmp"));
      const ToolRun decoded = run(kPicdecode, {dir + "/" + name});
      EXPECT_EQ(decoded.status, 0);
      EXPECT_THAT(decoded.out, testing::MatchesRegex("[0-9]+x[0-9]+ TBitmap\n"));
      if (identify) {
        const ToolRun id = run("identify", {dir + "/" + name});
        EXPECT_EQ(id.status, 0);
        EXPECT_THAT(id.out, HasSubstr(" BMP"));
        EXPECT_EQ(id.err, "");  // no complaint about the file's size or anything else
      }
    }
  }
}

TEST(Cli, ExportAndGetUnwrapOrKeepTheStoredBytesWithAWarning) {
  if (!built()) GTEST_SKIP() << "mdbtool is not built";
  const std::string dir = testing::TempDir() + "/cli_unwrap";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string db = dir + "/objects.mdb";
  ASSERT_EQ(run(kMdbtool, {"create", db}).status, 0);
  const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0};
  const Bytes unknown = accessObject("Word.Document.8", "Word.Document.8", {'h', 'i'});
  const Bytes word = compoundDocument({{"\001CompObj", {1}}, {"WordDocument", {0xEC, 0xA5}}, {"1Table", {0}}});
  const Bytes values[] = {
      accessObject("Paint.Picture", "PBrush", bmpFile(8)),
      accessObject("Package", "Package", packageStream("cat.gif", "C:\\Pictures\\cat.gif", gif)),
      unknown,
      bmpFile(),
      accessObject("Word.Document.8", "Word.Document.8", word),
  };
  for (const auto& v : values) {
    writeFile(dir + "/value", v);
    ASSERT_EQ(run(kMdbtool, {"insert", db, "table1", "ris"}, dir + "/value").status, 0);
  }

  // Named by the key ID (1, 2, ...), as users know the rows.
  const ToolRun ex = run(kMdbtool, {"export", db, "table1", "ris", dir + "/out"});
  ASSERT_EQ(ex.status, 0) << ex.err;
  EXPECT_EQ(filesIn(dir + "/out"), (std::set<std::string>{"1.bmp", "2-cat.gif", "3.bin", "4.bmp", "5.doc"}));
  EXPECT_EQ(readFile(dir + "/out/5.doc"), word);  // the Word document itself
  EXPECT_EQ(readFile(dir + "/out/1.bmp"), bmpFile());
  EXPECT_EQ(readFile(dir + "/out/2-cat.gif"), gif);
  EXPECT_EQ(readFile(dir + "/out/3.bin"), unknown);
  EXPECT_THAT(ex.err, HasSubstr("warning: row 2: cannot take the picture out of the OLE object of class "
                                "\"Word.Document.8\""));
  EXPECT_THAT(ex.err, HasSubstr("wrote the stored bytes to 3.bin"));

  const ToolRun raw = run(kMdbtool, {"export", "--raw", "--by-row", db, "table1", "ris", dir + "/raw"});
  ASSERT_EQ(raw.status, 0) << raw.err;
  EXPECT_EQ(filesIn(dir + "/raw"), (std::set<std::string>{"0.bin", "1.bin", "2.bin", "3.bmp", "4.bin"}));
  EXPECT_EQ(readFile(dir + "/raw/4.bin"), values[4]);
  EXPECT_EQ(readFile(dir + "/raw/0.bin"), values[0]);

  const ToolRun got = run(kMdbtool, {"get", "--unwrap", db, "table1", "ris", "1"});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(Bytes(got.out.begin(), got.out.end()), gif);
  const ToolRun kept = run(kMdbtool, {"get", db, "table1", "ris", "2", "--unwrap"});
  EXPECT_EQ(kept.status, 0);
  EXPECT_EQ(Bytes(kept.out.begin(), kept.out.end()), unknown);
  EXPECT_THAT(kept.err, HasSubstr("row 2: cannot take the picture out"));
}


// get writes a Memo as its text in UTF-8, whatever form the file stores it in (compressed
// Unicode in Access 2000, the code page in Access 97), as it writes Text.
TEST(Cli, GetWritesMemoTextAsUtf8) {
  if (!built()) GTEST_SKIP() << "mdbtool is not built";
  for (const char* file : {"northwind/Northwind_statdata.mdb", "jet3/northwind/nwind_access97.mdb"}) {
    const std::string path = kMdb + "/" + file;
    if (!std::filesystem::exists(path) || formatRefused(path)) continue;
    SCOPED_TRACE(file);
    const ToolRun memo = run(kMdbtool, {"get", path, "Categories", "Description", "0"});
    EXPECT_EQ(memo.status, 0) << memo.err;
    EXPECT_EQ(memo.out, "Soft drinks, coffees, teas, beers, and ales");
  }
}

// count, version and schema agree with mdbtools' mdb-count, mdb-ver and mdb-schema on the
// Access-made files, Access 97 ones included (whose Text sizes were once shown halved).
TEST(Cli, CountVersionAndSchemaAgreeWithMdbtools) {
  if (!built()) GTEST_SKIP() << "mdbtool is not built";
  if (!std::filesystem::exists(kMdb)) GTEST_SKIP() << "shared test files are absent";
  if (QStandardPaths::findExecutable(QStringLiteral("mdb-count")).isEmpty()) GTEST_SKIP() << "mdbtools are absent";
  const struct {
    std::string file, version;
  } files[] = {
      {"northwind/Northwind_statdata.mdb", "JET4"},
      {"jet3/northwind/nwind_access97.mdb", "JET3"},
      {"jackcess/testV2003.mdb", "JET4"},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.file);
    const std::string path = kMdb + "/" + f.file;
    if (formatRefused(path)) continue;
    EXPECT_EQ(run("mdb-ver", {path}).out, f.version + "\n");
    const ToolRun version = run(kMdbtool, {"version", path});
    EXPECT_THAT(version.out, StartsWith(f.version == "JET3" ? "format: Jet 3 (Access 97)\n" : "format: Jet 4 (Access 2000-2003)\n"));
    EXPECT_THAT(version.out, HasSubstr("\ncode page: 1252\n"));
    EXPECT_THAT(version.out, HasSubstr("\nsort order: General"));
    const ToolRun tables = run(kMdbtool, {"tables", path});
    ASSERT_EQ(tables.status, 0) << tables.err;
    std::istringstream names(tables.out);
    for (std::string table; std::getline(names, table);) {
      SCOPED_TRACE(table);
      EXPECT_EQ(run(kMdbtool, {"count", path, table}).out, run("mdb-count", {path, table}).out);
      // Each Text column's size as mdb-schema gives it (Access' own, in characters).
      const std::string theirs = run("mdb-schema", {"-T", table, path, "access"}).out;
      const std::string ours = run(kMdbtool, {"schema", path, table}).out;
      std::istringstream lines(ours);
      for (std::string line; std::getline(lines, line);) {
        const auto tab = line.find('\t');
        if (line.rfind("  ", 0) != 0 || tab == std::string::npos || line.compare(tab + 1, 5, "Text(") != 0) continue;
        const std::string name = line.substr(2, tab - 2);
        const std::string size = line.substr(tab + 6, line.find(')', tab) - tab - 6);
        EXPECT_THAT(theirs, HasSubstr("[" + name + "]\t\t\tText (" + size + ")")) << line;
      }
    }
  }
}

// The schema as SQL and the rows as INSERT statements go into real SQLite and PostgreSQL
// databases (a throwaway cluster of the script's own) whole: every table, row and value.
TEST(Cli, SchemaAndRowsAsSqlLoadIntoSqliteAndPostgres) {
  if (!built()) GTEST_SKIP() << "mdbtool is not built";
  if (!std::filesystem::exists(kMdb)) GTEST_SKIP() << "shared test files are absent";
  if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty()) GTEST_SKIP() << "python3 is absent";
  const std::string script = PICBASE_SOURCE_DIR "/tests/tools/sql_load_check.py";
  std::vector<std::string> missing;
  for (const char* file : {"northwind/Northwind_statdata.mdb", "jet3/northwind/nwind_access97.mdb",
                           "jackcess/testV2003.mdb"}) {
    for (const char* dialect : {"sqlite", "postgres"}) {
      SCOPED_TRACE(std::string(file) + " " + dialect);
      if (formatRefused(kMdb + "/" + file)) continue;
      const ToolRun r = run("python3", {script, kMdbtool, kMdb + "/" + file, dialect});
      if (r.status == 77) missing.push_back(r.out);
      else EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
  }
  if (!missing.empty()) GTEST_SKIP() << missing.front();
}

// Each dialect's literals: quotes doubled, binary values as the dialect writes them.
TEST(Cli, RowsAsInsertStatementsInEachDialect) {
  if (!built()) GTEST_SKIP() << "mdbtool is not built";
  const std::string northwind = kMdb + "/northwind/Northwind_statdata.mdb";
  if (!std::filesystem::exists(northwind)) GTEST_SKIP() << "shared test files are absent";
  const std::string beverages = "VALUES (1, 'Beverages', 'Soft drinks, coffees, teas, beers, and ales', ";
  const struct {
    std::string dialect, customer, picture;
  } cases[] = {
      {"postgres", R"(INSERT INTO "Customers" ("CustomerID", "CompanyName", )", R"('\x151C2F00)"},
      {"sqlite", R"(INSERT INTO "Customers" ("CustomerID", "CompanyName", )", "X'151C2F00"},
      {"mysql", "INSERT INTO `Customers` (`CustomerID`, `CompanyName`, ", "X'151C2F00"},
      {"access", "INSERT INTO [Customers] ([CustomerID], [CompanyName], ", "0x151C2F00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dialect);
    const ToolRun customers =
        run(kMdbtool, {"rows", "--format=sql-insert", "--sql=" + c.dialect, northwind, "Customers"});
    ASSERT_EQ(customers.status, 0) << customers.err;
    EXPECT_THAT(customers.out, StartsWith(c.customer));
    EXPECT_THAT(customers.out, HasSubstr("VALUES ('BONAP', 'Bon app''', "));
    const ToolRun categories =
        run(kMdbtool, {"rows", "--format=sql-insert", "--sql=" + c.dialect, northwind, "Categories"});
    EXPECT_THAT(categories.out, HasSubstr(beverages + c.picture));
  }
  const ToolRun wrong = run(kMdbtool, {"rows", "--format=sql-insert", "--sql=oracle", northwind, "Customers"});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_THAT(wrong.err, HasSubstr("--sql must be postgres, sqlite, mysql or access"));
  EXPECT_EQ(run(kMdbtool, {"rows", "--sql=sqlite", northwind, "Customers"}).status, 2);
}

// The completion as bash runs it: its functions called with the words of a command line.
TEST(Cli, BashCompletesCommandsOptionsFilesTablesAndColumns) {
  if (!built()) GTEST_SKIP() << "mdbtool is not built";
  const std::string northwind = kMdb + "/northwind/Northwind_statdata.mdb";
  if (!std::filesystem::exists(northwind)) GTEST_SKIP() << "shared test files are absent";
  if (QStandardPaths::findExecutable(QStringLiteral("bash")).isEmpty()) GTEST_SKIP() << "bash is absent";
  const ToolRun r = run("bash", {PICBASE_SOURCE_DIR "/tests/tools/completion_check.sh",
                                 PICBASE_SOURCE_DIR "/tools/bash-completion/mdbtool", PICBASE_BIN_DIR, northwind});
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::vector<std::string>> got;  // case -> candidates, the work folder as "W"
  std::string current, work;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("WORK ", 0) == 0) {
      work = line.substr(5);
    } else if (line.rfind("== ", 0) == 0) {
      current = line.substr(3);
      got[current];
    } else if (!line.empty()) {
      if (!work.empty() && line.rfind(work, 0) == 0) line = "W" + line.substr(work.size());
      got[current].push_back(line);
    }
  }
  using V = std::vector<std::string>;
  EXPECT_EQ(got["verbs"], V({"rows"}));
  EXPECT_THAT(got["verbs-all-c"], testing::IsSupersetOf({"check", "count", "create"}));
  EXPECT_EQ(got["options"], V({"--format="}));
  EXPECT_EQ(got["option-value"], V({"csv"}));
  EXPECT_EQ(got["option-value-empty"], V({"access", "mysql", "postgres", "sqlite"}));
  EXPECT_EQ(got["files"], V({"W/a.mdb", "W/sub folder"}));
  EXPECT_EQ(got["tables"], V({"Customers"}));
  EXPECT_EQ(got["table-with-space"], V({"Order\\ Details", "Orders"}));
  EXPECT_EQ(got["columns"], V({"CompanyName"}));
  EXPECT_EQ(got["queries"], V({"Sales\\ by\\ Category", "Sales\\ by\\ Year"}));
  EXPECT_EQ(got["columns-of-spaced-table"], V({"ProductID"}));
  EXPECT_EQ(got["assignments"], V({"CategoryID=", "CategoryName="}));
  EXPECT_EQ(got["row-none"], V());
  EXPECT_EQ(got["dir"], V({"W/sub folder"}));
  EXPECT_EQ(got["picdecode-options"], V({"--version"}));
  EXPECT_EQ(got["picdecode-file"], V({"W/a.mdb", "W/b.txt", "W/c.png", "W/sub folder"}));
  EXPECT_EQ(got["picdecode-png"], V({"W/c.png", "W/sub folder"}));
  EXPECT_EQ(got["after-dashdash"], V({"-dash.mdb"}));  // after "--" a file, not an option
  EXPECT_EQ(got["options-before-dashdash"], V({"--password-file=", "--password="}));
  // props: the tables and the queries.
  EXPECT_EQ(got["props-objects"], V({"Sales\\ Totals\\ by\\ Amount", "Sales\\ by\\ Category", "Sales\\ by\\ Year"}));
  EXPECT_EQ(got["import-csv-or-column"], V({"Picture"}));  // the CSV file or the COLUMN of a folder import
  EXPECT_EQ(got["import-dir"], V({"W/sub folder"}));
  EXPECT_EQ(got["system-tables"], V({"MSysObjects"}));
}

} // namespace

namespace {

// Property NAME -> value for each object ("" the table, else the column), as `mdbtool props` and
// `mdb-prop FILE TABLE` print them; only the properties whose value is text.
using Props = std::map<std::string, std::map<std::string, std::string>>;

Props ourProps(const std::string& out, const std::string& table) {
  Props p;
  std::string object;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  ", 0) != 0) {
      object = line == table ? "" : line.substr(table.size() + 1);
      continue;
    }
    const auto tab = line.find('\t');
    p[object][line.substr(2, tab - 2)] = line.substr(tab + 1);
  }
  return p;
}

Props theirProps(const std::string& out) {
  Props p;
  std::string object;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("name: ", 0) == 0) object = line == "name: (none)" ? "" : line.substr(6);
    else if (line.rfind("\t", 0) == 0) {
      const auto colon = line.find(": ");
      p[object][line.substr(1, colon - 1)] = line.substr(colon + 2);
    }
  }
  return p;
}

} // namespace

// props gives the descriptions, captions, input masks and formats mdb-prop gives, for Access 2000
// and Access 97 files; schema shows the descriptions.
TEST(Cli, PropsAgreeWithMdbProp) {
  if (!built()) GTEST_SKIP() << "mdbtool is not built";
  if (!std::filesystem::exists(kMdb)) GTEST_SKIP() << "shared test files are absent";
  if (QStandardPaths::findExecutable(QStringLiteral("mdb-prop")).isEmpty()) GTEST_SKIP() << "mdbtools are absent";
  for (const char* file : {"northwind/Northwind_statdata.mdb", "jet3/northwind/nwind_access97.mdb"}) {
    const std::string path = kMdb + "/" + file;
    if (formatRefused(path)) continue;
    // mdb-prop takes the first object of a name, in the Access 97 copy the form named like the table.
    for (const char* table : {"Customers", "Products", "Orders"}) {
      if (std::string(file).rfind("jet3/", 0) == 0) break;
      SCOPED_TRACE(std::string(file) + " " + table);
      const ToolRun ours = run(kMdbtool, {"props", path, table});
      ASSERT_EQ(ours.status, 0) << ours.err;
      const Props mine = ourProps(ours.out, table), theirs = theirProps(run("mdb-prop", {path, table}).out);
      size_t compared = 0;
      for (const auto& [object, props] : theirs)
        for (const auto& [name, value] : props)
          if (name == "Description" || name == "Caption" || name == "InputMask" || name == "Format" ||
              name == "ValidationText" || name == "ColumnWidth") {
            EXPECT_EQ(mine.count(object) ? mine.at(object).count(name) ? mine.at(object).at(name) : "(none)" : "(none)",
                      value)
                << object << " " << name;
            ++compared;
          }
      EXPECT_GT(compared, 3u);
    }
    EXPECT_THAT(run(kMdbtool, {"schema", path, "Customers"}).out,
                HasSubstr("  CustomerID\tText(5)\tdescription: Unique five-character code based on customer name.\n"));
    // As SQL: "--" comments, the table's before its CREATE TABLE, a column's at the end of its line
    // (the loading test below loads them).
    const std::string sql = run(kMdbtool, {"schema", "--sql=postgres", path, "Shippers"}).out;
    EXPECT_THAT(sql, HasSubstr("\n-- Shippers: Shippers' names and phone numbers.\nCREATE TABLE \"Shippers\" (\n"));
    EXPECT_THAT(sql, HasSubstr("\n  \"CompanyName\" VARCHAR(40) NOT NULL, -- Name of shipping company.\n"));
  }
  EXPECT_EQ(run(kMdbtool, {"props", kMdb + "/northwind/Northwind_statdata.mdb", "NoSuchThing"}).status, 1);
}
