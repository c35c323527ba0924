#include "jet/format/Catalog.h"

#include "jet/format/Names.h"
#include "jet/format/RowReader.h"
#include "jet/format/UsageMap.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace jet {
namespace {

const ColumnDef* findColumn(const TableDef& def, std::string_view name) {
  for (const auto& c : def.columns) {
    if (sameName(c.column.name, name)) return &c;
  }
  return nullptr;
}

} // namespace

const UsageMap& ScanMap::of(Pager& pager, const TableDef& def) {
  if (!valid_ || generation_ != pager.generation() || tdef_ != def.page || where_.encode() != def.ownedMap.encode()) {
    valid_ = false;
    map_ = readUsageMap(pager, def.ownedMap);
    generation_ = pager.generation();
    tdef_ = def.page;
    where_ = def.ownedMap;
    valid_ = true;
  }
  return map_;
}

uint32_t scanRows(Pager& pager, const TableDef& def, const std::function<bool(RowId, const StoredRow&)>& visit,
                  const std::function<void()>& tick, uint32_t from, size_t budget, size_t rowBudget) {
  ScanMap map;
  return scanRows(pager, def, map, visit, tick, from, budget, rowBudget);
}

uint32_t scanRows(Pager& pager, const TableDef& def, ScanMap& map,
                  const std::function<bool(RowId, const StoredRow&)>& visit, const std::function<void()>& tick,
                  uint32_t from, size_t budget, size_t rowBudget, const SkipFn& skip) {
  // Damage to one page or row, reported to `skip` when it is given (other errors pass).
  auto damaged = [&](RowId id, const Error& e) {
    if (!skip || e.kind() != Error::Kind::Corrupt) throw;
    skip(SkippedRow{id, e.what()});
  };
  const UsageMap& owned = map.of(pager, def);
  if (from == 0)  // pages the map names that the file does not hold (a file cut short)
    for (uint32_t p : owned.pastEnd) {
      const Error e = corruptError(p, "the table's page " + std::to_string(p) + " lies past the end of the file");
      if (!skip) throw e;
      skip(SkippedRow{RowId{p, SkippedRow::kWholePage}, e.what()});
    }
  auto at = std::lower_bound(owned.pages.begin(), owned.pages.end(), from);
  size_t taken = 0, visited = 0;
  StoredRow here;  // rows kept on the page itself (most of them): no page lookup per row
  for (; at != owned.pages.end(); ++at) {
    const uint32_t pageNo = *at;
    if (taken++ == budget || visited >= rowBudget) return pageNo;
    if (tick && taken % 64 == 0) tick();
    here.page = pager.page(pageNo);
    const Page& page = *here.page;
    if (!isDataPageOf(page, def.page)) continue;  // maps may keep pages the table gave up
    uint16_t n = 0;
    try {
      n = rowCount(page);
    } catch (const Error& e) {
      damaged(RowId{pageNo, SkippedRow::kWholePage}, e);
      continue;
    }
    for (uint16_t r = 0; r < n; ++r) {
      const RowId id{pageNo, r};
      RowSlot slot;
      std::optional<StoredRow> stored;
      try {
        slot = rowSlot(page, r);
        if (slot.deleted()) continue;
        if (slot.lookup()) stored = locateRow(pager, id);  // an overflow row: its data live elsewhere
      } catch (const Error& e) {
        damaged(id, e);
        continue;
      }
      if (slot.lookup()) {
        if (stored && !visit(id, *stored)) return 0;
        visited += stored.has_value();
        continue;
      }
      here.bytes = slot.bytes;
      here.dataAt = id;
      if (!visit(id, here)) return 0;
      ++visited;
    }
  }
  return 0;
}

std::vector<CatalogTable> readCatalog(Pager& pager, std::vector<std::string>* damage) {
  auto found = [&](const Error& e) {
    if (!damage || e.kind() != Error::Kind::Corrupt) throw e;
    damage->push_back(e.what());
  };
  TableDef def = readTableDef(pager, fmt::kCatalogTdefPage, "MSysObjects");
  const UsageMap owned = readUsageMap(pager, def.ownedMap);
  {
    for (uint32_t p : owned.pastEnd)
      found(corruptError(p, "the catalog's page " + std::to_string(p) + " lies past the end of the file"));
    for (uint32_t p : owned.pages) {
      auto page = pager.page(p);
      if (!isDataPageOf(*page, def.page))
        found(corruptError(p, "the catalog's page " + std::to_string(p) + " is not a catalog page"));
    }
  }
  const ColumnDef* id = findColumn(def, "Id");
  const ColumnDef* name = findColumn(def, "Name");
  const ColumnDef* type = findColumn(def, "Type");
  const ColumnDef* flags = findColumn(def, "Flags");
  if (!id || !name || !type || !flags) corrupt(fmt::kCatalogTdefPage, "MSysObjects lacks Id, Name, Type or Flags");
  std::vector<CatalogTable> out;
  auto table = [&](RowId at, const StoredRow& row) {
    RowDecoder d(def, row.bytes);
    Value t = RowDecoder::decode(*type, d.field(*type));
    if (t.kind != Value::Kind::Int || (t.i & 0x7FFF) != fmt::kObjectTypeTable) return;
    Value i = RowDecoder::decode(*id, d.field(*id));
    Value n = RowDecoder::decode(*name, d.field(*name), def.text);
    Value f = RowDecoder::decode(*flags, d.field(*flags));
    if (i.kind != Value::Kind::Int || n.kind != Value::Kind::Text) corrupt(row.dataAt.page, "catalog row without Id or Name");
    CatalogTable ct;
    ct.name = n.text;
    ct.tdefPage = static_cast<uint32_t>(i.i) & 0x00FFFFFF;
    ct.flags = f.kind == Value::Kind::Int ? static_cast<uint32_t>(f.i) : 0;
    ct.system = (ct.flags & fmt::kObjectSystemFlags) != 0;
    ct.row = at;
    out.push_back(std::move(ct));
  };
  ScanMap map;
  SkipFn skip;
  if (damage)
    skip = [&](const SkippedRow& s) {
      const bool told = s.id.row == SkippedRow::kWholePage &&
                        std::find(owned.pastEnd.begin(), owned.pastEnd.end(), s.id.page) != owned.pastEnd.end();
      if (!told) damage->push_back(s.why);
    };
  scanRows(pager, def, map, [&](RowId at, const StoredRow& row) {
    try {
      table(at, row);
    } catch (const Error& e) {
      found(e);
    }
    return true;
  }, {}, 0, ~size_t(0), ~size_t(0), skip);
  return out;
}

} // namespace jet
