#include "jet/format/AceCrypto.h"

#include "jet/Messages.h"
#include "jet/format/Format.h"
#include "jet/format/Text.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <vector>

namespace jet {
namespace {

constexpr size_t kDescriptorOffset = 0x299;
constexpr size_t kMaxPasswordUnits = 255;  // longer passwords count their first 255 UTF-16 units
constexpr size_t kMaxSalt = 256;
constexpr uint32_t kStandardRounds = 50000;

// Descriptor versions and the standard header's flags and algorithm ids.
constexpr uint32_t kFlagCryptoApi = 0x04, kFlagExternal = 0x10, kFlagAes = 0x20;
constexpr uint32_t kAlgRc4 = 0x6801, kAlgAes128 = 0x660E, kAlgAes192 = 0x660F, kAlgAes256 = 0x6610;
constexpr uint32_t kAlgSha1 = 0x8004;
constexpr uint32_t kAgileReserved = 0x40;

// The agile derivation's block keys for the verifier's input, its hash and the key itself.
constexpr uint8_t kBlockVerifierInput[] = {0xfe, 0xa7, 0xd2, 0x76, 0x3b, 0x4b, 0x9e, 0x79};
constexpr uint8_t kBlockVerifierHash[] = {0xd7, 0xaa, 0x0f, 0x6d, 0x30, 0x61, 0x34, 0x4e};
constexpr uint8_t kBlockKey[] = {0x14, 0x6e, 0x0b, 0xe7, 0xab, 0xac, 0xd0, 0xd6};

// Bytes that held a key or password, wiped when dropped.
class Secret : public std::vector<uint8_t> {
public:
  using std::vector<uint8_t>::vector;
  Secret(std::vector<uint8_t>&& v) : std::vector<uint8_t>(std::move(v)) {}
  Secret(const Secret&) = default;
  Secret(Secret&&) = default;
  Secret& operator=(const Secret&) = default;
  Secret& operator=(Secret&&) = default;
  ~Secret() {
    if (!empty()) OPENSSL_cleanse(data(), size());
  }
};

[[noreturn]] void damaged(const std::string& what) { corrupt(0, "encryption descriptor: " + what); }
[[noreturn]] void unsupported(const std::string& what) {
  throw Error(Error::Kind::NotSupported, "encrypted with " + what + ", which is not supported");
}
[[noreturn]] void refused() { throw Error(Error::Kind::BadPassword, msg::kBadPassword); }
[[noreturn]] void libraryFailed(const char* what) {
  throw Error(Error::Kind::NotSupported, std::string("OpenSSL's libcrypto could not ") + what);
}

struct Span {
  const uint8_t* p;
  size_t n;
};

Secret hash(const EVP_MD* md, std::initializer_list<Span> parts) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  Secret out(static_cast<size_t>(EVP_MD_get_size(md)));
  unsigned len = 0;
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr);
  for (const Span& s : parts) ok = ok && EVP_DigestUpdate(ctx.get(), s.p, s.n);
  if (!ok || !EVP_DigestFinal_ex(ctx.get(), out.data(), &len) || len != out.size()) libraryFailed("hash");
  return out;
}

// `v` cut or padded with `pad` to `n` bytes.
Secret fixed(Secret v, size_t n, uint8_t pad) {
  v.resize(n, pad);
  return v;
}

