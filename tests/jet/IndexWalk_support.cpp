#include "tests/jet/IndexWalk_support.h"

#include <set>
#include <stdexcept>
#include <string>

namespace jettest {
namespace {

// Index page: +0 type (3 node, 4 leaf), +20 tail page (nodes), +24 bytes shared with the first
// entry, +27 entry-end bitmap (453 bytes), +480 entries.
constexpr size_t kTail = 20, kPrefix = 24, kMask = 27, kEntries = 480;

uint32_t bigEndian(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

[[noreturn]] void fail(uint32_t page, const char* what) {
  throw std::runtime_error("index page " + std::to_string(page) + ": " + what);
}

void walk(jet::Pager& pager, uint32_t page, int depth, std::set<uint32_t>& seen, std::vector<IndexEntry>& out) {
  if (depth > 16 || !seen.insert(page).second) fail(page, "loop or runaway depth");
  if (page == 0 || page >= pager.pageCount()) fail(page, "outside the file");
  auto held = pager.page(page);
  const uint8_t* p = held->bytes.data();
  bool leaf = p[0] == 0x04;
  if (!leaf && p[0] != 0x03) fail(page, "not an index page");
  size_t prefix = size_t(p[kPrefix]) | size_t(p[kPrefix + 1]) << 8;
  std::vector<uint8_t> first;
  std::vector<uint32_t> children;
  size_t start = kEntries;
  for (size_t bit = 0; bit < jet::fmt::kPageSize - kEntries; ++bit) {
    if (!(p[kMask + bit / 8] >> (bit % 8) & 1)) continue;
    size_t end = kEntries + bit;  // bit p: an entry ends just before byte 480 + p
    if (end <= start) fail(page, "empty entry");
    std::vector<uint8_t> e;
    if (!first.empty()) {
      if (prefix > first.size()) fail(page, "prefix longer than the first entry");
      e.assign(first.begin(), first.begin() + long(prefix));
    }
    e.insert(e.end(), p + start, p + end);
    start = end;
    if (first.empty()) first = e;
    size_t tail = leaf ? 4 : 8;
    if (e.size() < tail) fail(page, "entry too short");
    if (!leaf) {
      children.push_back(bigEndian(e.data() + e.size() - 4, 4));
      continue;
    }
    IndexEntry ie;
    ie.row.page = bigEndian(e.data() + e.size() - 4, 3);
    ie.row.row = e[e.size() - 1];
    ie.key.assign(e.begin(), e.end() - 4);
    out.push_back(std::move(ie));
  }
  if (leaf) return;
  uint32_t tailPage = uint32_t(p[kTail]) | uint32_t(p[kTail + 1]) << 8 | uint32_t(p[kTail + 2]) << 16 |
                      uint32_t(p[kTail + 3]) << 24;
  if (tailPage) children.push_back(tailPage);
  for (uint32_t c : children) walk(pager, c, depth + 1, seen, out);
}

} // namespace

std::vector<IndexEntry> walkIndex(jet::Pager& pager, uint32_t root) {
  std::vector<IndexEntry> out;
  std::set<uint32_t> seen;
  walk(pager, root, 0, seen, out);
  return out;
}

} // namespace jettest
