#include "tests/jet/IndexWalk_support.h"

#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

namespace jettest {
namespace {

// Index page: +0 type (3 node, 4 leaf), then at the layout's offsets: the tail page (nodes), the
// bytes entries share with the first entry, the entry-end bitmap, the entries.
uint32_t bigEndian(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

[[noreturn]] void fail(uint32_t page, const char* what) {
  throw std::runtime_error("index page " + std::to_string(page) + ": " + what);
}

void walk(const PageSource& pages, const IndexPageLayout& l, uint32_t page, int depth, std::set<uint32_t>& seen,
          std::vector<IndexEntry>& out) {
  if (depth > 16 || !seen.insert(page).second) fail(page, "loop or runaway depth");
  const uint8_t* p = page ? pages(page) : nullptr;
  if (!p) fail(page, "outside the file");
  bool leaf = p[0] == 0x04;
  if (!leaf && p[0] != 0x03) fail(page, "not an index page");
  size_t prefix = p[l.prefixOffset];  // one byte: Access 97 pages keep other bits in the next
  std::vector<uint8_t> first;
  std::vector<uint32_t> children;
  size_t start = l.entriesOffset;
  for (size_t bit = 0; bit < l.pageSize - l.entriesOffset; ++bit) {
    if (!(p[l.maskOffset + bit / 8] >> (bit % 8) & 1)) continue;
    size_t end = l.entriesOffset + bit;  // bit b: an entry ends just before entriesOffset + b
    if (end <= start) fail(page, "empty entry");
    std::vector<uint8_t> e;
    if (!first.empty()) {
      if (prefix > first.size()) fail(page, "prefix longer than the first entry");
      e.assign(first.begin(), first.begin() + long(prefix));
    }
    e.insert(e.end(), p + start, p + end);
    start = end;
    if (first.empty()) first = e;
    if (e.size() < (leaf ? 4u : 8u)) fail(page, "entry too short");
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
  const uint8_t* t = p + l.tailOffset;
  uint32_t tail = uint32_t(t[0]) | uint32_t(t[1]) << 8 | uint32_t(t[2]) << 16 | uint32_t(t[3]) << 24;
  if (tail) children.push_back(tail);
  for (uint32_t c : children) walk(pages, l, c, depth + 1, seen, out);
}

} // namespace

std::vector<IndexEntry> walkIndex(const PageSource& pages, uint32_t root, const IndexPageLayout& layout) {
  std::vector<IndexEntry> out;
  std::set<uint32_t> seen;
  walk(pages, layout, root, 0, seen, out);
  return out;
}

std::vector<IndexEntry> walkIndex(jet::Pager& pager, uint32_t root) {
  std::map<uint32_t, std::shared_ptr<const jet::Page>> held;  // pages stay alive during the walk
  PageSource source = [&](uint32_t n) -> const uint8_t* {
    if (n >= pager.pageCount()) return nullptr;
    auto& slot = held[n];
    if (!slot) slot = pager.page(n);
    return slot->bytes.data();
  };
  return walkIndex(source, root, pager.format().isJet3() ? kJet3IndexPages : kJet4IndexPages);
}

} // namespace jettest
