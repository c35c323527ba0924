// Stored text (UTF-16LE, Jet's compressed form, or a Windows code page) to UTF-8 and back,
// dates as text, column type names.
#include "jet/format/Text.h"

#include "jet/Error.h"
#include "jet/Value.h"

#include <iconv.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

namespace jet {
namespace {

void putUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Appends UTF-16 code units, pairing surrogates; a lone surrogate becomes U+FFFD.
class Utf16Sink {
public:
  explicit Utf16Sink(std::string& out) : out_(out) {}
  void unit(uint16_t u) {
    if (pendingHigh_) {
      uint16_t hi = pendingHigh_;
      pendingHigh_ = 0;
      if (u >= 0xDC00 && u <= 0xDFFF) {
        putUtf8(out_, 0x10000 + ((uint32_t(hi) - 0xD800) << 10) + (u - 0xDC00));
        return;
      }
      putUtf8(out_, 0xFFFD);
    }
    if (u >= 0xD800 && u <= 0xDBFF) pendingHigh_ = u;
    else if (u >= 0xDC00 && u <= 0xDFFF) putUtf8(out_, 0xFFFD);
    else putUtf8(out_, u);
  }
  void finish() {
    if (pendingHigh_) putUtf8(out_, 0xFFFD);
    pendingHigh_ = 0;
  }

private:
  std::string& out_;
  uint16_t pendingHigh_ = 0;
};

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

// Windows-1252 bytes 0x80..0x9F (the rest is Latin-1). The five gaps map to the C1 controls as
// Windows' own conversion does.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr const char* kWindows1252 = "windows-1252";

// Next code point of UTF-8 text at i (advancing i); malformed bytes give U+FFFD.
uint32_t nextCodePoint(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  uint32_t cp = len == 1 ? c : c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

// iconv descriptors by direction and charset, opened once per thread (a Database is used from one
// thread; opening per call costs more than converting a field).
class Converters {
public:
  ~Converters() {
    for (auto& [key, cd] : open_) iconv_close(cd);
  }
  iconv_t get(const std::string& to, const std::string& from) {
    auto key = to + "<" + from;
    auto it = open_.find(key);
    if (it != open_.end()) return it->second;
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return cd;
    return open_.emplace(key, cd).first->second;
  }

private:
  std::map<std::string, iconv_t> open_;
};

iconv_t converter(const std::string& to, const std::string& from) {
  thread_local Converters all;
  return all.get(to, from);
}

// Converts with iconv; a byte sequence it cannot convert becomes `bad` and conversion goes on
// after it. Returns false when no converter exists.
bool convert(const std::string& to, const std::string& from, const char* in, size_t n, std::string& out,
             const std::string& bad, size_t* firstBad = nullptr) {
  iconv_t cd = converter(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char buf[1024];
  char* src = const_cast<char*>(in);
  size_t left = n;
  while (left > 0) {
    char* dst = buf;
    size_t room = sizeof buf;
    size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(buf, size_t(dst - buf));
    if (r == size_t(-1) && errno != E2BIG) {
      if (firstBad && *firstBad == std::string::npos) *firstBad = n - left;
      out += bad;
      ++src;  // skip one byte of the sequence it refused
      --left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  char* dst = buf;
  size_t room = sizeof buf;
  iconv(cd, nullptr, nullptr, &dst, &room);  // the shift state's closing bytes
  out.append(buf, size_t(dst - buf));
  return true;
}

} // namespace

std::vector<uint8_t> utf16FromUtf8(const std::string& text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() * 2);
  auto put16 = [&out](uint32_t unit) {
    out.push_back(static_cast<uint8_t>(unit & 0xFF));
    out.push_back(static_cast<uint8_t>(unit >> 8 & 0xFF));
  };
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t cp;
    size_t len;
    if (c < 0x80) { cp = c; len = 1; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; len = 4; }
    else { cp = 0xFFFD; len = 1; }
    if (i + len > text.size()) { cp = 0xFFFD; len = text.size() - i; }
    else
      for (size_t k = 1; k < len; ++k) cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      uint16_t hi = uint16_t(0xD800 + (cp >> 10)), lo = uint16_t(0xDC00 + (cp & 0x3FF));
      put16(hi);
      put16(lo);
    } else {
      put16(cp);
    }
  }
  return out;
}

TextCodec TextCodec::forFile(const FileFormat& format, uint16_t codePage, const std::string& chosen) {
  TextCodec c;
  if (format.textUcs2) return c;
  if (!chosen.empty()) {
    if (converter("UTF-8", chosen) == reinterpret_cast<iconv_t>(-1))
      throw Error(Error::Kind::Argument, "unknown character set \"" + chosen + "\"");
    c.charset_ = chosen;
  } else if (codePage == 0 || codePage == 1252) {
    c.charset_ = kWindows1252;
  } else {
    c.charset_ = "CP" + std::to_string(codePage);
    if (converter("UTF-8", c.charset_) == reinterpret_cast<iconv_t>(-1))
      throw Error(Error::Kind::NotSupported, "the database's code page " + std::to_string(codePage) + " is not known here");
  }
  return c;
}

std::string TextCodec::decode(const uint8_t* data, size_t size) const {
  if (ucs2()) return textFromStorage(data, size);
  std::string out;
  if (charset_ == kWindows1252) {
    out.reserve(size);
    for (size_t k = 0; k < size; ++k) {
      uint8_t b = data[k];
      putUtf8(out, b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : b);
    }
    return out;
  }
  convert("UTF-8", charset_, reinterpret_cast<const char*>(data), size, out, "\xEF\xBF\xBD");
  return out;
}

std::vector<uint8_t> TextCodec::encode(std::string_view utf8) const {
  if (ucs2()) return utf16FromUtf8(std::string(utf8));
  std::vector<uint8_t> out;
  auto refuse = [&](uint32_t cp) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "U+%04X", cp);
    throw Error(Error::Kind::Argument, std::string("the character ") + hex + " cannot be stored in " + charset_);
  };
  if (charset_ == kWindows1252) {
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
      uint32_t cp = nextCodePoint(utf8, i);
      int byte = cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF) ? int(cp) : -1;
      for (int k = 0; k < 32 && byte < 0; ++k)
        if (kCp1252High[k] == cp) byte = 0x80 + k;
      if (byte < 0) refuse(cp);
      out.push_back(uint8_t(byte));
    }
    return out;
  }
  std::string s;
  size_t firstBad = std::string::npos;
  convert(charset_, "UTF-8", utf8.data(), utf8.size(), s, "?", &firstBad);
  if (firstBad != std::string::npos) {
    size_t i = firstBad;
    refuse(nextCodePoint(utf8, i));
  }
  return std::vector<uint8_t>(s.begin(), s.end());
}


