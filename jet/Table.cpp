#include "jet/Catalog.h"
#include "jet/Database.h"
#include "jet/File.h"
#include "jet/LongValue.h"
#include "jet/Names.h"
#include "jet/Pager.h"
#include "jet/RowReader.h"
#include "jet/TableDef.h"
#include "jet/UsageMap.h"
#include "jet/WriteChecks.h"

#include <algorithm>
#include <cctype>

namespace jet {

// Readers take the file's shared lock only while they read pages, in pieces of at most this many
// pages (a few hundred microseconds from the page cache), and hand what they read to their caller
// with the lock released: a caller that prints, waits on a pipe or runs the message pump never
// keeps a post waiting.
namespace {
constexpr size_t kPiecePages = 32;
constexpr size_t kLongPiece = 1u << 20;  // bytes of a long value read per piece
constexpr int kScanRetries = 3;          // snapshot scans restarted when the file changed meanwhile
} // namespace

Table::Table(Database& db, std::shared_ptr<const TableDef> def) : db_(db), def_(std::move(def)) {
  for (const auto& c : def_->columns) columns_.push_back(c.column);
}

Table::~Table() = default;

const std::string& Table::name() const { return def_->name; }

int Table::columnIndex(std::string_view name) const {
  for (const auto& c : columns_) {
    if (sameName(c.name, name)) return c.index;
  }
  return -1;
}

// Inline long values of the rows of one piece, by (row, column) in page order, and the pager's
// generation when they were read.
struct Table::InlineLongs {
  struct Entry {
    RowId id;
    int column;
    size_t at, size;  // in `bytes`
    bool operator<(const Entry& o) const { return id != o.id ? id < o.id : column < o.column; }
  };
  std::vector<Entry> entries;
  std::vector<uint8_t> bytes;
  uint64_t generation = 0;
  bool active = false;

