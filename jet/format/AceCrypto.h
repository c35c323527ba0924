// Pages of an Access 2007-and-later (.accdb) file encrypted with its database password. Page 0
// stays clear; its header keeps the encoding key (nonzero: the other pages are encrypted) and,
// after it, the Office encryption descriptor:
//
// OFFSET  SIZE  MEANING (page 0, header region unmasked)
// 0x3E    4     encoding key; each page's own block is this key XOR the page number (LE)
// 0x299   2     descriptor length n
// 0x29B   n     descriptor: version major, minor (2 + 2 bytes), then by version
//   4.4           agile: reserved 0x40 (4 bytes), XML naming the ciphers, hashes, salts, spin
//                 count and the password's encrypted verifier and key (Access 2010 and later):
//                 pages AES-CBC (or CFB) with the decrypted key, IV = hash(key salt + block)
//   2/3/4.2       standard (Access 2007), flags (4), header size (4), header (flags, extra
//                 size, algorithm, hash, key bits, provider, 2 reserved, CSP name), verifier
//                 (salt size 16, salt, encrypted verifier 16, hash size, encrypted hash):
//                 RC4 CryptoAPI, each page RC4 with SHA1(SHA1(salt + password) + block);
//                 or AES, each page AES-ECB with the key SHA-1 derives from the password and
//                 the page's block (50000 rounds; none in a variant some writers made)
//
// Every cipher and hash is OpenSSL's libcrypto; RC4 comes from its legacy provider, loaded into
// a library context of this module's own.
#pragma once

#include "jet/file/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace jet {

class AceCrypto {
public:
  // The format's own limit on the agile key derivation's rounds; a larger count is refused.
  static constexpr uint32_t kMaxSpinCount = 10'000'000;

  // Whether page 0 (its header region unmasked) says the other pages are encrypted.
  static bool encrypted(Bytes page0);

  // Reads the encryption descriptor of page 0 and checks `password` (UTF-8) against it.
  // Errors: BadPassword (empty or wrong), Corrupt (a damaged descriptor), NotSupported (a kind
  // of encryption, cipher or hash not read here, or one this system's libcrypto lacks).
  static std::unique_ptr<AceCrypto> open(Bytes page0, std::string_view password);

  virtual ~AceCrypto() = default;
  // Page `number` (not 0) of `size` bytes in place, from the file's bytes to clear and back.
  virtual void decrypt(uint32_t number, uint8_t* page, size_t size) const = 0;
  virtual void encrypt(uint32_t number, uint8_t* page, size_t size) const = 0;
  // "agile encryption (AES-256-CBC, SHA512)" and the like.
  virtual std::string describe() const = 0;

protected:
  AceCrypto() = default;
};

} // namespace jet
