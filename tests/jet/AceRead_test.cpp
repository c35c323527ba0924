// ACE files (Access 2007 to 2019): each version named, what is refused (encrypted files, writes,
// unknown versions), the newer column kinds against the values their makers documented, and the
// complex columns (attachments byte for byte, multi-value lists, version history).
#include "tests/jet/JetTest_support.h"

#include "jet/compact/Compact.h"
#include "jet/complex/Complex.h"
#include "jet/format/Pager.h"
#include "jet/format/TableDef.h"

#include <gmock/gmock.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>

namespace {

using jet::Value;
using testing::HasSubstr;

std::string ace(const std::string& name) { return jettest::mdbDir() + "/ace/" + name; }

std::string errorOf(const std::function<void()>& f, jet::Error::Kind* kind = nullptr) {
  try {
    f();
  } catch (const jet::Error& e) {
    if (kind) *kind = e.kind();
    return e.what();
  }
  return "";
}

std::string pipeOut(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

TEST(AceOpen, EachVersionIsNamedAsMdbVerNamesIt) {
  JET_REQUIRE_TESTDATA();
  struct Case { const char* file; uint8_t version; const char* name; };
  for (const Case& c : {Case{"testV2007.accdb", 2, "ACE12"}, Case{"testPromotionV2010.accdb", 3, "ACE14"},
                        Case{"mr_V2016_bigint.accdb", 5, "ACE16"}, Case{"extDateTestV2019.accdb", 6, "ACE17"}}) {
    SCOPED_TRACE(c.file);
    auto db = jet::Database::open(ace(c.file));
    EXPECT_EQ(db->pager().header().version, c.version);
    EXPECT_TRUE(db->pager().format().ace);
    EXPECT_STREQ(db->pager().format().versionName, c.name);
    if (std::system("command -v mdb-ver >/dev/null 2>&1") == 0) {
      EXPECT_EQ(pipeOut("mdb-ver '" + ace(c.file) + "'"), std::string(c.name) + "\n");
    }
  }
}

TEST(AceOpen, EncryptedFilesOpenWithTheirPasswordOnly) {
  JET_REQUIRE_TESTDATA();
  for (const auto& f : jettest::aceEncryptedFiles()) {
    SCOPED_TRACE(f.path);
    jet::Error::Kind kind{};
    EXPECT_THAT(errorOf([&] { jet::Database::open(jettest::mdbDir() + "/" + f.path); }, &kind), HasSubstr("Not a valid password."));
    EXPECT_EQ(kind, jet::Error::Kind::BadPassword);
    jet::Database::Options o;
    o.password = f.password;
    auto db = jet::Database::open(jettest::mdbDir() + "/" + f.path, o);
    EXPECT_GT(jettest::readEverything(*db), 0u);
  }
}

TEST(AceOpen, RefusesWhatItCannotYetDoNamingIt) {
  JET_REQUIRE_TESTDATA();
  jet::Error::Kind kind{};
  // Every write starts with a writable open (posts, bulk loads, compacting in place): refused, read-only kind,
  // so a caller that may fall back to reading (the program) does.
  const std::string file = ace("testV2007.accdb");
  jet::Database::Options rw;
  rw.writable = true;
  EXPECT_THAT(errorOf([&] { jet::Database::open(file, rw); }, &kind), HasSubstr("not yet written"));
  EXPECT_EQ(kind, jet::Error::Kind::ReadOnly);
  EXPECT_THAT(errorOf([&] { jet::compactDatabase(file, ::testing::TempDir() + "/ace-compact.accdb"); }, &kind),
              HasSubstr("not yet written"));
  EXPECT_FALSE(std::filesystem::exists(::testing::TempDir() + "/ace-compact.accdb"));
  // Version bytes no Access wrote are refused by number, never read as a neighbour.
  std::vector<uint8_t> bytes = jettest::readBytes(file);
  for (uint8_t v : {uint8_t(0x04), uint8_t(0x07), uint8_t(0x20)}) {
    bytes[0x14] = v;
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", v);
    EXPECT_THAT(errorOf([&] { jettest::openBytes(bytes, "odd.accdb"); }, &kind), HasSubstr(std::string("version ") + hex));
    EXPECT_EQ(kind, jet::Error::Kind::NotSupported);
  }
}

// calcFieldTestV2010's rows as Jackcess' tests document them (CalcFieldTest).
TEST(AceColumns, CalculatedColumnsGiveTheirStoredResults) {
  JET_REQUIRE_TESTDATA();
  auto db = jet::Database::open(ace("calcFieldTestV2010.accdb"));
  jet::Table& t = db->table("Table1");
  auto col = [&](const char* n) { return size_t(t.columnIndex(n)); };
  EXPECT_EQ(t.definition().columns[col("LastFirst")].expression, "[LastName] & \", \" & [FirstName]");
  EXPECT_TRUE(t.columns()[col("IsRich")].calculated);
  EXPECT_EQ(t.columns()[col("IsRich")].type, jet::ColumnType::Boolean);  // the block says Integer
  struct Want { const char* lastFirst; int64_t len; int64_t monthly; bool rich; const char* weekly, *popularity, *big; double flt; };
  const std::vector<Want> want = {
      {"Wayne, Bruce", 12, 833333333, true, "19230.7692307692", "50.325000", "56505085819.424791296572280180", 2583.2092},
      {"Simpson, Bart", 13, -833, false, "-0.0192307692307692", "-36.222200", "-0.0784734499180612994241100748", 0.0035889593},
      {"Doe, John", 9, 0, false, "0", "0.012300", "0.00000000", 0.0},
      {"User, Test", 10, 83333, false, "1.92307692307692", "102030405060.654321", "0.0000002787019289824216980830", 1.27413E-10}};
  auto rows = t.scan();
  ASSERT_EQ(rows.size(), want.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    SCOPED_TRACE(r);
    const auto& v = rows[r].values;
    const Want& w = want[size_t(v[col("ID")].i - 1)];
    EXPECT_EQ(v[col("LastFirst")].text, w.lastFirst);
    EXPECT_EQ(v[col("LastFirstLen")].i, w.len);
    EXPECT_EQ(v[col("MonthlySalary")].i, w.monthly);
    EXPECT_EQ(v[col("IsRich")].b, w.rich);
    EXPECT_TRUE(v[col("BoolTest")].b);
    EXPECT_EQ(v[col("WeeklySalary")].text, w.weekly);
    EXPECT_EQ(v[col("Popularity")].text, w.popularity);
    EXPECT_EQ(v[col("DecimalTest")].text, w.popularity);
    EXPECT_EQ(v[col("BigNumTest")].text, w.big);
    EXPECT_NEAR(v[col("FloatTest")].d, w.flt, std::fabs(w.flt) * 1e-6);
    EXPECT_EQ(t.text(t.readLongValue(rows[r].id, int(col("AllNames")))), std::string(w.lastFirst) + "=" + w.lastFirst);
  }
}

// Date/Time Extended against the text column Access filled from it (M/D/YYYY[ h:mm:ss.fffffff AM]).
TEST(AceColumns, ExtendedDatesAgreeWithTheirText) {
  JET_REQUIRE_TESTDATA();
  auto db = jet::Database::open(ace("extDateTestV2019.accdb"));
  jet::Table& t = db->table("Table1");
  const size_t ext = size_t(t.columnIndex("DateExt")), str = size_t(t.columnIndex("DateExtStr"));
  size_t seen = 0;
  for (const auto& row : t.scan()) {
    const Value& v = row.values[ext];
    if (v.isNull()) {
      EXPECT_TRUE(row.values[str].isNull());
      continue;
    }
    int y, mo, d, h, mi, s, frac = 0;
    ASSERT_GE(std::sscanf(v.text.c_str(), "%d-%d-%d %d:%d:%d.%d", &y, &mo, &d, &h, &mi, &s, &frac), 6) << v.text;
    char date[32], full[64];
    std::snprintf(date, sizeof date, "%d/%d/%d", mo, d, y);
    std::snprintf(full, sizeof full, "%s %d:%02d:%02d.%07d %s", date, h % 12 == 0 ? 12 : h % 12, mi, s, frac, h < 12 ? "AM" : "PM");
    EXPECT_THAT((std::vector<std::string>{date, full}), testing::Contains(row.values[str].text)) << v.text;
    ++seen;
  }
  EXPECT_GE(seen, 8u);
}

TEST(AceColumns, LargeNumbersAreEightByteIntegers) {
  JET_REQUIRE_TESTDATA();
  auto db = jet::Database::open(ace("mr_V2016_bigint.accdb"));
  jet::Table& t = db->table("Table");
  EXPECT_EQ(t.columns()[1].type, jet::ColumnType::BigInt);
  auto rows = t.scan();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].values[1].kind, Value::Kind::Int);
}

