// A small read-only reader of Access 97 (Jet 3) files for tests that hold index entries against
// rows: the catalog, table definitions, rows with the ids indexes point at, and index roots. Only
// what such checks need; it trusts the file (Access-made test files) and throws
// std::runtime_error when something is out of range.
#pragma once

#include "jet/Value.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace jettest::jet3 {

struct Column {
  std::string name;
  uint8_t type = 0;  // jet::ColumnType codes
  uint16_t number = 0, varIndex = 0, fixedOffset = 0, size = 0;
  uint16_t sortOrder = 0;  // +9 of the column block
  bool fixed = false;
};

struct Index {
  std::vector<std::pair<uint16_t, bool>> keys;  // column number, ascending
  uint32_t root = 0;
};

using Fields = std::map<uint16_t, std::optional<std::vector<uint8_t>>>;  // by column number; Boolean: 1 byte

struct Table {
  std::string name;
  std::vector<Column> columns;
  std::vector<Index> indexes;
  std::map<jet::RowId, Fields> rows;  // live rows by the id indexes use
};

class File {
public:
  explicit File(std::vector<uint8_t> bytes);
  static constexpr size_t kPageSize = 2048;
  uint32_t pageCount() const { return uint32_t(bytes_.size() / kPageSize); }
  const uint8_t* page(uint32_t n) const { return n < pageCount() ? bytes_.data() + size_t(n) * kPageSize : nullptr; }

  // Every table of the catalog (system tables too): name and definition page.
  std::vector<std::pair<std::string, uint32_t>> tables() const;
  Table table(uint32_t tdefPage, std::string name) const;

private:
  std::vector<uint8_t> bytes_;
};

// Jet 3 text (Windows-1252 bytes) as UTF-8; the five bytes 1252 leaves undefined read as the
// code points of the same value, as Windows reads them.
std::string textFromCp1252(const std::vector<uint8_t>& bytes);

} // namespace jettest::jet3
