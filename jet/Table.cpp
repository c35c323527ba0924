#include "jet/format/AceFormat.h"
#include "jet/format/Catalog.h"
#include "jet/Database.h"
#include "jet/file/File.h"
#include "jet/format/LongValue.h"
#include "jet/format/Names.h"
#include "jet/format/Pager.h"
#include "jet/format/RowReader.h"
#include "jet/format/TableDef.h"
#include "jet/format/UsageMap.h"
#include "jet/write/WriteChecks.h"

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
// A scan given a tick (a UI runs its message pump there) gives it a turn between pieces, with no
// lock held and, for a snapshot, before the next piece checks whether the file changed; such a
// piece also ends with the page on which it reached this many rows, so a table of a few hundred
// rows gets its turns however few pages it takes.
constexpr size_t kRowsPerTurn = 256;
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

// The rows of one piece as stored: views into its pages, which it keeps alive, in page order.
// Rows are decoded as they are handed over, with the lock released; while one is handed over,
// the long values kept in the piece's rows are read from here.
struct Table::Piece {
  struct Stored {
    RowId id;
    Bytes bytes;
  };
  std::shared_ptr<const TableDef> def;
  std::vector<std::shared_ptr<const Page>> pages;
  std::vector<Stored> rows;
  uint64_t generation = 0;  // the pager's when the piece was read
  const Stored* current = nullptr;  // the row being handed over
  Stored fresh;                     // the row as read again when it changed while handed over
  ScanMap map;                      // the table's usage map, from piece to piece

  // Reads the live rows of the table's pages from `from` on, at most `maxPages` pages; returns
  // the page to go on from (0 when the table has been read to its end).
  uint32_t read(Pager& pager, uint32_t from, size_t maxPages, size_t maxRows, const SkipFn& skip) {
    pages.clear();
    rows.clear();
    current = nullptr;
    generation = pager.generation();
    return scanRows(
        pager, *def, map,
        [&](RowId id, const StoredRow& stored) {
          if (pages.empty() || pages.back() != stored.page) pages.push_back(stored.page);
          rows.push_back({id, stored.bytes});
          return true;
        },
        {}, from, maxPages, maxRows, skip);
  }
  const Stored* find(RowId id) const {
    if (current && current->id == id) return current;
    auto it = std::lower_bound(rows.begin(), rows.end(), id, [](const Stored& s, RowId r) { return s.id < r; });
    return it != rows.end() && it->id == id ? &*it : nullptr;
  }
};

namespace {

void decodeRow(const TableDef& def, RowId id, Bytes stored, Row& row) {
  row.id = id;
  row.version = fingerprint(stored.data(), stored.size());
  RowDecoder(def, stored).valuesInto(row.values);
}

// Decodes a row as decodeRow does; a damaged one goes to `skipped` instead (false).
bool decodeOrSkip(const TableDef& def, RowId id, Bytes stored, Row& row, std::vector<SkippedRow>& skipped) {
  try {
    decodeRow(def, id, stored, row);
    return true;
  } catch (const Error& e) {
    if (e.kind() != Error::Kind::Corrupt) throw;
    skipped.push_back({id, e.what()});
    return false;
  }
}

// Hands what a scan left out to the table when the scan ends, however it ends.
struct LeftOut {
  std::vector<SkippedRow>& table;
  std::vector<SkippedRow> rows;
  SkipFn add() {
    return [this](const SkippedRow& s) { rows.push_back(s); };
  }
  ~LeftOut() { table = std::move(rows); }
};

} // namespace

void Table::forEachRow(const std::function<bool(const Row&)>& visit, const std::function<void()>& tick) {
  // Rows are handed over piece by piece with the lock released; each is a whole post's row, every
  // row is handed over once, and a change to pages not read yet is seen. A visit that scans again
  // hands over its own rows and leaves this scan's piece as it was.
  Piece piece;
  Row row;
  struct Restore {
    Piece*& slot;
    Piece* was;
    ~Restore() { slot = was; }
  } restore{visiting_, visiting_};
  LeftOut leftOut{leftOut_, {}};
  const SkipFn skip = leftOut.add();
  uint32_t from = 0;
  const size_t pieceRows = tick ? kRowsPerTurn : ~size_t(0);
  do {
    visiting_ = restore.was;
    db_.guarded([&] {
      Database::ReadGuard reading(db_);
      piece.def = std::make_shared<const TableDef>(readTableDef(db_.pager(), def_->page, def_->name));
      def_ = piece.def;
      from = piece.read(db_.pager(), from, kPiecePages, pieceRows, skip);
    });
    visiting_ = &piece;
    for (const Piece::Stored& stored : piece.rows) {
      piece.current = &stored;
      if (!db_.guarded([&] { return decodeOrSkip(*piece.def, stored.id, stored.bytes, row, leftOut.rows); }))
        continue;
      for (int attempt = 0;; ++attempt) {
        try {
          if (!visit(row)) return;
          break;
        } catch (const Error& e) {
          // A visitor reading the row's long value found it deleted or changed by another
          // process's post since the piece was read: a deleted row is left out (as a scan started
          // a moment later would), a changed one handed over again as it is now.
          if ((e.kind() != Error::Kind::NotFound && e.kind() != Error::Kind::Conflict) || attempt == kScanRetries) throw;
          const int now = db_.guarded([&] {
            Database::ReadGuard reading(db_);
            auto current = locateRow(db_.pager(), stored.id);
            if (!current) return 0;
            if (fingerprint(current->bytes.data(), current->bytes.size()) == row.version) return 1;
            if (!decodeOrSkip(*piece.def, stored.id, current->bytes, row, leftOut.rows)) return 0;
            piece.pages.push_back(current->page);
            piece.fresh = {stored.id, current->bytes};
            piece.current = &piece.fresh;
            return 2;
          });
          if (now == 1) throw;  // the row is as it was: the error is the visitor's own
          if (now == 0) break;
        }
      }
    }
    if (tick && from != 0) tick();
  } while (from != 0);
}

