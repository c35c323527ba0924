// Parsed table definitions (TDEF pages): columns, deleted-column gaps, indexes and the usage maps
// of a table and of its long-value columns. Parsed structures keep the page numbers and buffer
// offsets they came from, so the write side can update them in place.
#pragma once

#include "jet/format/Pager.h"
#include "jet/Value.h"

#include <optional>
#include <string>
#include <vector>

namespace jet {

// A row pointer as stored: row number (1 B) and page (3 B).
struct RowPointer {
  uint32_t page = 0;
  uint8_t row = 0;
  static RowPointer decode(uint32_t raw) { return {raw >> 8, static_cast<uint8_t>(raw & 0xFF)}; }
  uint32_t encode() const { return page << 8 | row; }
  bool isNull() const { return page == 0 && row == 0; }
};

struct ColumnDef {
  Column column;              // the public view (name, type, index in columns(), ...)
  uint16_t number = 0;        // column number: null-mask bit and identity in indexes
  uint16_t storedIndex = 0;   // column index as stored (the order columns are shown in)
  uint16_t varIndex = 0;      // slot in a row's variable-offset table (variable columns)
  uint16_t fixedOffset = 0;   // offset in a row's fixed area (fixed columns)
  uint8_t flags = 0;
  bool compressedUnicode = false;
  uint32_t sortOrder = 0;     // text: the collation of its index keys (the 4 bytes at +11)
  uint32_t complexId = 0;     // ACE complex columns: the id in MSysComplexColumns (the same 4 bytes)
  std::string expression;     // ACE calculated columns: the expression (column.type is its result type)
  size_t blockOffset = 0;     // where its 25-byte block sits in TableDef::buffer
  RowPointer lvOwnedMap, lvFreeMap;  // long-value columns: their own usage maps (may be null)
  size_t lvMapsOffset = 0;           // where those two pointers sit in the buffer (0: not stored)
};

struct PhysicalIndex {
  struct Key { uint16_t columnNumber; uint8_t order; };
  std::vector<Key> keys;
  RowPointer usageMap;
  uint32_t rootPage = 0;
  uint8_t flags = 0;
  uint32_t uniqueEntryCount = 0;
  size_t offset = 0;          // of the 52-byte block in the buffer
  size_t countOffset = 0;     // of the unique-entry count in the buffer
};

struct LogicalIndex {
  std::string name;
  uint32_t number = 0;
  uint32_t physical = 0;
  uint8_t type = 0;           // 1 primary key, 2 foreign key
  size_t offset = 0;
};

struct TableDef {
  const FileFormat* format = &kJet4;   // the layouts of the file it came from
  TextCodec text;                      // and how it stores text
  std::string name;
  uint32_t page = 0;                   // first TDEF page (the table's id in the catalog)
  std::vector<uint32_t> pages;         // every TDEF page, in order
  std::vector<uint8_t> buffer;         // first page + continuation pages without their 8-byte header
  uint32_t rowCount = 0;
  uint32_t lastAutoNumber = 0;
  uint8_t tableType = 0;
  uint16_t maxColumns = 0;             // counts deleted columns: the null mask covers these
  uint16_t varColumnCount = 0;
  RowPointer ownedMap, freeMap;
  std::vector<ColumnDef> columns;      // live columns ordered by column index
  std::vector<PhysicalIndex> physicalIndexes;
  std::vector<LogicalIndex> logicalIndexes;

  Bytes bytes() const { return Bytes(buffer.data(), buffer.size(), page); }
};

// Reads the definition whose first page is `page`. Corrupt on any broken rule, including a
// cycle or an implausible number of continuation pages.
TableDef readTableDef(Pager& pager, uint32_t page, std::string name);

} // namespace jet
