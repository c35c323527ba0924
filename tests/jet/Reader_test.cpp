// Reading real Access- and Jackcess-made Jet 4 and Access-made Jet 3 files: every file opens, every
// row and long value reads, values agree with mdbtools' mdb-export, long binary values agree with
// ole_sha256.tsv.
#include "tests/jet/JetTest_support.h"

#include "jet/Messages.h"
#include "jet/format/Pager.h"
#include "jet/format/Sha256.h"
#include "jet/format/TableDef.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace {

using jet::ColumnType;
using jet::Value;

std::string full(const std::string& rel) { return jettest::mdbDir() + "/" + rel; }

std::unique_ptr<jet::Database> openTestFile(const jettest::TestFile& f) {
  jet::Database::Options o;
  o.password = f.password;
  return jet::Database::open(full(f.path), o);
}

// mdb-export's rows for a table: tab-separated lines with tabs, line breaks and backslashes in
// text escaped (-e), undone here.
std::vector<std::vector<std::string>> mdbExport(const std::string& file, const std::string& table) {
  std::string cmd = "mdb-export -H -Q -e -d \"$(printf '\\t')\" -T '%Y-%m-%d %H:%M:%S' -b hex '" + file + "' '" +
                    table + "' 2>/dev/null";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  for (size_t k = 0; k < out.size(); ++k) {
    char ch = out[k];
    if (ch == '\n') {
      rows.emplace_back(1);
    } else if (ch == '\t') {
      rows.back().emplace_back();
    } else if (ch == '\\' && k + 1 < out.size()) {
      char e = out[++k];
      rows.back().back().push_back(e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e);
    } else {
      rows.back().back().push_back(ch);
    }
  }
  rows.pop_back();  // after the last line break
  return rows;
}

bool haveMdbTools() { return std::system("command -v mdb-export >/dev/null 2>&1") == 0; }


// One value as mdb-export writes it (-H -Q, dates as below, binary as hex); floating values are
// normalised on both sides to 6 significant digits, dates mdbtools cannot show (day 0) to "?".
std::string normalNumber(const std::string& s) {
  if (s.empty()) return s;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.6g", std::stod(s));
  return buf;
}

// GUIDs compared without their dashes: mdbtools hands Jet 3 GUIDs out as the hex of a text that
// lacks the fourth dash.
std::string guidDigits(std::string s) {
  if (s.size() > 4 && s.compare(0, 2, "7B") == 0 && s.size() % 2 == 0) {
    std::string text;
    for (size_t k = 0; k < s.size(); k += 2) text.push_back(char(std::stoi(s.substr(k, 2), nullptr, 16)));
    s = text;
  }
  s.erase(std::remove(s.begin(), s.end(), '-'), s.end());
  return s;
}

// mdbtools converts Jet 3 text with iconv's windows-1252, which has no characters for the bytes
// 81, 8D, 8F, 90 and 9D and prints '?'; this engine maps them to U+0081... as Windows does.
std::string asIconv1252(std::string s) {
  for (const char* c1 : {"\xC2\x81", "\xC2\x8D", "\xC2\x8F", "\xC2\x90", "\xC2\x9D"})
    for (size_t at; (at = s.find(c1)) != std::string::npos;) s.replace(at, 2, "?");
  return s;
}

// mdbtools 1.0 shows ACE's newer columns as nothing (Large Number, Date/Time Extended) or misreads
// them (calculated columns, complex ids aside): AceRead_test checks those against their documented
// values instead.
bool mdbtoolsReads(const jet::Column& c) {
  return !c.calculated && c.type != ColumnType::BigInt && c.type != ColumnType::ExtDateTime &&
         c.type != ColumnType::Complex;
}