std::vector<Row> Table::scan(const std::function<void()>& tick) {
  std::vector<Row> rows;
  scanSnapshot([&](const Row& row) { rows.push_back(row); }, [&] { rows.clear(); }, tick);
  return rows;
}

Snapshot Table::snapshot(const std::function<void()>& tick) {
  Snapshot rows;
  scanSnapshot([&](const Row& row) { rows.push_back(row); }, [&] { rows.clear(); }, tick);
  return rows;
}

void Table::scanSnapshot(const std::function<void(const Row&)>& keep, const std::function<void()>& restart,
                         const std::function<void()>& tick) {
  // A snapshot: read in pieces, started over when the file changed between two of them; after a
  // few tries read whole under one lock (no caller code runs meanwhile).
  ScanMap map;
  Row row;
  LeftOut leftOut{leftOut_, {}};
  const SkipFn skip = leftOut.add();
  for (int attempt = 0;; ++attempt) {
    restart();
    leftOut.rows.clear();
    size_t kept = 0;
    bool whole = attempt >= kScanRetries, changed = false, onePieceRead = false;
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
        const bool onePiece = whole || !first.trusted;
        onePieceRead = onePiece;
        const size_t budget = onePiece ? ~size_t(0) : kPiecePages;
        const size_t rowBudget = onePiece || !tick ? ~size_t(0) : kRowsPerTurn;
        from = scanRows(
            db_.pager(), *def, map,
            [&](RowId id, const StoredRow& stored) {
              if (!decodeOrSkip(*def, id, stored.bytes, row, leftOut.rows)) return true;
              keep(row);
              ++kept;
              return true;
            },
            {}, from, budget, rowBudget, skip);
      });
      if (tick && !changed && from != 0) tick();  // between pieces: what it posts restarts the scan
    } while (from != 0 && !changed);
    if (changed) continue;
    // Read whole at the first try (file times too fresh to tell a change between pieces apart):
    // the turn its rows are due comes after it, and what that turn posts is not in it. A scan
    // started over (a turn posted) gives no more turns once it reads whole.
    if (tick && attempt == 0 && onePieceRead && kept >= kRowsPerTurn) tick();
    return;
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

void readLongInPieces(Database& db, const std::shared_ptr<const TableDef>& def, RowId row, int column,
                      std::vector<uint8_t>& into, const std::function<void(const uint8_t*, size_t)>* deliver,
                      bool pauses);

// Reads a long value in pieces of kLongPiece bytes; between pieces the lock is let go and, once
// taken again, the row must still be the one read first. With `deliver`, each piece goes to it
// (then) and is dropped; without, the value is gathered whole at the end of `into`.
void readLongInPieces(Database& db, const std::shared_ptr<const TableDef>& def, RowId row, int column,
                      std::vector<uint8_t>& into, const std::function<void(const uint8_t*, size_t)>* deliver) {
  // Gathered whole, a value whose row changed between two pieces is read again from its start
  // (the row as it is now); after a few tries, under one lock. Delivered pieces cannot be taken back.
  const size_t start = into.size();
  for (int attempt = 0;; ++attempt) {
    try {
      readLongInPieces(db, def, row, column, into, deliver, deliver || attempt < kScanRetries);
      return;
    } catch (const Error& e) {
      if (deliver || e.kind() != Error::Kind::Conflict || attempt >= kScanRetries) throw;
      into.resize(start);
    }
  }
}

