#include "jet/write/UsageMapWriter.h"

#include "jet/file/Bytes.h"
#include "jet/Error.h"
#include "jet/format/Format.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace jet {

RowSpan rowSpan(const uint8_t* p, uint32_t page, unsigned row, const FileFormat& f) {
  Bytes b(p, f.pageSize, page);
  uint16_t n = b.u16(f.dataRowCountOffset, "row count");
  if (row >= n) corrupt(page, "row number past the row table");
  if (f.dataRowTableOffset + 2 * size_t(n) > f.pageSize) corrupt(page, "row table too long");
  uint16_t raw = b.u16(f.dataRowTableOffset + 2 * row, "row offset");
  size_t start = raw & fmt::kRowOffsetMask;
  size_t end = f.pageSize;
  // A row ends where the nearest row before it in slot order starts.
  if (row > 0) end = b.u16(f.dataRowTableOffset + 2 * (row - 1), "row offset") & fmt::kRowOffsetMask;
  if (start < f.dataRowTableOffset + 2 * size_t(n) || start > end || end > f.pageSize)
    corrupt(page, "row outside its page");
  return {start, end, static_cast<uint16_t>(raw & ~fmt::kRowOffsetMask)};
}

namespace {
constexpr size_t kInlineHeader = fmt::kMapInlineBitmap;  // type + first page
}

UsageMapWriter::UsageMapWriter(PostPages& pages, uint32_t pointer, bool global)
    : pages_(pages), mapPage_(pointer >> 8), mapRow_(uint8_t(pointer & 0xFF)), global_(global),
      perBitmapPage_(uint32_t(pages.format().mapPagesPerBitmapPage())) {
  const uint8_t* p = pages_.page(mapPage_);
  if (p[0] != fmt::kPageData) corrupt(mapPage_, "usage map row not on a data page");
  RowSpan s = rowSpan(p, mapPage_, mapRow_, pages_.format());
  start_ = s.start;
  len_ = s.end - s.start;
  if (len_ < kInlineHeader + 1) corrupt(mapPage_, "usage map row too short");
  uint8_t t = p[start_];
  if (t != fmt::kMapInline && t != fmt::kMapReference) corrupt(mapPage_, "usage map of unknown type");
}

const uint8_t* UsageMapWriter::row() { return pages_.page(mapPage_) + start_; }
uint8_t* UsageMapWriter::rowForEdit() { return pages_.edit(mapPage_) + start_; }
uint8_t UsageMapWriter::type() { return row()[0]; }

bool UsageMapWriter::contains(uint32_t page) {
  const uint8_t* r = row();
  if (r[0] == fmt::kMapInline) {
    uint32_t first = Bytes(r, len_, mapPage_).u32(1, "map start");
    uint64_t bits = uint64_t(len_ - kInlineHeader) * 8;
    if (page < first) return false;
    if (page - first >= bits) return global_;
    uint32_t k = page - first;
    return r[kInlineHeader + k / 8] >> (k % 8) & 1;
  }
  uint32_t idx = page / perBitmapPage_;
  if (1 + 4 * size_t(idx) + 4 > len_) return global_;
  uint32_t bp = Bytes(r, len_, mapPage_).u32(1 + 4 * idx, "bitmap page");
  if (bp == 0 || bp >= pages_.pageCount()) return global_;
  const uint8_t* b = pages_.page(bp);
  if (b[0] != fmt::kPageUsageBitmap) corrupt(bp, "usage bitmap page of the wrong type");
  uint32_t k = page % perBitmapPage_;
  return b[fmt::kMapBitmapPageHeader + k / 8] >> (k % 8) & 1;
}