std::string asMdbExport(jet::Table& t, const jet::Row& row, size_t c) {
  const Value& v = row.values[c];
  if (!mdbtoolsReads(t.columns()[c])) return "";
  if (t.definition().format->isJet3() && t.columns()[c].type == ColumnType::Text) return asIconv1252(v.text);
  switch (t.columns()[c].type) {
    case ColumnType::Ole: return "";  // checked against ole_sha256.tsv instead
    case ColumnType::Memo: return v.isNull() ? "" : t.text(t.readLongValue(row.id, int(c)));
    case ColumnType::Float:
    case ColumnType::Double: {
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.17g", v.d);
      return v.isNull() ? "" : normalNumber(buf);
    }
    case ColumnType::Numeric: return normalNumber(v.text);
    case ColumnType::DateTime: return v.isNull() ? "" : jet::dateTimeText(v.d);
    case ColumnType::Money: {
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.4f", double(v.i) / 10000.0);
      return v.isNull() ? "" : buf;
    }
    case ColumnType::Boolean: return v.b ? "1" : "0";
    case ColumnType::Guid: return guidDigits(v.text);
    case ColumnType::Binary: {
      std::string hex;
      char buf[3];
      for (uint8_t b : v.bytes) std::snprintf(buf, sizeof buf, "%02X", b), hex += buf;
      return hex;
    }
    case ColumnType::Byte:
    case ColumnType::Int:
    case ColumnType::Long: return v.isNull() ? "" : std::to_string(v.i);
    default: return v.text;
  }
}

std::string normalExported(ColumnType type, const std::string& s) {
  switch (type) {
    case ColumnType::Guid: return guidDigits(s);
    case ColumnType::Ole: return "";
    case ColumnType::Float:
    case ColumnType::Double:
    case ColumnType::Numeric: return normalNumber(s);
    default: return s;
  }
}

class JetFiles : public testing::TestWithParam<jettest::TestFile> {};

