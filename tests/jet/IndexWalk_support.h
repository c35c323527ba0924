// A read-only walk over one index tree, for tests that check what an index holds: every leaf
// entry in tree order, with the row it points at. Independent of the engine's index writer.
#pragma once

#include "jet/Pager.h"
#include "jet/Value.h"

#include <cstdint>
#include <vector>

namespace jettest {

struct IndexEntry {
  std::vector<uint8_t> key;  // flag byte and key bytes of every column, without the row pointer
  jet::RowId row;
};

// The leaf entries under `root`, left to right (nodes: each entry's child, then the tail page).
// Throws std::runtime_error on a page of the wrong type, a loop or a malformed entry.
std::vector<IndexEntry> walkIndex(jet::Pager& pager, uint32_t root);

} // namespace jettest
