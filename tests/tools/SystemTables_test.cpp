// mdbtool reading the system tables with --system (-S), as mdbtools' -S does, and the messages for
// a database password that is missing or wrong.
#include "ToolRun_support.h"

#include <QStandardPaths>
#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

using testing::HasSubstr;
using toolrun::run;
using toolrun::ToolRun;

namespace {

const std::string kMdbtool = PICBASE_BIN_DIR "/mdbtool";
const std::string kMdb = PICBASE_TESTDATA "/mdb";

std::set<std::string> words(const std::string& text, char separator) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string w; std::getline(in, w, separator);)
    if (!w.empty() && w != "\n") out.insert(w);
  return out;
}

} // namespace

// tables -S lists what mdb-tables -S lists; count, rows and schema read MSysObjects with -S (the
// count mdb-count gives) and refuse it without, saying how.
TEST(SystemTables, ReadWithSystemAndRefusedWithAHintWithout) {
  if (!std::filesystem::exists(kMdbtool)) GTEST_SKIP() << "mdbtool is not built";
  const bool mdbtools = !QStandardPaths::findExecutable(QStringLiteral("mdb-tables")).isEmpty();
  for (const char* file : {"northwind/Northwind_statdata.mdb", "jet3/northwind/nwind_access97.mdb"}) {
    const std::string path = kMdb + "/" + file;
    if (!std::filesystem::exists(path)) continue;
    SCOPED_TRACE(file);
    const ToolRun all = run(kMdbtool, {"tables", "-S", path});
    ASSERT_EQ(all.status, 0) << all.err;
    const auto names = words(all.out, '\n');
    for (const char* system : {"MSysObjects", "MSysACEs", "MSysQueries", "MSysRelationships"})
      EXPECT_EQ(names.count(system), 1u) << system;
    EXPECT_EQ(words(run(kMdbtool, {"tables", "--system", path}).out, '\n'), names);
    const auto user = words(run(kMdbtool, {"tables", path}).out, '\n');
    EXPECT_TRUE(std::includes(names.begin(), names.end(), user.begin(), user.end()));
    EXPECT_EQ(user.count("MSysObjects"), 0u);
    if (mdbtools) EXPECT_EQ(names, words(run("mdb-tables", {"-S", "-1", path}).out, '\n'));

    const ToolRun count = run(kMdbtool, {"count", "-S", path, "MSysObjects"});
    ASSERT_EQ(count.status, 0) << count.err;
    EXPECT_GT(std::stoi(count.out), 20);
    if (mdbtools) EXPECT_EQ(count.out, run("mdb-count", {path, "MSysObjects"}).out);
    const ToolRun rows = run(kMdbtool, {"rows", "--system", "--format=csv", path, "msysobjects"});
    ASSERT_EQ(rows.status, 0) << rows.err;
    EXPECT_EQ(size_t(std::count(rows.out.begin(), rows.out.end(), '\n')), size_t(std::stoi(count.out)) + 1)
        << "(a row a line: no line break in MSysObjects' names)";
    EXPECT_THAT(run(kMdbtool, {"schema", "-S", path, "MSysObjects"}).out, HasSubstr("\n  Name\tText("));
    EXPECT_THAT(run(kMdbtool, {"schema", "-S", path}).out, HasSubstr("table MSysACEs\n"));

    for (const char* verb : {"count", "rows", "schema"}) {
      SCOPED_TRACE(verb);
      const ToolRun refused = run(kMdbtool, {verb, path, "MSysObjects"});
      EXPECT_EQ(refused.status, 1);
      EXPECT_EQ(refused.err, "mdbtool: MSysObjects is a system table: give --system (-S) to read it\n");
    }
    EXPECT_EQ(run(kMdbtool, {"count", "-S", path, "NoSuchTable"}).status, 1);
  }
  EXPECT_EQ(run(kMdbtool, {"schema", "-S", "--sql=sqlite", "x.mdb"}).status, 2);
}

// A password-protected file without --password, or with a wrong one: the file named, and how to
// give the password.
TEST(SystemTables, PasswordErrorsNameTheFileAndTheOption) {
  if (!std::filesystem::exists(kMdbtool)) GTEST_SKIP() << "mdbtool is not built";
  const std::string file = kMdb + "/mdbreader/V2000_with-password.mdb";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "shared test files are absent";
  const ToolRun none = run(kMdbtool, {"tables", file});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "mdbtool: " + file +
                          ": Not a valid password. The database has a password: give it with --password=PASSWORD.\n");
  const ToolRun wrong = run(kMdbtool, {"count", "--password=nope", file, "Table1"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err,
            "mdbtool: " + file + ": Not a valid password. The password given with --password is not the database's.\n");
  EXPECT_EQ(run(kMdbtool, {"tables", "--password=password", file}).status, 0);
}
