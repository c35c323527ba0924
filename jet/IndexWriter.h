// Keeping one physical index of a table in step with its rows, inside one post.
//
// Index page (0x03 node, 0x04 leaf):
// OFFSET  SIZE  MEANING
// 0       1     0x03 / 0x04
// 1       1     0x01
// 2       2     free bytes
// 4       4     owning TDEF page
// 12      4     previous page at the same level (0 = none)
// 16      4     next page at the same level
// 20      4     node pages: the last child (holds every key after the last entry)
// 24      2     bytes the entries after the first leave out (shared with the first entry)
// 27      453   entry-end bitmap: bit p set = an entry ends at 480+p
// 480     ...   entries
// Leaf entry: key, row's page (3 B big-endian), row (1 B). Node entry: the same for the last
// entry of a child, then the child page (4 B big-endian).
// The writer reads every entry of the tree, changes the sorted list, and lays the tree out again
// (the root page never moves; pages are added or given back as needed). Each leaf keeps its entries and its page (one that overflows is split, one left empty is given
// back), so a change rewrites only its leaf and the nodes above.
#pragma once

#include "jet/UsageMapWriter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace jet {

class IndexWriter {
public:
  IndexWriter(PageAllocator& alloc, uint32_t tdefPage, uint32_t rootPage, uint32_t mapPointer);

  // Key bytes (flag byte + encoded value per column) and the row they point at.
  bool contains(const std::vector<uint8_t>& key) const;  // any row with this key
  void insert(const std::vector<uint8_t>& key, uint32_t page, uint8_t row);
  void remove(const std::vector<uint8_t>& key, uint32_t page, uint8_t row);  // Corrupt when absent
  // Writes the tree back; returns the number of distinct keys.
  uint32_t store();

  size_t size() const { return entries_.size(); }
  // Every entry of the tree as read (key + pointer bytes), in tree order: for the checker.
  const std::vector<std::vector<uint8_t>>& entries() const { return entries_; }
  // Every page of the tree (the root first).
  std::vector<uint32_t> pages() const;

private:
  void collect(uint32_t page, int depth, std::vector<uint32_t>& leaves, std::vector<uint32_t>& nodes);

  PageAllocator& alloc_;
  uint32_t tdef_, root_;
  UsageMapWriter map_;
  std::vector<std::vector<uint8_t>> entries_;  // key + page (3 B BE) + row, sorted
  std::vector<uint32_t> oldPages_;             // pages of the tree except the root, leaves first
  std::vector<uint32_t> leafPages_, nodePages_;  // in key order; nodes without the root
  std::vector<size_t> leafSizes_;              // entries per leaf, in key order
};

// Writes a leaf page holding `entries` (key + pointer bytes, sorted, fitting one page) and no
// neighbours: the root of a small index, as a new database has.
void writeSingleLeaf(uint8_t* page, uint32_t tdefPage, const std::vector<std::vector<uint8_t>>& entries);

// Key of a text column in the General (legacy) sort order, for names made of ASCII letters and
// digits only; false when `text` holds another character. Letters sort without regard to case.
bool appendGeneralTextKey(std::vector<uint8_t>& key, const std::string& text);

// Byte-wise order of index entries (what an index page sorts by).
struct EntryLess {
  bool operator()(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const;
};

// Key of a signed integer column (Int: 2 bytes, Long: 4 bytes), ascending, not null.
void appendIntegerKey(std::vector<uint8_t>& key, int64_t value, int bytes);

} // namespace jet
