#include "jet/format/RowReader.h"

#include "jet/format/AceFormat.h"

#include <cstdio>

namespace jet {
namespace {

// An overflow row points at its data; Access moves a row at most once more when it grows again,
// so a few hops suffice and anything longer is a damaged (or cyclic) chain.
constexpr int kMaxOverflowHops = 8;

size_t fixedSize(ColumnType t) {
  switch (t) {
    case ColumnType::Byte: return 1;
    case ColumnType::Int: return 2;
    case ColumnType::Long: case ColumnType::Float: return 4;
    case ColumnType::Money: case ColumnType::Double: case ColumnType::DateTime: case ColumnType::BigInt: return 8;
    case ColumnType::Complex: return 4;
    case ColumnType::ExtDateTime: return kExtDateTimeSize;
    case ColumnType::Guid: return 16;
    case ColumnType::Numeric: return 17;
    default: return 0;
  }
}

std::string guidText(Bytes b) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b.u32(0, "guid"),
                b.u16(4, "guid"), b.u16(6, "guid"), b.u8(8, "guid"), b.u8(9, "guid"), b.u8(10, "guid"),
                b.u8(11, "guid"), b.u8(12, "guid"), b.u8(13, "guid"), b.u8(14, "guid"), b.u8(15, "guid"));
  return buf;
}

// Numeric: sign byte (0x80 = negative), then a 128-bit magnitude as four little-endian 32-bit
// words, most significant word first; the value is magnitude / 10^scale.
std::string numericText(Bytes b, uint8_t scale) {
  uint32_t w[4];
  for (int k = 0; k < 4; ++k) w[k] = b.u32(1 + 4 * static_cast<size_t>(k), "numeric");
  std::string reversed;  // least significant digit first
  while (w[0] | w[1] | w[2] | w[3]) {
    uint64_t rem = 0;
    for (auto& word : w) {
      uint64_t cur = rem << 32 | word;
      word = static_cast<uint32_t>(cur / 10);
      rem = cur % 10;
    }
    reversed.push_back(static_cast<char>('0' + rem));
  }
  if (scale > 38) scale = 38;
  while (reversed.size() <= scale) reversed.push_back('0');
  std::string out;
  if (b.u8(0, "numeric sign") & 0x80) out.push_back('-');
  for (size_t k = reversed.size(); k-- > 0;) {
    out.push_back(reversed[k]);
    if (k == scale && scale) out.push_back('.');
  }
  return out;
}

} // namespace

std::optional<StoredRow> locateRow(Pager& pager, RowId id) {
  RowId at = id;
  for (int hop = 0; hop <= kMaxOverflowHops; ++hop) {
    auto page = pager.page(at.page);
    RowSlot slot = rowSlot(*page, at.row);
    if (hop == 0 && slot.deleted()) return std::nullopt;
    if (slot.lookup()) {
      uint32_t ptr = slot.bytes.u32(0, "overflow row pointer");
      at = RowId{ptr >> 8, static_cast<uint16_t>(ptr & 0xFF)};
      continue;
    }
    return StoredRow{std::move(page), slot.bytes, at};
  }
  corrupt(id.page, "overflow row pointers of row " + std::to_string(id.row) + " do not end");
}

RowDecoder::RowDecoder(const TableDef& def, Bytes row) : def_(def), row_(row) {
  const bool narrow = def.format->rowCountSize == 1;
  columnCount_ = narrow ? row.u8(0, "row column count") : row.u16(0, "row column count");
  size_t maskLen = (size_t(columnCount_) + 7) / 8;
  if (row.size() < def.format->rowCountSize + maskLen) row.fail("row null mask");
  nullMask_ = row.sub(row.size() - maskLen, maskLen, "row null mask");
  if (def.varColumnCount > 0) narrow ? readVarOffsets1(maskLen) : readVarOffsets2(maskLen);
}

void RowDecoder::readVarOffsets2(size_t maskLen) {
  size_t countPos = row_.size() - maskLen - 2;
  uint16_t varCount = row_.u16(countPos, "variable column count");
  if (countPos < 2 + 2 * (size_t(varCount) + 1)) row_.fail("variable column offsets");
  varEntries_ = size_t(varCount) + 1;
  varTable_ = countPos - 2;
  varLimit_ = countPos - 2 * (size_t(varCount) + 1);  // variable data end before the table
  varFirst_ = 2;
}

// From the end: null mask, variable count (1 B), jump table, then the offsets (first column's
// nearest), the last of them the end of the variable data. Offset k lies 256 * (number of jump
// entries <= k) further than its stored byte.
void RowDecoder::readVarOffsets1(size_t maskLen) {
  const size_t len = row_.size();
  if (len < 1 + maskLen + 1) row_.fail("variable column count");
  const size_t countPos = len - maskLen - 1;
  uint8_t varCount = row_.u8(countPos, "variable column count");
  size_t jumps = (len - 1) / 256;
  if (countPos < jumps + size_t(varCount) + 1 + 1) row_.fail("variable column offsets");
  size_t first = countPos - jumps - 1;  // offset 0 (the table runs downward from here)
  // The entry count follows the row length, so the last entry may be a filler (left in place).
  if ((first - varCount) / 256 < jumps) --jumps;
  narrow_ = true;
  varEntries_ = size_t(varCount) + 1;
  varLimit_ = first - varCount;  // variable data end before the table
  varFirst_ = 1;
  size_t used = 0;
  for (size_t k = 0; k <= varCount; ++k) {
    while (used < jumps && k == row_.u8(countPos - 1 - used, "jump table")) ++used;
    narrowOffsets_[k] = static_cast<uint16_t>(row_.u8(first - k, "variable column offset") + 256 * used);
  }
}