std::vector<uint32_t> UsageMapWriter::pages() {
  std::vector<uint32_t> out;
  const uint8_t* r = row();
  if (r[0] == fmt::kMapInline) {
    uint32_t first = Bytes(r, len_, mapPage_).u32(1, "map start");
    for (size_t j = kInlineHeader; j < len_; ++j)
      for (int k = 0; k < 8; ++k)
        if (r[j] >> k & 1) out.push_back(first + uint32_t((j - kInlineHeader) * 8 + k));
    return out;
  }
  for (size_t i = 0; 1 + 4 * i + 4 <= len_; ++i) {
    uint32_t bp = Bytes(r, len_, mapPage_).u32(1 + 4 * i, "bitmap page");
    if (bp == 0) continue;
    if (bp >= pages_.pageCount()) corrupt(mapPage_, "usage bitmap page past the end of the file");
    const uint8_t* b = pages_.page(bp);
    if (b[0] != fmt::kPageUsageBitmap) corrupt(bp, "usage bitmap page of the wrong type");
    for (size_t j = fmt::kMapBitmapPageHeader; j < pages_.pageSize(); ++j)
      if (b[j])
        for (int k = 0; k < 8; ++k)
          if (b[j] >> k & 1)
            out.push_back(uint32_t(i * perBitmapPage_ + (j - fmt::kMapBitmapPageHeader) * 8 + k));
  }
  return out;
}

void UsageMapWriter::set(uint32_t page, bool value, PageAllocator* alloc) {
  const uint8_t* r = row();
  if (r[0] == fmt::kMapReference) return setReference(page, value, alloc);
  uint32_t first = Bytes(r, len_, mapPage_).u32(1, "map start");
  uint64_t bits = uint64_t(len_ - kInlineHeader) * 8;
  if (page >= first && page - first < bits) {
    uint32_t k = page - first;
    uint8_t* w = rowForEdit();
    if (value) w[kInlineHeader + k / 8] |= uint8_t(1u << (k % 8));
    else w[kInlineHeader + k / 8] &= uint8_t(~(1u << (k % 8)));
    return;
  }
  if (global_) {
    // Outside the global map: before it counts as used, after it as free.
    if (page < first ? !value : value) {
      if (!value || page >= pages_.pageCount()) return;
      // A page of the file past the range is freed: the inline map cannot say so.
      globalToReference();
      return set(page, value, alloc);
    }
    if (page < first || globalSlideLoses(page)) globalToReference();  // freeing a page before the range
    else slideGlobal(page);
    return set(page, value, alloc);
  }
  if (!value) return;
  std::vector<uint32_t> all = pages();
  all.push_back(page);
  relayoutInline(std::move(all), alloc);
}

bool UsageMapWriter::globalSlideLoses(uint32_t page) {
  const uint8_t* r = row();
  uint32_t first = Bytes(r, len_, mapPage_).u32(1, "map start");
  uint32_t bits = uint32_t(len_ - kInlineHeader) * 8;
  uint32_t next = page / bits * bits;
  for (uint32_t k = 0; k < bits; ++k) {
    uint32_t p = first + k;
    if (p >= pages_.pageCount()) break;
    if ((p < next || p - next >= bits) && (r[kInlineHeader + k / 8] >> (k % 8) & 1)) return true;
  }
  return false;
}

// The inline global map becomes a reference map whose bitmap pages (appended) cover every page of
// the file: what the inline map said free stays free, every other page of the file is used, pages
// past the end are free. 17 bitmap pages of a Jet 4 map (33 of Jet 3) reach past the largest file.
void UsageMapWriter::globalToReference() {
  const uint8_t* r = row();
  const uint32_t first = Bytes(r, len_, mapPage_).u32(1, "map start");
  const uint32_t bits = uint32_t(len_ - kInlineHeader) * 8;
  std::vector<uint32_t> freePages;
  for (uint32_t k = 0; k < bits && first + k < pages_.pageCount(); ++k)
    if (r[kInlineHeader + k / 8] >> (k % 8) & 1) freePages.push_back(first + k);
  uint32_t regions = 0;
  for (;;) {
    uint32_t need = uint32_t((uint64_t(pages_.pageCount()) + regions + perBitmapPage_ - 1) / perBitmapPage_);
    if (need <= regions) break;
    regions = need;
  }
  if (1 + 4 * size_t(regions) > len_) throw Error(Error::Kind::NotSupported, "page number beyond what a usage map can hold");
  std::vector<uint32_t> bitmaps(regions);
  for (auto& bp : bitmaps) bp = pages_.append();
  uint8_t* w = rowForEdit();
  std::memset(w, 0, len_);
  w[0] = fmt::kMapReference;
  for (uint32_t i = 0; i < regions; ++i) {
    putU32(w + 1 + 4 * i, bitmaps[i]);
    fillGlobalBitmap(bitmaps[i], i);
  }
  for (uint32_t p : freePages) setReference(p, true, nullptr);
}

