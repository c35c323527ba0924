// SHA-256 (FIPS 180-4), incremental: the checksum mdbtool prints for long binary values and the
// tests compare against.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace jet {

class Sha256 {
public:
  Sha256();
  void update(const uint8_t* data, size_t n);
  std::array<uint8_t, 32> finish();
  std::string hexFinish();  // lowercase hex of finish()

private:
  void block(const uint8_t* p);
  uint32_t h_[8];
  uint8_t buf_[64];
  size_t used_ = 0;
  uint64_t total_ = 0;
};

std::string sha256Hex(const uint8_t* data, size_t n);

} // namespace jet