// complexDataTestV2007's complex columns as Jackcess' tests document them (ComplexColumnTest).
class AceComplex : public testing::Test {
protected:
  void SetUp() override {
    if (jettest::mdbDir().empty()) GTEST_SKIP() << "shared test files are absent";
    db_ = jet::Database::open(ace("complexDataTestV2007.accdb"));
    t_ = &db_->table("Table1");
    for (const auto& row : t_->scan()) rows_[row.values[0].text] = row;
  }
  jet::ComplexColumn column(const char* name) { return jet::ComplexColumn(*db_, *t_, t_->columnIndex(name)); }
  const Value& cell(const std::string& row, const char* col) { return rows_[row].values[size_t(t_->columnIndex(col))]; }

  std::unique_ptr<jet::Database> db_;
  jet::Table* t_ = nullptr;
  std::map<std::string, jet::Row> rows_;
};

TEST_F(AceComplex, AttachmentsComeOutByteForByteWithTheirNames) {
  const std::string data1 = "this is some test data for attachment.", data2 = "this is some more test data for attachment.";
  jet::ComplexColumn c = column("attach-data");
  ASSERT_EQ(c.kind(), jet::ComplexKind::Attachment);
  const std::map<std::string, std::vector<std::pair<std::string, std::string>>> want = {
      {"row1", {}}, {"row2", {{"test_data.txt", data1}, {"test_data2.txt", data2}}}, {"row3", {}}, {"row4", {{"test_data2.txt", data2}}}};
  for (const auto& [row, files] : want) {
    SCOPED_TRACE(row);
    auto list = c.attachments(cell(row, "attach-data"));
    ASSERT_EQ(list.size(), files.size());
    for (size_t k = 0; k < list.size(); ++k) {
      EXPECT_EQ(list[k].name, files[k].first);
      EXPECT_EQ(list[k].type, "txt");
      auto bytes = c.attachmentData(list[k]);
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), files[k].second);
    }
  }
}

