// The rollback journal that makes a post atomic and durable. Before a post changes any page that
// already exists, the original of every such page goes into "<file>-journal" beside the database
// and is flushed; only then is the file touched. The journal is removed once the file is flushed.
// Opening a file that has a journal beside it (left by a post that was cut off) restores the
// originals and cuts the file back to its old length, so the post is wholly undone.
//
// Journal layout (little-endian):
// OFFSET  SIZE  MEANING
// 0       8     "PBJRNL1\0"
// 8       8     length of the database file before the post
// 16      4     number of page records n
// 20      4     page size (4096)
// 24      8     FNV-1a 64 checksum of bytes 0..23 and of every record
// 32      ...   n records: page number (4 B), original page (4096 B)
// A journal that is short or fails its checksum was cut while being written, before the database
// was touched: it is simply removed.
#pragma once

#include "jet/File.h"

#include <cstdint>
#include <string>
#include <vector>

namespace jet {

struct JournalPage {
  uint32_t page;
  const uint8_t* original;  // kPageSize bytes
};

class Journal {
public:
  static std::string pathFor(const std::string& dbPath);
  static bool exists(const std::string& dbPath);
  // Writes the journal and flushes it and its folder. Errors: Io.
  static void write(const std::string& dbPath, uint64_t originalSize, const std::vector<JournalPage>& pages);
  // Removes the journal and flushes its folder (the post is then final).
  static void remove(const std::string& dbPath);
  // Undoes a cut-off post (see above); the caller holds the file's exclusive lock. Returns true
  // when pages were restored.
  static bool recover(const std::string& dbPath, File& db);
};

// Undoes a post left unfinished beside `path`. Takes the exclusive lock itself; opens the file
// for writing only when a journal is present. Errors: Io, Locked, ReadOnly.
void recoverUnfinishedPost(const std::string& path);

} // namespace jet
