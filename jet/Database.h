// The Jet engine (.mdb files of Access 97 in Jet 3, of Access 2000-2003 in Jet 4): jet::Database
// opens a file and hands out its user tables; jet::Table scans rows and reads long values (and, with
// the write side, posts inserts, updates and deletes). A Database owns its pager, catalog and
// tables; a Table reference stays valid as long as its Database. A Database object is used from one thread.
#pragma once

#include "jet/Error.h"
#include "jet/file/File.h"
#include "jet/Value.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace jet {

class File;
class FileSystem;
class HeldLock;
class JournalWatch;
class Pager;
class ScanMap;
struct TableDef;
class TableRulesCache;
class Database;

// The rows of a table as read at one moment (what Table::scan returns), kept compactly: each
// row's values in a few bytes of their own encoding beside its place and version, where a decoded
// Row takes some hundreds of bytes; long values as their length only (read them when shown).
// Rows are decoded when asked for. Errors: std::out_of_range for a row or column it does not hold.
class Snapshot {
public:
  Snapshot();
  ~Snapshot();
  Snapshot(Snapshot&&) noexcept;
  Snapshot& operator=(Snapshot&&) noexcept;

  size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  RowId id(size_t i) const { return at(i).id; }
  uint64_t version(size_t i) const { return at(i).version; }
  // One value of row i (Ole/Memo as LongRef), and the whole row (what update() and remove() take).
  Value value(size_t i, int column) const;
  Row row(size_t i) const;

  void push_back(const Row& row);
  void insert(size_t at, const Row& row);
  void replace(size_t i, const Row& row);
  void erase(size_t i);
  void clear();

private:
  struct Entry {
    RowId id;
    uint64_t version = 0;
    uint64_t where = 0;  // where its values begin in the store
  };
  const Entry& at(size_t i) const;
  Entry add(const Row& row);
  const uint8_t* bytesAt(uint64_t where) const;

  std::deque<Entry> rows_;
  std::vector<std::unique_ptr<uint8_t[]>> store_;  // the encoded values, in blocks never moved
  size_t used_ = 0;                                // bytes taken in the last block
};

class Table {
public:
  Table(Database& db, std::shared_ptr<const TableDef> def);
  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  const std::string& name() const;
  const std::vector<Column>& columns() const { return columns_; }
  int columnIndex(std::string_view name) const;  // case-insensitive; -1 when absent

  // All live rows in page order, read afresh from the file (a snapshot). Deleted rows are
  // skipped, overflow rows followed. tick, when set, gets a turn (no lock held) between the
  // pieces the scan reads: every few hundred rows, or sooner on pages of few rows.
  std::vector<Row> scan(const std::function<void()>& tick = {});
  // The same snapshot kept compactly (a table of millions of rows in tens of megabytes).
  Snapshot snapshot(const std::function<void()>& tick = {});

  // Visits the live rows one by one in page order without keeping them (what scan() collects).
  // The visitor returns false to stop; tick as for scan().
  void forEachRow(const std::function<bool(const Row&)>& visit, const std::function<void()>& tick = {});

  // What the last of these scans to end could not read and left out (a row, or a data page, whose
  // stored bytes are damaged), in page order; empty when it read every live row. For readIds:
  // what the calls since the one from page 0 left out. A row is handed
  // over only when every byte of it was checked: damage never comes out as a wrong value.
  const std::vector<SkippedRow>& leftOut() const { return leftOut_; }

  // The whole stored value of Ole/Memo column `column` of the row `row` (empty when null or of
  // length 0). Memo bytes are stored text: decode them with text().
  std::vector<uint8_t> readLongValue(RowId row, int column);

  // The same value added at the end of `out` (a buffer kept from one value to the next saves
  // the page faults of a fresh one).
  void readLongValue(RowId row, int column, std::vector<uint8_t>& out);

