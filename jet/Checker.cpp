#include "jet/Checker.h"

#include "jet/format/Catalog.h"
#include "jet/format/DataPage.h"
#include "jet/Database.h"
#include "jet/index/IndexKey.h"
#include "jet/index/IndexTree.h"
#include "jet/format/LongValue.h"
#include "jet/format/RowReader.h"
#include "jet/format/UsageMap.h"
#include "jet/write/WriteRows.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <set>

namespace jet {
namespace {

// The file as its pages read once decoded (an RC4-encoded file's index pages through the pager),
// for the index walk, which reads pages from a File. Read only.
class DecodedPages : public File {
public:
  explicit DecodedPages(Pager& pager) : pager_(pager) {}
  uint64_t size() override { return uint64_t(pager_.pageCount()) * pager_.format().pageSize; }
  bool read(uint64_t offset, uint8_t* out, size_t n) override {
    const size_t pageSize = pager_.format().pageSize;
    if (offset % pageSize || n % pageSize || offset + n > size()) return false;
    for (size_t k = 0; k < n; k += pageSize) {
      auto page = pager_.page(uint32_t((offset + k) / pageSize));
      std::memcpy(out + k, page->bytes.data(), pageSize);
    }
    return true;
  }
  void write(uint64_t, const uint8_t*, size_t) override { readOnly(); }
  void sync() override {}
  void truncate(uint64_t) override { readOnly(); }

private:
  [[noreturn]] static void readOnly() { throw Error(Error::Kind::ReadOnly, "the checker writes nothing"); }
  Pager& pager_;
};

struct Checker {
  Database& db;
  std::vector<std::string> findings;
  std::vector<std::string> notes;
  std::set<uint32_t> freeInGlobal;

  void note(const std::string& where, const std::string& what) { findings.push_back(where + ": " + what); }
  static std::string placeOf(RowId id) {
    if (id.row == SkippedRow::kWholePage) return "page " + std::to_string(id.page);
    return "row " + std::to_string(id.page) + ":" + std::to_string(id.row);
  }

  void mapHolds(const std::string& where, const UsageMap& m, const std::string& what,
                const std::function<bool(const Page&)>& pageIsRight) {
    for (uint32_t p : m.pages) {
      if (freeInGlobal.count(p)) note(where, what + " map holds page " + std::to_string(p) + ", which the global map marks free");
      if (pageIsRight && !pageIsRight(*db.pager().page(p)))
        note(where, what + " map holds page " + std::to_string(p) + " of the wrong kind");
    }
  }