void readLongInPieces(Database& db, const std::shared_ptr<const TableDef>& def, RowId row, int column,
                      std::vector<uint8_t>& into, const std::function<void(const uint8_t*, size_t)>* deliver,
                      bool pauses) {
  db.guarded([&] {
    Database::ReadGuard reading(db);
    uint64_t version = 0;
    size_t since = into.size();  // where the bytes read since the last pause begin
    auto pause = [&] {
      reading.pause();
      if (deliver && !into.empty()) (*deliver)(into.data(), into.size());
      if (deliver) into.clear();
      since = into.size();
      reading.resume();
      auto stored = locateRow(db.pager(), row);
      if (!stored || fingerprint(stored->bytes.data(), stored->bytes.size()) != version)
        throw Error(Error::Kind::Conflict, "the value of row " + std::to_string(row.page) + ":" +
                                               std::to_string(row.row) + " of table " + def->name +
                                               " was changed by another user while it was read");
    };
    withLongValue(db, *def, row, column, version, [&](const LongValueRef& ref) {
      // Room for the whole value when gathering it (as far as the file can back its length).
      if (!deliver && uint64_t(ref.length) <= uint64_t(db.pager().pageCount()) * db.pager().format().pageSize)
        into.reserve(into.size() + ref.length);
      jet::readLongValue(db.pager(), ref, [&](const uint8_t* p, size_t n) {
        into.insert(into.end(), p, p + n);
        if (pauses && into.size() - since >= kLongPiece) pause();
      });
    });
  });
  if (deliver && !into.empty()) (*deliver)(into.data(), into.size());
}

// The buffer pieces are gathered in for a sink, kept from one read to the next: a fresh megabyte
// for each value costs more in page faults than copying into it. A read nested in a delivery
// takes a buffer of its own.
thread_local std::vector<uint8_t> spareLongPiece;

void streamLongValue(Database& db, const std::shared_ptr<const TableDef>& def, RowId row, int column,
                     const std::function<void(const uint8_t*, size_t)>& deliver) {
  std::vector<uint8_t> piece = std::move(spareLongPiece);
  piece.clear();
  piece.reserve(kLongPiece + 2 * fmt::kPageSize);  // a piece ends at most a page past kLongPiece
  struct GiveBack {
    std::vector<uint8_t>& piece;
    ~GiveBack() {
      if (spareLongPiece.capacity() < piece.capacity()) spareLongPiece = std::move(piece);
    }
  } giveBack{piece};
  readLongInPieces(db, def, row, column, piece, &deliver);
}

} // namespace

// An ACE calculated Memo: its stored value is wrapped (AceFormat.h).
static bool calculatedLong(const std::vector<Column>& columns, int column) {
  return column >= 0 && size_t(column) < columns.size() && columns[size_t(column)].calculated &&
         columns[size_t(column)].isLongValue();
}

void Table::readLongValue(RowId row, int column, const std::function<void(const uint8_t*, size_t)>& sink) {
  if (calculatedLong(columns_, column)) {
    std::vector<uint8_t> all = readLongValue(row, column);
    if (!all.empty()) sink(all.data(), all.size());
    return;
  }
  const uint8_t* data;
  size_t size;
  if (visitedInline(row, column, data, size)) {
    if (size) sink(data, size);
    return;
  }
  streamLongValue(db_, def_, row, column, sink);
}

std::string Table::text(const std::vector<uint8_t>& stored) const { return db_.pager().text().decode(stored); }

// The inline long value of a row of the piece forEachRow is handing over, as it was read with the
// row (what the visitor holds), unless this database has posted or looked at a changed file since.
bool Table::visitedInline(RowId row, int column, const uint8_t*& data, size_t& size) {
  if (!visiting_ || visiting_->generation != db_.pager().generation()) return false;
  const TableDef& def = *visiting_->def;
  if (column < 0 || size_t(column) >= def.columns.size() || !def.columns[size_t(column)].column.isLongValue())
    return false;
  const Piece::Stored* stored = visiting_->find(row);
  if (!stored) return false;
  try {
    Field f = RowDecoder(def, stored->bytes).field(def.columns[size_t(column)]);
    if (f.null) {
      size = 0;
      return true;
    }
    LongValueRef ref = parseLongValue(f.bytes);
    if (ref.length != 0 && ref.kind != fmt::kLongInline) return false;
    data = ref.inlineData.data();
    size = ref.inlineData.size();
    return true;
  } catch (const Error&) {
    return false;  // read the usual way, which reports the damage
  }
}

std::vector<uint8_t> Table::readLongValue(RowId row, int column) {
  std::vector<uint8_t> out;
  readLongValue(row, column, out);
  return out;
}

void Table::readLongValue(RowId row, int column, std::vector<uint8_t>& out) {
  if (calculatedLong(columns_, column)) {  // the result inside its wrapping (AceFormat.h)
    std::vector<uint8_t> stored;
    readLongInPieces(db_, def_, row, column, stored, nullptr);
    Bytes result = unwrapCalculated(Bytes(stored.data(), stored.size(), row.page));
    out.insert(out.end(), result.data(), result.data() + result.size());
    return;
  }
  const uint8_t* data;
  size_t size;
  if (visitedInline(row, column, data, size)) {
    out.insert(out.end(), data, data + size);
    return;
  }
  readLongInPieces(db_, def_, row, column, out, nullptr);
}

void Table::checkRoomFor(uint64_t bytes) {
  db_.guarded([&] {
    Database::ReadGuard reading(db_);
    checkRoom(db_.pager().pageCount(), bytes, db_.path(), db_.pager().format());
  });
}

} // namespace jet