// Bitmap page `bp` of the global map for region `idx`: pages of the file used, the rest free.
void UsageMapWriter::fillGlobalBitmap(uint32_t bp, uint32_t idx) {
  uint8_t* b = pages_.edit(bp);
  std::memset(b, 0, pages_.pageSize());
  b[0] = fmt::kPageUsageBitmap;
  b[1] = 0x01;
  for (uint32_t k = 0; k < perBitmapPage_; ++k)
    if (uint64_t(idx) * perBitmapPage_ + k >= pages_.pageCount())
      b[fmt::kMapBitmapPageHeader + k / 8] |= uint8_t(1u << (k % 8));
}

uint32_t UsageMapWriter::nextFree(uint32_t from, uint32_t limit) {
  const uint8_t* r = row();
  if (r[0] == fmt::kMapInline) {
    uint32_t first = Bytes(r, len_, mapPage_).u32(1, "map start");
    uint64_t bits = uint64_t(len_ - kInlineHeader) * 8;
    for (uint32_t p = std::max(from, first); p < limit && p - first < bits; ++p) {
      uint32_t k = p - first;
      if (r[kInlineHeader + k / 8] >> (k % 8) & 1) return p;
    }
    return limit;
  }
  for (uint32_t p = from; p < limit;) {
    uint32_t idx = p / perBitmapPage_;
    uint32_t bp = 1 + 4 * size_t(idx) + 4 > len_ ? 0 : Bytes(row(), len_, mapPage_).u32(1 + 4 * idx, "bitmap page");
    uint32_t regionEnd = uint32_t(std::min<uint64_t>(limit, uint64_t(idx + 1) * perBitmapPage_));
    if (bp == 0 || bp >= pages_.pageCount()) {  // no bitmap: nothing said free here
      p = regionEnd;
      continue;
    }
    const uint8_t* b = pages_.page(bp);
    if (b[0] != fmt::kPageUsageBitmap) corrupt(bp, "usage bitmap page of the wrong type");
    for (; p < regionEnd; ++p) {
      uint32_t k = p % perBitmapPage_;
      uint8_t byte = b[fmt::kMapBitmapPageHeader + k / 8];
      if (!byte && k % 8 == 0 && p + 8 <= regionEnd) {
        p += 7;
        continue;
      }
      if (byte >> (k % 8) & 1) return p;
    }
  }
  return limit;
}

uint32_t UsageMapWriter::freeTail(uint32_t count) {
  const uint8_t* r = row();
  uint32_t p = count;
  if (r[0] == fmt::kMapInline) {
    const uint32_t first = Bytes(r, len_, mapPage_).u32(1, "map start");
    const uint64_t bits = uint64_t(len_ - kInlineHeader) * 8;
    if (p <= first || p - first > bits) return count;  // the last page has no bit of its own
    while (p > first && (r[kInlineHeader + (p - 1 - first) / 8] >> ((p - 1 - first) % 8) & 1)) --p;
    return p;
  }
  while (p > 0) {  // region by region, from the last
    const uint32_t idx = (p - 1) / perBitmapPage_;
    const uint32_t bp = 1 + 4 * size_t(idx) + 4 > len_ ? 0 : Bytes(r, len_, mapPage_).u32(1 + 4 * idx, "bitmap page");
    if (bp == 0 || bp >= pages_.pageCount()) return p;  // no bitmap: nothing said free here
    const uint8_t* b = pages_.page(bp);
    if (b[0] != fmt::kPageUsageBitmap) corrupt(bp, "usage bitmap page of the wrong type");
    const uint32_t regionStart = idx * perBitmapPage_;
    while (p > regionStart) {
      const uint32_t k = (p - 1) % perBitmapPage_;
      if (!(b[fmt::kMapBitmapPageHeader + k / 8] >> (k % 8) & 1)) return p;
      --p;
    }
  }
  return p;
}

