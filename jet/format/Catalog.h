// The catalog: MSysObjects (the table whose definition is page 2) lists every object of the
// database; user tables are its rows of type 1 that carry no system flag.
#pragma once

#include "jet/format/TableDef.h"
#include "jet/format/UsageMap.h"

#include <functional>
#include <string>
#include <vector>

namespace jet {

struct CatalogTable {
  std::string name;
  uint32_t tdefPage = 0;
  uint32_t flags = 0;
  bool system = false;
  RowId row;  // its row of MSysObjects
};

// Every table listed in MSysObjects, in scan order (system tables included, marked). Damage to the
// catalog (a page its map names that lies past the end of the file or is no catalog page, a page
// or row that cannot be read) is Corrupt; with `damage`, each is described there instead and the
// tables the rest of the catalog lists are returned.
std::vector<CatalogTable> readCatalog(Pager& pager, std::vector<std::string>* damage = nullptr);

// Where a scan that reads on past damage reports what it left out; a scan without one throws.
using SkipFn = std::function<void(const SkippedRow&)>;

// Calls visit(id, stored row) for each live row of the table in page order (usage-map pages
// owned by the table), from page `from` on and at most `budget` pages, ending early with the page
// on which `rowBudget` rows were visited. Returns the page to go on from, or 0 when the table has
// been read to its end or visit returned false (to stop).
uint32_t scanRows(Pager& pager, const TableDef& def,
                  const std::function<bool(RowId, const struct StoredRow&)>& visit,
                  const std::function<void()>& tick = {}, uint32_t from = 0, size_t budget = ~size_t(0),
                  size_t rowBudget = ~size_t(0));

// A table's usage map kept from one piece of a scan to the next while the pager has not seen the
// file change (its generation) and the definition still points at the same map: a scan in pieces
// reads the map once, not once a piece.
class ScanMap {
public:
  const UsageMap& of(Pager& pager, const TableDef& def);

private:
  bool valid_ = false;
  uint64_t generation_ = 0;
  uint32_t tdef_ = 0;
  RowPointer where_;
  UsageMap map_;
};

// The same, with the map kept in `map` between calls. With `skip`, a data page whose row table
// or a row whose slot or overflow pointers are damaged is reported there and the scan reads on.
uint32_t scanRows(Pager& pager, const TableDef& def, ScanMap& map,
                  const std::function<bool(RowId, const struct StoredRow&)>& visit,
                  const std::function<void()>& tick = {}, uint32_t from = 0, size_t budget = ~size_t(0),
                  size_t rowBudget = ~size_t(0), const SkipFn& skip = {});

} // namespace jet
