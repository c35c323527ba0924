#include "jet/IndexWriter.h"

#include "jet/Bytes.h"
#include "jet/Error.h"
#include "jet/Format.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>

namespace jet {
namespace {

constexpr size_t kFreeOffset = 2, kTdefOffset = 4, kPrevOffset = 12, kNextOffset = 16, kTailOffset = 20,
                 kPrefixOffset = 24, kMaskOffset = 27, kMaskSize = 453, kEntriesOffset = 480;
constexpr size_t kEntrySpace = fmt::kPageSize - kEntriesOffset;
constexpr size_t kPointerSize = 4, kChildSize = 4;

uint32_t getBE(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}
void putBE(uint8_t* p, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}

// The entries of one index page, with the shared prefix put back.
std::vector<std::vector<uint8_t>> readEntries(const uint8_t* p, uint32_t page) {
  Bytes b(p, fmt::kPageSize, page);
  size_t prefix = b.u16(kPrefixOffset, "index prefix length");
  std::vector<std::vector<uint8_t>> out;
  size_t start = kEntriesOffset;
  for (size_t bit = 0; bit < kEntrySpace; ++bit) {
    if (!(p[kMaskOffset + bit / 8] >> (bit % 8) & 1)) continue;
    size_t end = kEntriesOffset + bit;
    if (end <= start) corrupt(page, "empty index entry");
    std::vector<uint8_t> e;
    if (!out.empty()) {
      if (prefix > out.front().size()) corrupt(page, "index prefix longer than the first entry");
      e.assign(out.front().begin(), out.front().begin() + long(prefix));
    }
    e.insert(e.end(), p + start, p + end);
    out.push_back(std::move(e));
    start = end;
  }
  return out;
}

struct Built {
  std::vector<std::vector<uint8_t>> entries;  // leaf entries, or node entries without child
  std::vector<uint32_t> children;             // node pages: one per entry plus the tail
  std::vector<uint8_t> last;                  // last leaf entry below this page
  uint32_t page = 0;
};

void writePage(uint8_t* p, bool leaf, uint32_t tdef, const Built& b, uint32_t prev, uint32_t next) {
  std::memset(p, 0, fmt::kPageSize);
  p[0] = leaf ? fmt::kPageIndexLeaf : fmt::kPageIndexNode;
  p[1] = 0x01;
  putU32(p + kTdefOffset, tdef);
  putU32(p + kPrevOffset, prev);
  putU32(p + kNextOffset, next);
  size_t pos = kEntriesOffset;
  for (size_t i = 0; i < b.entries.size(); ++i) {
    const auto& e = b.entries[i];
    std::memcpy(p + pos, e.data(), e.size());
    pos += e.size();
    if (!leaf) {
      putBE(p + pos, b.children[i], 4);
      pos += kChildSize;
    }
    size_t bit = pos - kEntriesOffset;
    p[kMaskOffset + bit / 8] |= uint8_t(1u << (bit % 8));
  }
  if (!leaf) putU32(p + kTailOffset, b.children.back());
  putU16(p + kFreeOffset, uint16_t(fmt::kPageSize - pos));
}

} // namespace

bool EntryLess::operator()(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const {
  size_t n = std::min(a.size(), b.size());
  int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
  return c < 0 || (c == 0 && a.size() < b.size());
}

void writeSingleLeaf(uint8_t* page, uint32_t tdefPage, const std::vector<std::vector<uint8_t>>& entries) {
  Built b;
  b.entries = entries;
  size_t used = 0;
  for (const auto& e : entries) used += e.size();
  if (used > kEntrySpace) throw Error(Error::Kind::Argument, "index entries do not fit one page");
  writePage(page, true, tdefPage, b, 0, 0);
}

bool appendGeneralTextKey(std::vector<uint8_t>& key, const std::string& text) {
  // Sort codes of the General (legacy) order for the characters a new database's names use.
  static constexpr struct { char c; uint8_t code; } kCodes[] = {
      {'1', 0x38}, {'a', 0x4A}, {'b', 0x4C}, {'c', 0x4D}, {'d', 0x4F},
      {'e', 0x51}, {'f', 0x53}, {'g', 0x55}, {'h', 0x57}, {'i', 0x59}, {'j', 0x5B}, {'l', 0x5E},
      {'m', 0x60}, {'n', 0x62}, {'o', 0x64}, {'p', 0x66}, {'q', 0x68}, {'r', 0x69}, {'s', 0x6B},
      {'t', 0x6D}, {'u', 0x6F}, {'y', 0x76}};
  std::vector<uint8_t> out{0x7F};
  for (char ch : text) {
    char lower = (ch >= 'A' && ch <= 'Z') ? char(ch - 'A' + 'a') : ch;
    auto it = std::find_if(std::begin(kCodes), std::end(kCodes), [&](const auto& k) { return k.c == lower; });
    if (it == std::end(kCodes)) return false;
    out.push_back(it->code);
  }
  out.push_back(0x01);  // end of the text
  key.insert(key.end(), out.begin(), out.end());
  return true;
}

void appendIntegerKey(std::vector<uint8_t>& key, int64_t value, int bytes) {
  key.push_back(0x7F);
  uint32_t v = static_cast<uint32_t>(value);
  v ^= 1u << (bytes * 8 - 1);
  for (int i = bytes - 1; i >= 0; --i) key.push_back(uint8_t(v >> (8 * i)));
}

IndexWriter::IndexWriter(PageAllocator& alloc, uint32_t tdefPage, uint32_t rootPage, uint32_t mapPointer)
    : alloc_(alloc), tdef_(tdefPage), root_(rootPage), map_(alloc.pages(), mapPointer) {
  std::vector<uint32_t> nodes;
  collect(root_, 0, leafPages_, nodes);
  for (uint32_t p : leafPages_)
    if (p != root_) oldPages_.push_back(p);
  for (uint32_t p : nodes)
    if (p != root_) nodePages_.push_back(p);
  oldPages_.insert(oldPages_.end(), nodePages_.begin(), nodePages_.end());
  if (leafSizes_.empty()) corrupt(root_, "index without a leaf page");
  if (!std::is_sorted(entries_.begin(), entries_.end(), EntryLess{})) corrupt(root_, "index entries out of order");
}

void IndexWriter::collect(uint32_t page, int depth, std::vector<uint32_t>& leaves, std::vector<uint32_t>& nodes) {
  if (depth > 16) corrupt(page, "index deeper than any real index");
  if (page == 0 || page >= alloc_.pages().pageCount()) corrupt(root_, "index page number outside the file");
  const uint8_t* p = alloc_.pages().page(page);
  if (p[0] == fmt::kPageIndexLeaf) {
    if (std::find(leaves.begin(), leaves.end(), page) != leaves.end()) corrupt(page, "index page reached twice");
    leaves.push_back(page);
    auto entries = readEntries(p, page);
    leafSizes_.push_back(entries.size());
    for (auto& e : entries) {
      if (e.size() <= kPointerSize) corrupt(page, "index leaf entry too short");
      entries_.push_back(std::move(e));
    }
    return;
  }
  if (p[0] != fmt::kPageIndexNode) corrupt(page, "index page of the wrong type");
  if (std::find(nodes.begin(), nodes.end(), page) != nodes.end()) corrupt(page, "index page reached twice");
  nodes.push_back(page);
  std::vector<uint32_t> children;
  for (auto& e : readEntries(p, page)) {
    if (e.size() <= kPointerSize + kChildSize) corrupt(page, "index node entry too short");
    children.push_back(getBE(e.data() + e.size() - kChildSize, 4));
  }
  uint32_t tail = Bytes(p, fmt::kPageSize, page).u32(kTailOffset, "index tail page");
  if (tail != 0) children.push_back(tail);
  for (uint32_t c : children) collect(c, depth + 1, leaves, nodes);
}

std::vector<uint32_t> IndexWriter::pages() const {
  std::vector<uint32_t> out{root_};
  out.insert(out.end(), oldPages_.begin(), oldPages_.end());
  return out;
}

bool IndexWriter::contains(const std::vector<uint8_t>& key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key, EntryLess{});
  return it != entries_.end() && it->size() == key.size() + kPointerSize &&
         std::equal(key.begin(), key.end(), it->begin());
}

namespace {
// A leaf entry: the key, then the row's page (3 B big-endian) and row.
std::vector<uint8_t> leafEntry(const std::vector<uint8_t>& key, uint32_t page, uint8_t row) {
  std::vector<uint8_t> e = key;
  e.resize(key.size() + kPointerSize);
  putBE(e.data() + key.size(), page, 3);
  e[key.size() + 3] = row;
  return e;
}
} // namespace

void IndexWriter::insert(const std::vector<uint8_t>& key, uint32_t page, uint8_t row) {
  std::vector<uint8_t> e = leafEntry(key, page, row);
  auto at = std::upper_bound(entries_.begin(), entries_.end(), e, EntryLess{});
  size_t pos = size_t(at - entries_.begin()), end = 0, leaf = 0;
  for (; leaf + 1 < leafSizes_.size(); ++leaf) {  // the leaf whose range takes the entry
    end += leafSizes_[leaf];
    if (pos < end || (pos == end && leafSizes_[leaf + 1] == 0)) break;
  }
  ++leafSizes_[leaf];
  entries_.insert(at, std::move(e));
}

void IndexWriter::remove(const std::vector<uint8_t>& key, uint32_t page, uint8_t row) {
  std::vector<uint8_t> e = leafEntry(key, page, row);
  auto it = std::lower_bound(entries_.begin(), entries_.end(), e, EntryLess{});
  if (it == entries_.end() || *it != e) corrupt(root_, "index entry of a row is missing");
  size_t pos = size_t(it - entries_.begin()), end = 0;
  for (auto& n : leafSizes_) {
    end += n;
    if (pos < end) {
      --n;
      break;
    }
  }
  entries_.erase(it);
}

uint32_t IndexWriter::store() {
  // Leaves: each old leaf keeps its entries (so a change rewrites only its own page); one that
  // overflows is split, filled in key order (appends leave full pages behind).
  std::vector<std::vector<Built>> levels(1);
  std::vector<int> origin;  // per new leaf: the old leaf whose page it keeps, or -1
  {
    size_t pos = 0;
    for (size_t leaf = 0; leaf < leafSizes_.size(); ++leaf) {
      Built cur;
      size_t used = 0;
      bool first = true;
      for (size_t k = 0; k < leafSizes_[leaf]; ++k) {
        const auto& e = entries_[pos++];
        if (used + e.size() > kEntrySpace && !cur.entries.empty()) {
          cur.last = cur.entries.back();
          levels[0].push_back(std::move(cur));
          origin.push_back(first ? int(leaf) : -1);
          first = false;
          cur = Built{};
          used = 0;
        }
        used += e.size();
        cur.entries.push_back(e);
      }
      if (cur.entries.empty()) continue;
      cur.last = cur.entries.back();
      levels[0].push_back(std::move(cur));
      origin.push_back(first ? int(leaf) : -1);
    }
    if (levels[0].empty()) {
      levels[0].emplace_back();
      origin.push_back(0);
    }
  }
  // Node levels until one page holds them all.
  while (levels.back().size() > 1) {
    const auto& below = levels.back();
    // Group the children: every child of a node but its last has an entry; the last is the tail.
    std::vector<std::vector<uint32_t>> groups(1);
    size_t used = 0;
    for (uint32_t i = 0; i < below.size(); ++i) {
      auto& g = groups.back();
      if (!g.empty()) {
        size_t need = below[g.back()].last.size() + kChildSize;
        if (used + need > kEntrySpace) {
          groups.emplace_back();
          used = 0;
        } else {
          used += need;
        }
      }
      groups.back().push_back(i);
    }
    if (groups.size() > 1 && groups.back().size() == 1) {  // no node with a tail alone
      auto& prev = groups[groups.size() - 2];
      groups.back().insert(groups.back().begin(), prev.back());
      prev.pop_back();
    }
    std::vector<Built> up;
    for (const auto& g : groups) {
      Built b;
      for (size_t k = 0; k < g.size(); ++k) {
        b.children.push_back(g[k]);  // index into `below` for now
        if (k + 1 < g.size()) b.entries.push_back(below[g[k]].last);
      }
      b.last = below[g.back()].last;
      up.push_back(std::move(b));
    }
    levels.push_back(std::move(up));
  }
  // Page numbers: the root keeps its page; a leaf keeps its old page; other pages come from the
  // tree's pages no longer needed, then from the end of the file.
  const bool single = levels.size() == 1;
  std::vector<bool> taken(leafPages_.size(), false);
  for (size_t i = 0; i < levels[0].size(); ++i) {
    levels[0][i].page = 0;
    if (single) levels[0][i].page = root_;
    else if (origin[i] >= 0 && size_t(origin[i]) < leafPages_.size() && leafPages_[size_t(origin[i])] != root_) {
      levels[0][i].page = leafPages_[size_t(origin[i])];
      taken[size_t(origin[i])] = true;
    }
  }
  std::vector<uint32_t> spare;
  for (size_t k = 0; k < leafPages_.size(); ++k)
    if (!taken[k] && leafPages_[k] != root_) spare.push_back(leafPages_[k]);
  spare.insert(spare.end(), nodePages_.begin(), nodePages_.end());
  size_t pool = 0;
  std::vector<uint32_t> fresh;
  for (size_t l = 0; l < levels.size(); ++l)
    for (auto& b : levels[l]) {
      if (b.page) continue;
      if (l + 1 == levels.size()) b.page = root_;
      else if (pool < spare.size()) b.page = spare[pool++];
      else {
        b.page = alloc_.newPage();
        fresh.push_back(b.page);
      }
    }
  for (size_t l = 1; l < levels.size(); ++l)
    for (auto& b : levels[l])
      for (auto& c : b.children) c = levels[l - 1][c].page;
  for (size_t l = 0; l < levels.size(); ++l) {
    auto& lv = levels[l];
    for (size_t i = 0; i < lv.size(); ++i)
      writePage(alloc_.pages().edit(lv[i].page), l == 0, tdef_, lv[i], i ? lv[i - 1].page : 0,
                i + 1 < lv.size() ? lv[i + 1].page : 0);
  }
  for (uint32_t p : fresh) map_.set(p, true, &alloc_);
  for (; pool < spare.size(); ++pool) {
    map_.set(spare[pool], false, &alloc_);
    alloc_.release(spare[pool]);
  }
  oldPages_.clear();
  leafPages_.clear();
  nodePages_.clear();
  leafSizes_.clear();
  for (size_t l = 0; l < levels.size(); ++l)
    for (auto& b : levels[l]) {
      if (l == 0) {
        leafPages_.push_back(b.page);
        leafSizes_.push_back(b.entries.size());
      } else if (b.page != root_) {
        nodePages_.push_back(b.page);
      }
      if (b.page != root_) oldPages_.push_back(b.page);
    }
  uint32_t distinct = 0;
  for (size_t i = 0; i < entries_.size(); ++i)
    if (i == 0 || !std::equal(entries_[i].begin(), entries_[i].end() - kPointerSize, entries_[i - 1].begin(),
                              entries_[i - 1].end() - kPointerSize))
      ++distinct;
  return distinct;
}

} // namespace jet
