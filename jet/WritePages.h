// The pages one post reads and changes. Pages are read fresh from the file (another process may
// have changed them since the last post), edited in memory, and written by commit(): the originals
// of the changed pages go to the rollback journal first (see Journal.h), then new pages are
// appended, changed pages written, the file flushed and the journal removed.
#pragma once

#include "jet/File.h"
#include "jet/Format.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace jet {

class PostPages {
public:
  PostPages(File& file, std::string dbPath);

  uint32_t pageCount() const { return count_; }           // including pages appended by this post
  uint32_t originalPageCount() const { return original_; }

  const uint8_t* page(uint32_t n);  // Corrupt when past the end
  uint8_t* edit(uint32_t n);        // the page, to be changed by this post
  // A new zeroed page at the end of the file. The caller registers it in the global map.
  uint32_t append();

  // Writes every changed page durably (journal, pages, flush, journal removed). Pages whose bytes
  // did not change are not written.
  void commit();

private:
  struct Entry {
    std::unique_ptr<uint8_t[]> bytes;
    std::unique_ptr<uint8_t[]> original;  // set once edited (existing pages only)
    bool edited = false;
  };
  Entry& load(uint32_t n);

  File& file_;
  std::string path_;
  uint64_t originalSize_;
  uint32_t original_;
  uint32_t count_;
  std::map<uint32_t, Entry> pages_;
};

} // namespace jet
