// Reading table rows: finding a row's stored bytes (following overflow pointers) and decoding
// them into values with the table definition (null mask, fixed area, variable-offset table).
#pragma once

#include "jet/DataPage.h"
#include "jet/TableDef.h"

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
  // The value of a field; text is stored as `text` says (UTF-16 when not given).
  static Value decode(const ColumnDef& col, const Field& f, const TextCodec& text = TextCodec());

private:
  const TableDef& def_;
  Bytes row_;
  uint16_t columnCount_ = 0;
  Bytes nullMask_;
  std::vector<uint16_t> varOffsets_;  // varCount + 1 entries (the last is the end of var data)

  void readVarOffsets2(size_t maskLen);   // Jet 4: 2-byte offsets
  void readVarOffsets1(size_t maskLen);   // Jet 3: 1-byte offsets and a jump table
};

} // namespace jet