  void clear() {
    entries.clear();
    bytes.clear();
    active = false;
  }
  // Keeps the long values of `stored` that live in the row itself.
  void keep(const TableDef& def, RowId id, const RowDecoder& dec) {
    for (size_t c = 0; c < def.columns.size(); ++c) {
      const ColumnDef& col = def.columns[c];
      if (!col.column.isLongValue()) continue;
      try {
        Field f = dec.field(col);
        if (f.null) continue;
        LongValueRef ref = parseLongValue(f.bytes);
        if (ref.length != 0 && ref.kind != fmt::kLongInline) continue;
        entries.push_back({id, int(c), bytes.size(), ref.inlineData.size()});
        bytes.insert(bytes.end(), ref.inlineData.data(), ref.inlineData.data() + ref.inlineData.size());
      } catch (const Error&) {
        // A damaged field is reported when it is read, as any other.
      }
    }
  }
  const Entry* find(RowId id, int column) const {
    auto it = std::lower_bound(entries.begin(), entries.end(), Entry{id, column, 0, 0});
    return it != entries.end() && it->id == id && it->column == column ? &*it : nullptr;
  }
};

namespace {

// Reads the live rows of the table's pages from `from` on into `out`, at most `maxPages` pages;
// returns the page to go on from (0 when the table has been read to its end). `inlines`, when
// given, keeps their inline long values.
uint32_t readPiece(Pager& pager, const TableDef& def, uint32_t from, size_t maxPages, std::vector<Row>& out,
                   Table::InlineLongs* inlines = nullptr) {
  UsageMap owned = readUsageMap(pager, def.ownedMap);
  std::vector<uint32_t> todo;
  for (uint32_t p : owned.pages)
    if (p >= from) todo.push_back(p);
  std::sort(todo.begin(), todo.end());
  size_t taken = 0;
  for (uint32_t pageNo : todo) {
    if (taken++ == maxPages) return pageNo;
    auto page = pager.page(pageNo);
    if (!isDataPageOf(*page, def.page)) continue;  // maps may keep pages the table gave up
    uint16_t n = rowCount(*page);
    for (uint16_t r = 0; r < n; ++r) {
      RowId id{pageNo, r};
      auto stored = locateRow(pager, id);
      if (!stored) continue;
      Row row;
      row.id = id;
      RowDecoder dec(def, stored->bytes);
      row.values = dec.values();
      row.version = fingerprint(stored->bytes.data(), stored->bytes.size());
      if (inlines) inlines->keep(def, id, dec);
      out.push_back(std::move(row));
    }
  }
  return 0;
}

} // namespace

void Table::forEachRow(const std::function<bool(const Row&)>& visit, const std::function<void()>& tick) {
  // Rows are handed over piece by piece with the lock released; each is a whole post's row, every
  // row is handed over once, and a change to pages not read yet is seen.
  std::vector<Row> piece;
  uint32_t from = 0;
  // Nested scans (a visit that scans again) keep the outer scan's inline values to themselves.
  std::unique_ptr<InlineLongs> inlines = std::move(visiting_);
  if (!inlines) inlines = std::make_unique<InlineLongs>();
  struct Hand {
    std::unique_ptr<InlineLongs>& in;
    std::unique_ptr<InlineLongs>& slot;
    ~Hand() {
      if (!in) in = std::move(slot);  // a visit threw while the values were lent out
      if (!in) return;
      in->clear();
      if (!slot) slot = std::move(in);
    }
  } hand{inlines, visiting_};
  do {
    piece.clear();
    inlines->clear();
    std::shared_ptr<const TableDef> def;  // kept alive while its rows are visited
    db_.guarded([&] {
      Database::ReadGuard reading(db_);
      def = std::make_shared<const TableDef>(readTableDef(db_.pager(), def_->page, def_->name));
      def_ = def;
      from = readPiece(db_.pager(), *def, from, kPiecePages, piece, inlines.get());
      inlines->generation = db_.pager().generation();
    });
    inlines->active = true;
    visiting_ = std::move(inlines);
    bool go = true;
    for (const Row& r : piece)
      if (!(go = visit(r))) break;
    inlines = std::move(visiting_);
    if (!inlines) inlines = std::make_unique<InlineLongs>();  // taken by a nested scan
    if (!go) return;
    if (tick && from != 0) tick();
  } while (from != 0);
}

std::vector<Row> Table::scan(const std::function<void()>& tick) {
  // A snapshot: read in pieces, started over when the file changed between two of them; after a
  // few tries read whole under one lock (no caller code runs meanwhile).
  std::vector<Row> rows;
  for (int attempt = 0;; ++attempt) {
    rows.clear();
    bool whole = attempt >= kScanRetries, changed = false;
    FileStamp first;
    uint32_t from = 0;
    do {
      db_.guarded([&] {
        Database::ReadGuard reading(db_);
        FileStamp now = db_.pager().file().stamp();
        if (from == 0) first = now;
        else if (!now.sameAs(first)) {
          changed = true;
          return;
        }
        auto def = std::make_shared<const TableDef>(readTableDef(db_.pager(), def_->page, def_->name));
        def_ = def;
        // A stamp that cannot tell later changes apart reads everything at once.
        from = readPiece(db_.pager(), *def, from, whole || !first.trusted ? ~size_t(0) : kPiecePages, rows);
      });
      if (tick && !changed && from != 0) tick();  // between pieces: what it posts restarts the scan
    } while (from != 0 && !changed);
    if (!changed) return rows;
  }
}

namespace {

// Finds the long-value field of `column` in the live row `row` (under a read guard), sets
// `version` to the row's, and hands the field's reference to `use` (not called for null).
template <class F>
void withLongValue(Database& db, const TableDef& def, RowId row, int column, uint64_t& version, F&& use) {
  if (column < 0 || size_t(column) >= def.columns.size())
    throw Error(Error::Kind::Argument, "no column " + std::to_string(column) + " in table " + def.name);
  const ColumnDef& col = def.columns[size_t(column)];
  if (!col.column.isLongValue())
    throw Error(Error::Kind::Argument, "column " + col.column.name + " holds no long values");
  auto stored = locateRow(db.pager(), row);
  if (!stored)
    throw Error(Error::Kind::NotFound, "row " + std::to_string(row.page) + ":" + std::to_string(row.row) +
                                            " of table " + def.name + " no longer exists");
  version = fingerprint(stored->bytes.data(), stored->bytes.size());
  Field f = RowDecoder(def, stored->bytes).field(col);
  if (!f.null) use(parseLongValue(f.bytes));
}

// Reads a long value in pieces of kLongPiece bytes; between pieces the lock is let go (the piece
// goes to `deliver` then) and, once taken again, the row must still be the one read first.
void readLongInPieces(Database& db, std::shared_ptr<const TableDef> def, RowId row, int column,
                      const std::function<void(const uint8_t*, size_t)>& deliver) {
  std::vector<uint8_t> piece;
  db.guarded([&] {
    Database::ReadGuard reading(db);
    uint64_t version = 0;
    auto flush = [&] {
      reading.pause();
      if (!piece.empty()) deliver(piece.data(), piece.size());
      piece.clear();
      reading.resume();
      auto stored = locateRow(db.pager(), row);
      if (!stored || fingerprint(stored->bytes.data(), stored->bytes.size()) != version)
        throw Error(Error::Kind::Conflict, "the value of row " + std::to_string(row.page) + ":" +
                                               std::to_string(row.row) + " of table " + def->name +
                                               " was changed by another user while it was read");
    };
    withLongValue(db, *def, row, column, version, [&](const LongValueRef& ref) {
      jet::readLongValue(db.pager(), ref, [&](const uint8_t* p, size_t n) {
        piece.insert(piece.end(), p, p + n);
        if (piece.size() >= kLongPiece) flush();
      });
    });
  });
  if (!piece.empty()) deliver(piece.data(), piece.size());
}

} // namespace

void Table::readLongValue(RowId row, int column, const std::function<void(const uint8_t*, size_t)>& sink) {
  const uint8_t* data;
  size_t size;
  if (visitedInline(row, column, data, size)) {
    if (size) sink(data, size);
    return;
  }
  readLongInPieces(db_, def_, row, column, sink);
}

std::string Table::text(const std::vector<uint8_t>& stored) const { return db_.pager().text().decode(stored); }

// The inline long value of a row forEachRow is handing over, as it was read with the row (what the
// visitor holds), unless this database has posted or looked at a changed file since.
bool Table::visitedInline(RowId row, int column, const uint8_t*& data, size_t& size) {
  if (!visiting_ || !visiting_->active) return false;
  const InlineLongs::Entry* e = visiting_->find(row, column);
  if (!e || visiting_->generation != db_.pager().generation()) return false;
  data = visiting_->bytes.data() + e->at;
  size = e->size;
  return true;
}

std::vector<uint8_t> Table::readLongValue(RowId row, int column) {
  const uint8_t* data;
  size_t size;
  if (visitedInline(row, column, data, size)) return std::vector<uint8_t>(data, data + size);
  std::vector<uint8_t> out;
  readLongInPieces(db_, def_, row, column, [&](const uint8_t* p, size_t n) {
    if (out.empty()) out.reserve(n);
    out.insert(out.end(), p, p + n);
  });
  return out;
}

void Table::checkRoomFor(uint64_t bytes) {
  db_.guarded([&] {
    Database::ReadGuard reading(db_);
    checkRoom(db_.pager().pageCount(), bytes, db_.path(), db_.pager().format());
  });
}

} // namespace jet
