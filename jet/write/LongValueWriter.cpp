#include "jet/write/LongValueWriter.h"

#include "jet/file/Bytes.h"
#include "jet/Error.h"
#include "jet/format/Format.h"
#include "jet/write/WriteRows.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

namespace jet {
namespace {
// A long-value page stays in the column's free map while it can take a small value.
constexpr size_t kKeepInFreeMap = 64;
}

LongValueWriter::LongValueWriter(PageAllocator& alloc, uint32_t ownedMap, uint32_t freeMap)
    : alloc_(alloc), format_(alloc.pages().format()), owned_(alloc.pages(), ownedMap), free_(alloc.pages(), freeMap) {}

uint32_t LongValueWriter::pageWithRoom(size_t n) {
  PostPages& pages = alloc_.pages();
  auto candidates = free_.pages();
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    uint32_t p = *it;
    if (p >= pages.pageCount() || !owned_.contains(p)) continue;
    const uint8_t* b = pages.page(p);
    if (b[0] != fmt::kPageData || std::memcmp(b + fmt::kDataOwnerOffset, fmt::kLvalMark, 4) != 0) continue;
    if (roomFor(b, p, format_) >= n) return p;
    free_.set(p, false, &alloc_);  // full: no longer offered
  }
  uint32_t p = alloc_.newPage();
  initDataPage(pages.edit(p), fmt::kLvalMark, format_);
  owned_.set(p, true, &alloc_);
  free_.set(p, true, &alloc_);
  return p;
}

std::vector<uint8_t> LongValueWriter::write(const uint8_t* data, size_t n, bool allowInline) {
  if (n > fmt::kLongLengthMask) throw Error(Error::Kind::Argument, "long value too large");
  std::vector<uint8_t> field(fmt::kLongValueHeaderSize, 0);
  PostPages& pages = alloc_.pages();
  if (allowInline && n <= kMaxInlineLongValue) {
    putU32(field.data(), uint32_t(n) | uint32_t(fmt::kLongInline) << 24);
    field.resize(fmt::kLongValueHeaderSize + n);
    if (n) std::memcpy(field.data() + fmt::kLongValueHeaderSize, data, n);
    return field;
  }
  if (n <= maxSingleRowLongValue(format_)) {
    uint32_t p = pageWithRoom(n);
    uint8_t* b = pages.edit(p);
    uint8_t row = addRow(b, p, data, n, 0, format_);
    if (roomFor(b, p, format_) < kKeepInFreeMap) free_.set(p, false, &alloc_);
    putU32(field.data(), uint32_t(n) | uint32_t(fmt::kLongSingle) << 24);
    putU32(field.data() + 4, p << 8 | row);
    return field;
  }
  // A chain: one page per piece, each row pointing at the next.
  const size_t chainData = longValueChainData(format_);
  size_t pieces = (n + chainData - 1) / chainData;
  std::vector<uint32_t> chain(pieces);
  for (auto& p : chain) {
    p = alloc_.newPage();
    owned_.set(p, true, &alloc_);
  }
  // A full piece's page is the same head on every page (page header, a row table of one row that
  // fills the page), the link, and the piece: the page is written from that head and the
  // caller's bytes, with no copy of the piece (the bytes stay alive until the post commits).
  std::vector<uint8_t> shape(format_.pageSize);
  initDataPage(shape.data(), fmt::kLvalMark, format_);
  unsigned shapeRow = addRow(shape.data(), chain[0], data, fmt::kLongChainLinkSize + chainData, 0, format_);
  const size_t rowStart = rowSpan(shape.data(), chain[0], shapeRow, format_).start;
  const size_t headSize = rowStart + fmt::kLongChainLinkSize;
  const bool borrow = headSize <= PostPages::kMaxHead && headSize + chainData == format_.pageSize;
  uint8_t head[PostPages::kMaxHead];
  if (borrow) std::memcpy(head, shape.data(), rowStart);
  for (size_t i = 0; i < pieces; ++i) {
    size_t off = i * chainData, len = std::min(chainData, n - off);
    const uint32_t link = i + 1 < pieces ? chain[i + 1] << 8 : 0;
    if (borrow && len == chainData) {
      putU32(head + rowStart, link);
      pages.setBorrowed(chain[i], head, headSize, data + off);
      continue;
    }
    // A short last piece: its row goes from the caller's bytes onto its page in one copy, from
    // the link's place before the piece (the previous piece's last bytes), the link put over them.
    uint8_t* b = pages.edit(chain[i]);
    initDataPage(b, fmt::kLvalMark, format_);
    const uint8_t* from = data + off - fmt::kLongChainLinkSize;
    std::vector<uint8_t> first;
    if (i == 0) {  // nothing before it (only when the head does not fit: never with Jet's layouts)
      first.assign(fmt::kLongChainLinkSize, 0);
      first.insert(first.end(), data, data + len);
      from = first.data();
    }
    unsigned r = addRow(b, chain[i], from, fmt::kLongChainLinkSize + len, 0, format_);
    putU32(b + rowSpan(b, chain[i], r, format_).start, link);
  }
  putU32(field.data(), uint32_t(n));
  putU32(field.data() + 4, chain[0] << 8);
  return field;
}