TEST_F(AceComplex, MultiValuesAndVersionHistory) {
  jet::ComplexColumn mv = column("multi-value-data");
  ASSERT_EQ(mv.kind(), jet::ComplexKind::MultiValue);
  auto texts = [&](const char* row) {
    std::vector<std::string> out;
    for (const auto& v : mv.values(cell(row, "multi-value-data"))) out.push_back(v.text);
    return out;
  };
  EXPECT_THAT(texts("row1"), testing::IsEmpty());
  EXPECT_THAT(texts("row2"), testing::ElementsAre("value1", "value4"));
  EXPECT_THAT(texts("row3"), testing::ElementsAre("value1", "value2", "value3", "value4"));

  jet::ComplexColumn vh = column("VersionHistory_F5F8918F-0A3F-4DA9-AE71-184EE5012880");
  ASSERT_EQ(vh.kind(), jet::ComplexKind::VersionHistory);
  EXPECT_EQ(vh.valueColumn().name, "append-memo-data");  // the Memo whose history it keeps
  auto versions = vh.versions(cell("row3", "VersionHistory_F5F8918F-0A3F-4DA9-AE71-184EE5012880"));
  ASSERT_EQ(versions.size(), 3u);
  EXPECT_EQ(versions[0].text, "row3-memo-again");  // newest first
  EXPECT_EQ(versions[1].text, "row3-memo-revised");
  EXPECT_EQ(versions[2].text, "row3-memo");
  // Jackcess' 1315876965382 ms after 1970 (01:22:45 UTC) is the local time Access kept, 4 hours before
  EXPECT_EQ(jet::dateTimeText(versions[0].modified.d), "2011-09-12 21:22:45");
  EXPECT_TRUE(vh.versions(cell("row1", "VersionHistory_F5F8918F-0A3F-4DA9-AE71-184EE5012880")).empty());
}

