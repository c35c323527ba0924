// Editing usage maps in place, inside one post. A usage map is a row on a data page:
//   type 0 (inline):    0x00, first page (4 B), bitmap: bit k of byte j = page first+8j+k
//   type 1 (reference): 0x01, page numbers (4 B each) of bitmap pages (type 0x05: 05 01 00 00 +
//                       the rest of the page as bitmap: 4092 bytes in Jet 4, 2044 in Jet 3);
//                       bitmap page i covers pages i*32736 (Jet 3: i*16352) onward
// An owned map (a table's pages, its free-space pages, an index's pages, a long-value column's
// pages) has a set bit for each page it holds. The global map (page 1, row 0) has a set bit for
// each FREE page; pages before its range count as used, pages after it as free.
// When a page falls outside an inline owned map, the map slides if its pages still fit in its
// span, and otherwise becomes a reference map (the way Jet grows it); the global map slides.
#pragma once

#include "jet/write/WritePages.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

namespace jet {

class PageAllocator;

// Start and end (exclusive) of row `row` on data page `page` (bytes at p); Corrupt when the row
// table says something impossible. Deleted and lookup flags are ignored. `f`: the page's format.
struct RowSpan { size_t start, end; uint16_t flags; };
RowSpan rowSpan(const uint8_t* p, uint32_t page, unsigned row, const FileFormat& f = kJet4);

class UsageMapWriter {
public:
  // `pointer` as stored in a table definition: row in the low byte, page in the upper three.
  UsageMapWriter(PostPages& pages, uint32_t pointer, bool global = false);

  bool contains(uint32_t page);  // owned maps: page held; global map: page free
  // Sets or clears the bit of `page`. `alloc` gives bitmap pages when an owned map must grow
  // into (or within) a reference map; the global map never needs one.
  void set(uint32_t page, bool value, PageAllocator* alloc);
  std::vector<uint32_t> pages();  // every page whose bit is set (owned maps)
  // Global map: the first page in [from, limit) it marks free by a bit of its own (pages past an
  // inline map's range, or in a region without a bitmap page, are not offered); limit if none.
  uint32_t nextFree(uint32_t from, uint32_t limit);
  // Global map: the first page of the run of pages up to `count` (the end of the file) that it
  // marks free, each by a bit of its own (as nextFree); `count` when the last page is in use.
  uint32_t freeTail(uint32_t count);
  // Reference maps: the region whose bitmap page `page` is (-1 when it is none), and pointing
  // region `idx` at another page.
  int bitmapRegion(uint32_t page);
  void setBitmapPage(uint32_t idx, uint32_t page);

  uint8_t type();
  uint32_t pointer() const { return mapPage_ << 8 | mapRow_; }

private:
  uint8_t* rowForEdit();
  const uint8_t* row();
  void relayoutInline(std::vector<uint32_t> all, PageAllocator* alloc);
  void slideGlobal(uint32_t page);
  bool globalSlideLoses(uint32_t page);  // sliding to `page` would forget a free page of the file
  void globalToReference();
  void fillGlobalBitmap(uint32_t bp, uint32_t idx);
  void setReference(uint32_t page, bool value, PageAllocator* alloc);

  PostPages& pages_;
  uint32_t mapPage_;
  uint8_t mapRow_;
  bool global_;
  uint32_t perBitmapPage_;      // pages one bitmap page of a reference map covers
  size_t start_ = 0, len_ = 0;  // the row's place on its page
};

// Hands out new pages and takes back freed ones, keeping the global map (page 1, row 0) in step.
// A new page is the lowest one the global map marked free before this post, else one appended to
// the file. A page freed by this post is offered only to a later post: until this post's commit
// the file still needs what it holds.
//
// The global map is not trusted alone: a page it marks free that something else of the file holds
// (see HeldPages) is neither taken nor counted among the free pages at the end; its bit is set to
// used instead (the maps are mended as far as the post looks), and the post goes on to the next
// free page or past the end.
class PageAllocator {
public:
  // The pages of the file as the post found it that something holds besides the global map's
  // say-so: the system pages, every table's definition pages, the pages its usage maps (its own,
  // its free-space map, its indexes', its long-value columns') hold, and those maps' own rows and
  // bitmap pages. Read once, when a page the global map marks free is first looked at.
  using HeldPages = std::function<std::vector<uint32_t>()>;
  explicit PageAllocator(PostPages& pages, HeldPages held = {});
  uint32_t newPage();
  // Marks `page` free. `wipe`: its bytes are zeroed too (written with the post); otherwise the
  // page is not touched, its old bytes stay until it is used again.
  void release(uint32_t page, bool wipe = true);
  PostPages& pages() { return pages_; }
  // The first of the pages at the end of the file that are free once this post is in (so far as
  // its changes go); pageCount() when none. Pages 0 and 1 are never among them.
  uint32_t freeTail();
  // The first page of the run of free pages that ends just below `page` (`page` when the page
  // below is in use).
  uint32_t freeRunBelow(uint32_t page);
  uint32_t taken() const { return taken_; }  // new pages handed out so far
  // Moves `page`, when it is a bitmap page of the global map or of one of the owned maps `maps`
  // (pointers as stored: row in the low byte), to the lowest page free before this post if that
  // lies below it; `page` is freed (not written). False (nothing changed) otherwise. A bitmap page
  // taken when a map became a reference map or grew stays where the file ended then, behind
  // pages freed below it later: moved, they can be given back.
  bool lowerBitmap(uint32_t page, const std::vector<uint32_t>& maps);

  // Pages the global map marked free that the file holds otherwise (see above), found so far.
  uint32_t disagreements() const { return disagreements_; }

private:
  bool held(uint32_t page);  // held by the file as the post found it, and not freed by the post

  PostPages& pages_;
  UsageMapWriter global_;
  HeldPages heldSource_;
  bool heldRead_ = false;
  std::vector<uint32_t> held_;  // ascending
  uint32_t disagreements_ = 0;
  uint32_t cursor_ = 2;       // pages below were looked at
  uint32_t taken_ = 0;
  std::set<uint32_t> freed_;  // freed by this post
};

} // namespace jet