// Opens the file, reads every row and long value, and checks each table's row count against its
// definition and its rows against mdb-export's. The rows are compared as multisets: mdbtools lists
// a row that moved (overflow) where its data now lie, this engine where its row header is.
TEST_P(JetFiles, ReadsEveryTableLikeMdbExport) {
  JET_REQUIRE_TESTDATA();
  const auto& tf = GetParam();
  auto db = openTestFile(tf);
  bool compare = haveMdbTools();
  for (const auto& name : db->tableNames()) {
    SCOPED_TRACE(tf.path + " / " + name);
    jet::Table& t = db->table(name);
    auto rows = t.scan();
    // Access left calcFieldTestV2010's count at 3 after its fourth row (Jackcess reads 4 too).
    if (tf.path != "ace/calcFieldTestV2010.accdb") {
      EXPECT_EQ(rows.size(), t.definition().rowCount);
    }
    if (!compare) continue;
    const auto& cols = t.columns();
    std::vector<std::string> got, want;
    for (const auto& row : rows) {
      std::string line;
      for (size_t c = 0; c < cols.size(); ++c) line += asMdbExport(t, row, c) + "|";
      got.push_back(line);
    }
    for (const auto& fields : mdbExport(full(tf.path), name)) {
      ASSERT_EQ(fields.size(), cols.size());
      std::string line;
      for (size_t c = 0; c < cols.size(); ++c) {
        std::string s = mdbtoolsReads(cols[c]) ? normalExported(cols[c].type, fields[c]) : "";
        // mdbtools shows dates outside 1900..9998 as day 0; take ours for those.
        if (cols[c].type == ColumnType::DateTime && s.find("-00 ") != std::string::npos) s = "?";
        line += s + "|";
      }
      want.push_back(line);
    }
    // Put our text for the dates mdbtools cannot show before comparing.
    for (auto& w : want) {
      if (w.find('?') == std::string::npos) continue;
      for (const auto& g : got) {
        size_t i = 0, j = 0;
        bool same = true;
        while (i < w.size() && j < g.size() && same) {
          if (w[i] == '?' && (i + 1 == w.size() || w[i + 1] == '|')) {
            while (j < g.size() && g[j] != '|') ++j;
            ++i;
          } else {
            same = w[i++] == g[j++];
          }
        }
        if (same && i == w.size() && j == g.size()) {
          w = g;
          break;
        }
      }
    }
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
}

std::string fileTestName(const testing::TestParamInfo<jettest::TestFile>& i) {
  std::string n = i.param.path.substr(i.param.path.rfind('/') + 1);
  n = n.substr(0, n.find('.'));
  for (auto& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Jet4, JetFiles, testing::ValuesIn(jettest::jet4Files()), fileTestName);
INSTANTIATE_TEST_SUITE_P(Jet3, JetFiles, testing::ValuesIn(jettest::jet3Files()), fileTestName);
INSTANTIATE_TEST_SUITE_P(Ace, JetFiles, testing::ValuesIn(jettest::aceFiles()), fileTestName);

// Each long binary value's length and sha256 agree with the list's, as a multiset per column
// (ole_sha256.tsv of the Jet 4 files, jet3/ole_sha256.tsv of the Jet 3 ones).
class JetLongValues : public testing::TestWithParam<std::string> {};

TEST_P(JetLongValues, MatchTheAgreedHashes) {
  JET_REQUIRE_TESTDATA();
  std::ifstream tsv(full(GetParam()));
  ASSERT_TRUE(tsv) << "ole_sha256.tsv missing";
  std::map<std::tuple<std::string, std::string, std::string>, std::multiset<std::string>> expected;
  std::string line;
  std::getline(tsv, line);  // header
  while (std::getline(tsv, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string x; std::getline(ss, x, '\t');) f.push_back(x);
    ASSERT_EQ(f.size(), 6u) << line;
    expected[{f[0], f[1], f[3]}].insert(f[4] == "NULL" ? "NULL" : f[4] + ":" + f[5]);
  }
  ASSERT_FALSE(expected.empty());
  for (const auto& [key, want] : expected) {
    const auto& [file, table, column] = key;
    SCOPED_TRACE(file + " " + table + "." + column);
    auto db = jet::Database::open(full(file));
    jet::Table& t = db->table(table);
    int c = t.columnIndex(column);
    ASSERT_GE(c, 0);
    std::multiset<std::string> got;
    t.forEachRow([&](const jet::Row& row) {
      if (row.values[size_t(c)].isNull()) {
        got.insert("NULL");
        return true;
      }
      jet::Sha256 h;
      size_t len = 0;
      t.readLongValue(row.id, c, [&](const uint8_t* p, size_t n) { h.update(p, n); len += n; });
      got.insert(std::to_string(len) + ":" + h.hexFinish());
      return true;
    });
    EXPECT_EQ(got, want);
  }
}

INSTANTIATE_TEST_SUITE_P(Lists, JetLongValues, testing::Values("ole_sha256.tsv", "jet3/ole_sha256.tsv"),
                         [](const testing::TestParamInfo<std::string>& i) {
                           return i.param.find("jet3") == std::string::npos ? "Jet4" : "Jet3";
                         });

TEST(JetLongValue, MultiPageValueEqualsItsReferenceBytes) {
  JET_REQUIRE_TESTDATA();
  auto db = jet::Database::open(full("jackcess/test2V2003.mdb"));
  jet::Table& t = db->table("MSP_PROJECTS");
  auto rows = t.scan();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(t.readLongValue(rows[0].id, t.columnIndex("RESERVED_BINARY_DATA")),
            jettest::readBytes(full("jackcess/test2BinData.dat")));
}

// An encoded database (key in the header) is read by decoding its pages: an encoded copy of a
// file reads exactly like the file.
TEST(JetOpen, ReadsEncodedPages) {
  JET_REQUIRE_TESTDATA();
  auto plain = jettest::readBytes(full("generated/db2_jackcess_basic.mdb"));
  auto encoded = plain;
  const uint8_t headerKey[4] = {0xC7, 0xDA, 0x39, 0x6B};
  const uint32_t key = 0x5A17C3E9;
  jet::rc4(headerKey, 4, encoded.data() + 0x18, 128);
  jet::putU32(encoded.data() + 0x3E, key);
  jet::rc4(headerKey, 4, encoded.data() + 0x18, 128);
  for (uint32_t page = 1; page < encoded.size() / 4096; ++page) {
    uint8_t k[4];
    jet::putU32(k, key ^ page);
    jet::rc4(k, 4, encoded.data() + size_t(page) * 4096, 4096);
  }
  auto a = jettest::openBytes(plain);
  auto b = jettest::openBytes(encoded);
  EXPECT_EQ(b->pager().header().encodingKey, key);
  auto ra = a->table("table1").scan(), rb = b->table("table1").scan();
  ASSERT_EQ(ra.size(), rb.size());
  for (size_t r = 0; r < ra.size(); ++r) {
    EXPECT_EQ(ra[r].version, rb[r].version);
    EXPECT_EQ(a->table("table1").readLongValue(ra[r].id, 2), b->table("table1").readLongValue(rb[r].id, 2));
  }
}

TEST(JetPassword, RefusedWithoutItReadWithIt) {
  JET_REQUIRE_TESTDATA();
  const std::string file = full("mdbreader/V2000_with-password.mdb");
  for (const char* wrong : {"", "Password", "passwor"}) {
    jet::Database::Options o;
    o.password = wrong;
    try {
      jet::Database::open(file, o);
      ADD_FAILURE() << "opened with password \"" << wrong << "\"";
    } catch (const jet::Error& e) {
      EXPECT_EQ(e.kind(), jet::Error::Kind::BadPassword);
      EXPECT_STREQ(e.what(), jet::msg::kBadPassword);
    }
  }
  jet::Database::Options o;
  o.password = "password";
  auto db = jet::Database::open(file, o);
  EXPECT_EQ(db->table("Table1").scan().size(), 3u);
}

TEST(JetOpen, RefusesOtherFormatsNamingTheFile) {
  JET_REQUIRE_TESTDATA();
  struct Case {
    std::string file;
    jet::Error::Kind kind;
    std::string says;
  } cases[] = {
      {"generated/images/small.png", jet::Error::Kind::Corrupt, "not a Jet database"},
      {"no/such/file.mdb", jet::Error::Kind::Io, "cannot open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    try {
      jet::Database::open(full(c.file));
      ADD_FAILURE() << "opened";
    } catch (const jet::Error& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_THAT(e.what(), testing::HasSubstr(c.file));
      EXPECT_THAT(e.what(), testing::HasSubstr(c.says));
    }
  }
  auto odd = jettest::readBytes(full("generated/db2_jackcess_basic.mdb"));
  odd.at(0x14) = 4;  // no Access version wrote this
  try {
    jettest::openBytes(odd, "odd.mdb");
    ADD_FAILURE() << "opened a file of an unknown version";
  } catch (const jet::Error& e) {
    EXPECT_EQ(e.kind(), jet::Error::Kind::NotSupported);
    EXPECT_THAT(e.what(), testing::HasSubstr("odd.mdb"));
    EXPECT_THAT(e.what(), testing::HasSubstr("version 04"));
  }
}

TEST(JetCatalog, ListsUserTablesOnlyAndFindsThemByAnyCase) {
  JET_REQUIRE_TESTDATA();
  auto db = jet::Database::open(full("northwind/Northwind_statdata.mdb"));
  EXPECT_THAT(db->tableNames(), testing::ElementsAre("Categories", "Customers", "Employees", "Order Details",
                                                     "Orders", "Products", "Shippers", "Suppliers"));
  EXPECT_EQ(&db->table("order details"), &db->table("Order Details"));
  try {
    db->table("MSysObjects");
    ADD_FAILURE() << "system table handed out";
  } catch (const jet::Error& e) {
    EXPECT_EQ(e.kind(), jet::Error::Kind::NotFound);
  }
}

TEST(JetCatalog, DeletedColumnsAndMultiPageDefinitions) {
  JET_REQUIRE_TESTDATA();
  auto del = jet::Database::open(full("jackcess/delColTestV2003.mdb"));
  const auto& def = del->table("Table1").definition();
  EXPECT_GT(def.maxColumns, def.columns.size());
  std::vector<std::string> names;
  for (const auto& c : del->table("Table1").columns()) names.push_back(c.name);
  EXPECT_THAT(names, testing::ElementsAre("id", "id2", "data", "data2"));

  auto big = jet::Database::open(full("jackcess/testV2003.mdb"));
  const auto& t2 = big->table("Table2").definition();
  EXPECT_GE(t2.pages.size(), 2u);
  EXPECT_EQ(t2.columns.size(), 89u);
  EXPECT_EQ(t2.logicalIndexes.size(), 5u);

  // Long-value columns carry their own usage maps, also after a two-page definition.
  auto nw = jet::Database::open(full("northwind/Northwind_statdata.mdb"));
  const auto& emp = nw->table("Employees");
  EXPECT_FALSE(emp.definition().columns[size_t(emp.columnIndex("Photo"))].lvOwnedMap.isNull());
  auto t2db = jet::Database::open(full("jackcess/test2V2003.mdb"));
  const auto& msp = t2db->table("MSP_PROJECTS");
  EXPECT_GE(msp.definition().pages.size(), 2u);
  EXPECT_FALSE(msp.definition().columns[size_t(msp.columnIndex("RESERVED_BINARY_DATA"))].lvOwnedMap.isNull());
}

} // namespace
