#include "jet/post/Writer.h"

#include "jet/Database.h"
#include "jet/file/Bytes.h"
#include "jet/format/Catalog.h"
#include "jet/format/UsageMap.h"
#include "jet/index/IndexKey.h"
#include "jet/file/Journal.h"
#include "jet/Messages.h"
#include "jet/rules/Relations.h"
#include "jet/write/WriteChecks.h"

#include <algorithm>
#include <cstring>

namespace jet {

namespace {

// What the file holds besides the global map's say-so (see PageAllocator::HeldPages), as `pager`
// reads it. Errors: those of reading the catalog and the definitions (the post is then refused:
// without them no page can be known to be free).
std::vector<uint32_t> heldPages(Pager& pager) {
  std::vector<uint32_t> out{0, 1};
  const FileFormat& f = pager.format();
  auto mapRow = [&](RowPointer where) {  // the map's row and, for a reference map, its bitmap pages
    out.push_back(where.page);
    auto page = pager.page(where.page);
    const RowSpan s = rowSpan(page->bytes.data(), where.page, where.row, f);
    const uint8_t* r = page->bytes.data() + s.start;
    if (s.end > s.start && r[0] == fmt::kMapReference)
      for (size_t k = 1; k + 4 <= s.end - s.start; k += 4)
        if (uint32_t bp = Bytes(r, s.end - s.start, where.page).u32(k, "bitmap page")) out.push_back(bp);
  };
  auto map = [&](RowPointer where) {
    if (where.isNull()) return;
    mapRow(where);
    const UsageMap m = readUsageMap(pager, where);
    out.insert(out.end(), m.pages.begin(), m.pages.end());
  };
  mapRow(RowPointer{1, 0});  // the global map: its pages are the free ones, only its own count
  std::vector<uint32_t> tdefs{fmt::kCatalogTdefPage};
  for (const auto& t : readCatalog(pager)) tdefs.push_back(t.tdefPage);
  std::sort(tdefs.begin(), tdefs.end());
  tdefs.erase(std::unique(tdefs.begin(), tdefs.end()), tdefs.end());
  for (uint32_t tdef : tdefs) {
    const TableDef def = readTableDef(pager, tdef, "#" + std::to_string(tdef));
    out.insert(out.end(), def.pages.begin(), def.pages.end());
    map(def.ownedMap);
    map(def.freeMap);
    for (const auto& c : def.columns) {
      if (!c.column.isLongValue()) continue;
      map(c.lvOwnedMap);
      map(c.lvFreeMap);
    }
    for (const auto& ix : def.physicalIndexes) {
      map(ix.usageMap);
      if (ix.rootPage) out.push_back(ix.rootPage);
    }
  }
  return out;
}

} // namespace

std::string writeRefusal(const TableDef& def, const TableRules& /*rules*/) {
  const std::string t = "table '" + def.name + "'";
  if (def.tableType != 0x4E) return t + " is a system table; only user tables are written";
  for (const auto& ix : def.physicalIndexes) {
    for (const auto& k : ix.keys) {
      const ColumnDef* col = nullptr;
      for (const auto& c : def.columns)
        if (c.number == k.columnNumber) col = &c;
      if (!col) return t + " has an index on a deleted column";
      std::string why = keyRefusal(*col, def.format->isJet3());
      if (!why.empty()) return t + " has " + why;
    }
  }
  return {};
}

Pager& WritePost::pager() { return db_.pager(); }

WritePost::WritePost(Database& db, uint32_t tdefPage, const std::string& tableName) : db_(db) {
  if (!db.writable()) throw Error(Error::Kind::ReadOnly, db.path() + ": the database is open for reading only");
  if (db.pager().header().encodingKey != 0)
    throw Error(Error::Kind::NotSupported, db.path() + ": writing encoded databases is not supported");
  if (db.reading())  // our own shared lock would keep the exclusive one out for good
    throw Error(Error::Kind::Locked, db.path() + ": a change cannot be posted while the same database is being read "
                                                 "by the code that posts it");
  FileSystem* fs = db.fileSystem();
  if (fs) {
    lock_ = fs->lock(db.path(), true, 5000);
    if (Journal::pending(*fs, db.path()))
      db.notice(Journal::settle(*fs, db.path(), db.pager().file(), Journal::examine(*fs, db.path(), db.pager().file())));
    db.pager().setUndo(nullptr);
  }
  db.pager().refresh();
  def_ = readTableDef(db.pager(), tdefPage, tableName);
  rules_ = db.rulesCache().get(db.pager(), tdefPage);
  std::string why = writeRefusal(def_, rules_);
  if (!why.empty()) throw Error(Error::Kind::NotSupported, "cannot write: " + why);
  pages_ = std::make_unique<PostPages>(db.pager().file(), fs, db.path(), db.pager().format());
  checkBeforeWrite(*pages_, def_);
  alloc_ = std::make_unique<PageAllocator>(*pages_, [&db] { return heldPages(db.pager()); });
}

WritePost::WritePost(WritePost& owner, uint32_t tdefPage, const std::string& tableName)
    : db_(owner.db_), owner_(&owner) {
  def_ = readTableDef(db_.pager(), tdefPage, tableName);
  rules_ = db_.rulesCache().get(db_.pager(), tdefPage);
  std::string why = writeRefusal(def_, rules_);
  if (!why.empty()) throw Error(Error::Kind::NotSupported, "cannot write: " + why);
  checkBeforeWrite(pages(), def_);
}

WritePost::~WritePost() = default;

WritePost& WritePost::related(uint32_t tdefPage, const std::string& tableName) {
  if (owner_) return owner_->related(tdefPage, tableName);
  if (tdefPage == def_.page) return *this;
  auto& slot = related_[tdefPage];
  if (!slot) slot.reset(new WritePost(*this, tdefPage, tableName));
  return *slot;
}

Referential& WritePost::referential() {
  if (owner_) return owner_->referential();
  if (!referential_) referential_ = std::make_unique<Referential>(db_.pager(), db_.rulesCache());
  return *referential_;
}

bool WritePost::required(size_t column) const {
  const ColumnDef& c = def_.columns.at(column);
  if (c.column.required) return true;
  auto it = rules_.columns.find(c.column.name);
  return it != rules_.columns.end() && it->second.required;
}

void WritePost::patchDefinition(size_t offset, const uint8_t* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const size_t pageSize = def_.format->pageSize;
    size_t off = offset + i, k = 0, at = off;
    if (off >= pageSize) {
      const size_t per = pageSize - fmt::kTdefContinuationHeader;
      k = 1 + (off - pageSize) / per;
      at = fmt::kTdefContinuationHeader + (off - pageSize) % per;
    }
    if (k >= def_.pages.size()) corrupt(def_.page, "definition field past its pages");
    pages().edit(def_.pages[k])[at] = data[i];
    def_.buffer.at(off) = data[i];
  }
}