  // Streams the same value in pieces (as stored, at most one page each) without holding all of it.
  void readLongValue(RowId row, int column, const std::function<void(const uint8_t*, size_t)>& sink);

  // Stored text (a Memo value's bytes) as UTF-8, in the database's own text encoding.
  std::string text(const std::vector<uint8_t>& stored) const;

  // ---- reading at a caller's pace (a record set that shows a large table) ----
  // The ids of the live rows on the table's pages from page `from` (0: the first) on, at most
  // `pages` pages read under one read lock; returns the page to go on from, 0 once the table is
  // read to its end. A change to pages not read yet is seen by the next call.
  uint32_t readIds(uint32_t from, size_t pages, const std::function<void(RowId)>& keep);
  // The rows `ids` as they are now, read under one read lock. A row no longer there comes back
  // with every value null and version 0 (a post on it is refused). A long value kept in the row
  // itself comes with its bytes (Value::bytes of its LongRef), so showing it reads nothing more.
  std::vector<Row> readRows(const std::vector<RowId>& ids);

  // ---- write side ----
  // Insert: unspecified columns get the column default / AutoNumber / null; returns the new row.
  Row insert(const std::vector<std::pair<int /*column*/, Value>>& values);
  // Update: fails with Kind::Conflict when the row's stored version != original.version (or it is gone).
  Row update(const Row& original, const std::vector<std::pair<int, Value>>& changes);
  void remove(const Row& original);  // Conflict likewise
  // The same with the Ole or Memo column `column` of the new or updated row read from `source`
  // (it fills up to `max` bytes and returns how many, 0 at the value's end; errors it throws end
  // the post, nothing kept). An Ole value's chain is written while it is read, in runs of pages,
  // so memory does not grow with the value; one passing the file's limit is refused
  // (NotSupported) as soon as it does. The exclusive lock is held while `source` is read.
  using LongSource = std::function<size_t(uint8_t* into, size_t max)>;
  Row insert(const std::vector<std::pair<int, Value>>& values, int column, const LongSource& source);
  Row update(const Row& original, const std::vector<std::pair<int, Value>>& changes, int column, const LongSource& source);
  // Refuses (NotSupported, naming the limit: 2 GB Jet 4, 1 GB Jet 3) when long values of `bytes` bytes in all could
  // not fit into the file: call it before reading a large input whole.
  void checkRoomFor(uint64_t bytes);

  // ---- engine internals, for the engine's own layers (reader, writer, tools) ----
  const TableDef& definition() const { return *def_; }
  Database& database() { return db_; }
  struct Piece;  // (Table.cpp)

private:
  Database& db_;
  std::shared_ptr<const TableDef> def_;
  std::vector<Column> columns_;
  // The piece of rows forEachRow is handing over: reading back a long value kept in one of its
  // rows while the file is as it was needs no second look at the file.
  Piece* visiting_ = nullptr;
  std::unique_ptr<ScanMap> idsMap_;  // readIds' usage map, kept from one call to the next
  std::vector<SkippedRow> leftOut_;
  bool visitedInline(RowId row, int column, const uint8_t*& data, size_t& size);
  // The snapshot scan: each row is handed to `keep`; `restart` when the file changed under it.
  void scanSnapshot(const std::function<void(const Row&)>& keep, const std::function<void()>& restart,
                    const std::function<void()>& tick);
};

struct OpenOptions {
  bool writable = false;     // open for reading and writing (never locks other readers out)
  std::string password;      // the database password, if the file has one
  std::string charset = {};  // Jet 3: the charset its text is in when not the header's code page
                             // (iconv's name, e.g. "GBK"); ignored for Jet 4
  FileSystem* fs = nullptr;    // where the file lives (the disk when null; tests use memory)
  bool alone = false;          // have the file alone: refused (Locked) while another process has it
                               // open, and other processes cannot open it while this one has it
};

class Database {
public:
  using Options = OpenOptions;