  void checkTable(const CatalogTable& entry) {
    Pager& pager = db.pager();
    const TableDef def = readTableDef(pager, entry.tdefPage, entry.name);
    const std::string where = def.name;
    UsageMap owned = readUsageMap(pager, def.ownedMap);
    std::set<uint32_t> ownedSet(owned.pages.begin(), owned.pages.end());
    mapHolds(where, owned, "owned-page", {});
    mapHolds(where, readUsageMap(pager, def.freeMap), "free-space", {});
    // Every data page of the table must be in its owned map, or readers never see its rows.
    // (Jet itself lets system tables' maps and row counts drift: those are checked for user tables.)
    // A free page may hold anything (a page freed, or taken by a post a crash undid); a page past
    // the map's last one without live rows is Access's leftover, not damage.
    const uint32_t lastOwned = owned.pages.empty() ? 0 : owned.pages.back();
    for (uint32_t p = 1; !entry.system && p < pager.pageCount(); ++p) {
      auto pg = pager.page(p);
      if (!isDataPageOf(*pg, def.page) || ownedSet.count(p) || freeInGlobal.count(p)) continue;
      bool live = false;
      for (uint16_t r = 0, n = rowCount(*pg); r < n && !live; ++r) live = !rowSlot(*pg, r).deleted();
      if (p > lastOwned && !live)
        notes.push_back(where + ": data page " + std::to_string(p) + " past the owned-page map still names the table");
      else
        note(where, "data page " + std::to_string(p) + " is missing from the table's owned-page map");
    }
    std::vector<std::set<uint32_t>> lvPages(def.columns.size());
    for (size_t c = 0; c < def.columns.size(); ++c) {
      const ColumnDef& col = def.columns[c];
      if (!col.column.isLongValue() || col.lvOwnedMap.isNull()) continue;
      UsageMap m = readUsageMap(pager, col.lvOwnedMap);
      lvPages[c].insert(m.pages.begin(), m.pages.end());
      mapHolds(where + "." + col.column.name, m, "long-value", {});
    }
    // Rows: count, long values, index keys.
    uint32_t rows = 0;
    std::vector<std::vector<IndexEntry>> expected(def.physicalIndexes.size());
    std::vector<bool> keyable(def.physicalIndexes.size(), true);
    for (size_t i = 0; i < def.physicalIndexes.size(); ++i)
      for (const auto& k : def.physicalIndexes[i].keys)
        for (const auto& col : def.columns)
          if (col.number == k.columnNumber && !keyRefusal(col, def.format->isJet3()).empty()) keyable[i] = false;
    ScanMap map;
    const SkipFn skip = [&](const SkippedRow& s) { note(where + " " + placeOf(s.id), s.why); };
    scanRows(pager, def, map, [&](RowId id, const StoredRow& stored) {
      ++rows;
      std::optional<RowDecoder> decoder;
      try {
        decoder.emplace(def, stored.bytes);
        decoder->values();  // every field of the row reads
      } catch (const Error& e) {
        if (e.kind() != Error::Kind::Corrupt) throw;
        note(where + " " + placeOf(id), e.what());
        return true;
      }
      const RowDecoder& dec = *decoder;
      std::vector<Cell> cells(def.columns.size());
      for (size_t c = 0; c < def.columns.size(); ++c) {
        const ColumnDef& col = def.columns[c];
        Field f = dec.field(col);
        cells[c].null = f.null;
        cells[c].boolValue = f.boolValue;
        if (!f.null) cells[c].bytes.assign(f.bytes.data(), f.bytes.data() + f.bytes.size());
        if (f.null || !col.column.isLongValue()) continue;
        const std::string rw = where + " row " + std::to_string(id.page) + ":" + std::to_string(id.row) + " " + col.column.name;
        try {
          LongValueRef ref = parseLongValue(f.bytes);
          if (ref.kind != fmt::kLongInline && ref.length > 0 && !lvPages[c].empty() &&
              !lvPages[c].count(ref.firstRow >> 8))
            note(rw, "long value starts on page " + std::to_string(ref.firstRow >> 8) + ", outside the column's map");
          uint64_t got = 0;
          readLongValue(pager, ref, [&](const uint8_t*, size_t n) { got += n; });
          if (got != ref.length) note(rw, "long value holds " + std::to_string(got) + " bytes, not " + std::to_string(ref.length));
        } catch (const Error& e) {
          note(rw, e.what());
        }
      }
      for (size_t i = 0; i < def.physicalIndexes.size(); ++i) {
        const PhysicalIndex& ix = def.physicalIndexes[i];
        if (!keyable[i]) continue;
        try {
          RowKey k = indexKey(def, ix, cells);
          if (!((ix.flags & 0x02) && k.allNull)) expected[i].push_back(leafEntry(k.bytes, id.page, uint8_t(id.row)));
        } catch (const Error& e) {
          note(where + " row " + std::to_string(id.page) + ":" + std::to_string(id.row), e.what());
          keyable[i] = false;
        }
      }
      return true;
    }, {}, 0, ~size_t(0), ~size_t(0), skip);
    if (rows != def.rowCount && !entry.system)
      note(where, "row count " + std::to_string(def.rowCount) + " but " + std::to_string(rows) + " rows");
    DecodedPages decoded(pager);
    PostPages pages(pager.header().encodingKey ? static_cast<File&>(decoded) : pager.file(), db.path(), pager.format());
    PageAllocator alloc(pages);
    for (size_t i = 0; i < def.physicalIndexes.size(); ++i) checkIndex(def, i, alloc, expected[i], keyable[i], rows);
  }