void WritePost::patchDefinitionU32(size_t offset, uint32_t v) {
  uint8_t b[4];
  putU32(b, v);
  patchDefinition(offset, b, 4);
}

void WritePost::commit() {
  if (owner_) return owner_->commit();
  const uint64_t before = db_.pager().generation();
  // Free pages at the end once the post is in, or behind a usage map's bitmap page that could
  // move down.
  const uint32_t count = pages_->pageCount(), tail = alloc_->freeTail(), keep = alloc_->taken();
  bool bitmapInTheWay = false;
  for (uint32_t j = 1; j <= 8 && tail > j + 2; ++j) {  // a few bitmap pages at the end, free pages below
    const uint32_t below = alloc_->freeRunBelow(tail - j);
    if (below == tail - j) continue;
    bitmapInTheWay = below + j + uint64_t(keep) < count;
    for (uint32_t k = tail - j; k < tail && bitmapInTheWay; ++k) bitmapInTheWay = pages_->page(k)[0] == fmt::kPageUsageBitmap;
    break;
  }
  pages_->commit();
  if (alloc_->disagreements()) db_.notice(db_.path() + ": " + msg::kPageMapsDisagree);
  if (tail + uint64_t(keep) < count || bitmapInTheWay) giveBackTail(count, keep, bitmapInTheWay);
  db_.pager().refresh();
  // Posts write user tables only (never MSysObjects), and no one else wrote meanwhile (the post
  // holds the write lock): the rules read before the post hold after it.
  db_.rulesCache().carry(before, db_.pager().generation());
}

// The post is in. Another open of the file (in another process or this one) may hold page numbers
// read before the post, such as a scan paused between two pieces, and would find them past the
// end: the pages are then kept (they are used again later). The check holds for the cut since
// this post's lock keeps every read out until it is over, and an open that begins meanwhile has
// read no page yet. Bitmap pages in the way (of the global map, or of this table's maps) move
// down first, in a post of their own. A failure leaves the pages where they were, and the post
// stays reported in.
void WritePost::giveBackTail(uint32_t count, uint32_t keep, bool moveBitmaps) {
  const FileFormat& format = *def_.format;
  File& file = db_.pager().file();
  FileSystem* fs = db_.fileSystem();
  try {
    if (file.size() != uint64_t(count) * format.pageSize) return;
    HeldLock* open = db_.openLock();
    if (fs && (!open || !open->alone())) return;
    PostPages pages(file, fs, db_.path(), format);
    // The pages as this post left them (the pager reads the file afresh).
    PageAllocator alloc(pages, [this] {
      db_.pager().refresh();
      return heldPages(db_.pager());
    });
    bool moved = false;
    std::vector<uint32_t> maps{def_.ownedMap.encode(), def_.freeMap.encode()};  // the table's own maps
    for (const auto& c : def_.columns) maps.insert(maps.end(), {c.lvOwnedMap.encode(), c.lvFreeMap.encode()});
    for (const auto& ix : def_.physicalIndexes) maps.push_back(ix.usageMap.encode());
    for (uint32_t t = alloc.freeTail(); moveBitmaps && t > 3 && alloc.lowerBitmap(t - 1, maps); t = alloc.freeTail())
      moved = true;
    const uint64_t size = std::min<uint64_t>(count, uint64_t(alloc.freeTail()) + keep) * format.pageSize;
    if (size >= file.size()) return;  // (a move that would not let pages go is not written)
    if (moved) pages.commit();
    if (fs) Journal::cutFreeTail(*fs, db_.path(), file, size);
    else file.truncate(size);  // a bare file: no journal, no one else
  } catch (const Error&) {
  }
}

} // namespace jet