std::string dateTimeText(double days) {
  if (!std::isfinite(days) || std::fabs(days) > 3.0e6) {
    return numberText(days, 17);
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

std::optional<double> numberFromText(std::string_view text) {
  size_t a = text.find_first_not_of(' '), b = text.find_last_not_of(' ');
  if (a == std::string_view::npos) return std::nullopt;
  text = text.substr(a, b - a + 1);
  if (text[0] == '+') text.remove_prefix(1);
  // Only digits, a point, a sign and an exponent: from_chars would also take "inf" and "nan".
  if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string_view::npos) return std::nullopt;
  double d = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), d);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

std::string numberText(double d, int digits) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, digits);
  return std::string(buf, r.ptr);
}

std::string textFromStorage(const uint8_t* data, size_t size) {
  std::string out;
  out.reserve(size);
  Utf16Sink sink(out);
  if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
    // Compressed: one-byte characters until a 00 byte, then two-byte characters until the next
    // 00 (at a character boundary), and so on.
    bool compressed = true;
    size_t k = 2;
    while (k < size) {
      if (data[k] == 0) {
        compressed = !compressed;
        ++k;
      } else if (compressed) {
        sink.unit(data[k]);
        ++k;
      } else if (size - k >= 2) {
        sink.unit(static_cast<uint16_t>(data[k] | data[k + 1] << 8));
        k += 2;
      } else {
        break;
      }
    }
  } else {
    for (size_t k = 0; k + 1 < size; k += 2) sink.unit(static_cast<uint16_t>(data[k] | data[k + 1] << 8));
  }
  sink.finish();
  return out;
}

const char* columnTypeName(ColumnType type) {
  switch (type) {
    case ColumnType::Boolean: return "Boolean";
    case ColumnType::Byte: return "Byte";
    case ColumnType::Int: return "Integer";
    case ColumnType::Long: return "Long Integer";
    case ColumnType::Money: return "Currency";
    case ColumnType::Float: return "Single";
    case ColumnType::Double: return "Double";
    case ColumnType::DateTime: return "DateTime";
    case ColumnType::Binary: return "Binary";
    case ColumnType::Text: return "Text";
    case ColumnType::Ole: return "OLE Object";
    case ColumnType::Memo: return "Memo";
    case ColumnType::Guid: return "Replication ID";
    case ColumnType::Numeric: return "Numeric";
    case ColumnType::Complex: return "Complex";
    case ColumnType::BigInt: return "Large Number";
    case ColumnType::ExtDateTime: return "Date/Time Extended";
  }
  return "Unknown";
}

} // namespace jet