// The little-endian bytes of a 32-bit number.
std::array<uint8_t, 4> le32(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// A cipher run over `data` in place; a stream cipher keeps its state between runs.
class Run {
public:
  Run(const EVP_CIPHER* cipher, const Secret& key, const uint8_t* iv, bool encrypt)
      : ctx_(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free) {
    bool ok = ctx_ && EVP_CipherInit_ex2(ctx_.get(), cipher, nullptr, nullptr, encrypt, nullptr);
    if (ok && size_t(EVP_CIPHER_get_key_length(cipher)) != key.size())
      ok = EVP_CIPHER_CTX_set_key_length(ctx_.get(), int(key.size())) == 1;
    ok = ok && EVP_CipherInit_ex2(ctx_.get(), nullptr, key.data(), iv, encrypt, nullptr) &&
         EVP_CIPHER_CTX_set_padding(ctx_.get(), 0);
    if (!ok) libraryFailed("set up a cipher");
  }
  void over(uint8_t* data, size_t n) {
    int out = 0;
    if (n > size_t(INT32_MAX) || !EVP_CipherUpdate(ctx_.get(), data, &out, data, int(n)) || size_t(out) != n)
      libraryFailed("run a cipher");
  }

private:
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx_;
};

// RC4 lives in OpenSSL 3's legacy provider; it is loaded into a library context of our own so
// the rest of the process keeps the default set of algorithms.
const EVP_CIPHER* rc4Cipher() {
  static const EVP_CIPHER* cipher = [] () -> const EVP_CIPHER* {
    OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
    if (!ctx) return nullptr;
    if (!OSSL_PROVIDER_load(ctx, "legacy") || !OSSL_PROVIDER_load(ctx, "default")) return nullptr;
    return EVP_CIPHER_fetch(ctx, "RC4", nullptr);
  }();
  if (!cipher) unsupported("RC4 (this system's OpenSSL has no legacy provider for it)");
  return cipher;
}

const EVP_CIPHER* namedCipher(const std::string& name) {
  const EVP_CIPHER* c = EVP_get_cipherbyname(name.c_str());
  if (!c) unsupported(name + " (not in this system's OpenSSL)");
  return c;
}

// The password as Office hashes it: UTF-16LE, at most 255 units.
Secret passwordBytes(std::string_view password) {
  Secret pw(utf16FromUtf8(std::string(password)));
  if (pw.size() > kMaxPasswordUnits * 2) pw.resize(kMaxPasswordUnits * 2);
  return pw;
}

// ---- agile encryption ---------------------------------------------------------------------

// The attributes of one XML element.
using Attributes = std::map<std::string, std::string, std::less<>>;

// The first element named `local` (after any namespace prefix) that carries attribute `needs`.
// A plain scan: the descriptor is a few hundred bytes of flat elements, values never hold '<'.
bool findElement(std::string_view xml, std::string_view local, std::string_view needs, Attributes& out) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  for (size_t at = xml.find('<'); at != std::string_view::npos; at = xml.find('<', at + 1)) {
    size_t i = at + 1;
    size_t nameStart = i;
    while (i < xml.size() && !space(xml[i]) && xml[i] != '/' && xml[i] != '>') ++i;
    std::string_view name = xml.substr(nameStart, i - nameStart);
    size_t colon = name.rfind(':');
    if ((colon == std::string_view::npos ? name : name.substr(colon + 1)) != local) continue;
    Attributes attrs;
    for (;;) {
      while (i < xml.size() && space(xml[i])) ++i;
      if (i >= xml.size()) damaged("XML element <" + std::string(name) + "> not closed");
      if (xml[i] == '/' || xml[i] == '>') break;
      size_t keyStart = i;
      while (i < xml.size() && xml[i] != '=' && !space(xml[i]) && xml[i] != '>') ++i;
      std::string key(xml.substr(keyStart, i - keyStart));
      while (i < xml.size() && space(xml[i])) ++i;
      if (i + 1 >= xml.size() || xml[i] != '=') damaged("XML attribute " + key + " without a value");
      ++i;
      while (i < xml.size() && space(xml[i])) ++i;
      if (i >= xml.size() || (xml[i] != '"' && xml[i] != '\'')) damaged("XML attribute " + key + " not quoted");
      char quote = xml[i++];
      size_t end = xml.find(quote, i);
      if (end == std::string_view::npos) damaged("XML attribute " + key + " not closed");
      attrs[key] = std::string(xml.substr(i, end - i));
      i = end + 1;
    }
    if (attrs.count(needs)) {
      out = std::move(attrs);
      return true;
    }
  }
  return false;
}

const std::string& attribute(const Attributes& a, const char* element, const char* name) {
  auto it = a.find(name);
  if (it == a.end()) damaged(std::string(element) + " has no " + name);
  return it->second;
}