namespace {
// The pages of a streamed value waiting to be written, kept by the thread from one value to the
// next: grown (not zeroed: every page is written whole before it goes out) only as far as a value
// needs, up to one run and the page after it.
struct RunBuffer {
  std::unique_ptr<uint8_t[]> bytes;
  size_t pages = 0, pageSize = 0;
  // Room for `count` pages of `ps` bytes, the first `keep` pages kept.
  uint8_t* ensure(size_t count, size_t ps, size_t keep) {
    if (ps != pageSize) {
      bytes.reset();
      pages = keep = 0;
      pageSize = ps;
    }
    if (count > pages) {
      const size_t grown = std::max(count, std::max<size_t>(4, pages * 2));
      std::unique_ptr<uint8_t[]> more(new uint8_t[grown * ps]);
      if (keep) std::memcpy(more.get(), bytes.get(), keep * ps);
      bytes = std::move(more);
      pages = grown;
    }
    return bytes.get();
  }
};
thread_local RunBuffer tRun;
} // namespace

std::vector<uint8_t> LongValueWriter::writeStream(const uint8_t* head, size_t headSize, const LongSource& more) {
  PostPages& pages = alloc_.pages();
  const size_t ps = format_.pageSize, chainData = longValueChainData(format_);
  if (headSize <= maxSingleRowLongValue(format_)) throw Error(Error::Kind::Argument, "a streamed value starts with more than one row");
  // Every full page is the same head (page header, one row filling the page), the link, a piece.
  static const uint8_t kBlank[fmt::kPageSize] = {};
  uint8_t shape[fmt::kPageSize];
  initDataPage(shape, fmt::kLvalMark, format_);
  unsigned shapeRow = addRow(shape, 0, kBlank, fmt::kLongChainLinkSize + chainData, 0, format_);
  const size_t rowStart = rowSpan(shape, 0, shapeRow, format_).start;
  const size_t dataAt = rowStart + fmt::kLongChainLinkSize;  // a piece's place on its page
  if (dataAt + chainData != ps) throw Error(Error::Kind::NotSupported, "unexpected long-value page layout");
  // The value's next piece: the rest of `head`, then `more`, until a piece is full or the value ends.
  size_t headAt = 0;
  bool ended = false;
  auto fill = [&](uint8_t* into) {
    size_t got = 0;
    while (got < chainData) {
      if (headAt < headSize) {
        size_t k = std::min(chainData - got, headSize - headAt);
        std::memcpy(into + got, head + headAt, k);
        headAt += k;
        got += k;
        continue;
      }
      if (ended) break;
      size_t k = more(into + got, chainData - got);
      if (k == 0) ended = true;
      got += k;
    }
    return got;
  };
  auto takePage = [&] {
    uint32_t p = alloc_.newPage();
    owned_.set(p, true, &alloc_);
    return p;
  };
  // Pages waiting to be written: `runCount` pages of consecutive numbers from `runFirst`, each
  // piece read straight into its page's place; the piece after them is read into the next place
  // before the last of them is finished (its link names the page of that piece).
  constexpr size_t kRunPages = 256;
  uint8_t* run = tRun.ensure(1, ps, 0);
  size_t runCount = 0;
  size_t curLen = fill(run + dataAt);
  uint64_t total = curLen;
  const uint32_t firstPage = takePage();
  uint32_t page = firstPage, runFirst = firstPage;
  for (;;) {
    run = tRun.ensure(runCount + 2, ps, runCount + 1);
    uint8_t* b = run + ps * runCount;
    size_t nextLen = curLen == chainData ? fill(b + ps + dataAt) : 0;
    total += nextLen;
    if (total > fmt::kLongLengthMask) throw Error(Error::Kind::Argument, "long value too large");
    const uint32_t nextPage = nextLen ? takePage() : 0;
    if (curLen == chainData) {
      std::memcpy(b, shape, rowStart);
      putU32(b + rowStart, nextPage << 8);
    } else {  // the short last piece: a row of its length
      std::vector<uint8_t> row(fmt::kLongChainLinkSize + curLen, 0);
      std::memcpy(row.data() + fmt::kLongChainLinkSize, b + dataAt, curLen);
      std::memset(b, 0, ps);
      initDataPage(b, fmt::kLvalMark, format_);
      addRow(b, page, row.data(), row.size(), 0, format_);
    }
    ++runCount;
    if (!nextLen) break;
    if (runCount == kRunPages || nextPage != runFirst + runCount) {  // the run is over: the next piece starts one
      pages.writeStreamed(runFirst, run, runCount);
      std::memcpy(run + dataAt, run + ps * runCount + dataAt, nextLen);
      runCount = 0;
      runFirst = nextPage;
    }
    curLen = nextLen;
    page = nextPage;
  }
  pages.writeStreamed(runFirst, run, runCount);
  std::vector<uint8_t> field(fmt::kLongValueHeaderSize, 0);
  putU32(field.data(), uint32_t(total));
  putU32(field.data() + 4, firstPage << 8);
  return field;
}

