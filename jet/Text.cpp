// Stored text (UTF-16LE or Jet's compressed form) to UTF-8, dates as text, column type names.
#include "jet/Value.h"

#include <cmath>
#include <cstdio>

namespace jet {
namespace {

// Writes one code point as one to four bytes, the lead byte carrying the length and each later
// byte six bits. The range is not checked here: Utf16Sink passes on neither a bare surrogate nor
// anything above 0x10FFFF.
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
    // Zero can stand for "nothing pending" because a high surrogate is never 0. When the high one
    // finds no partner, only it turns into U+FFFD; the current unit is still handled below.
    if (pendingHigh_) {
      uint16_t hi = pendingHigh_;
      pendingHigh_ = 0;
      if (u >= 0xDC00 && u <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        putUtf8(out_, 0x10000 + ((uint32_t(hi) - 0xD800) << 10) + (u - 0xDC00));
        return;
      }
      putUtf8(out_, 0xFFFD);
    }
    if (u >= 0xD800 && u <= 0xDBFF) pendingHigh_ = u;
    else if (u >= 0xDC00 && u <= 0xDFFF) putUtf8(out_, 0xFFFD);
    else putUtf8(out_, u);
  }
  // Has to follow the last unit, or a high surrogate at the end of the text would vanish without a
  // trace.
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
  // Counts from 0000-03-01 instead, so that a leap day is the last day of its year and the month
  // lengths before it never shift.
  z += 719468;
  // Rounds down for negative days too, which keeps doe within 0..146096, the days of one 400-year
  // cycle.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months run from March = 0 to February = 11. For 1970-01-01, doy is 306, so mp is 10, d is 1
  // and m is 1; January and February then add one to the year.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

constexpr int64_t kDays1899To1970 = 25569;  // 1899-12-30 .. 1970-01-01

} // namespace


std::string dateTimeText(double days) {
  // Tested before the conversions below, since casting NaN or infinity to an integer is undefined.
  if (!std::isfinite(days) || std::fabs(days) > 3.0e6) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", days);
    return buf;
  }
  // The integer part counts days (either way from 1899-12-30); the fraction is always the time
  // of day, whatever the sign.
  double whole = std::trunc(days);
  // -1.25 is day -1 with 0.25 of a day, thus 1899-12-29 06:00:00.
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
      // Tested only where a character starts, so the high byte of a two-byte character may be 00
      // without switching. FF FE 41 00 42 04 00 43 reads as A, U+0442, C.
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
        // Half a character is left at the end; it is dropped, as the uncompressed loop below does
        // with an odd last byte.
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
  }
  return "Unknown";
}

} // namespace jet
