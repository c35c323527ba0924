// What ACE files (Access 2007 and later) add to the Jet 4 layouts: the column types and flags of
// the newer versions and how their values are stored. The format descriptions themselves are in
// Format.h (kAce12 .. kAce17); the complex columns' hidden tables are read by jet/complex/.
//
// Column block (Jet 4's 25 bytes):
//   +11  4   complex columns: the column's ComplexID in MSysComplexColumns (Text: the sort order)
//   +16  1   extra flags: 0x01 compressed unicode, 0xC0 calculated (Access 2010 and later)
//
// Calculated columns (variable length whatever their result type, the expression and the result
// type in the column's properties "Expression" and "ResultType"): the stored value is
//   OFFSET  SIZE  MEANING
//   0       16    (unknown)
//   16      4     length n of the result
//   20      n     the result, stored as its type stores it (Boolean: one byte, 0 = false;
//                 Numeric: 2 B length, 1 B scale, 1 B sign, then the magnitude: its big-endian
//                 bytes cut to a multiple of 4, then a leading 4-byte part (when the rest is not
//                 a multiple of 8) and each 8-byte part after it stored little-endian)
//   20+n    3     padding
//
// Large Number (0x13): 8 bytes, signed little-endian.
// Date/Time Extended (0x14): 42 ASCII bytes "DDDDDDDDDDDDDDDDDDD:SSSSSSSSSSSSFFFFFFF" and 3 bytes
//   (19 digits of days since 0001-01-01, 12 of seconds of the day, 7 of tenths of microseconds).
#pragma once

#include "jet/file/Bytes.h"
#include "jet/format/Format.h"

#include <array>
#include <cstdint>
#include <string>

namespace jet {

inline constexpr uint8_t kColExtCalculated = 0xC0;
inline constexpr size_t kCalcLengthOffset = 16, kCalcDataOffset = 20, kCalcExtraSize = 23;
inline constexpr size_t kExtDateTimeSize = 42;

// The message for any write to an ACE file (writing them is not yet ours).
std::string aceWriteRefusal(const FileFormat& f);

// The result inside a calculated column's stored value (shorter values are taken as they are).
Bytes unwrapCalculated(Bytes stored);

// A Date/Time Extended value as "YYYY-MM-DD HH:MM:SS" with ".fffffff" when it has a fraction.
// Corrupt when the bytes are not the digits the format keeps.
std::string extDateTimeText(Bytes stored);

// A calculated Numeric result in a Numeric column's own 17-byte layout (sign byte 0x80 when
// negative, then four 4-byte words, most significant first), and its scale.
struct StoredNumeric {
  uint8_t bytes[17] = {};
  uint8_t scale = 0;
};
StoredNumeric calculatedNumeric(Bytes result);

} // namespace jet