  // Walks index `i` and compares its entries with the keys its rows encode to.
  void checkIndex(const TableDef& def, size_t i, PageAllocator& alloc, std::vector<IndexEntry>& want, bool keyable,
                  uint32_t rows) {
    const PhysicalIndex& ix = def.physicalIndexes[i];
    std::string iw = def.name + " index";
    for (const auto& l : def.logicalIndexes)
      if (l.physical == i) iw += " '" + l.name + "'";
    try {
      IndexTree tree(alloc, def.page, ix.rootPage, ix.usageMap.encode());
      std::vector<uint32_t> treePages;
      std::vector<IndexEntry> actual = tree.walk(&treePages);
      UsageMap im = readUsageMap(db.pager(), ix.usageMap);
      std::set<uint32_t> imSet(im.pages.begin(), im.pages.end());
      mapHolds(iw, im, "index", {});
      for (uint32_t p : treePages)
        if (!imSet.count(p)) note(iw, "page " + std::to_string(p) + " of the index is missing from its map");
      if (!keyable) {
        if (actual.size() > rows)
          note(iw, std::to_string(actual.size()) + " entries for " + std::to_string(rows) + " rows");
        return;
      }
      std::sort(want.begin(), want.end(), EntryLess{});
      std::vector<IndexEntry> stray, missing;
      std::set_difference(actual.begin(), actual.end(), want.begin(), want.end(), std::back_inserter(stray), EntryLess{});
      std::set_difference(want.begin(), want.end(), actual.begin(), actual.end(), std::back_inserter(missing), EntryLess{});
      size_t shown = 0;
      for (const auto& e : stray)
        if (shown++ < kShownPerIndex) note(iw, "entry " + hexOf(e) + " (row " + rowOf(e) + ") is not the key of its row");
      for (const auto& e : missing)
        if (shown++ < kShownPerIndex) note(iw, "row " + rowOf(e) + " has no entry " + hexOf(e));
      if (shown > kShownPerIndex) note(iw, std::to_string(shown - kShownPerIndex) + " more entries differ");
    } catch (const Error& e) {
      note(iw, e.what());
    }
  }

  static constexpr size_t kShownPerIndex = 20;
  static std::string hexOf(const IndexEntry& e) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t k = 0; k + 4 < e.size(); ++k) {
      out.push_back(digits[e[k] >> 4]);
      out.push_back(digits[e[k] & 15]);
    }
    return out;
  }
  static std::string rowOf(const IndexEntry& e) {
    size_t n = e.size();
    return std::to_string(uint32_t(e[n - 4]) << 16 | uint32_t(e[n - 3]) << 8 | e[n - 2]) + ":" + std::to_string(e[n - 1]);
  }
};

} // namespace

std::vector<std::string> checkDatabase(Database& db, std::vector<std::string>* notes) {
  Checker c{db, {}, {}, {}};
  try {
    db.pager().refresh();
    UsageMap global = readUsageMap(db.pager(), RowPointer{1, 0});
    c.freeInGlobal.insert(global.pages.begin(), global.pages.end());
    std::vector<std::string> catalogDamage;
    const std::vector<CatalogTable> tables = readCatalog(db.pager(), &catalogDamage);
    for (const std::string& d : catalogDamage) c.note("MSysObjects", d);
    for (const auto& t : tables) {
      try {
        c.checkTable(t);
      } catch (const Error& e) {
        c.note(t.name, e.what());
      }
    }
  } catch (const Error& e) {
    c.note(db.path(), e.what());
  }
  if (notes) *notes = std::move(c.notes);
  return c.findings;
}

} // namespace jet