uint32_t number(const Attributes& a, const char* element, const char* name, uint32_t max) {
  const std::string& s = attribute(a, element, name);
  uint64_t v = 0;
  if (s.empty() || s.size() > 10) damaged(std::string(element) + " " + name + " \"" + s + "\" is not a count");
  for (char c : s) {
    if (c < '0' || c > '9') damaged(std::string(element) + " " + name + " \"" + s + "\" is not a count");
    v = v * 10 + uint64_t(c - '0');
  }
  if (v > max) damaged(std::string(element) + " " + name + " " + s + " is above " + std::to_string(max));
  return uint32_t(v);
}

std::vector<uint8_t> base64(const Attributes& a, const char* element, const char* name, size_t maxBytes) {
  const std::string& s = attribute(a, element, name);
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int bits = 0;
  size_t pad = 0;
  for (char c : s) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=') { ++pad; continue; }
    else if (c == ' ' || c == '\r' || c == '\n' || c == '\t') continue;
    else damaged(std::string(element) + " " + name + " is not base64");
    if (pad) damaged(std::string(element) + " " + name + " is not base64");
    acc = acc << 6 | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(uint8_t(acc >> bits));
    }
  }
  if (pad > 2 || out.empty() || out.size() > maxBytes)
    damaged(std::string(element) + " " + name + " has " + std::to_string(out.size()) + " bytes");
  return out;
}

const EVP_MD* agileHash(const std::string& name, const char* element) {
  std::string n;
  for (char c : name) if (c != '-' && c != '_') n += char(std::toupper(static_cast<unsigned char>(c)));
  const EVP_MD* md = n == "SHA1" ? EVP_sha1() : n == "SHA256" ? EVP_sha256() : n == "SHA384" ? EVP_sha384()
                   : n == "SHA512" ? EVP_sha512() : nullptr;
  if (!md) unsupported(std::string("the hash ") + name + " (" + element + ")");
  return md;
}

struct AgileCipher {
  const EVP_CIPHER* cipher;
  std::string name;  // "AES-256-CBC"
  size_t keyBytes, blockSize;
};

AgileCipher agileCipher(const Attributes& a, const char* element) {
  const std::string& algorithm = attribute(a, element, "cipherAlgorithm");
  const std::string& chaining = attribute(a, element, "cipherChaining");
  uint32_t keyBits = number(a, element, "keyBits", 4096);
  uint32_t blockSize = number(a, element, "blockSize", 1024);
  if (algorithm != "AES") unsupported("the cipher " + algorithm);
  if (keyBits != 128 && keyBits != 192 && keyBits != 256) damaged(std::string(element) + " keyBits " + std::to_string(keyBits) + " for AES");
  if (blockSize != 16) damaged(std::string(element) + " blockSize " + std::to_string(blockSize) + " for AES");
  std::string mode = chaining == "ChainingModeCBC" ? "CBC" : chaining == "ChainingModeCFB" ? "CFB8" : "";
  if (mode.empty()) unsupported("AES in " + chaining);
  std::string name = "AES-" + std::to_string(keyBits) + "-" + mode;
  return {namedCipher(name), name, keyBits / 8u, blockSize};
}