Field RowDecoder::field(const ColumnDef& col) const {
  Field f;
  bool present = false;
  if (col.number < columnCount_) {
    uint8_t byte = nullMask_.u8(col.number / 8, "null mask");
    present = (byte >> (col.number % 8) & 1) != 0;
  }
  if (col.column.type == ColumnType::Boolean && !col.column.calculated) {  // kept in the null mask
    f.null = false;
    f.boolValue = present;
    return f;
  }
  if (!present) return f;
  if (col.column.fixed) {
    size_t len = fixedSize(col.column.type);
    if (!len) len = col.column.length;
    f.bytes = row_.sub(def_.format->rowCountSize + size_t(col.fixedOffset), len, "fixed column data");
  } else {
    if (size_t(col.varIndex) + 1 >= varEntries_) return f;  // row predates the column
    // Only the two offsets that bound a present field are read (as Jet reads them): a damaged
    // offset between two null fields costs nothing, one that bounds data fails the row.
    const size_t start = varOffset(col.varIndex), end = varOffset(size_t(col.varIndex) + 1);
    if (start < varFirst_ || end > varLimit_) row_.fail("variable column data");
    if (start > end) row_.fail("variable column data (offsets out of order)");
    f.bytes = row_.sub(start, size_t(end - start), "variable column data");
  }
  f.null = false;
  return f;
}

Value RowDecoder::decode(const ColumnDef& col, const Field& f, const TextCodec& text) {
  if (col.column.type == ColumnType::Boolean && !col.column.calculated) return Value::fromBool(f.boolValue);
  if (f.null) return Value::null();
  const Bytes& b = col.column.calculated && !col.column.isLongValue() ? unwrapCalculated(f.bytes) : f.bytes;
  if (col.column.calculated) {
    switch (col.column.type) {
      case ColumnType::Boolean: return Value::fromBool(b.size() > 0 && b.u8(0, "calculated boolean") != 0);
      case ColumnType::Numeric: {
        if (b.size() == 0) return Value::null();
        StoredNumeric n = calculatedNumeric(b);
        return Value::fromText(numericText(Bytes(n.bytes, sizeof n.bytes, b.page()), n.scale));
      }
      case ColumnType::Text: break;
      default:
        if (!col.column.isLongValue() && b.size() == 0) return Value::null();
    }
  }
  switch (col.column.type) {
    case ColumnType::Byte: return Value::fromInt(b.u8(0, "byte value"));
    case ColumnType::Int: return Value::fromInt(static_cast<int16_t>(b.u16(0, "integer value")));
    case ColumnType::Long: return Value::fromInt(static_cast<int32_t>(b.u32(0, "long value")));
    case ColumnType::Money: return Value::fromCurrency(static_cast<int64_t>(b.u64(0, "currency value")));
    case ColumnType::Float: return Value::fromDouble(b.f32(0, "single value"));
    case ColumnType::Double: return Value::fromDouble(b.f64(0, "double value"));
    case ColumnType::DateTime: return Value::fromDateTime(b.f64(0, "date value"));
    case ColumnType::BigInt: return Value::fromInt(static_cast<int64_t>(b.u64(0, "large number value")));
    case ColumnType::Complex: return Value::fromInt(static_cast<int32_t>(b.u32(0, "complex value id")));
    case ColumnType::ExtDateTime: return Value::fromText(extDateTimeText(b));
    case ColumnType::Guid: return Value::fromText(guidText(b));
    case ColumnType::Numeric: return Value::fromText(numericText(b, col.column.scale));
    case ColumnType::Text: return Value::fromText(text.decode(b.data(), b.size()));
    case ColumnType::Ole:
    case ColumnType::Memo: {
      if (b.size() == 0) return Value::longRef(0);
      uint32_t length = b.u32(0, "long value header") & fmt::kLongLengthMask;
      // A calculated Memo keeps its result wrapped (AceFormat.h): the text is that much shorter.
      if (col.column.calculated) length = length > kCalcExtraSize ? length - uint32_t(kCalcExtraSize) : 0;
      return Value::longRef(length);
    }
    default: return Value::fromBytes(std::vector<uint8_t>(b.data(), b.data() + b.size()));
  }
}

std::vector<Value> RowDecoder::values() const {
  std::vector<Value> out;
  valuesInto(out);
  return out;
}

void RowDecoder::valuesInto(std::vector<Value>& out) const {
  out.resize(def_.columns.size());
  for (size_t k = 0; k < out.size(); ++k) {
    const ColumnDef& col = def_.columns[k];
    out[k] = decode(col, field(col), def_.text);
  }
}

} // namespace jet