int UsageMapWriter::bitmapRegion(uint32_t page) {
  const uint8_t* r = row();
  if (r[0] != fmt::kMapReference || page == 0) return -1;
  for (size_t i = 0; 1 + 4 * i + 4 <= len_; ++i)
    if (Bytes(r, len_, mapPage_).u32(1 + 4 * i, "bitmap page") == page) return int(i);
  return -1;
}

void UsageMapWriter::setBitmapPage(uint32_t idx, uint32_t page) { putU32(rowForEdit() + 1 + 4 * size_t(idx), page); }

void UsageMapWriter::slideGlobal(uint32_t page) {
  uint8_t* w = rowForEdit();
  uint32_t first = Bytes(w, len_, mapPage_).u32(1, "map start");
  uint32_t bits = uint32_t(len_ - kInlineHeader) * 8;
  uint32_t next = page / bits * bits;
  std::vector<uint8_t> nb(len_ - kInlineHeader, 0);
  for (uint32_t k = 0; k < bits; ++k) {
    uint32_t p = next + k;
    bool freeBit;
    if (p >= first && p - first < bits) freeBit = w[kInlineHeader + (p - first) / 8] >> ((p - first) % 8) & 1;
    else freeBit = p >= pages_.pageCount();
    if (freeBit) nb[k / 8] |= uint8_t(1u << (k % 8));
  }
  putU32(w + 1, next);
  std::memcpy(w + kInlineHeader, nb.data(), nb.size());
}

void UsageMapWriter::relayoutInline(std::vector<uint32_t> all, PageAllocator* alloc) {
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  uint32_t bits = uint32_t(len_ - kInlineHeader) * 8;
  uint8_t* w = rowForEdit();
  if (all.back() - all.front() < bits) {
    uint32_t first = all.front() - all.front() % 8;
    if (all.back() - first >= bits) first = all.front();
    putU32(w + 1, first);
    std::memset(w + kInlineHeader, 0, len_ - kInlineHeader);
    for (uint32_t p : all) w[kInlineHeader + (p - first) / 8] |= uint8_t(1u << ((p - first) % 8));
    return;
  }
  // Too wide for an inline map: turn it into a reference map.
  if (!alloc) throw Error(Error::Kind::NotSupported, "usage map cannot grow here");
  std::memset(w, 0, len_);
  w[0] = fmt::kMapReference;
  for (uint32_t p : all) setReference(p, true, alloc);
}

void UsageMapWriter::setReference(uint32_t page, bool value, PageAllocator* alloc) {
  uint32_t idx = page / perBitmapPage_;
  if (1 + 4 * size_t(idx) + 4 > len_) {
    if (!value || global_) return;
    throw Error(Error::Kind::NotSupported, "page number beyond what a usage map can hold");
  }
  uint32_t bp = Bytes(row(), len_, mapPage_).u32(1 + 4 * idx, "bitmap page");
  if (bp == 0 && global_) {
    // A region of the global map without a bitmap is past the end of the file: all free. A page
    // taken there gives the region its bitmap page (appended, and itself marked used).
    if (value) return;
    bp = pages_.append();
    putU32(rowForEdit() + 1 + 4 * idx, bp);
    fillGlobalBitmap(bp, idx);
    if (bp / perBitmapPage_ != idx) setReference(bp, false, nullptr);
  }
  if (bp == 0) {
    if (!value || !alloc) return;
    bp = alloc->newPage();
    uint8_t* b = pages_.edit(bp);
    b[0] = fmt::kPageUsageBitmap;
    b[1] = 0x01;
    putU32(rowForEdit() + 1 + 4 * idx, bp);
  }
  if (bp >= pages_.pageCount()) corrupt(mapPage_, "usage bitmap page past the end of the file");
  uint8_t* b = pages_.edit(bp);
  if (b[0] != fmt::kPageUsageBitmap) corrupt(bp, "usage bitmap page of the wrong type");
  uint32_t k = page % perBitmapPage_;
  uint8_t& byte = b[fmt::kMapBitmapPageHeader + k / 8];
  if (value) byte |= uint8_t(1u << (k % 8));
  else byte &= uint8_t(~(1u << (k % 8)));
}

