#include "tools/mdbtool/ValueText.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace mdbtool {
namespace {

// Civil date of a day count from 1970-01-01 (proleptic Gregorian calendar).
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

constexpr int64_t kDays1899To1970 = 25569;  // 1899-12-30 .. 1970-01-01

} // namespace

std::string escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string dateText(double days) {
  if (!std::isfinite(days) || std::fabs(days) > 3.0e6) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", days);
    return buf;
  }
  // The integer part counts days (either way from 1899-12-30); the fraction is always the time
  // of day, whatever the sign.
  double whole = std::trunc(days);
  int64_t secs = std::llround(std::fabs(days - whole) * 86400.0);
  int64_t day = static_cast<int64_t>(whole);
  if (secs >= 86400) {
    secs -= 86400;
    day += days < 0 ? -1 : 1;
  }
  int64_t y;
  unsigned m, d;
  civilFromDays(day - kDays1899To1970, y, m, d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02lld:%02lld:%02lld", static_cast<long long>(y), m, d,
                static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                static_cast<long long>(secs % 60));
  return buf;
}

std::string valueText(const jet::Value& v) {
  using K = jet::Value::Kind;
  char buf[64];
  switch (v.kind) {
    case K::Null: return "NULL";
    case K::Bool: return v.b ? "1" : "0";
    case K::Int: return std::to_string(v.i);
    case K::Double: {
      auto r = std::to_chars(buf, buf + sizeof buf, v.d);
      return std::string(buf, r.ptr);
    }
    case K::Currency: {
      uint64_t mag = v.i < 0 ? 0 - static_cast<uint64_t>(v.i) : static_cast<uint64_t>(v.i);
      std::snprintf(buf, sizeof buf, "%s%llu.%04llu", v.i < 0 ? "-" : "", static_cast<unsigned long long>(mag / 10000),
                    static_cast<unsigned long long>(mag % 10000));
      return buf;
    }
    case K::DateTime: return dateText(v.d);
    case K::Text: return escape(v.text);
    case K::Bytes: {
      std::string hex;
      static const char* digits = "0123456789ABCDEF";
      for (uint8_t b : v.bytes) {
        hex.push_back(digits[b >> 4]);
        hex.push_back(digits[b & 15]);
      }
      return hex;
    }
    case K::LongRef: return std::to_string(v.longLength);
  }
  return "";
}

const char* pictureExtension(const std::vector<uint8_t>& b) {
  auto starts = [&](std::initializer_list<uint8_t> sig) {
    return b.size() >= sig.size() && std::equal(sig.begin(), sig.end(), b.begin());
  };
  if (starts({'B', 'M'})) return "bmp";
  if (starts({'G', 'I', 'F', '8'})) return "gif";
  if (starts({0xFF, 0xD8, 0xFF})) return "jpg";
  if (starts({0xD7, 0xCD, 0xC6, 0x9A}) || starts({0x01, 0x00, 0x09, 0x00}) || starts({0x02, 0x00, 0x09, 0x00}))
    return "wmf";
  return "bin";
}

} // namespace mdbtool
