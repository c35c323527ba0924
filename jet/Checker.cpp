#include "jet/Checker.h"

#include "jet/Catalog.h"
#include "jet/DataPage.h"
#include "jet/Database.h"
#include "jet/IndexWriter.h"
#include "jet/LongValue.h"
#include "jet/RowReader.h"
#include "jet/UsageMap.h"
#include "jet/WriteRows.h"

#include <algorithm>
#include <functional>
#include <set>

namespace jet {
namespace {

struct Checker {
  Database& db;
  std::vector<std::string> findings;
  std::set<uint32_t> freeInGlobal;

  void note(const std::string& where, const std::string& what) { findings.push_back(where + ": " + what); }

  void mapHolds(const std::string& where, const UsageMap& m, const std::string& what,
                const std::function<bool(const Page&)>& pageIsRight) {
    for (uint32_t p : m.pages) {
      if (freeInGlobal.count(p)) note(where, what + " map holds page " + std::to_string(p) + ", which the global map marks free");
      if (pageIsRight && !pageIsRight(*db.pager().page(p)))
        note(where, what + " map holds page " + std::to_string(p) + " of the wrong kind");
    }
  }

  void checkTable(const std::string& name) {
    Pager& pager = db.pager();
    const TableDef& def = db.table(name).definition();
    const std::string where = def.name;
    UsageMap owned = readUsageMap(pager, def.ownedMap);
    std::set<uint32_t> ownedSet(owned.pages.begin(), owned.pages.end());
    mapHolds(where, owned, "owned-page", {});
    mapHolds(where, readUsageMap(pager, def.freeMap), "free-space", {});
    // Every data page of the table must be in its owned map, or readers never see its rows.
    for (uint32_t p = 1; p < pager.pageCount(); ++p) {
      auto pg = pager.page(p);
      if (isDataPageOf(*pg, def.page) && !ownedSet.count(p))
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
    std::vector<std::vector<std::vector<uint8_t>>> expected(def.physicalIndexes.size());
    scanRows(pager, def, [&](RowId id, const StoredRow& stored) {
      ++rows;
      RowDecoder dec(def, stored.bytes);
      std::vector<Cell> cells(def.columns.size());
      for (size_t c = 0; c < def.columns.size(); ++c) {
        const ColumnDef& col = def.columns[c];
        Field f = dec.field(col);
        cells[c].null = f.null;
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
        std::vector<uint8_t> key;
        bool ok = true;
        for (const auto& k : def.physicalIndexes[i].keys)
          for (size_t c = 0; c < def.columns.size(); ++c) {
            const ColumnDef& col = def.columns[c];
            if (col.number != k.columnNumber) continue;
            bool integer = col.column.type == ColumnType::Long || col.column.type == ColumnType::Int;
            if (!integer || k.order != 1 || cells[c].null) { ok = false; continue; }
            int size = col.column.type == ColumnType::Int ? 2 : 4;
            int64_t v = 0;
            for (int j = size - 1; j >= 0; --j) v = v << 8 | cells[c].bytes.at(size_t(j));
            appendIntegerKey(key, size == 2 ? int16_t(v) : int32_t(v), size);
          }
        if (!ok) key.clear();
        key.push_back(uint8_t(id.page >> 16));
        key.push_back(uint8_t(id.page >> 8));
        key.push_back(uint8_t(id.page));
        key.push_back(uint8_t(id.row));
        expected[i].push_back(ok ? key : std::vector<uint8_t>{});
      }
      return true;
    });
    if (rows != def.rowCount)
      note(where, "row count " + std::to_string(def.rowCount) + " but " + std::to_string(rows) + " rows");
    PostPages pages(pager.file(), db.path());
    PageAllocator alloc(pages);
    for (size_t i = 0; i < def.physicalIndexes.size(); ++i) {
      const PhysicalIndex& ix = def.physicalIndexes[i];
      const std::string iw = where + " index " + std::to_string(i);
      try {
        IndexWriter w(alloc, def.page, ix.rootPage, ix.usageMap.encode());
        UsageMap im = readUsageMap(pager, ix.usageMap);
        std::set<uint32_t> imSet(im.pages.begin(), im.pages.end());
        mapHolds(iw, im, "index", {});
        for (uint32_t p : w.pages())
          if (!imSet.count(p)) note(iw, "page " + std::to_string(p) + " of the index is missing from its map");
        auto actual = w.entries();
        bool comparable = std::none_of(expected[i].begin(), expected[i].end(), [](const auto& k) { return k.empty(); });
        if (comparable) {
          auto want = expected[i];
          std::sort(want.begin(), want.end(), EntryLess{});
          if (want != actual) note(iw, std::to_string(actual.size()) + " entries do not match the " + std::to_string(want.size()) + " rows");
        } else if (actual.size() > rows) {
          note(iw, std::to_string(actual.size()) + " entries for " + std::to_string(rows) + " rows");
        }
      } catch (const Error& e) {
        note(iw, e.what());
      }
    }
  }
};

} // namespace

std::vector<std::string> checkDatabase(Database& db) {
  Checker c{db, {}, {}};
  try {
    db.pager().refresh();
    UsageMap global = readUsageMap(db.pager(), RowPointer{1, 0});
    c.freeInGlobal.insert(global.pages.begin(), global.pages.end());
    for (const auto& name : db.tableNames()) {
      try {
        c.checkTable(name);
      } catch (const Error& e) {
        c.note(name, e.what());
      }
    }
  } catch (const Error& e) {
    c.note(db.path(), e.what());
  }
  return c.findings;
}

} // namespace jet
