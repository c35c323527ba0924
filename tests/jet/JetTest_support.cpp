#include "tests/jet/JetTest_support.h"

#include <fstream>
#include <iterator>

namespace jettest {

std::string mdbDir() {
  std::filesystem::path p = std::filesystem::path(PICBASE_TESTDATA) / "mdb";
  return std::filesystem::is_directory(p) ? p.string() : std::string();
}

std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::unique_ptr<jet::Database> openBytes(std::vector<uint8_t> bytes, const std::string& name,
                                         const jet::Database::Options& options) {
  return jet::Database::open(std::make_unique<jet::MemoryFile>(std::move(bytes), options.writable), name, options);
}

size_t readEverything(jet::Database& db) {
  size_t n = 0;
  // Damage a scan reads past (the rows it leaves out, a damaged catalog) counts as an error here.
  auto damaged = [&](const std::string& why) { throw jet::Error(jet::Error::Kind::Corrupt, db.path() + ": " + why); };
  if (!db.catalogDamage().empty()) damaged(db.catalogDamage().front());
  for (const auto& name : db.tableNames()) {
    jet::Table& t = db.table(name);
    const auto rows = t.scan();
    if (!t.leftOut().empty()) damaged(t.leftOut().front().why);
    for (const auto& row : rows) {
      for (size_t c = 0; c < row.values.size(); ++c) {
        ++n;
        if (row.values[c].kind == jet::Value::Kind::LongRef) {
          auto v = t.readLongValue(row.id, static_cast<int>(c));
          if (v.size() != row.values[c].longLength) throw std::runtime_error("long value length differs from its header");
        }
      }
    }
  }
  return n;
}

std::string readDamaged(std::vector<uint8_t> bytes, const std::string& name) {
  try {
    auto db = openBytes(std::move(bytes), name);
    readEverything(*db);
    return "";
  } catch (const jet::Error& e) {
    EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << "error does not name the file: " << e.what();
    return e.what();
  }
}

size_t readRandomlyDamaged(const std::vector<uint8_t>& whole, std::mt19937& rng, int rounds, const std::string& name) {
  size_t errors = 0;
  for (int round = 0; round < rounds; ++round) {
    auto bytes = whole;
    int flips = 1 + int(rng() % 16);
    for (int k = 0; k < flips; ++k) bytes[rng() % bytes.size()] ^= uint8_t(1 + rng() % 255);
    if (!readDamaged(bytes, name).empty()) ++errors;
  }
  return errors;
}

const std::vector<TestFile>& jet4Files() {
  static const std::vector<TestFile> files = {
      {"generated/db2_jackcess_basic.mdb", ""},        {"generated/db2_jackcess_edited.mdb", ""},
      {"generated/db2_jackcess_empty.mdb", ""},        {"generated/db2_jackcess_many.mdb", ""},
      {"generated/bench_20x1MiB.mdb", ""},             {"northwind/Northwind_statdata.mdb", ""},
      {"jackcess/test2V2003.mdb", ""},                 {"jackcess/testV2003.mdb", ""},
      {"jackcess/overflowTestV2003.mdb", ""},          {"jackcess/delTestV2003.mdb", ""},
      {"jackcess/delColTestV2003.mdb", ""},            {"jackcess/indexTestV2003.mdb", ""},
      {"jackcess/bigIndexTestV2003.mdb", ""},          {"jackcess/indexCursorTestV2003.mdb", ""},
      {"jackcess/testPromotionV2003.mdb", ""},         {"jackcess/testUnicodeCompV2003.mdb", ""},
      {"jackcess/fixedNumericTestV2003.mdb", ""},      {"jackcess/empty_template_V2000.mdb", ""},
      {"jackcess/empty_template_V2003.mdb", ""},       {"jackcess/emptyJet4.mdb", ""},
      {"jackcess/adox_jet4.mdb", ""},                  {"mdbtestdata/DateTestDatabase.mdb", ""},
      {"mdbreader/V2000_with-password.mdb", "password"},
  };
  return files;
}

const std::vector<TestFile>& jet3Files() {
  static const std::vector<TestFile> files = {
      {"jet3/northwind/nwind_access97.mdb", ""},           {"jet3/jackcess/testV1997.mdb", ""},
      {"jet3/jackcess/overflowTestV1997.mdb", ""},         {"jet3/jackcess/delTestV1997.mdb", ""},
      {"jet3/jackcess/delColTestV1997.mdb", ""},           {"jet3/jackcess/indexTestV1997.mdb", ""},
      {"jet3/jackcess/compIndexTestV1997.mdb", ""},        {"jet3/jackcess/queryTestV1997.mdb", ""},
      {"jet3/jackcess/testIndexCodesV1997.mdb", ""},       {"jet3/formatcorpus/acc97.mdb", ""},
      {"jet3/ucanaccess/size97.mdb", ""},                  {"jet3/ucanaccess/charsetGBK.mdb", ""},
      {"jet3/jackcessencrypt/db97-enc.mdb", ""},
  };
  return files;
}

const std::vector<TestFile>& aceFiles() {
  static const std::vector<TestFile> files = {
      {"ace/bigIndexTestV2007.accdb", ""},  {"ace/bigIndexTestV2010.accdb", ""},
      {"ace/binIdxTestV2010.accdb", ""},  {"ace/calcFieldTestV2010.accdb", ""},
      {"ace/compIndexTestV2007.accdb", ""},  {"ace/complexDataTestV2007.accdb", ""},
      {"ace/delColTestV2007.accdb", ""},  {"ace/delTestV2007.accdb", ""},
      {"ace/delTestV2010.accdb", ""},  {"ace/empty2007_template.accdb", ""},
      {"ace/empty2010_template.accdb", ""},  {"ace/empty2016_template.accdb", ""},
      {"ace/empty2019_template.accdb", ""},  {"ace/extDateTestV2019.accdb", ""},
      {"ace/fixedNumericTestV2007.accdb", ""},  {"ace/fixedTextTestV2007.accdb", ""},
      {"ace/fixedTextTestV2010.accdb", ""},  {"ace/indexCursorTestV2007.accdb", ""},
      {"ace/indexCursorTestV2010.accdb", ""},  {"ace/indexTestV2007.accdb", ""},
      {"ace/linkeeTest.accdb", ""},  {"ace/linkerTestV2007.accdb", ""},
      {"ace/mr_V2016_bigint.accdb", ""},  {"ace/mr_V2016_currency.accdb", ""},
      {"ace/mr_V2016_longtext.accdb", ""},  {"ace/mr_V2016_withdeletedcol.accdb", ""},
      {"ace/mr_V2016_withinsertedcol.accdb", ""},  {"ace/mr_creation-date_V2010.accdb", ""},
      {"ace/mr_password_V2010_no-password.accdb", ""},  {"ace/overflowTestV2007.accdb", ""},
      {"ace/queryTestV2007.accdb", ""},  {"ace/queryTestV2010.accdb", ""},
      {"ace/test2V2007.accdb", ""},  {"ace/testIndexPropertiesV2007.accdb", ""},
      {"ace/testIndexPropertiesV2010.accdb", ""},  {"ace/testPromotionV2007.accdb", ""},
      {"ace/testPromotionV2010.accdb", ""},  {"ace/testV2007.accdb", ""},
      {"ace/unsupportedFieldsTestV2007.accdb", ""},
  };
  return files;
}

const std::vector<TestFile>& aceEncryptedFiles() {
  static const std::vector<TestFile> files = {
      {"ace/mr_encryption_office-agile-4.2.accdb", "password"},  {"ace/mr_encryption_office-agile-4.4.accdb", "password"},
      {"ace/mr_password_V2010_with-password.accdb", "password"},
  };
  return files;
}

} // namespace jettest
