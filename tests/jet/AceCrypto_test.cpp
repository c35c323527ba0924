// Encrypted Access 2010 and 2007 files: the page decryptor on its own (the files' pages come out
// as pages, a damaged descriptor is refused), and mdbtool's ways to the password. The engine
// opening these files is tested with the other ACE files (AceRead_test.cpp).
#include "jet/format/AceCrypto.h"
#include "jet/format/Format.h"
#include "jet/format/Pager.h"
#include "jet/Messages.h"
#include "JetTest_support.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <sys/wait.h>
#include <functional>

namespace {

constexpr size_t kPage = 4096;

// Page 0 of `bytes` with its header region unmasked, as the pager hands it over.
std::vector<uint8_t> headerPage(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> p(bytes.begin(), bytes.begin() + kPage);
  jet::rc4(jet::fmt::kHeaderMaskKey, 4, p.data() + jet::fmt::kMaskOffset, jet::fmt::kMaskSize);
  return p;
}

jet::Bytes view(const std::vector<uint8_t>& p) { return jet::Bytes(p.data(), p.size(), 0); }

std::vector<uint8_t> aceFile(const std::string& name) { return jettest::readBytes(jettest::mdbDir() + "/ace/" + name); }

// Every page but 0 decrypted: each is a page of a known type with byte 1 = 01, and the pages of
// the file together hold its catalog's data pages.
void expectPages(const jet::AceCrypto& crypto, const std::vector<uint8_t>& file) {
  size_t data = 0, tdef = 0;
  for (uint32_t n = 1; n < file.size() / kPage; ++n) {
    std::vector<uint8_t> p(file.begin() + n * kPage, file.begin() + (n + 1) * kPage);
    crypto.decrypt(n, p.data(), p.size());
    if (std::all_of(p.begin(), p.end(), [](uint8_t b) { return b == 0; })) continue;  // never written
    ASSERT_LE(p[0], jet::fmt::kPageUsageBitmap) << "page " << n;
    ASSERT_EQ(p[1], 0x01) << "page " << n;
    data += p[0] == jet::fmt::kPageData;
    tdef += p[0] == jet::fmt::kPageTdef;
    std::vector<uint8_t> again = p;
    crypto.encrypt(n, again.data(), again.size());
    ASSERT_TRUE(std::equal(again.begin(), again.end(), file.begin() + n * kPage)) << "page " << n << " re-encrypted";
  }
  EXPECT_GT(data, 5u);
  EXPECT_GT(tdef, 5u);
}

struct Encrypted {
  const char* file;
  const char* kind;
};

class AceCryptoFiles : public testing::TestWithParam<Encrypted> {};

TEST_P(AceCryptoFiles, PagesDecryptWithThePassword) {
  JET_REQUIRE_TESTDATA();
  auto file = aceFile(GetParam().file);
  auto p0 = headerPage(file);
  ASSERT_TRUE(jet::AceCrypto::encrypted(view(p0)));
  auto crypto = jet::AceCrypto::open(view(p0), "password");
  EXPECT_EQ(crypto->describe(), GetParam().kind);
  expectPages(*crypto, file);
}

TEST_P(AceCryptoFiles, WrongOrMissingPasswordIsRefused) {
  JET_REQUIRE_TESTDATA();
  auto p0 = headerPage(aceFile(GetParam().file));
  for (const char* wrong : {"", "Password", "password ", "wrong-password"}) {
    try {
      jet::AceCrypto::open(view(p0), wrong);
      ADD_FAILURE() << "opened with \"" << wrong << "\"";
    } catch (const jet::Error& e) {
      EXPECT_EQ(e.kind(), jet::Error::Kind::BadPassword) << wrong;
      EXPECT_STREQ(e.what(), jet::msg::kBadPassword);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shared, AceCryptoFiles,
                         testing::Values(Encrypted{"mr_encryption_office-agile-4.4.accdb", "agile encryption (AES-256-CBC, SHA512)"},
                                         Encrypted{"mr_encryption_office-agile-4.2.accdb", "RC4 CryptoAPI encryption (128-bit key)"}));

// Page 0 of `file` with its encryption descriptor edited by `edit` (offsets in the descriptor).
std::vector<uint8_t> edited(const char* file, const std::function<void(std::vector<uint8_t>&, size_t)>& edit) {
  auto p0 = headerPage(aceFile(file));
  edit(p0, 0x29B);
  return p0;
}

void replaceText(std::vector<uint8_t>& p, const std::string& from, const std::string& to) {
  auto at = std::search(p.begin(), p.end(), from.begin(), from.end());
  ASSERT_NE(at, p.end()) << from;
  ASSERT_EQ(from.size(), to.size());
  std::copy(to.begin(), to.end(), at);
}

void put32(std::vector<uint8_t>& p, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) p[at + size_t(k)] = uint8_t(v >> (8 * k));
}

// A damaged descriptor is refused with a clear error before the password costs any rounds.
TEST(AceCrypto, DamagedDescriptorIsRefused) {
  JET_REQUIRE_TESTDATA();
  using Kind = jet::Error::Kind;
  const char* agile = "mr_encryption_office-agile-4.4.accdb";
  const char* rc4 = "mr_encryption_office-agile-4.2.accdb";
  using Edit = std::function<void(std::vector<uint8_t>&, size_t)>;
  struct Case {
    const char* what;
    const char* file;
    Edit edit;
    Kind kind;
    const char* says;
  };
  const Case cases[] = {
      {"no length", agile, [](auto& p, size_t) { p[0x299] = p[0x29A] = 0; }, Kind::Corrupt, "encryption descriptor: length 0"},
      {"length past the page", agile, [](auto& p, size_t) { p[0x299] = p[0x29A] = 0xFF; }, Kind::Corrupt, "lies outside"},
      {"unknown version", agile, [](auto& p, size_t d) { p[d] = 9; }, Kind::Corrupt, "unknown encryption version 9.4"},
      {"extensible", agile, [](auto& p, size_t d) { p[d + 2] = 3; }, Kind::NotSupported, "extensible encryption"},
      {"reserved value", agile, [](auto& p, size_t d) { p[d + 4] = 0x41; }, Kind::Corrupt, "reserved value"},
      {"spin count past the limit", agile,
       [](auto& p, size_t) { replaceText(p, "spinCount=\"100000\" saltSize=\"16\"", "spinCount=\"99999999\"            "); },
       Kind::Corrupt, "spinCount 99999999 is above 10000000"},
      {"another cipher", agile, [](auto& p, size_t) { replaceText(p, "cipherAlgorithm=\"AES\"", "cipherAlgorithm=\"DES\""); }, Kind::NotSupported, "the cipher DES"},
      {"key bits", agile, [](auto& p, size_t) { replaceText(p, "keyBits=\"256\"", "keyBits=\"257\""); }, Kind::Corrupt, "keyBits 257"},
      {"salt not base64", agile, [](auto& p, size_t) { replaceText(p, "saltValue=\"DAyc", "saltValue=\"DA!c"); }, Kind::Corrupt, "not base64"},
      {"attribute not closed", agile,
       [](auto& p, size_t) { replaceText(p, "<keyData saltSize=\"16\"", "<keyData saltSize=\"16 "); }, Kind::Corrupt,
       "XML attribute"},
      {"header size", rc4, [](auto& p, size_t d) { put32(p, d + 8, 0x7FFFFFFF); }, Kind::Corrupt, "encryption header lies outside"},
      {"salt size", rc4, [](auto& p, size_t d) { put32(p, d + 12 + 0x7E, 17); }, Kind::Corrupt, "salt size"},
      {"cipher id", rc4, [](auto& p, size_t d) { put32(p, d + 12 + 8, 0x1234); }, Kind::NotSupported, "cipher id 0x1234"},
      {"RC4 key size", rc4, [](auto& p, size_t d) { put32(p, d + 12 + 16, 36); }, Kind::Corrupt, "RC4 key size 36"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto p0 = edited(c.file, c.edit);
    try {
      jet::AceCrypto::open(view(p0), "password");
      ADD_FAILURE() << "opened";
    } catch (const jet::Error& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

// mdbtool's ways to a password besides --password (which the process list shows): a file's first
// line and the environment; a refusal names the file and where the refused password came from.
TEST(AceCrypto, MdbtoolTakesThePasswordFromAFileOrTheEnvironment) {
  JET_REQUIRE_TESTDATA();
  const std::string tool = std::string(PICBASE_BIN_DIR) + "/mdbtool";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "mdbtool not built";
  const std::string db = jettest::mdbDir() + "/mdbreader/V2000_with-password.mdb";
  const std::string pw = (std::filesystem::temp_directory_path() / ("acecrypt-pw-" + std::to_string(getpid()))).string();
  auto run = [&](const std::string& env, const std::string& args) {
    std::string out;
    FILE* p = popen((env + " " + tool + " tables " + args + " '" + db + "' </dev/null 2>&1").c_str(), "r");
    char buf[512];
    for (size_t n; p && (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    int st = p ? pclose(p) : -1;
    return std::to_string(WIFEXITED(st) ? WEXITSTATUS(st) : -1) + " " + out;
  };
  const std::string refused = "1 mdbtool: " + db + ": Not a valid password. ";
  jettest::writeBytes(pw, {'p', 'a', 's', 's', 'w', 'o', 'r', 'd', '\n'});
  EXPECT_EQ(run("", "--password-file=" + pw), "0 Table1\n");
  EXPECT_EQ(run("MDBTOOL_PASSWORD=password", ""), "0 Table1\n");
  EXPECT_EQ(run("MDBTOOL_PASSWORD=nope", ""), refused + "The password in MDBTOOL_PASSWORD is not the database's.\n");
  EXPECT_EQ(run("MDBTOOL_PASSWORD=", ""), refused + "The database has a password: give it with --password=PASSWORD.\n");
  jettest::writeBytes(pw, {'n', 'o', 'p', 'e', '\n'});
  EXPECT_EQ(run("MDBTOOL_PASSWORD=password", "--password-file=" + pw),
            refused + "The password given with --password-file is not the database's.\n");
  std::filesystem::remove(pw);
  EXPECT_EQ(run("", "--password-file=" + pw).rfind("1 mdbtool: cannot read the password file " + pw, 0), 0u);
}

TEST(AceCrypto, UnencryptedFileSaysSo) {
  JET_REQUIRE_TESTDATA();
  auto p0 = headerPage(aceFile("mr_password_V2010_no-password.accdb"));
  EXPECT_FALSE(jet::AceCrypto::encrypted(view(p0)));
}

} // namespace
