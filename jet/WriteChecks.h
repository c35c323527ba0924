// Checks made before a post writes anything, so that a damaged or full file is refused instead of
// being made worse: what page allocation relies on (the file is whole pages; the table's usage
// maps and the global map lead only to pages that exist, so the page an append claims is held by
// no map) and the size limit of a Jet 4 file.
#pragma once

#include "jet/Format.h"
#include "jet/WritePages.h"

#include <cstdint>
#include <string>

namespace jet {

struct TableDef;

// A Jet 4 file holds at most 2 GB, and its lock bytes (Lock.h) lie just below 2 GiB: pages end
// before them.
inline constexpr uint32_t kMaxPages = 0x7FFFFF00u / fmt::kPageSize;  // 524287
inline constexpr uint64_t kMaxFileBytes = uint64_t(kMaxPages) * fmt::kPageSize;

// The refusal of a change that would pass the limit ("... larger than 2 GB ...").
std::string tooLarge(const std::string& path);

// Refuses (Corrupt, naming the page and the map) a file a post on `def` must not write into.
void checkBeforeWrite(PostPages& pages, const TableDef& def);

// Refuses (NotSupported, naming the limit) long values of `bytes` bytes in all that cannot fit
// into a file of `pageCount` pages: before anything of them is read or written.
void checkRoom(uint32_t pageCount, uint64_t bytes, const std::string& path);

} // namespace jet