class Agile final : public AceCrypto {
public:
  Agile(Bytes page0, Bytes descriptor, std::string_view password) {
    std::copy_n(page0.data() + fmt::kEncodingKeyOffset, 4, encodingKey_.begin());
    if (descriptor.u32(4, "agile reserved value") != kAgileReserved) damaged("agile reserved value is not 0x40");
    std::string_view xml(reinterpret_cast<const char*>(descriptor.data()) + 8, descriptor.size() - 8);
    Attributes data, key;
    if (!findElement(xml, "keyData", "saltValue", data)) damaged("no <keyData> in the agile descriptor");
    if (!findElement(xml, "encryptedKey", "spinCount", key)) {
      if (xml.find("keyEncryptor/certificate\"") != std::string_view::npos && xml.find("encryptedKey") != std::string_view::npos)
        unsupported("a certificate in place of a password");
      damaged("no password key encryptor in the agile descriptor");
    }
    // Everything is read and bounded before the password costs a single round.
    cipher_ = agileCipher(data, "keyData");
    hash_ = agileHash(attribute(data, "keyData", "hashAlgorithm"), "keyData");
    salt_ = base64(data, "keyData", "saltValue", kMaxSalt);
    AgileCipher keyCipher = agileCipher(key, "encryptedKey");
    const EVP_MD* keyHash = agileHash(attribute(key, "encryptedKey", "hashAlgorithm"), "encryptedKey");
    uint32_t spins = number(key, "encryptedKey", "spinCount", kMaxSpinCount);
    std::vector<uint8_t> keySalt = base64(key, "encryptedKey", "saltValue", kMaxSalt);
    std::vector<uint8_t> input = base64(key, "encryptedKey", "encryptedVerifierHashInput", 1024);
    std::vector<uint8_t> value = base64(key, "encryptedKey", "encryptedVerifierHashValue", 1024);
    std::vector<uint8_t> keyValue = base64(key, "encryptedKey", "encryptedKeyValue", 1024);
    for (auto* v : {&input, &value, &keyValue})
      if (v->size() % keyCipher.blockSize) damaged("an encrypted value of the password key encryptor is not whole blocks");
    if (keyValue.size() < cipher_.keyBytes) damaged("the encrypted key is shorter than the key");
    if (value.size() < size_t(EVP_MD_get_size(keyHash))) damaged("the encrypted verifier hash is shorter than the hash");
    if (password.empty()) refused();

    // H0 = H(salt + password), Hn = H(n - 1 as LE32 + Hn-1); each key = H(Hlast + block), cut
    // or padded with 0x36 to the key's size; the salt, so padded, is the IV.
    Secret pw = passwordBytes(password);
    Secret rounds = hash(keyHash, {{keySalt.data(), keySalt.size()}, {pw.data(), pw.size()}});
    {
      std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
      unsigned len = 0;
      for (uint32_t i = 0; i < spins; ++i) {
        auto n = le32(i);
        if (!ctx || !EVP_DigestInit_ex(ctx.get(), keyHash, nullptr) || !EVP_DigestUpdate(ctx.get(), n.data(), 4) ||
            !EVP_DigestUpdate(ctx.get(), rounds.data(), rounds.size()) ||
            !EVP_DigestFinal_ex(ctx.get(), rounds.data(), &len))
          libraryFailed("hash");
      }
    }
    Secret iv = fixed(Secret(keySalt.begin(), keySalt.end()), keyCipher.blockSize, 0x36);
    auto open = [&](const uint8_t (&block)[8], std::vector<uint8_t> sealed) {
      Secret k = fixed(hash(keyHash, {{rounds.data(), rounds.size()}, {block, 8}}), keyCipher.keyBytes, 0x36);
      Secret out(std::move(sealed));
      Run(keyCipher.cipher, k, iv.data(), false).over(out.data(), out.size());
      return out;
    };
    Secret verifier = open(kBlockVerifierInput, std::move(input));
    Secret verifierHash = open(kBlockVerifierHash, std::move(value));
    Secret expected = hash(keyHash, {{verifier.data(), verifier.size()}});
    if (CRYPTO_memcmp(expected.data(), verifierHash.data(), expected.size()) != 0) refused();
    key_ = open(kBlockKey, std::move(keyValue));
    key_.resize(cipher_.keyBytes);
    hashName_ = attribute(data, "keyData", "hashAlgorithm");
  }

  void decrypt(uint32_t number, uint8_t* page, size_t size) const override { run(number, page, size, false); }
  void encrypt(uint32_t number, uint8_t* page, size_t size) const override { run(number, page, size, true); }
  std::string describe() const override { return "agile encryption (" + cipher_.name + ", " + hashName_ + ")"; }

private:
  void run(uint32_t number, uint8_t* page, size_t size, bool encrypt) const {
    auto n = le32(number);
    uint8_t block[4];
    for (int k = 0; k < 4; ++k) block[k] = encodingKey_[size_t(k)] ^ n[size_t(k)];
    Secret iv = fixed(hash(hash_, {{salt_.data(), salt_.size()}, {block, 4}}), cipher_.blockSize, 0x36);
    if (size % cipher_.blockSize) corrupt(number, "page size is not whole cipher blocks");
    Run(cipher_.cipher, key_, iv.data(), encrypt).over(page, size);
  }

