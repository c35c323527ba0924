#include "jet/compact/CompactPlan.h"

#include "jet/format/LongValue.h"
#include "jet/format/Names.h"
#include "jet/format/RowReader.h"
#include "jet/format/UsageMap.h"
#include "jet/index/IndexKey.h"
#include "jet/index/IndexTree.h"

#include <algorithm>

namespace jet::compact {

void Compactor::plan() {
  pageCount_ = pager_.pageCount();
  free_.assign(pageCount_, 0);
  keep_.assign(pageCount_, 0);
  for (uint32_t p : readUsageMap(pager_, RowPointer{1, 0}).pages) free_[p] = 1;
  for (uint32_t p = 0; p < pageCount_; ++p) keep_[p] = !free_[p];
  for (uint32_t p = 0; p <= fmt::kCatalogTdefPage && p < pageCount_; ++p) keep_[p] = 1;
  addMap(RowPointer{1, 0}, MapKind::Global, 0, 0, "global usage map");
  std::vector<std::string> catalogDamage;
  for (const CatalogTable& c : readCatalog(pager_, o_.salvage ? &catalogDamage : nullptr)) {
    TablePlan t;
    t.entry = c;
    try {
      t.def = readTableDef(pager_, c.tdefPage, c.name);
    } catch (const Error& e) {
      leaveOut("table " + c.name, "the table is left out", e);
      dropRow(c.row);
      continue;
    }
    if (!tableReadable(t.def)) {
      dropRow(c.row);
      continue;
    }
    tableIds_.insert(c.tdefPage);
    tables_.push_back(std::move(t));
  }
  for (const std::string& d : catalogDamage) leftOut.push_back("catalog: " + d);
  for (size_t t = 0; t < tables_.size(); ++t) planTable(t);
}

// The row marked deleted where it stands (its slot's high bit), and read as such from here on.
void Compactor::dropRow(RowId id) {
  if (!dropped_.insert(id).second) return;
  edits_[id.page].push_back({uint16_t(f_.dataRowTableOffset + 2 * size_t(id.row) + 1), 0, uint8_t(fmt::kRowDeleted >> 8)});
}

void Compactor::leaveOut(const std::string& where, const std::string& consequence, const Error& e) {
  if (e.kind() != Error::Kind::Corrupt) throw;
  if (!o_.salvage) throw Error(Error::Kind::Corrupt, where + ": " + e.what(), e.page());
  leftOut.push_back(where + ": " + e.what() + " (" + consequence + ")");
}

// Whether the usage maps a table's rows are found through read (a salvage leaves out a table
// whose maps do not; a compaction refuses it).
bool Compactor::tableReadable(const TableDef& def) {
  try {
    readUsageMap(pager_, def.ownedMap);
    if (!def.freeMap.isNull()) readUsageMap(pager_, def.freeMap);
    for (const ColumnDef& c : def.columns) {
      if (!c.column.isLongValue()) continue;
      if (!c.lvOwnedMap.isNull()) readUsageMap(pager_, c.lvOwnedMap);
      if (!c.lvFreeMap.isNull()) readUsageMap(pager_, c.lvFreeMap);
    }
    for (const PhysicalIndex& px : def.physicalIndexes)
      if (!px.usageMap.isNull()) readUsageMap(pager_, px.usageMap);
    return true;
  } catch (const Error& e) {
    leaveOut("table " + def.name + ", its usage maps", "the table is left out", e);
    return false;
  }
}

// Reads every field of a row and every long value it holds whole, as a reader would; Corrupt when
// any of it cannot be read (a salvage then leaves the row out: what it keeps equals the original).
void Compactor::checkRow(const TableDef& def, const RowSlot& slot) {
  RowDecoder dec(def, slot.bytes);
  dec.values();
  for (const ColumnDef& col : def.columns) {
    if (!col.column.isLongValue()) continue;
    const Field f = dec.field(col);
    if (!f.null) readLongValue(pager_, parseLongValue(f.bytes), [](const uint8_t*, size_t) {});
  }
}

void Compactor::scanTable(size_t t, bool keysOnly) {
  TablePlan& tp = tables_[t];
  const TableDef& def = tp.def;
  tp.rows = 0;
  const std::string where = def.name;
  const UsageMap owned = readUsageMap(pager_, def.ownedMap);
  for (uint32_t p : keysOnly ? std::vector<uint32_t>() : owned.pastEnd) {
    try {
      corrupt(p, "the table's page " + std::to_string(p) + " lies past the end of the file");
    } catch (const Error& e) {
      leaveOut(where + " page " + std::to_string(p), "its rows are lost", e);
    }
  }
  for (uint32_t p : owned.pages) {
    tick();
    if (droppedPages_.count(p)) continue;
    auto page = pager_.page(p);
    if (!isDataPageOf(*page, def.page)) continue;
    uint16_t n = 0;
    try {
      n = rowCount(*page);
    } catch (const Error& e) {
      leaveOut(where + " page " + std::to_string(p), "its rows are left out", e);
      droppedPages_.insert(p);
      keep_[p] = 0;
      continue;
    }
    keep(p);
    for (uint16_t r = 0; r < n; ++r) {
      const RowId id{p, r};
      if (dropped_.count(id)) continue;
      std::vector<std::pair<uint32_t, Patch>> hops;  // pointers to renumber once the row is taken
      std::vector<uint32_t> hopPages;
      std::shared_ptr<const Page> at = page;
      uint32_t atPage = p;
      RowSlot slot;
      try {
        slot = rowSlot(*page, r);
        if (slot.deleted()) continue;
        for (int hop = 0; slot.lookup(); ++hop) {
          if (hop == kMaxHops) corrupt(p, "overflow row pointers of row " + std::to_string(r) + " do not end");
          const RowPointer to = RowPointer::decode(slot.bytes.u32(0, "overflow row pointer"));
          hops.push_back({atPage, Patch{slot.start, false}});
          if (to.page == 0 || to.page >= pageCount_ || droppedPages_.count(to.page))
            corrupt(atPage, "overflow row pointer outside the file");
          hopPages.push_back(to.page);
          at = pager_.page(to.page);
          atPage = to.page;
          slot = rowSlot(*at, to.row);
        }
        if (!keysOnly) checkRow(def, slot);
      } catch (const Error& e) {
        leaveOut(where + " row " + std::to_string(p) + ":" + std::to_string(r), "the row is left out", e);
        dropRow(id);
        continue;
      }
      if (!keysOnly)
        for (const auto& [onPage, patch] : hops) patches_[onPage].push_back(patch);
      for (uint32_t q : hopPages) keep(q);
      ++tp.rows;
      useRow(t, id, atPage, *at, slot, keysOnly);
    }
  }
}

void Compactor::useRow(size_t t, RowId id, uint32_t dataPage, const Page& page, const RowSlot& slot, bool keysOnly) {
  TablePlan& tp = tables_[t];
  const TableDef& def = tp.def;
  RowDecoder dec(def, slot.bytes);
  const bool wantKeys = !def.physicalIndexes.empty() && (keysOnly || tp.idColumns.empty());
  std::vector<Cell> cells(wantKeys ? def.columns.size() : 0);
  for (size_t c = 0; c < def.columns.size(); ++c) {
    const ColumnDef& col = def.columns[c];
    const bool isId = std::find(tp.idColumns.begin(), tp.idColumns.end(), &col) != tp.idColumns.end();
    if (!wantKeys && !col.column.isLongValue() && !isId) continue;
    Field fld = dec.field(col);
    const uint16_t at = uint16_t(fld.bytes.data() - page.bytes.data());
    if (wantKeys) {
      cells[c].null = fld.null;
      cells[c].boolValue = fld.boolValue;
      if (!fld.null) cells[c].bytes.assign(fld.bytes.data(), fld.bytes.data() + fld.bytes.size());
    }
    if (fld.null) continue;
    if (isId && fld.bytes.size() == 4) {
      if (keysOnly) putU32(cells[c].bytes.data(), renumberId(fld.bytes.u32(0, "id")));
      else patches_[dataPage].push_back({at, true});
    }
    if (!col.column.isLongValue() || keysOnly) continue;
    LongValueRef ref = parseLongValue(fld.bytes);
    if (ref.kind == fmt::kLongInline || ref.length == 0) continue;
    patches_[dataPage].push_back({uint16_t(at + 4), false});
    walkChain(ref.firstRow, ref.kind == fmt::kLongSingle ? 0 : ref.length);
  }
  if (!wantKeys) return;
  for (size_t i = 0; i < def.physicalIndexes.size(); ++i) {
    if (!tp.keyable[i]) continue;
    const PhysicalIndex& px = def.physicalIndexes[i];
    RowKey k = indexKey(def, px, cells);
    if ((px.flags & 0x02) && k.allNull) continue;
    indexes_[tp.indexes[i]].entries.push_back(
        leafEntry(k.bytes, keysOnly ? renumber(id.page) : id.page, uint8_t(id.row)));
  }
}

// Keeps the pages of a long value's rows; a chain's links are renumbered when written.
void Compactor::walkChain(uint32_t first, uint32_t length) {
  RowPointer at = RowPointer::decode(first);
  if (length == 0) {  // one row
    if (at.page == 0 || at.page >= pageCount_) corrupt(at.page, "long value outside the file");
    keep(at.page);
    return;
  }
  Page scratch;
  uint64_t got = 0;
  for (size_t hops = 0; !at.isNull(); ++hops) {
    if (at.page == 0 || at.page >= pageCount_) corrupt(at.page, "long value chain leaves the file");
    if (hops > length || hops > size_t(pageCount_) * fmt::kMaxRowsPerPage)
      corrupt(at.page, "long value chain does not end");
    tick();
    keep(at.page);
    pager_.readPage(at.page, scratch);
    RowSlot slot = rowSlot(scratch, at.row);
    const uint32_t next = slot.bytes.u32(0, "long value chain link");
    if (next) patches_[at.page].push_back({slot.start, false});
    got += slot.bytes.size() - fmt::kLongChainLinkSize;
    if (got > length && next) corrupt(at.page, "long value chain runs past its length");
    at = RowPointer::decode(next);
  }
}

void Compactor::number() {
  newNo_.assign(pageCount_, kDropped);
  uint32_t n = 0;
  for (uint32_t p = 0; p < pageCount_; ++p)
    if (keep_[p]) newNo_[p] = n++;
  newCount_ = n;
}

} // namespace jet::compact
