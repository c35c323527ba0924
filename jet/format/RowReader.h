// Reading table rows: finding a row's stored bytes (following overflow pointers) and decoding
// them into values with the table definition (null mask, fixed area, variable-offset table).
#pragma once

#include "jet/format/DataPage.h"
#include "jet/format/TableDef.h"

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace jet {

struct StoredRow {
  std::shared_ptr<const Page> page;  // keeps `bytes` alive
  Bytes bytes;
  RowId dataAt;                      // where the data live (differs from the id for overflow rows)
};

// The stored bytes of the live row whose header slot is `id`, or nothing when that slot is
// deleted. Overflow pointers are followed (a bounded number of hops).
std::optional<StoredRow> locateRow(Pager& pager, RowId id);

// One column's field in a stored row.
struct Field {
  bool null = true;
  bool boolValue = false;  // Boolean columns: the value lives in the null mask
  Bytes bytes;             // the field's stored bytes (not for Boolean)
};

class RowDecoder {
public:
  RowDecoder(const TableDef& def, Bytes row);
  Field field(const ColumnDef& col) const;
  // Every column in definition order; long values as LongRef.
  std::vector<Value> values() const;
  // The same into `out`, reusing what it holds (a scan decodes each row into the same vector).
  void valuesInto(std::vector<Value>& out) const;
  // The value of a field; text is stored as `text` says (UTF-16 when not given).
  static Value decode(const ColumnDef& col, const Field& f, const TextCodec& text = TextCodec());

private:
  const TableDef& def_;
  Bytes row_;
  uint16_t columnCount_ = 0;
  Bytes nullMask_;
  // Variable-column offsets: varCount + 1 of them (the last is the end of the variable data), each
  // checked against [varFirst_, varLimit_] when a present field is read through it. Jet 4 reads
  // them from the row as needed (2 bytes each at varTable_ - 2 * k); Jet 3 works them out once
  // into narrowOffsets_.
  size_t varEntries_ = 0;
  size_t varTable_ = 0;
  size_t varFirst_ = 0, varLimit_ = 0;
  bool narrow_ = false;
  std::array<uint16_t, 257> narrowOffsets_;  // Jet 3 (at most 255 variable columns + 1)

  uint16_t varOffset(size_t k) const {
    return narrow_ ? narrowOffsets_[k] : static_cast<uint16_t>(row_.data()[varTable_ - 2 * k] | row_.data()[varTable_ - 2 * k + 1] << 8);
  }
  void readVarOffsets2(size_t maskLen);   // Jet 4: 2-byte offsets
  void readVarOffsets1(size_t maskLen);   // Jet 3: 1-byte offsets and a jump table
};

} // namespace jet