  std::array<uint8_t, 4> encodingKey_{};
  AgileCipher cipher_{};
  const EVP_MD* hash_ = nullptr;
  std::string hashName_;
  std::vector<uint8_t> salt_;
  Secret key_;
};

// ---- standard encryption (RC4 CryptoAPI, AES) ----------------------------------------------

class Standard final : public AceCrypto {
public:
  Standard(Bytes page0, Bytes d, std::string_view password) {
    std::copy_n(page0.data() + fmt::kEncodingKeyOffset, 4, encodingKey_.begin());
    uint32_t flags = d.u32(4, "standard encryption flags");
    if (!(flags & kFlagCryptoApi) || (flags & kFlagExternal))
      unsupported("an encryption provider of flags 0x" + hex(flags));
    uint32_t headerSize = d.u32(8, "encryption header size");
    if (headerSize < 32) damaged("encryption header of " + std::to_string(headerSize) + " bytes");
    Bytes h = d.sub(12, headerSize, "encryption header");
    uint32_t alg = h.u32(8, "cipher id"), hashId = h.u32(12, "hash id"), keyBits = h.u32(16, "key size");
    if (hashId != 0 && hashId != kAlgSha1) unsupported("the hash id 0x" + hex(hashId));
    if (alg == 0) alg = (h.u32(0, "encryption header flags") & kFlagAes) ? kAlgAes128 : kAlgRc4;
    size_t v = 12 + size_t(headerSize);
    if (d.u32(v, "verifier salt size") != 16) damaged("verifier salt size is not 16");
    Bytes salt = d.sub(v + 4, 16, "verifier salt");
    Bytes verifier = d.sub(v + 20, 16, "encrypted verifier");
    hashSize_ = d.u32(v + 36, "verifier hash size");
    if (hashSize_ == 0 || hashSize_ > 20) damaged("verifier hash size " + std::to_string(hashSize_));

    if (alg == kAlgRc4) {
      if (flags & kFlagAes) damaged("the AES flag on an RC4 header");
      if (keyBits == 0) keyBits = baseProvider(h) ? 40 : 128;
      if (keyBits < 40 || keyBits > 512 || keyBits % 8) damaged("RC4 key size " + std::to_string(keyBits));
      rc4_ = true;
      cipher_ = rc4Cipher();
      name_ = "RC4 CryptoAPI encryption (" + std::to_string(keyBits) + "-bit key)";
    } else if (alg == kAlgAes128 || alg == kAlgAes192 || alg == kAlgAes256) {
      uint32_t bits = alg == kAlgAes128 ? 128 : alg == kAlgAes192 ? 192 : 256;
      if (keyBits == 0) keyBits = bits;
      if (keyBits != bits) damaged("AES key size " + std::to_string(keyBits) + " for a " + std::to_string(bits) + "-bit id");
      // Without the AES flag: a variant some writers made, with no rounds in the derivation.
      rounds_ = (flags & kFlagAes) ? kStandardRounds : 0;
      cipher_ = namedCipher("AES-" + std::to_string(bits) + "-ECB");
      name_ = "standard encryption (AES-" + std::to_string(bits) + ", SHA1)";
    } else {
      unsupported("the cipher id 0x" + hex(alg));
    }
    keyBytes_ = keyBits / 8;
    Bytes sealedHash = d.sub(v + 40, rc4_ ? 20 : 32, "encrypted verifier hash");
    if (password.empty()) refused();

    Secret pw = passwordBytes(password);
    base_ = hash(EVP_sha1(), {{salt.data(), salt.size()}, {pw.data(), pw.size()}});
    for (uint32_t i = 0; i < rounds_; ++i) {
      auto n = le32(i);
      base_ = hash(EVP_sha1(), {{n.data(), 4}, {base_.data(), base_.size()}});
    }
    // The verifier and its hash under the key of block 0, one stream for RC4.
    Secret plain(verifier.data(), verifier.data() + verifier.size());
    Secret plainHash(sealedHash.data(), sealedHash.data() + sealedHash.size());
    Secret k = keyFor(le32(0).data());
    Run run(cipher_, k, nullptr, false);
    run.over(plain.data(), plain.size());
    run.over(plainHash.data(), plainHash.size());
    Secret expected = hash(EVP_sha1(), {{plain.data(), plain.size()}});
    if (CRYPTO_memcmp(expected.data(), plainHash.data(), hashSize_) != 0) refused();
  }

