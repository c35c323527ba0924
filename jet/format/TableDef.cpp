#include "jet/format/TableDef.h"

#include "jet/format/AceFormat.h"
#include "jet/format/Properties.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_set>

namespace jet {
namespace {

// Reads a name: its byte length (2 bytes in Jet 4, 1 in Jet 3), then its text.
std::string readName(Cursor& c, const FileFormat& f, const TextCodec& codec) {
  size_t len = f.nameLengthSize == 1 ? c.u8("name length") : c.u16("name length");
  Bytes text = c.take(len, "name text");
  return codec.decode(text.data(), text.size());
}

} // namespace

TableDef readTableDef(Pager& pager, uint32_t first, std::string name) {
  TableDef def;
  def.name = std::move(name);
  def.page = first;
  const FileFormat& f = pager.format();
  const TextCodec& codec = pager.text();
  def.format = &f;
  def.text = codec;

  // Gather the definition buffer: the first page whole, continuation pages without their header.
  std::unordered_set<uint32_t> seen;
  for (uint32_t n = first; n != 0;) {
    if (!seen.insert(n).second) corrupt(n, "table definition pages form a cycle");
    auto p = pager.page(n);
    Bytes b = p->view();
    if (b.u8(0, "page type") != fmt::kPageTdef) corrupt(n, "table definition page has the wrong page type");
    def.pages.push_back(n);
    size_t from = def.buffer.empty() ? 0 : fmt::kTdefContinuationHeader;
    def.buffer.insert(def.buffer.end(), p->bytes.begin() + static_cast<long>(from),
                      p->bytes.begin() + static_cast<long>(p->size()));
    n = b.u32(fmt::kTdefNextOffset, "next definition page");
  }

  Bytes b = def.bytes();
  def.rowCount = b.u32(f.tdefRowCount, "row count");
  def.lastAutoNumber = b.u32(f.tdefAutoNumber, "AutoNumber");
  def.tableType = b.u8(f.tdefTableType, "table type");
  def.maxColumns = b.u16(f.tdefMaxCols, "max columns");
  def.varColumnCount = b.u16(f.tdefVarCols, "variable column count");
  uint16_t colCount = b.u16(f.tdefColCount, "column count");
  uint32_t logCount = b.u32(f.tdefLogIdx, "logical index count");
  uint32_t physCount = b.u32(f.tdefPhysIdx, "physical index count");
  def.ownedMap = RowPointer::decode(b.u32(f.tdefOwnedMap, "owned-pages map"));
  def.freeMap = RowPointer::decode(b.u32(f.tdefFreeMap, "free-pages map"));
  if (colCount > def.maxColumns) corrupt(first, "more columns than the maximum column count");
  if (physCount > logCount && logCount != 0) corrupt(first, "more physical than logical indexes");
  if (physCount > 1000 || logCount > 1000) corrupt(first, "implausible index count");

  Cursor c(b, f.tdefPhysIdxInfo);
  std::vector<uint32_t> uniqueCounts(physCount);
  std::vector<size_t> countOffsets(physCount);
  for (uint32_t k = 0; k < physCount; ++k) {
    Bytes blk = c.take(f.tdefPhysIdxInfoSize, "index count block");
    countOffsets[k] = c.pos() - f.tdefPhysIdxInfoSize + 4;
    uniqueCounts[k] = blk.u32(4, "index entry count");
  }

  // Column blocks, then their names in the same order.
  b.need(c.pos(), size_t(colCount) * f.columnBlockSize, "column blocks");
  std::vector<ColumnDef> cols(colCount);
  std::unordered_set<uint16_t> numbers;
  for (auto& col : cols) {
    Bytes blk = c.take(f.columnBlockSize, "column block");
    col.blockOffset = c.pos() - f.columnBlockSize;
    col.column.type = static_cast<ColumnType>(blk.u8(f.colType, "column type"));
    col.number = blk.u16(f.colNumber, "column number");
    col.varIndex = blk.u16(f.colVarIndex, "variable column index");
    col.storedIndex = blk.u16(f.colIndex, "column index");
    col.column.precision = blk.u8(f.colPrecision, "numeric precision");
    col.column.scale = blk.u8(f.colScale, "numeric scale");
    col.sortOrder = f.colSortOrderSize == 2 ? blk.u16(f.colSortOrder, "text sort order")
                                            : blk.u32(f.colSortOrder, "text sort order");
    col.flags = blk.u8(f.colFlags, "column flags");
    const uint8_t ext = f.colExtFlags != FileFormat::kNone ? blk.u8(f.colExtFlags, "column flags") : 0;
    col.compressedUnicode = (ext & fmt::kColExtCompressed) != 0;
    col.column.calculated = f.ace && (ext & kColExtCalculated) != 0;
    if (f.colComplexId != FileFormat::kNone && col.column.type == ColumnType::Complex)
      col.complexId = blk.u32(f.colComplexId, "complex column id");
    col.fixedOffset = blk.u16(f.colFixedOffset, "fixed offset");
    col.column.length = blk.u16(f.colLength, "column length");
    col.column.fixed = (col.flags & fmt::kColFlagFixed) != 0;
    col.column.required = (col.flags & fmt::kColFlagNullable) == 0;
    // Access 97 leaves 0x40 on other columns too: it means AutoNumber only on a GUID column, as
    // 0x04 does only on a Long one.
    col.column.autoNumber = ((col.flags & fmt::kColFlagAutoLong) && col.column.type == ColumnType::Long) ||
                            ((col.flags & fmt::kColFlagAutoGuid) && col.column.type == ColumnType::Guid);
    if (col.number >= def.maxColumns) corrupt(first, "column number beyond the maximum column count");
    if (!numbers.insert(col.number).second) corrupt(first, "two columns share a column number");
    if (!col.column.fixed && col.varIndex >= def.maxColumns) corrupt(first, "variable column index out of range");
  }
  for (auto& col : cols) col.column.name = readName(c, f, codec);

  // Physical indexes (the index data), then logical indexes and their names.
  b.need(c.pos(), size_t(physCount) * f.physIndexSize, "index definitions");
  for (uint32_t k = 0; k < physCount; ++k) {
    PhysicalIndex ix;
    ix.offset = c.pos();
    Bytes blk = c.take(f.physIndexSize, "index definition");
    for (size_t j = 0; j < fmt::kPhysIdxColumnCount; ++j) {
      uint16_t num = blk.u16(f.physIdxColumns + 3 * j, "index column");
      uint8_t order = blk.u8(f.physIdxColumns + 3 * j + 2, "index order");
      if (num != 0xFFFF) ix.keys.push_back({num, order});
    }
    ix.usageMap = RowPointer::decode(blk.u32(f.physIdxUsageMap, "index usage map"));
    ix.rootPage = blk.u32(f.physIdxRootPage, "index root page");
    ix.flags = blk.u8(f.physIdxFlags, "index flags");
    ix.uniqueEntryCount = uniqueCounts[k];
    ix.countOffset = countOffsets[k];
    def.physicalIndexes.push_back(std::move(ix));
  }
  b.need(c.pos(), size_t(logCount) * f.logIndexSize, "logical index definitions");
  for (uint32_t k = 0; k < logCount; ++k) {
    LogicalIndex ix;
    ix.offset = c.pos();
    Bytes blk = c.take(f.logIndexSize, "logical index definition");
    ix.number = blk.u32(f.logIdxNumber, "logical index number");
    ix.physical = blk.u32(f.logIdxPhysical, "physical index number");
    ix.type = blk.u8(f.logIdxType, "index type");
    if (ix.physical >= physCount) corrupt(first, "logical index refers to a missing physical index");
    def.logicalIndexes.push_back(std::move(ix));
  }
  for (auto& ix : def.logicalIndexes) ix.name = readName(c, f, codec);

  // Access 2000 and later: usage maps of each long-value column, ended by 0xFFFF. Older writers
  // may end the definition (at its stored length + 8) before this list.
  const size_t defEnd = size_t(b.u32(fmt::kTdefLenOffset, "definition length")) + fmt::kTdefContinuationHeader;
  while (c.pos() + 2 <= defEnd && c.left() >= 2) {
    uint16_t num = c.u16("long-value map column");
    if (num == 0xFFFF) break;
    const size_t at = c.pos();
    RowPointer owned = RowPointer::decode(c.u32("long-value owned map"));
    RowPointer free = RowPointer::decode(c.u32("long-value free map"));
    for (auto& col : cols)
      if (col.number == num) {
        col.lvOwnedMap = owned;
        col.lvFreeMap = free;
        col.lvMapsOffset = at;
      }
  }

  // Calculated columns (ACE): the block's type is not always the result's; the properties say.
  if (std::any_of(cols.begin(), cols.end(), [](const ColumnDef& c) { return c.column.calculated; })) {
    for (const auto& set : readTableProperties(pager, first))
      for (auto& col : cols) {
        if (!col.column.calculated || set.column != col.column.name) continue;
        for (const auto& p : set.properties) {
          if (p.name == "Expression") col.expression = p.value;
          if (p.name == "ResultType" && !p.value.empty())
            col.column.type = static_cast<ColumnType>(std::strtol(p.value.c_str(), nullptr, 10) & 0xFF);
        }
      }
  }

  // ACE files: in the order of their column numbers, as mdbtools and Jackcess give them (the
  // column index at +9 does not follow it there).
  std::stable_sort(cols.begin(), cols.end(), [&](const ColumnDef& x, const ColumnDef& y) {
    return f.ace ? x.number < y.number : x.storedIndex < y.storedIndex;
  });
  for (size_t k = 0; k < cols.size(); ++k) cols[k].column.index = static_cast<int>(k);
  def.columns = std::move(cols);
  return def;
}

} // namespace jet