void LongValueWriter::free(const uint8_t* field, size_t n) {
  Bytes f(field, n, kNoPage);
  if (n < fmt::kLongValueHeaderSize) return;  // an empty field holds nothing
  uint32_t head = f.u32(0, "long value length");
  uint8_t kind = uint8_t(head >> 24) & 0xC0;
  if (kind == fmt::kLongInline) return;
  uint32_t ptr = f.u32(4, "long value pointer");
  PostPages& pages = alloc_.pages();
  std::set<uint32_t> seen;
  while (ptr != 0) {
    if (!seen.insert(ptr).second) corrupt(ptr >> 8, "long value chain loops");
    uint32_t page = ptr >> 8;
    uint8_t row = uint8_t(ptr & 0xFF);
    if (page >= pages.pageCount()) corrupt(page, "long value row past the end of the file");
    // Only the row table changes: a page whose row table and chain link lie in its first sector
    // (every full page of a chain) is read, journaled and written by that sector alone.
    const size_t lead = PostPages::kFirstSector;
    const uint8_t* b = pages.firstSector(page);
    bool whole = false;
    auto needs = [&](size_t end) {
      if (end > lead && !whole) {
        b = pages.page(page);
        whole = true;
      }
    };
    if (b[0] != fmt::kPageData || std::memcmp(b + fmt::kDataOwnerOffset, fmt::kLvalMark, 4) != 0)
      corrupt(page, "long value row not on a long-value page");
    auto held = [&] { return Bytes(b, whole ? format_.pageSize : lead, page); };
    needs(format_.dataRowTableOffset + 2 * size_t(held().u16(format_.dataRowCountOffset, "row count")));
    RowSpan s = rowSpan(b, page, row, format_);
    uint32_t next = 0;
    if (kind == 0) {
      if (s.end - s.start < fmt::kLongChainLinkSize) corrupt(page, "long value chain row too short");
      needs(s.start + fmt::kLongChainLinkSize);
      next = held().u32(s.start, "chain pointer");
    }
    if (held().u16(format_.dataRowCountOffset, "row count") == 1 && owned_.contains(page)) {
      // The value's page alone (every page of a chain Access or this engine writes): the page
      // leaves the column and becomes free for a later post, without being written.
      owned_.set(page, false, &alloc_);
      if (free_.contains(page)) free_.set(page, false, &alloc_);
      alloc_.release(page, false);
    } else if (!(s.flags & fmt::kRowDeleted)) {
      uint8_t* e = whole ? pages.edit(page) : pages.editFirstSector(page);
      flagRow(e, page, row, fmt::kRowDeleted | fmt::kRowLookup, format_);
    }
    ptr = next;
  }
}

} // namespace jet
