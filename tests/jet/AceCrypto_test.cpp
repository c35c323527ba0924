// Encrypted Access 2010 and 2007 files: the page decryptor on its own (the files' pages come out
// as pages), then the engine opening them with their password and refusing without it.
#include "jet/format/AceCrypto.h"
#include "jet/format/Format.h"
#include "jet/format/Pager.h"
#include "jet/Messages.h"
#include "JetTest_support.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>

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
                                         Encrypted{"mr_password_V2010_with-password.accdb", "agile encryption (AES-256-CBC, SHA512)"},
                                         Encrypted{"mr_encryption_office-agile-4.2.accdb", "RC4 CryptoAPI encryption (128-bit key)"}));

TEST(AceCrypto, UnencryptedFileSaysSo) {
  JET_REQUIRE_TESTDATA();
  auto p0 = headerPage(aceFile("mr_password_V2010_no-password.accdb"));
  EXPECT_FALSE(jet::AceCrypto::encrypted(view(p0)));
}

} // namespace
