#include "jet/format/UsageMap.h"

#include "jet/format/DataPage.h"

#include <algorithm>

namespace jet {
namespace {

void addBits(Bytes bitmap, uint64_t firstPage, uint32_t pageCount, std::vector<uint32_t>& out,
             std::vector<uint32_t>& pastEnd) {
  for (size_t j = 0; j < bitmap.size(); ++j) {
    uint8_t byte = bitmap.data()[j];
    if (!byte) continue;
    for (int k = 0; k < 8; ++k) {
      if (!(byte >> k & 1)) continue;
      uint64_t page = firstPage + 8 * j + static_cast<uint64_t>(k);
      if (page < pageCount) out.push_back(static_cast<uint32_t>(page));
      else if (page <= 0xFFFFFFFFu && pastEnd.size() < 64) pastEnd.push_back(static_cast<uint32_t>(page));
    }
  }
}

} // namespace

UsageMap readUsageMap(Pager& pager, RowPointer where) {
  UsageMap map;
  map.where = where;
  auto page = pager.page(where.page);
  RowSlot slot = rowSlot(*page, where.row);
  if (slot.deleted() || slot.bytes.size() == 0) corrupt(where.page, "usage map row is missing");
  Bytes b = slot.bytes;
  map.type = b.u8(0, "usage map type");
  if (map.type == fmt::kMapInline) {
    uint32_t first = b.u32(fmt::kMapInlineStart, "usage map start page");
    addBits(b.sub(fmt::kMapInlineBitmap, b.size() - std::min(b.size(), fmt::kMapInlineBitmap), "usage map bitmap"),
            first, pager.pageCount(), map.pages, map.pastEnd);
  } else if (map.type == fmt::kMapReference) {
    for (size_t off = 1, i = 0; off + 4 <= b.size(); off += 4, ++i) {
      uint32_t bitmapPage = b.u32(off, "usage map page pointer");
      if (bitmapPage == 0 || bitmapPage >= pager.pageCount()) continue;
      auto bp = pager.page(bitmapPage);
      if (bp->bytes[0] != fmt::kPageUsageBitmap) corrupt(bitmapPage, "usage map page has the wrong page type");
      Bytes bits = bp->view().sub(fmt::kMapBitmapPageHeader, bp->size() - fmt::kMapBitmapPageHeader, "usage bitmap");
      addBits(bits, uint64_t(i) * pager.format().mapPagesPerBitmapPage(), pager.pageCount(), map.pages, map.pastEnd);
    }
  } else {
    corrupt(where.page, "unknown usage map type " + std::to_string(map.type));
  }
  std::sort(map.pages.begin(), map.pages.end());
  map.pages.erase(std::unique(map.pages.begin(), map.pages.end()), map.pages.end());
  return map;
}

} // namespace jet
