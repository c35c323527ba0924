/*
 * Loads many rows into one table as a single post. insertRows pulls rows from a callback, encodes
 * and checks them, writes their long values and packs them into new data pages through PageRun,
 * while the index entries pile up in memory in one IndexBuild per physical index. Only after the
 * last row does rebuildIndexes merge those entries with the existing ones and lay each tree out
 * again. The counters in the table definition are patched around that step, and commit() comes
 * last, once PageRun has been flushed.
 */
#include "jet/compact/BulkInsert.h"

#include "jet/compact/CompactIndex.h"
#include "jet/index/IndexKey.h"
#include "jet/index/IndexTree.h"
#include "jet/Messages.h"
#include "jet/post/Writer.h"
#include "jet/rules/Relations.h"
#include "jet/write/Jet3Rows.h"
#include "jet/write/LongValueWriter.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <numeric>
#include <random>

namespace jet {
namespace {

// New pages the post fills itself. Those past the file's end are written in runs of consecutive
// pages as they are made (PostPages::writeStreamed), never held by the post; free pages of the file
// it reuses are held and written at the commit, so that a load that fails changes no byte of it.
class PageRun {
public:
  explicit PageRun(PostPages& pages) : pages_(pages), buf_(kRun * pages.pageSize()) {}
  // A zeroed buffer for new page `page`; the one add() gave before is final from now on.
  uint8_t* add(uint32_t page) {
    // Only consecutive pages share a run. If 900 and 901 are buffered and 905 is asked for, the
    // first two are written out before the buffer is used again.
    if (count_ && (page != first_ + count_ || count_ == kRun)) flush();
    if (page < pages_.originalPageCount()) {
      uint8_t* p = pages_.edit(page);
      // A reused page comes with its old contents, which must not show through.
      std::memset(p, 0, pages_.pageSize());
      return p;
    }
    if (!count_) first_ = page;
    uint8_t* p = buf_.data() + count_++ * pages_.pageSize();
    std::memset(p, 0, pages_.pageSize());
    return p;
  }
  // add() writes a run only when a later page needs the space, so the final run has to be flushed
  // by the caller. With nothing buffered this does nothing.
  void flush() {
    if (count_) pages_.writeStreamed(first_, buf_.data(), count_);
    count_ = 0;
  }

private:
  static constexpr size_t kRun = 256;
  PostPages& pages_;
  std::vector<uint8_t> buf_;
  uint32_t first_ = 0;
  size_t count_ = 0;
};

// What one physical index gathers while the rows are made.
struct IndexBuild {
  // Each entry is the key bytes followed by a pointer to the row, kIndexPointerSize bytes long.
  std::vector<IndexEntry> entries;
  bool unique = false, ignoreNulls = false, noNulls = false;
  std::vector<uint8_t> nullKey;  // the key of a row whose key columns are all null
};

// Each index of the post's table laid out anew from its old entries and `b.entries`, the old
// tree's pages but its root given back; the unique-entry counts set.
void rebuildIndexes(WritePost& post, std::vector<IndexBuild>& builds, PageRun& run) {
  TableDef& def = post.def();
  PostPages& pages = post.pages();
  const IndexPageLayout& L = indexLayoutFor(pages.format());
  for (size_t n = 0; n < def.physicalIndexes.size(); ++n) {
    PhysicalIndex& ix = def.physicalIndexes[n];
    IndexBuild& b = builds[n];
    std::vector<uint32_t> oldPages;
    std::vector<IndexEntry> old = IndexTree(post.alloc(), def.page, ix.rootPage, ix.usageMap.encode()).walk(&oldPages);
    // The existing entries join the new ones before the check below, so a new row clashing with an
    // old one is found just like two new rows that clash.
    b.entries.insert(b.entries.end(), std::make_move_iterator(old.begin()), std::make_move_iterator(old.end()));
    old = {};
    std::sort(b.entries.begin(), b.entries.end(), EntryLess{});
    uint32_t unique = 0;
    for (size_t k = 0; k < b.entries.size(); ++k) {
      const IndexEntry& e = b.entries[k];
      // Looking at the previous entry is enough because sorting has put equal keys side by side.
      // The row pointer at the end is left out, as it differs between rows with the same key.
      const bool same = k && std::equal(e.begin(), e.end() - long(kIndexPointerSize), b.entries[k - 1].begin(),
                                        b.entries[k - 1].end() - long(kIndexPointerSize));
      // Counts distinct keys: A, A, B gives 2. In a unique index a repeat is refused, unless it is
      // the key of a row whose key columns are all null.
      if (!same) ++unique;
      else if (b.unique && !std::equal(e.begin(), e.end() - long(kIndexPointerSize), b.nullKey.begin(), b.nullKey.end()))
        throw Error(Error::Kind::Constraint, msg::kDuplicateKey);
    }
    // How many pages the tree takes, then those pages: the root stays where the definition says.
    std::vector<uint32_t> numbers(b.entries.size() + 2);
    // The first layout is a trial with made-up page numbers 0, 1, 2 and so on; only its page count
    // is used. The second one, from the same entries, gets the real numbers.
    std::iota(numbers.begin(), numbers.end(), 0u);
    numbers.resize(layOutIndexTree(b.entries, numbers, L).pages.size());
    UsageMapWriter map(pages, ix.usageMap.encode());
    for (uint32_t p : oldPages)
      if (p != ix.rootPage) {
        // Each old page leaves the index's usage map and goes back to the allocator; the root is
        // kept out of both, since it is used again.
        map.set(p, false, &post.alloc());
        post.alloc().release(p);
      }
    // The first number is the root's, so the definition's root page number needs no change.
    numbers[0] = ix.rootPage;
    for (size_t k = 1; k < numbers.size(); ++k) {
      numbers[k] = post.alloc().newPage();
      map.set(numbers[k], true, &post.alloc());
    }
    LaidOutTree tree = layOutIndexTree(b.entries, numbers, L);
    b.entries = {};
    for (const auto& [page, content] : tree.pages)
      writeIndexPage(page == ix.rootPage ? pages.edit(page) : run.add(page), def.page, content, L);
    // The run is emptied after each index, as the last pages of a tree would otherwise stay in the
    // buffer.
    run.flush();
    if (unique != ix.uniqueEntryCount) post.patchDefinitionU32(ix.countOffset, unique);
  }
}

} // namespace

uint64_t insertRows(Table& table, const std::function<bool(std::vector<std::pair<int, Value>>& values)>& next,
                    const BulkInsertOptions& options) {
  Database& db = table.database();
  return db.guarded([&]() -> uint64_t {
    WritePost post(db, table.definition().page, table.name());
    TableDef& def = post.def();
    PostPages& pages = post.pages();
    const FileFormat& f = pages.format();
    const TableRules& rules = post.rules();
    if (post.referential().involves(def.name))
      throw Error(Error::Kind::NotSupported, "table '" + def.name +
                                                 "' takes part in a relationship: its rows are inserted one by one");
    bool hasLong = false;
    // These refusals come before the first row is requested, so an unsuitable table costs the
    // caller no input.
    for (const ColumnDef& col : def.columns) {
      if (!col.column.isLongValue()) continue;
      hasLong = true;
      const ColumnRules* r = rules.column(col.column.name);
      if (r && !r->validationRule.empty())
        throw Error(Error::Kind::NotSupported, "a validation rule reads " + def.name + "." + col.column.name +
                                                   ": its rows are inserted one by one");
      if (col.lvOwnedMap.isNull() || col.lvFreeMap.isNull())
        throw Error(Error::Kind::NotSupported, "cannot write: column '" + def.name + "." + col.column.name +
                                                   "' has no long-value usage maps");
    }
    if (hasLong && !rules.validationRule.empty())
      throw Error(Error::Kind::NotSupported, "the validation rule of table '" + def.name +
                                                 "' may read a long value: its rows are inserted one by one");

    std::vector<IndexBuild> builds(def.physicalIndexes.size());
    for (size_t n = 0; n < builds.size(); ++n) {
      const PhysicalIndex& ix = def.physicalIndexes[n];
      builds[n].unique = indexIsUnique(def, n);
      builds[n].ignoreNulls = ix.flags & 0x02;
      // Nulls are barred either by the index's own flag or by a logical index of type 1 that
      // shares this physical index.
      builds[n].noNulls = (ix.flags & 0x08) || std::any_of(def.logicalIndexes.begin(), def.logicalIndexes.end(),
                                                           [&](const LogicalIndex& l) { return l.physical == n && l.type == 1; });
      builds[n].nullKey = indexKey(def, ix, std::vector<Cell>(def.columns.size())).bytes;
    }
    std::vector<std::unique_ptr<LongValueWriter>> longWriters(def.columns.size());
    UsageMapWriter owned(pages, def.ownedMap.encode()), freeMap(pages, def.freeMap.encode());
    uint8_t owner[4];
    putU32(owner, def.page);
    PageRun run(pages);
    uint32_t pageNo = 0;
    // No page yet: the first row starts a new one, and the table's existing pages are not searched
    // for room.
    uint8_t* page = nullptr;

    std::vector<std::pair<int, Value>> values;
    std::vector<Cell> cells;
    std::vector<bool> given;
    std::deque<Value> defaults;
    std::vector<std::pair<size_t, std::vector<uint8_t>>> longs;  // column and stored bytes
    // A running copy; the stored counter is patched only after all rows are in.
    uint32_t lastAuto = def.lastAutoNumber;
    uint64_t rows = 0;
    for (;;) {
      values.clear();
      if (!next(values)) break;
      // A column that is neither given nor filled in below keeps this empty cell and is stored as
      // null.
      cells.assign(def.columns.size(), Cell{});
      given.assign(def.columns.size(), false);
      defaults.clear();
      longs.clear();
      // Only collects the stored bytes. Writing them has to wait until the whole row is known,
      // because that decides whether they may be kept inline.
      auto addLong = [&](size_t i, const Value& v) {
        const ColumnDef& col = def.columns[i];
        if (v.kind == Value::Kind::Bytes) longs.emplace_back(i, v.bytes);
        else if (v.kind == Value::Kind::Text) longs.emplace_back(i, storedTextFor(def, col, v.text));
        else
          throw Error(Error::Kind::Argument, "cannot store this value in " + def.name + "." + col.column.name +
                                                 ": bytes (OLE) or text (Memo) are needed");
      };
      for (const auto& [index, value] : values) {
        if (index < 0 || size_t(index) >= def.columns.size())
          throw Error(Error::Kind::Argument, "no column " + std::to_string(index) + " in table " + def.name);
        const ColumnDef& col = def.columns[size_t(index)];
        // Set for an explicit null as well, so a null from the caller is not replaced by the
        // column's default.
        given[size_t(index)] = true;
        // The caller may list an AutoNumber column only with a null; its value is made further
        // down.
        if (col.column.autoNumber && !value.isNull()) throw Error(Error::Kind::Argument, msg::kFieldNotUpdatable);
        if (col.column.isLongValue() && !value.isNull()) addLong(size_t(index), value);
        else if (!col.column.isLongValue()) cells[size_t(index)] = encodeCellFor(def, col, value);
      }
      for (size_t i = 0; i < def.columns.size(); ++i) {
        const ColumnDef& col = def.columns[i];
        const ColumnRules* r = rules.column(col.column.name);
        if (!given[i] && !col.column.autoNumber && r && r->hasDefault) {
          Value v = defaultValue(col, r->defaultText);
          if (!col.column.isLongValue()) cells[i] = encodeCellFor(def, col, v);
          else if (!v.isNull()) addLong(i, defaults.emplace_back(std::move(v)));
        }
        if (col.column.autoNumber && col.column.type == ColumnType::Long) {
          // With a stored counter of 41, the first row gets 42.
          cells[i] = encodeCellFor(def, col, Value::fromInt(int64_t(++lastAuto)));
        } else if (col.column.autoNumber && col.column.type == ColumnType::Guid) {
          static std::random_device rd;
          cells[i].null = false;
          cells[i].bytes.resize(16);
          for (auto& byte : cells[i].bytes) byte = uint8_t(rd());
          cells[i].bytes[7] = uint8_t((cells[i].bytes[7] & 0x0F) | 0x40);
        }
      }
      // Long values: inline when small and the row still fits with all of them inline.
      for (const auto& [i, bytes] : longs) {
        cells[i].null = false;
        // A zeroed header is enough for measuring the row; the real one replaces it when the long
        // value is written.
        cells[i].bytes.assign(fmt::kLongValueHeaderSize, 0);
        if (bytes.size() <= kMaxInlineLongValue) cells[i].bytes.insert(cells[i].bytes.end(), bytes.begin(), bytes.end());
      }
      auto rowOf = [&] { return f.isJet3() ? encodeRowJet3(def, cells) : encodeRow(def, cells); };
      // One decision for all long values of the row: if it is too large with the small ones
      // inline, none of them is allowed inline.
      const bool allowInline = rowOf().size() <= f.maxRowSize;
      // The checks see values decoded from the encoded cells, and run before any long value of
      // this row is written.
      std::vector<Value> checked = rowValues(def, cells);
      for (const auto& [i, bytes] : longs) checked[i] = Value::longRef(uint32_t(bytes.size()));  // no rule reads them
      checkRow(def, rules, checked, nullptr);
      for (auto& [i, bytes] : longs) {
        const ColumnDef& col = def.columns[i];
        if (!longWriters[i])
          longWriters[i] = std::make_unique<LongValueWriter>(post.alloc(), col.lvOwnedMap.encode(), col.lvFreeMap.encode());
        // Has to be read before the move on the next line, which leaves bytes without its
        // contents.
        const size_t size = bytes.size();  // a chain's pages point into its bytes until the commit
        const uint8_t* data = size > maxSingleRowLongValue(f) ? pages.keep(std::move(bytes)) : bytes.data();
        cells[i].bytes = longWriters[i]->write(data, size, allowInline);
      }
      // Encoded again, because the long-value cells have changed since the trial.
      const std::vector<uint8_t> row = rowOf();
      // Can still fail after long values have moved out, when the other columns alone take too
      // much space.
      if (row.size() > f.maxRowSize) throw Error(Error::Kind::Argument, "the row is too large for table " + def.name);

      // Only the current page is tried. Once a row does not fit, the page is finished, even if a
      // later, shorter row would have fitted.
      if (!page || roomFor(page, pageNo, f) < row.size()) {
        pageNo = post.alloc().newPage();
        // From here the previous page must not be touched: add() may have written it out and
        // reused its memory.
        page = run.add(pageNo);
        initDataPage(page, owner, f);
        owned.set(pageNo, true, &post.alloc());
      }
      const uint8_t r = addRow(page, pageNo, row.data(), row.size(), 0, f);
      for (size_t n = 0; n < builds.size(); ++n) {
        RowKey key = indexKey(def, def.physicalIndexes[n], cells);
        // Comes before the null check, so an index with both settings leaves out an all-null row
        // instead of refusing it.
        if (builds[n].ignoreNulls && key.allNull) continue;
        if (key.anyNull && builds[n].noNulls) throw Error(Error::Kind::Constraint, msg::kNullInIndex);
        builds[n].entries.push_back(leafEntry(key.bytes, pageNo, r));
      }
      // These calls count rows prepared but not yet committed; the call after commit() reports the
      // final total.
      if (++rows % 65536 == 0 && options.progress) options.progress(rows);
    }
    // Without rows there is no page to register and nothing to commit, so the indexes are left as
    // they are.
    if (!rows) return rows;
    // Earlier pages are not offered for later inserts, even where a gap remains at their end.
    freeMap.set(pageNo, true, &post.alloc());  // the last page has room left
    run.flush();
    rebuildIndexes(post, builds, run);
    def.rowCount += uint32_t(rows);
    post.patchDefinitionU32(f.tdefRowCount, def.rowCount);
    // Written only if this load handed out numbers.
    if (lastAuto != def.lastAutoNumber) post.patchDefinitionU32(f.tdefAutoNumber, lastAuto);
    post.commit();
    if (options.progress) options.progress(rows);
    return rows;
  });
}

} // namespace jet