TEST(AceComplexKinds, ATemplateNotKnownHereGivesItsIds) {
  JET_REQUIRE_TESTDATA();
  auto db = jet::Database::open(ace("unsupportedFieldsTestV2007.accdb"));
  jet::Table& t = db->table("Test");
  jet::ComplexColumn c(*db, t, t.columnIndex("UnknownComplex"));
  EXPECT_EQ(c.kind(), jet::ComplexKind::Other);
  jet::Error::Kind kind{};
  errorOf([&] { c.attachments(Value::fromInt(1)); }, &kind);
  EXPECT_EQ(kind, jet::Error::Kind::Argument);
  EXPECT_EQ(errorOf([&] { jet::ComplexColumn(*db, t, t.columnIndex("ID")); }, &kind).empty(), false);
}

// FileData as Access stores it: 4 B how (0 as is, 1 deflated), 4 B content length, then the content
// (4 B header length, header, file bytes), deflated or not.
std::vector<uint8_t> stored(uint32_t how, const std::string& file, int lengthOff = 0, size_t cut = 0) {
  std::vector<uint8_t> content = {12, 0, 0, 0, 1, 0, 0, 0, 't', 0, 0, 0};
  content.insert(content.end(), file.begin(), file.end());
  std::vector<uint8_t> body = content;
  if (how == 1) {
    uLongf n = compressBound(uLong(content.size()));
    body.resize(n);
    compress(body.data(), &n, content.data(), uLong(content.size()));
    body.resize(n);
  }
  const uint32_t len = uint32_t(int64_t(content.size()) + lengthOff);
  std::vector<uint8_t> out = {uint8_t(how), 0, 0, 0, uint8_t(len), uint8_t(len >> 8), uint8_t(len >> 16), uint8_t(len >> 24)};
  out.insert(out.end(), body.begin(), body.end() - long(cut));
  return out;
}

TEST(AceAttachmentData, DecodesBothFormsAndRefusesDamage) {
  const std::string file(5000, 'x');
  for (uint32_t how : {0u, 1u}) {
    auto bytes = jet::decodeAttachmentData(stored(how, file));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), file);
  }
  struct Bad { const char* what; std::vector<uint8_t> bytes; };
  const std::vector<Bad> bad = {
      {"too short", {1, 0, 0}},
      {"unknown way of storing", stored(2, file)},
      {"raw, shorter than said", stored(0, file, 1)},
      {"deflated, longer than said", stored(1, file, -1)},
      {"deflated, shorter than said", stored(1, file, 1)},
      {"deflated, cut short", stored(1, file, 0, 4)},
      {"claims 4 GB", stored(1, file, int(0xFFFFFFF0u - file.size()))},
      {"header past the content", {0, 0, 0, 0, 4, 0, 0, 0, 9, 0, 0, 0}},
  };
  for (const auto& b : bad) {
    jet::Error::Kind kind{};
    EXPECT_FALSE(errorOf([&] { jet::decodeAttachmentData(b.bytes); }, &kind).empty()) << b.what;
    EXPECT_EQ(kind, jet::Error::Kind::Corrupt) << b.what;
  }
}

} // namespace