PageAllocator::PageAllocator(PostPages& pages, HeldPages held)
    : pages_(pages), global_(pages, 1u << 8 | 0u, true), heldSource_(std::move(held)) {}

bool PageAllocator::held(uint32_t page) {
  if (page < 2) return true;
  if (!heldSource_) return false;
  if (!heldRead_) {
    held_ = heldSource_();
    std::sort(held_.begin(), held_.end());
    heldRead_ = true;
  }
  return std::binary_search(held_.begin(), held_.end(), page) && !freed_.count(page);
}

uint32_t PageAllocator::freeRunBelow(uint32_t page) {
  const uint32_t first = std::max<uint32_t>(2, std::min(page, global_.freeTail(page)));
  uint32_t run = first;
  for (uint32_t p = page; p > first; --p)
    if (held(p - 1)) {  // the global map is wrong about it: set right; the run ends above the highest
      global_.set(p - 1, false, nullptr);
      ++disagreements_;
      run = std::max(run, p);
    }
  return run;
}

uint32_t PageAllocator::newPage() {
  ++taken_;
  // The lowest page free in the global map as the file stood before this post; a page this post
  // freed or reads stays as it is until a later post.
  const uint32_t limit = pages_.originalPageCount();
  while (cursor_ < limit) {
    const uint32_t p = global_.nextFree(cursor_, limit);
    cursor_ = p + 1;
    if (p >= limit) break;
    if (held(p)) {  // the global map is wrong about it: set right, and not taken
      global_.set(p, false, nullptr);
      ++disagreements_;
      continue;
    }
    if (pages_.holds(p) || freed_.count(p)) continue;
    pages_.reuse(p);
    global_.set(p, false, nullptr);
    return p;
  }
  uint32_t n = pages_.append();
  global_.set(n, false, nullptr);
  return n;
}

uint32_t PageAllocator::freeTail() { return freeRunBelow(pages_.pageCount()); }

bool PageAllocator::lowerBitmap(uint32_t page, const std::vector<uint32_t>& maps) {
  if (global_.nextFree(cursor_, std::min(page, pages_.originalPageCount())) >= page) return false;
  UsageMapWriter* owner = nullptr;
  std::unique_ptr<UsageMapWriter> other;
  int idx = global_.bitmapRegion(page);
  if (idx >= 0) owner = &global_;
  for (size_t i = 0; !owner && i < maps.size(); ++i) {
    if (maps[i] >> 8 == 0) continue;  // no map
    other = std::make_unique<UsageMapWriter>(pages_, maps[i]);
    if ((idx = other->bitmapRegion(page)) >= 0) owner = other.get();
  }
  if (!owner) return false;
  const uint32_t to = newPage();  // the lowest free page: below `page`, as just seen
  if (to >= page) throw Error(Error::Kind::Argument, "no free page below the usage bitmap page to move it to");
  std::memcpy(pages_.edit(to), pages_.page(page), pages_.pageSize());
  owner->setBitmapPage(uint32_t(idx), to);
  // Freed through the global map as it now stands (its bit may lie on the page moved), and not
  // written: it is about to be cut off, and what a free page holds is of no account.
  release(page, false);
  return true;
}

void PageAllocator::release(uint32_t page, bool wipe) {
  if (wipe) std::memset(pages_.edit(page), 0, pages_.pageSize());
  freed_.insert(page);
  global_.set(page, true, nullptr);
}

} // namespace jet
