// Columns, values and rows as the engine hands them to its callers (and takes them back for writes).
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace jet {

// Column type codes as stored in a table definition.
enum class ColumnType : uint8_t {
  Boolean = 0x01, Byte = 0x02, Int = 0x03, Long = 0x04, Money = 0x05, Float = 0x06, Double = 0x07,
  DateTime = 0x08, Binary = 0x09, Text = 0x0A, Ole = 0x0B, Memo = 0x0C, Guid = 0x0F, Numeric = 0x10,
  // Access 2007 and later (ACE)
  Complex = 0x12,      // attachments, multi-value lists, version history: an id into hidden tables
  BigInt = 0x13,       // Large Number (Access 2016)
  ExtDateTime = 0x14   // Date/Time Extended (Access 2019)
};

const char* columnTypeName(ColumnType type); // "Long", "Text", ... ("Unknown" for other codes)

struct Column {
  std::string name;
  ColumnType type = ColumnType::Long;
  int index = 0;            // position in Table::columns()
  bool autoNumber = false;  // AutoNumber (long or GUID)
  bool required = false;    // not nullable
  bool fixed = false;       // stored in the fixed area of a row
  uint16_t length = 0;      // stored size in bytes (Text: 2 per character; 0 for Memo/Ole)
  uint8_t precision = 0;    // Numeric only
  uint8_t scale = 0;        // Numeric only
  bool calculated = false;  // ACE: a calculated column (its stored result; the expression is a property)
  bool isLongValue() const { return type == ColumnType::Ole || type == ColumnType::Memo; }
};

// A value as read or to be written.
//  Null     -
//  Bool     b
//  Int      i            (Byte, Int, Long, BigInt; Complex: the row's id in the complex column's
//                         hidden table, read the values with jet/complex)
//  Double   d            (Float, Double)
//  Currency i            Money: the amount times 10000
//  DateTime d            days since 1899-12-30, fraction = time of day (Access' own encoding)
//  Text     text (UTF-8) (Text; ExtDateTime as "YYYY-MM-DD HH:MM:SS[.fffffff]"; Guid as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; Numeric as a
//                         decimal string such as "-12.3400")
//  Bytes    bytes        (Binary)
//  LongRef  longLength   Ole/Memo in a scanned row: not fetched, read it with Table::readLongValue
//           (bytes)      (Table::readRows: the value itself when it is kept in the row)
// Values to write for Ole/Memo columns are given as Bytes (Ole) or Text (Memo).
struct Value {
  enum class Kind { Null, Bool, Int, Double, Currency, DateTime, Text, Bytes, LongRef };
  Kind kind = Kind::Null;
  bool b = false;
  int64_t i = 0;
  double d = 0;
  std::string text;
  std::vector<uint8_t> bytes;
  uint32_t longLength = 0;

  bool isNull() const { return kind == Kind::Null; }

  static Value null() { return {}; }
  static Value fromBool(bool v) { Value x; x.kind = Kind::Bool; x.b = v; return x; }
  static Value fromInt(int64_t v) { Value x; x.kind = Kind::Int; x.i = v; return x; }
  static Value fromDouble(double v) { Value x; x.kind = Kind::Double; x.d = v; return x; }
  static Value fromCurrency(int64_t tenThousandths) { Value x; x.kind = Kind::Currency; x.i = tenThousandths; return x; }
  static Value fromDateTime(double days) { Value x; x.kind = Kind::DateTime; x.d = days; return x; }
  static Value fromText(std::string v) { Value x; x.kind = Kind::Text; x.text = std::move(v); return x; }
  static Value fromBytes(std::vector<uint8_t> v) { Value x; x.kind = Kind::Bytes; x.bytes = std::move(v); return x; }
  static Value longRef(uint32_t length) { Value x; x.kind = Kind::LongRef; x.longLength = length; return x; }
};

// Where a row lives: the page and slot of its row header (an overflow row keeps the id of the
// slot that points to its data, which is the id indexes use).
struct RowId {
  uint32_t page = 0;
  uint16_t row = 0;
  auto operator<=>(const RowId&) const = default;
};

struct Row {                  // one live row as seen at scan time
  RowId id;
  std::vector<Value> values;  // one per column, in Table::columns() order
  uint64_t version = 0;       // fingerprint of the row's stored bytes (optimistic locking)
};

// A row (or, with row kWholePage, a whole data page) that a scan could not read and left out.
struct SkippedRow {
  static constexpr uint16_t kWholePage = 0xFFFF;
  RowId id;
  std::string why;  // the damage found, as the error that would have ended the scan says it
};

// Jet stores text as UTF-16LE, optionally "compressed" (FF FE mark, then runs of one-byte
// characters and two-byte characters, a 00 byte switching between them). Both decode to UTF-8.
std::string textFromStorage(const uint8_t* data, size_t size);
inline std::string textFromStorage(const std::vector<uint8_t>& v) { return textFromStorage(v.data(), v.size()); }

// A DateTime value (days since 1899-12-30, the fraction the time of day whatever the sign) as
// "YYYY-MM-DD HH:MM:SS", rounded to the second; values outside years 0..9999-ish as a number.
std::string dateTimeText(double days);

} // namespace jet
