// One page of an index tree (Jet 4), decoded and encoded.
//
// OFFSET  SIZE  MEANING
// 0       1     0x03 node / 0x04 leaf
// 1       1     0x01
// 2       2     free bytes
// 4       4     owning TDEF page
// 8       4     0
// 12      4     previous page at the same level (0 = none)
// 16      4     next page at the same level
// 20      4     node pages: the tail child (holds every key after the last entry; 0 = none)
// 24      2     bytes every entry after the first leaves out (shared with the first entry)
// 27      453   entry-end bitmap: bit p set = an entry ends at 480+p
// 480     ...   entries
// Leaf entry: key, row's page (3 B big-endian), row (1 B). Node entry: the last leaf entry below
// its child, then the child page (4 B big-endian). The tail child has no entry of its own.
// Entries sort byte-wise (a shorter entry before a longer one it starts). Leaves written here
// leave out the prefix the first and last entry share, as Jet does; nodes are written whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace jet {

using IndexEntry = std::vector<uint8_t>;

inline constexpr size_t kIndexEntrySpace = 4096 - 480;  // bytes of entries one page holds
inline constexpr size_t kIndexPointerSize = 4;            // row pointer after a leaf key
inline constexpr size_t kIndexChildSize = 4;              // child page after a node entry

struct IndexPage {
  bool leaf = true;
  uint32_t prev = 0, next = 0, tail = 0;
  std::vector<IndexEntry> entries;  // whole entries (node entries with their child page)
};

// Byte-wise order of index entries.
bool entryLess(const IndexEntry& a, const IndexEntry& b);
struct EntryLess {
  bool operator()(const IndexEntry& a, const IndexEntry& b) const { return entryLess(a, b); }
};

// The page at `p` (page number `page`, for errors); Corrupt when it is not an index page or its
// entries break a rule (out of order, a prefix longer than the first entry, too short).
IndexPage readIndexPage(const uint8_t* p, uint32_t page);

// Bytes `entries` take on a page of that kind (leaves: with the shared prefix left out).
size_t indexPageBytes(const std::vector<IndexEntry>& entries, bool leaf);
inline bool indexPageFits(const std::vector<IndexEntry>& entries, bool leaf) {
  return indexPageBytes(entries, leaf) <= kIndexEntrySpace;
}

// Writes `page` over the 4096 bytes at `p`. The entries must fit.
void writeIndexPage(uint8_t* p, uint32_t tdefPage, const IndexPage& page);

// The child page a node entry points at.
uint32_t indexChild(const IndexEntry& nodeEntry);

} // namespace jet
