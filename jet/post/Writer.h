// The write side's view of one post on one table: taking the file's lock, undoing a post a
// crash cut off, reading the table definition afresh, refusing tables whose rules this engine
// cannot keep, and putting index and table-definition changes in place. Table::insert, update
// and remove (Writer.cpp) are built from it.
#pragma once

#include "jet/index/IndexTree.h"
#include "jet/file/Journal.h"
#include "jet/file/Lock.h"
#include "jet/format/TableDef.h"
#include "jet/write/WritePages.h"
#include "jet/write/WriteRows.h"
#include "jet/rules/WriteRules.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace jet {

class Database;
class Referential;

// Why writes to this table are refused, or empty when they are not.
std::string writeRefusal(const TableDef& def, const TableRules& rules);

class WritePost {
public:
  // Locks, recovers, refreshes and reads the definition of the table at `tdefPage`.
  WritePost(Database& db, uint32_t tdefPage, const std::string& tableName);
  ~WritePost();

  // The post's view of another table of the same file (whose rows cascades of relationships
  // change): the same lock, pages and commit; its definition and rules as they stood before the
  // post. The table's own view for its own page.
  WritePost& related(uint32_t tdefPage, const std::string& tableName);
  // The file's relationships and their rows as they stood before the post (read once a post).
  Referential& referential();

  TableDef& def() { return def_; }
  // The file as it stood before the post (what it has not changed yet reads the same).
  Pager& pager();
  const TableRules& rules() const { return rules_; }
  // Whether column i must hold a value (its definition or its Required property says so).
  bool required(size_t column) const;
  PostPages& pages() { return owner_ ? owner_->pages() : *pages_; }
  PageAllocator& alloc() { return owner_ ? owner_->alloc() : *alloc_; }

  // Writes `n` bytes at `offset` of the definition buffer into the right TDEF page.
  void patchDefinition(size_t offset, const uint8_t* data, size_t n);
  void patchDefinitionU32(size_t offset, uint32_t v);

  // Writes the post durably; then, when it leaves free pages at the end of the file and no one
  // else has the file open, gives them back (the file is cut; see Journal::cutFreeTail) but for
  // as many as the post took: a post that replaced a value is likely to be followed by another
  // like it, which then finds its pages free instead of growing the file again (replacing a
  // picture over and over would otherwise cut and regrow the file every other time).
  void commit();

private:
  void giveBackTail(uint32_t count, uint32_t keep, bool moveBitmaps);

  WritePost(WritePost& owner, uint32_t tdefPage, const std::string& tableName);

  Database& db_;
  WritePost* owner_ = nullptr;  // the post this view belongs to (null for the post itself)
  std::map<uint32_t, std::unique_ptr<WritePost>> related_;
  std::unique_ptr<Referential> referential_;
  std::unique_ptr<HeldLock> lock_;
  TableDef def_;
  TableRules rules_;
  std::unique_ptr<PostPages> pages_;
  std::unique_ptr<PageAllocator> alloc_;
};

} // namespace jet
