// Internals of compacting (Compact.h): what the pass over the old file finds (pages kept, the
// fields to renumber, usage maps, indexes and their entries), and the pass that writes the new file.
// Compact.cpp plans and numbers; CompactWrite.cpp prepares the rewritten pages and writes them.
#pragma once

#include "jet/compact/Compact.h"
#include "jet/compact/CompactIndex.h"
#include "jet/Database.h"
#include "jet/file/Bytes.h"
#include "jet/file/File.h"
#include "jet/format/Catalog.h"
#include "jet/format/DataPage.h"
#include "jet/format/TableDef.h"
#include "jet/format/UsageMap.h"

#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace jet::compact {

inline uint32_t getU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline constexpr uint32_t kDropped = 0xFFFFFFFFu;
inline constexpr int kMaxHops = 8;  // overflow pointers followed from one row

// Columns of system tables that hold ids of MSysObjects (a table's id is its definition page).
struct IdColumn {
  const char* table;
  const char* column;
};
inline constexpr IdColumn kIdColumns[] = {{"MSysObjects", "Id"},         {"MSysObjects", "ParentId"},
                                   {"MSysACEs", "ObjectId"},      {"MSysQueries", "ObjectId"},
                                   {"MSysNavPaneGroupToObjects", "ObjectID"}, {"MSysNavPaneObjectIDs", "Id"}};

// A 4-byte field of a page to renumber when the page is written.
struct Patch {
  uint16_t offset;
  bool tableId;  // an object id (else a row pointer: row in the low byte, page above)
};

struct IndexPlan {
  size_t table = 0, physical = 0;
  std::string name;                // for messages: "table1 index 'PrimaryKey'"
  bool rebuild = true;             // false: keys this engine cannot encode; pages renumbered
  std::vector<uint32_t> budget;    // old pages the tree may use (its tree and its map's index pages)
  std::vector<uint32_t> treePages; // old pages of the tree as walked
  std::vector<IndexEntry> entries; // leaf entries from the rows
  std::vector<IndexEntry> found;   // leaf entries of the tree as walked
  bool walked = false;
  std::string damage;              // why the walk failed
  LaidOutTree tree;
  uint32_t unique = 0;
};

struct TablePlan {
  CatalogTable entry;
  TableDef def;
  uint32_t rows = 0;
  std::vector<const ColumnDef*> idColumns;
  std::vector<size_t> indexes;  // into Compactor::indexes_
  std::vector<bool> keyable;
  bool dataPagesOk = true;
};

enum class MapKind { Global, Owned, FreeSpace, Index, LongValue, LongValueFree };

struct MapJob {
  RowPointer where;
  MapKind kind;
  size_t table = 0, index = 0;
  std::string what;  // "table1: owned-page map"
};

class Compactor {
public:
  Compactor(Database& db, const CompactOptions& o) : db_(db), pager_(db.pager()), f_(pager_.format()), o_(o) {}

  void plan();
  void number();
  void prepare();
  uint64_t write(File& out);
  std::vector<std::string> mended;
  std::vector<std::string> leftOut;  // salvage: what was left out and why

private:
  // A byte of an old data page changed as it is written (a row marked deleted, a field made null).
  struct ByteEdit {
    uint16_t offset;
    uint8_t clear, set;
  };
  // Damage at `where`: a salvage leaves it out (a line of leftOut says what and `consequence`), a
  // compaction refuses the file (Corrupt naming where); an error that is not damage is thrown.
  // Called only while `e` is being handled.
  void leaveOut(const std::string& where, const std::string& consequence, const Error& e);
  bool tableReadable(const TableDef& def);
  void dropRow(RowId id);
  void checkRow(const TableDef& def, const RowSlot& slot);
  void planTable(size_t t);
  void planIndex(size_t t, size_t physical);
  void scanTable(size_t t, bool keysOnly);
  void useRow(size_t t, RowId id, uint32_t dataPage, const Page& page, const RowSlot& slot, bool keysOnly);
  void walkChain(uint32_t first, uint32_t length);
  void walkTree(IndexPlan& ix, uint32_t page, int depth, std::set<uint32_t>& seen);
  void addMap(RowPointer where, MapKind kind, size_t table, size_t index, const std::string& what);
  std::vector<uint32_t> newMapPages(const MapJob& job, const UsageMap& old);
  void encodeMap(const MapJob& job, const std::vector<uint32_t>& pages);
  void prepareDefinition(TablePlan& t);
  void keep(uint32_t page) {
    if (page < keep_.size()) keep_[page] = 1;
  }
  uint32_t renumber(uint32_t old) const { return old < newNo_.size() ? newNo_[old] : kDropped; }
  uint32_t renumberId(uint32_t id) const {
    if ((id & 0xFF000000u) || !tableIds_.count(id)) return id;
    return renumber(id);
  }
  void tick() {
    if (o_.progress && (++ticks_ & 255) == 0) o_.progress(std::min<uint64_t>(ticks_, pageCount_), 2 * uint64_t(pageCount_));
  }

  Database& db_;
  Pager& pager_;
  const FileFormat& f_;
  const CompactOptions& o_;
  uint32_t pageCount_ = 0, newCount_ = 0;
  uint64_t ticks_ = 0;
  std::vector<uint8_t> free_, keep_;
  std::vector<uint32_t> newNo_;
  std::unordered_set<uint32_t> tableIds_;
  std::vector<TablePlan> tables_;
  std::vector<IndexPlan> indexes_;
  std::map<uint32_t, MapJob> maps_;  // by the map row's pointer
  std::unordered_map<uint32_t, std::vector<Patch>> patches_;
  // Pages written from an image rather than from the old page (by old page number).
  std::unordered_map<uint32_t, std::vector<uint8_t>> images_;
  std::unordered_map<uint32_t, std::vector<std::pair<uint8_t, std::vector<uint8_t>>>> mapRows_;
  std::unordered_set<uint32_t> renumberedIndexPages_;
  std::vector<uint32_t> leftover_;  // new numbers of pages kept but unused (free in the new global map)
  std::set<RowId> dropped_;          // rows left out by a salvage (by their slot)
  std::set<uint32_t> droppedPages_;  // data pages left out by a salvage
  std::unordered_map<uint32_t, std::vector<ByteEdit>> edits_;
};

} // namespace jet::compact
