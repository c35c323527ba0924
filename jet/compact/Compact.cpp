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

void Compactor::addMap(RowPointer where, MapKind kind, size_t table, size_t index, const std::string& what) {
  if (where.isNull()) return;
  if (maps_.count(where.encode())) return;
  keep(where.page);
  UsageMap m = readUsageMap(pager_, where);  // checks it reads
  if (m.type == fmt::kMapReference) {
    auto page = pager_.page(where.page);
    Bytes b = rowSlot(*page, where.row).bytes;
    for (size_t off = 1; off + 4 <= b.size(); off += 4) keep(b.u32(off, "usage map page pointer"));
  }
  maps_[where.encode()] = MapJob{where, kind, table, index, what};
}

void Compactor::planTable(size_t t) {
  TablePlan& tp = tables_[t];
  const TableDef& def = tp.def;
  for (uint32_t p : def.pages) keep(p);
  addMap(def.ownedMap, MapKind::Owned, t, 0, def.name + ": owned-page map");
  addMap(def.freeMap, MapKind::FreeSpace, t, 0, def.name + ": free-space map");
  for (const ColumnDef& c : def.columns) {
    if (!c.column.isLongValue()) continue;
    addMap(c.lvOwnedMap, MapKind::LongValue, t, 0, def.name + "." + c.column.name + ": long-value map");
    addMap(c.lvFreeMap, MapKind::LongValueFree, t, 0, def.name + "." + c.column.name + ": long-value free map");
  }
  if (tp.entry.system)
    for (const IdColumn& ic : kIdColumns)
      if (sameName(def.name, ic.table))
        for (const ColumnDef& c : def.columns)
          if (sameName(c.column.name, ic.column) && c.column.type == ColumnType::Long) tp.idColumns.push_back(&c);
  tp.keyable.assign(def.physicalIndexes.size(), true);
  for (size_t i = 0; i < def.physicalIndexes.size(); ++i) {
    for (const auto& k : def.physicalIndexes[i].keys)
      for (const auto& col : def.columns)
        if (col.number == k.columnNumber && !keyRefusal(col, f_.isJet3()).empty()) tp.keyable[i] = false;
    planIndex(t, i);
  }
  scanTable(t, false);
}

void Compactor::planIndex(size_t t, size_t physical) {
  TablePlan& tp = tables_[t];
  const PhysicalIndex& px = tp.def.physicalIndexes[physical];
  IndexPlan ix;
  ix.table = t;
  ix.physical = physical;
  ix.name = tp.def.name + " index";
  for (const auto& l : tp.def.logicalIndexes)
    if (l.physical == physical) ix.name += " '" + l.name + "'";
  ix.rebuild = tp.keyable[physical];
  auto isOurs = [&](uint32_t p) {
    if (p == 0 || p >= pageCount_) return false;
    auto page = pager_.page(p);
    return (page->bytes[0] == fmt::kPageIndexLeaf || page->bytes[0] == fmt::kPageIndexNode) &&
           page->view().u32(kIndexTdefOffset, "index owner") == tp.def.page;
  };
  std::set<uint32_t> pages;
  try {
    std::set<uint32_t> seen;
    walkTree(ix, px.rootPage, 0, seen);
    ix.walked = true;
    pages = seen;
  } catch (const Error& e) {
    ix.damage = e.what();
    ix.found.clear();
    if (!ix.rebuild) throw;  // a tree we can neither read nor rebuild
  }
  ix.treePages.assign(pages.begin(), pages.end());
  for (uint32_t p : readUsageMap(pager_, px.usageMap).pages)
    if (isOurs(p)) pages.insert(p);
  if (isOurs(px.rootPage)) pages.insert(px.rootPage);
  ix.budget.assign(pages.begin(), pages.end());
  for (uint32_t p : ix.budget) keep(p);
  addMap(px.usageMap, MapKind::Index, t, indexes_.size(), ix.name + ": index map");
  tp.indexes.push_back(indexes_.size());
  indexes_.push_back(std::move(ix));
}

void Compactor::walkTree(IndexPlan& ix, uint32_t page, int depth, std::set<uint32_t>& seen) {
  const IndexPageLayout& L = indexLayoutFor(f_);
  if (depth > 16) corrupt(page, "index deeper than any real index");
  if (page == 0 || page >= pageCount_) corrupt(page, "index page number outside the file");
  if (!seen.insert(page).second) corrupt(page, "index page reached twice");
  auto p = pager_.page(page);
  if (p->view().u32(kIndexTdefOffset, "index owner") != tables_[ix.table].def.page)
    corrupt(page, "index page of another table");
  IndexPage data = readIndexPage(p->bytes.data(), page, L);
  if (data.leaf) {
    ix.found.insert(ix.found.end(), data.entries.begin(), data.entries.end());
    return;
  }
  for (const IndexEntry& e : data.entries) walkTree(ix, indexChild(e), depth + 1, seen);
  if (data.tail) walkTree(ix, data.tail, depth + 1, seen);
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
