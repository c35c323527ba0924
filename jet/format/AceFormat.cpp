#include "jet/format/AceFormat.h"

#include <algorithm>
#include <cstdio>

namespace jet {

std::string aceWriteRefusal(const FileFormat& f) {
  return std::string(f.name) + " files (.accdb) are read but not yet written here: open the file for reading";
}

Bytes unwrapCalculated(Bytes stored) {
  if (stored.size() < kCalcDataOffset) return stored;
  size_t n = stored.u32(kCalcLengthOffset, "calculated value length");
  return stored.sub(kCalcDataOffset, std::min(n, stored.size() - kCalcDataOffset), "calculated value");
}

namespace {

int64_t digits(Bytes b, size_t from, size_t count) {
  int64_t v = 0;
  for (size_t k = 0; k < count; ++k) {
    uint8_t ch = b.u8(from + k, "extended date digit");
    if (ch < '0' || ch > '9') corrupt(b.page(), "Date/Time Extended value holds a character that is not a digit");
    v = v * 10 + (ch - '0');
  }
  return v;
}

} // namespace

std::string extDateTimeText(Bytes b) {
  b.need(0, 39, "Date/Time Extended value");
  int64_t days = digits(b, 0, 19);
  if (b.u8(19, "extended date separator") != ':') corrupt(b.page(), "Date/Time Extended value without its separator");
  int64_t seconds = digits(b, 20, 12), fraction = digits(b, 32, 7);
  if (days > 3652058 || seconds >= 86400) corrupt(b.page(), "Date/Time Extended value out of range");
  // Days since 0001-01-01 to a civil date (days from 1970-01-01 as the proleptic Gregorian calendar counts them).
  int64_t z = days - 719162 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  std::string out = buf;
  if (fraction) {
    std::snprintf(buf, sizeof buf, ".%07lld", static_cast<long long>(fraction));
    out += buf;
  }
  return out;
}

StoredNumeric calculatedNumeric(Bytes r) {
  StoredNumeric n;
  const uint16_t total = r.u16(0, "calculated numeric length");
  n.scale = r.u8(2, "calculated numeric scale");
  if (r.u8(3, "calculated numeric sign")) n.bytes[0] = 0x80;
  size_t len = (total > 0 ? size_t(total) : r.size() - 2) - 2;
  len = std::min<size_t>((len + 3) / 4 * 4, 16);
  len = std::min(len, r.size() - std::min<size_t>(r.size(), 4)) / 4 * 4;
  Bytes mag = r.sub(4, len, "calculated numeric value");
  // The magnitude's big-endian bytes, cut to a multiple of 4 and then stored as a 4-byte
  // little-endian word when that leaves a part of 8, and little-endian 8-byte words after it.
  uint8_t be[16] = {};
  uint8_t* at = be + (16 - len);
  size_t pos = 0;
  if (len % 8) {
    for (size_t i = 0; i < 4; ++i) at[i] = mag.data()[3 - i];
    pos = 4;
  }
  for (; pos < len; pos += 8)
    for (size_t i = 0; i < 8; ++i) at[pos + i] = mag.data()[pos + 7 - i];
  for (size_t k = 0; k < 4; ++k)
    for (size_t i = 0; i < 4; ++i) n.bytes[1 + 4 * k + i] = be[4 * k + 3 - i];
  return n;
}

} // namespace jet