  // Opens the file at `path`. Errors: Io (cannot open), NotSupported (not Jet 3 or 4), BadPassword
  // ("Not a valid password."), Corrupt (damaged header or catalog); each names the file.
  static std::unique_ptr<Database> open(const std::string& path, const Options& options = {});
  // Same over any File (an in-memory file in tests and fuzzing); `name` is used in messages.
  static std::unique_ptr<Database> open(std::unique_ptr<File> file, const std::string& name,
                                        const Options& options = {});

  // Creates a new file holding table1 (ID AutoNumber primary key, ris OLE).
  static void create(const std::string& path);

  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  std::vector<std::string> tableNames() const;  // user tables only, in catalog order
  Table& table(std::string_view name);          // case-insensitive; Error NotFound when absent
  const std::string& path() const { return path_; }
  // What opening and reading found and did about a change left unfinished beside the file (a
  // change undone, one that could not be undone and why, one a read-only open left pending).
  const std::vector<std::string>& notices() const { return notices_; }
  // Damage found in the catalog when the file was opened (a catalog page past the end of the file
  // or of the wrong kind, a catalog row that cannot be read): the tables it lists elsewhere are
  // there; those listed on the damaged part are missing. Each is a notice too.
  const std::vector<std::string>& catalogDamage() const { return catalogDamage_; }

  // ---- engine internals ----
  Pager& pager() { return *pager_; }
  // Where the file lives; null for a database opened over a bare File (no journal, no locks).
  FileSystem* fileSystem() { return fs_; }
  bool reading() const { return readDepth_ > 0; }  // a ReadGuard is alive
  // The lock that says the file is open here; null where the file system keeps none.
  HeldLock* openLock() { return openLock_.get(); }
  void notice(const std::string& text);
  bool writable() const { return options_.writable; }
  // The rules of its tables (jet/rules/WriteRules.h), read again once the file has changed.
  TableRulesCache& rulesCache();
  // Runs `body`, turning any engine error into one that names this database's file.
  template <class F> decltype(auto) guarded(F&& body);

  // A read under the file's shared lock with the pager refreshed first, so it never sees half a
  // post (nor the half a dead writer left: see Journal.h). Hold one only while reading pages,
  // never while a caller's code runs: a post waits for it. Nested guards reuse the outer guard's
  // lock and view of the file.
  class ReadGuard {
  public:
    explicit ReadGuard(Database& db);
    ~ReadGuard();
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;
    // Lets writers in between two pieces of a long read (the outermost guard only); after
    // resume() the file may have changed.
    void pause();
    void resume();

  private:
    void take();
    Database& db_;
    std::unique_ptr<HeldLock> lock_;
    bool paused_ = false;
  };

private:
  Database(std::unique_ptr<Pager> pager, std::string path, Options options);
  void loadCatalog();
  // Under the read lock, `pending` what the journal watch just said: undo or read around a post
  // a dead writer left.
  void readJournal(bool pending);

  struct CatalogEntry {
    std::string name;
    uint32_t tdefPage = 0;
  };

  std::unique_ptr<Pager> pager_;
  std::string path_;
  Options options_;
  std::vector<CatalogEntry> userTables_;
  std::vector<std::string> catalogDamage_;
  std::map<uint32_t, std::unique_ptr<Table>> tables_;  // opened tables by definition page
  int readDepth_ = 0;                                   // ReadGuards alive
  FileSystem* fs_ = nullptr;
  std::vector<std::string> notices_;
  FileStamp journalSeen_, fileSeen_;  // when the last look at a pending journal was taken
  std::unique_ptr<JournalWatch> journal_;  // whether one is pending, looked at once it moved
  std::unique_ptr<TableRulesCache> rules_;
  std::unique_ptr<HeldLock> openLock_;  // says the file is open here (FileSystem::openLock)
};

template <class F> decltype(auto) Database::guarded(F&& body) {
  try {
    return body();
  } catch (const Error& e) {
    throw withFile(e, path_);
  }
}

} // namespace jet
