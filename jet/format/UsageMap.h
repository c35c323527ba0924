// Usage maps: which pages belong to a table (or a long-value column, or an index). A map is a row
// on a data page, either an inline bitmap (type 0) or a list of bitmap pages (type 1).
#pragma once

#include "jet/format/TableDef.h"

#include <vector>

namespace jet {

struct UsageMap {
  RowPointer where;           // the map row
  uint8_t type = 0;           // fmt::kMapInline or fmt::kMapReference
  std::vector<uint32_t> pages;  // pages marked in the map, ascending
  std::vector<uint32_t> pastEnd;  // pages marked that lie past the end of the file (not in pages)
};

// Reads the map stored at `where`. Pages beyond the end of the file are left out (a map may
// describe pages a file has not grown to); Corrupt when the map row itself is damaged.
UsageMap readUsageMap(Pager& pager, RowPointer where);

} // namespace jet