  void decrypt(uint32_t number, uint8_t* page, size_t size) const override { run(number, page, size, false); }
  void encrypt(uint32_t number, uint8_t* page, size_t size) const override { run(number, page, size, true); }
  std::string describe() const override { return name_; }

private:
  static std::string hex(uint32_t v) {
    char s[16];
    std::snprintf(s, sizeof s, "%X", v);
    return s;
  }
  // Whether the header's provider name says "base" (the 40-bit default of RC4).
  static bool baseProvider(Bytes h) {
    std::string name = " ";
    for (size_t i = 32; i + 1 < h.size() && (h.data()[i] | h.data()[i + 1]); i += 2)
      name += h.data()[i + 1] ? '?' : char(std::tolower(h.data()[i]));
    return name == " " || (name + " ").find(" base ") != std::string::npos;
  }

  Secret keyFor(const uint8_t* block) const {
    Secret h = hash(EVP_sha1(), {{base_.data(), base_.size()}, {block, 4}});
    if (rc4_) {
      Secret k = fixed(std::move(h), keyBytes_, 0);
      if (keyBytes_ == 5) k.resize(16, 0);  // a 40-bit key is used as 128 bits, zero-padded
      return k;
    }
    // AES: X1 = SHA1(H ^ 0x36 x 64), X2 = SHA1(H ^ 0x5C x 64); the key is the front of X1 + X2.
    Secret x(64, 0x36), y(64, 0x5C);
    for (size_t i = 0; i < h.size(); ++i) x[i] ^= h[i], y[i] ^= h[i];
    Secret x1 = hash(EVP_sha1(), {{x.data(), x.size()}}), x2 = hash(EVP_sha1(), {{y.data(), y.size()}});
    x1.insert(x1.end(), x2.begin(), x2.end());
    return fixed(std::move(x1), keyBytes_, 0);
  }

  void run(uint32_t number, uint8_t* page, size_t size, bool encrypt) const {
    auto n = le32(number);
    uint8_t block[4];
    for (int k = 0; k < 4; ++k) block[k] = encodingKey_[size_t(k)] ^ n[size_t(k)];
    if (!rc4_ && size % 16) corrupt(number, "page size is not whole cipher blocks");
    Run(cipher_, keyFor(block), nullptr, encrypt).over(page, size);
  }

  std::array<uint8_t, 4> encodingKey_{};
  const EVP_CIPHER* cipher_ = nullptr;
  bool rc4_ = false;
  uint32_t rounds_ = 0, hashSize_ = 0;
  size_t keyBytes_ = 0;
  std::string name_;
  Secret base_;
};

} // namespace

bool AceCrypto::encrypted(Bytes page0) {
  return page0.u32(fmt::kEncodingKeyOffset, "encoding key") != 0;
}

std::unique_ptr<AceCrypto> AceCrypto::open(Bytes page0, std::string_view password) {
  if (!encrypted(page0)) throw Error(Error::Kind::Argument, "the database is not encrypted");
  size_t length = page0.u16(kDescriptorOffset, "encryption descriptor length");
  if (length < 8) damaged("length " + std::to_string(length));
  Bytes d = page0.sub(kDescriptorOffset + 2, length, "encryption descriptor");
  uint16_t major = d.u16(0, "encryption version"), minor = d.u16(2, "encryption version");
  if (major == 4 && minor == 4) return std::make_unique<Agile>(page0, d, password);
  if ((major == 2 || major == 3 || major == 4) && minor == 2) return std::make_unique<Standard>(page0, d, password);
  std::string version = std::to_string(major) + "." + std::to_string(minor);
  if ((major == 3 || major == 4) && minor == 3) unsupported("extensible encryption (" + version + ")");
  if (major == 1 && minor == 1) unsupported("Office RC4 encryption (1.1)");
  damaged("unknown encryption version " + version);
}

} // namespace jet
