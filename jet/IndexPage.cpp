/*
 * Converts an index page between its stored bytes and a list of whole entries. Reading walks the
 * bitmap of entry ends, puts the shared prefix back in front of each later entry and checks length
 * and order as it goes. Writing works out the prefix anew from the entries, by the same rule the
 * size count uses, so the fit test and the bytes written agree.
 */
#include "jet/IndexPage.h"

#include "jet/Bytes.h"
#include "jet/Error.h"
#include "jet/Format.h"

#include <algorithm>
#include <cstring>

namespace jet {
namespace {

constexpr size_t kFreeOffset = 2, kTdefOffset = 4, kPrevOffset = 12, kNextOffset = 16, kTailOffset = 20,
                 kPrefixOffset = 24, kMaskOffset = 27, kEntriesOffset = 480;
static_assert(kEntriesOffset + kIndexEntrySpace == fmt::kPageSize);

size_t commonPrefix(const IndexEntry& a, const IndexEntry& b) {
  size_t n = std::min(a.size(), b.size()), k = 0;
  while (k < n && a[k] == b[k]) ++k;
  return k;
}

// Leaves share the prefix of their first and last entry (every entry between starts with it).
size_t sharedPrefix(const std::vector<IndexEntry>& entries, bool leaf) {
  if (!leaf || entries.size() < 2) return 0;
  // Holds only for entries in ascending order: a middle entry without this prefix would lose other
  // bytes when written.
  return commonPrefix(entries.front(), entries.back());
}

} // namespace

bool entryLess(const IndexEntry& a, const IndexEntry& b) {
  size_t n = std::min(a.size(), b.size());
  int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
  return c < 0 || (c == 0 && a.size() < b.size());
}

uint32_t indexChild(const IndexEntry& e) {
  size_t n = e.size();
  return uint32_t(e[n - 4]) << 24 | uint32_t(e[n - 3]) << 16 | uint32_t(e[n - 2]) << 8 | e[n - 1];
}

IndexPage readIndexPage(const uint8_t* p, uint32_t page) {
  Bytes b(p, fmt::kPageSize, page);
  IndexPage out;
  if (p[0] != fmt::kPageIndexLeaf && p[0] != fmt::kPageIndexNode) corrupt(page, "index page of the wrong type");
  out.leaf = p[0] == fmt::kPageIndexLeaf;
  out.prev = b.u32(kPrevOffset, "index previous page");
  out.next = b.u32(kNextOffset, "index next page");
  out.tail = out.leaf ? 0 : b.u32(kTailOffset, "index tail page");
  size_t prefix = b.u16(kPrefixOffset, "index prefix length");
  // At least one key byte must precede the pointers: 5 bytes in a leaf, 9 in a node. This also
  // keeps indexChild, which reads the last four bytes, inside the entry.
  const size_t minSize = out.leaf ? kIndexPointerSize + 1 : kIndexPointerSize + kIndexChildSize + 1;
  size_t start = kEntriesOffset;
  for (size_t bit = 1; bit <= kIndexEntrySpace; ++bit) {  // an entry may end at the page's last byte
    // Bit 10 is bit 2 of byte 28 and marks an entry ending at 490. Bit 3616, the last one, falls
    // in byte 479, just before the entries.
    if (!(p[kMaskOffset + bit / 8] >> (bit % 8) & 1)) continue;
    size_t end = kEntriesOffset + bit;
    if (end <= start) corrupt(page, "empty index entry");
    IndexEntry e;
    if (!out.entries.empty()) {
      if (prefix > out.entries.front().size()) corrupt(page, "index prefix longer than the first entry");
      e.assign(out.entries.front().begin(), out.entries.front().begin() + long(prefix));
    }
    e.insert(e.end(), p + start, p + end);
    if (e.size() < minSize) corrupt(page, "index entry too short");
    // Equal neighbours fail too, as each entry must be greater than the one before.
    if (!out.entries.empty() && !entryLess(out.entries.back(), e)) corrupt(page, "index entries out of order");
    out.entries.push_back(std::move(e));
    start = end;
  }
  return out;
}

size_t indexPageBytes(const std::vector<IndexEntry>& entries, bool leaf) {
  size_t prefix = sharedPrefix(entries, leaf), n = 0;
  // The first entry counts whole: in a leaf, sizes 10 and 12 sharing 6 bytes take 10 + 6 = 16.
  for (size_t i = 0; i < entries.size(); ++i) n += entries[i].size() - (i ? prefix : 0);
  return n;
}

void writeIndexPage(uint8_t* p, uint32_t tdefPage, const IndexPage& page) {
  if (!indexPageFits(page.entries, page.leaf)) throw Error(Error::Kind::Argument, "index entries do not fit one page");
  // Clearing comes first because the bitmap below is only OR-ed into, and a leaf's tail field is
  // never written.
  std::memset(p, 0, fmt::kPageSize);
  p[0] = page.leaf ? fmt::kPageIndexLeaf : fmt::kPageIndexNode;
  p[1] = 0x01;
  putU32(p + kTdefOffset, tdefPage);
  putU32(p + kPrevOffset, page.prev);
  putU32(p + kNextOffset, page.next);
  if (!page.leaf) putU32(p + kTailOffset, page.tail);
  const size_t prefix = sharedPrefix(page.entries, page.leaf);
  putU16(p + kPrefixOffset, uint16_t(prefix));
  size_t pos = kEntriesOffset;
  for (size_t i = 0; i < page.entries.size(); ++i) {
    const auto& e = page.entries[i];
    size_t skip = i ? prefix : 0;
    std::memcpy(p + pos, e.data() + skip, e.size() - skip);
    pos += e.size() - skip;
    size_t bit = pos - kEntriesOffset;
    p[kMaskOffset + bit / 8] |= uint8_t(1u << (bit % 8));
  }
  putU16(p + kFreeOffset, uint16_t(fmt::kPageSize - pos));
}

} // namespace jet
