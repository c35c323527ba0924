// mdbtool over ACE files: the version names, attachment cells in rows (TSV and JSON), get of an
// attachment by name, and export of an attachment column, file names from the file kept inside
// the folder they are exported to.
#include "tests/jet/JetTest_support.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <sys/wait.h>

namespace {

using testing::HasSubstr;

// A status of -1 means the command never started or did not exit normally, so it can't pass for
// the 0, 1 or 2 that the tests expect.
struct ToolRun {
  int status = -1;
  std::string out;
};

// The arguments go through the shell as they stand, so callers quote their paths. stderr is merged
// into out, which lets a test look for error messages and normal output in one string.
ToolRun mdbtool(const std::string& args) {
  ToolRun r;
  const std::string cmd = std::string(PICBASE_BIN_DIR) + "/mdbtool " + args + " 2>&1";
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
    // pclose returns a wait status, not an exit code, hence the decoding. It comes after the pipe
    // is read to its end, so a long output can't block the tool.
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  return r;
}

// Quoted for the shell, so a folder with spaces stays one argument; the name itself must hold no
// single quote.
std::string ace(const std::string& name) { return "'" + jettest::mdbDir() + "/ace/" + name + "'"; }

class AceTool : public testing::Test {
protected:
  void SetUp() override {
    if (jettest::mdbDir().empty()) GTEST_SKIP() << "shared test files are absent";
    if (!std::filesystem::exists(std::string(PICBASE_BIN_DIR) + "/mdbtool")) GTEST_SKIP() << "mdbtool not built";
    // The process id keeps test processes that run side by side out of each other's folder. Tests
    // within one process share the name, so the folder is emptied before each.
    dir_ = std::filesystem::path(::testing::TempDir()) / ("ace-tool-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

// The two contents are 38 and 43 bytes long, the lengths the rows test expects beside the names.
const char* const kData1 = "this is some test data for attachment.";
const char* const kData2 = "this is some more test data for attachment.";

TEST_F(AceTool, VersionNamesTheFormat) {
  ToolRun v = mdbtool("version " + ace("extDateTestV2019.accdb"));
  EXPECT_EQ(v.status, 0);
  EXPECT_THAT(v.out, testing::StartsWith("format: ACE17 (Access 2019)\n"));
  ToolRun enc = mdbtool("tables " + ace("mr_encryption_office-agile-4.2.accdb"));
  EXPECT_EQ(enc.status, 1);
  EXPECT_THAT(enc.out, HasSubstr("Not a valid password."));
  // Any failing status will do here; the message is what shows the delete was refused because of
  // the format.
  ToolRun put = mdbtool("delete " + ace("testV2007.accdb") + " Table1 0");
  EXPECT_NE(put.status, 0);
  EXPECT_THAT(put.out, HasSubstr("not yet written"));
}

TEST_F(AceTool, RowsShowAttachmentsListsAndVersions) {
  ToolRun tsv = mdbtool("rows " + ace("complexDataTestV2007.accdb") + " Table1");
  ASSERT_EQ(tsv.status, 0) << tsv.out;
  // In TSV a list cell joins its items with "; " and an attachment is shown as name, length and
  // hash. The leading tab and the closing newline pin these two as the last columns of the row.
  EXPECT_THAT(tsv.out, HasSubstr("\tvalue1; value4\ttest_data.txt 38:c9ebf61b9960f16069a79915efd87a507d21d9144bcc317687f9323f1fc055b2; "
                                 "test_data2.txt 43:1d83095a80dc9910a6bdf99e6cbae4e392066a91f3a8089975d5957250079b0a\n"));
  // A memo's versions come newest first, each with its time before the text.
  EXPECT_THAT(tsv.out, HasSubstr("\t2011-09-12 21:22:45 row3-memo-again; 2011-09-12 21:22:33 row3-memo-revised; "));
  ToolRun json = mdbtool("rows --format=json " + ace("complexDataTestV2007.accdb") + " Table1");
  ASSERT_EQ(json.status, 0) << json.out;
  EXPECT_THAT(json.out, HasSubstr("\"multi-value-data\":[\"value1\", \"value4\"],\"attach-data\":[{\"name\": \"test_data.txt\", "
                                  "\"type\": \"txt\", \"length\": 38, \"sha256\": \"c9ebf61b9960f16069a79915efd87a507d21d9144bcc317687f9323f1fc055b2\"}"));
  // A row without attachments gives an empty array, not null or a left-out key.
  EXPECT_THAT(json.out, HasSubstr("\"attach-data\":[]}"));
}

TEST_F(AceTool, GetTakesAnAttachmentsName) {
  // The whole output is compared, so even an added newline would fail. Without a name, the next
  // call gets the first attachment.
  EXPECT_EQ(mdbtool("get " + ace("complexDataTestV2007.accdb") + " Table1 attach-data 1 test_data2.txt").out, kData2);
  EXPECT_EQ(mdbtool("get " + ace("complexDataTestV2007.accdb") + " Table1 attach-data 1").out, kData1);
  ToolRun missing = mdbtool("get " + ace("complexDataTestV2007.accdb") + " Table1 attach-data 1 nothing.txt");
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.out, HasSubstr("no attachment \"nothing.txt\""));
  // A name given for a column that holds no attachments ends with 2, apart from the 1 of a name
  // that isn't found.
  EXPECT_EQ(mdbtool("get " + ace("complexDataTestV2007.accdb") + " Table1 memo-data 1 x.txt").status, 2);
}

// Names from the file are outside input: a name that climbs out ("../../abc.txt", patched into a
// copy) lands inside its row's folder.
TEST_F(AceTool, ExportWritesEachAttachmentInsideItsRowsFolder) {
  ToolRun e = mdbtool("export " + ace("complexDataTestV2007.accdb") + " Table1 attach-data '" + (dir_ / "out").string() + "'");
  ASSERT_EQ(e.status, 0) << e.out;
  EXPECT_THAT(e.out, HasSubstr("wrote 3 attachment(s)"));
  auto read = [](const std::filesystem::path& p) {
    auto b = jettest::readBytes(p.string());
    return std::string(b.begin(), b.end());
  };
  EXPECT_EQ(read(dir_ / "out/row2/test_data.txt"), kData1);
  EXPECT_EQ(read(dir_ / "out/row2/test_data2.txt"), kData2);
  EXPECT_EQ(read(dir_ / "out/row4/test_data2.txt"), kData2);

  auto bytes = jettest::readBytes(jettest::mdbDir() + "/ace/complexDataTestV2007.accdb");
  const std::u16string from = u"test_data.txt", to = u"../../abc.txt";
  // The name's UTF-16 code units seen as raw bytes, 26 of them for 13 characters, to be found in
  // the file as stored.
  std::string needle(reinterpret_cast<const char*>(from.data()), from.size() * 2);
  auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
  ASSERT_NE(at, bytes.end());
  // Both names have 13 characters, so the new one overwrites the old in place and no length or
  // offset in the file has to change.
  std::copy_n(reinterpret_cast<const uint8_t*>(to.data()), to.size() * 2, at);
  // The folders are nested so that a climb would still end inside dir_. Joined unchecked to
  // deep/er/x/row2 the name would give deep/er/abc.txt, and joined to deep/er/x it would give
  // deep/abc.txt; both are checked for below.
  const std::filesystem::path patched = dir_ / "deep/er/climb.accdb";
  std::filesystem::create_directories(patched.parent_path());
  jettest::writeBytes(patched.string(), bytes);
  ToolRun climb = mdbtool("export '" + patched.string() + "' Table1 attach-data '" + (dir_ / "deep/er/x").string() + "'");
  ASSERT_EQ(climb.status, 0) << climb.out;
  EXPECT_EQ(read(dir_ / "deep/er/x/row2/abc.txt"), kData1);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "deep/abc.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "deep/er/abc.txt"));
}

} // namespace
