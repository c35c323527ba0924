// The rollback journal that makes a post atomic and durable, bound to the post that wrote it.
//
// A post writes "<file>-journal" first: the originals of the pages it changes that already exist,
// and what identifies the file and the state the post leaves (the file's size before and after,
// the hash of page 0, a hash of every 512-byte sector of every page it writes). The journal is
// flushed, then the file is written and flushed, then the journal's header is cleared (no flush:
// see below). The journal file stays for the next post, so a post flushes twice.
//
// Whoever finds a journal with a valid header (examine()) compares it with the file:
//   every sector of every page the post wrote holds what the post wrote, at the size after it:
//     the post is whole (only the clearing was lost): nothing to undo, the journal is cleared
//   every sector holds either its original or what the post wrote (a new page may read zero):
//     the post was cut: the originals go back and the file is cut to its old size
//   anything else (a sector neither, page 0 changed, a size outside the two): the file is not
//     the one the post left (another file in its place, or another program changed it since);
//     nothing is undone and the journal is renamed "<file>-journal.changed-since" or
//     "<file>-journal.other-file"
//   a journal that is short or fails its hash was cut while being written, before the file was
//     touched: nothing is undone; it is renamed "<file>-journal.torn"
// A reader that may not write (a read-only open) undoes nothing on disk: it reads the originals
// from the journal instead (Pager::setUndo) and reports the pending undo.
//
// Journal layout (little-endian):
// OFFSET  SIZE  MEANING
// 0       8     "PBJRNL4\0"; zeros once the post is complete ("PBJRNL3\0" journals, whose pages
//               are written whole, and "PBJRNL2\0" ones, whose originals are whole pages too, are
//               still read)
// 8       8     size of the database file before the post
// 16      8     size after the post
// 24      4     n: pages whose originals are kept
// 28      4     m: pages the post writes
// 32      4     page size P (4096 Jet 4, 2048 Jet 3)
// 36      4     sector size (512); bit 31: the post streams pages past the size before (see below)
// 40      8     hash of page 0 as stored before the post
// 48      8     hash of bytes 0..47 and of every byte of the records that follow
// 56      m*(8+4*P/512)  page number (4 B), mask of the sectors written (4 B: a new page's are all;
//                        an existing page may be written in part, such as a freed long value's
//                        page, whose row table alone changes), then the hash of each of its P/512
//                        sectors (4 B each, as written; 0 for a sector not written). Bit 31 of
//                        the mask: the page was free before the post (the global map says so in
//                        the file the post found), so it has no original and whatever it holds
//                        after a cut is of no account. (Version 3: no mask, every sector written.)
// ...     n records      page number (4 B), mask (4 B: bit s set = sector s kept), then the
//                        original of each sector the post changes, in order (512 B each); a
//                        sector the post leaves as it was needs no original. (Version 2: page
//                        number, then the whole original page.)
// A post never leaves the file shorter than it found it; free pages at its end are cut off only
// after the journal's clearing is durable (cutFreeTail), so no journal ever meets a file cut shorter.
// A journal that writes no pages (n = m = 0) is written before a post streams a value's pages
// (see PostPages::writeStreamed): found, the file is cut back to its size before the post. The
// commit's journal of such a post is written over it and records the same size before (the
// streamed pages lie between the two sizes, free in the maps the journal puts back); one found cut
// off or failing its hash, with bit 31 of the sector size set and the file longer than the size
// before, left the streamed pages and nothing else of the post: they are cut off too.
// Freeing a long value's chain changes only the first sector of each of its pages: its journal
// holds an eighth of the pages, and only that sector of each is written.
#pragma once

#include "jet/file/File.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace jet {

struct JournalPage {
  uint32_t page;
  const uint8_t* bytes;  // one page as stored: its first `split` bytes here,
  size_t split = SIZE_MAX;        // (SIZE_MAX: the whole page)
  const uint8_t* rest = nullptr;  // and the others here
  size_t length = SIZE_MAX;       // only the first `length` bytes (whole sectors) are written
  bool wasFree = false;           // an existing page free before the post: no original is kept
};

// The original of an existing page a post changes: only its changed sectors.
struct JournalOriginal {
  uint32_t page;
  uint32_t mask;           // bit s: sector s (512 bytes) changes
  const uint8_t* sectors;  // the originals of those sectors, in order
};

// The originals a read-only reader sees in place of a cut post (see Pager::setUndo).
struct UndoImage {
  uint64_t size = 0;                                // the file's size before the cut post
  size_t pageSize = 0;                              // the file's page size
  std::map<uint32_t, std::vector<uint8_t>> pages;   // page -> original bytes as stored
};

class Journal {
public:
  static std::string pathFor(const std::string& dbPath);
  // Whether a journal with an uncleared header lies beside `dbPath` (cheap: reads its header).
  static bool pending(FileSystem& fs, const std::string& dbPath);

  // The sectors of a page of `pageSize` bytes that differ between `original` and `written`.
  static uint32_t changedSectors(size_t pageSize, const uint8_t* original, const uint8_t* written);
  static constexpr size_t kSectorSize = 512;
  // The page sizes of the formats whose pages the journal keeps (the pager checks its formats
  // against them); the largest is room enough for any page.
  static constexpr size_t kJet4PageSize = 4096, kJet3PageSize = 2048;
  static constexpr size_t kMaxPageSize = kJet4PageSize;

  // Writes the journal of a post about to change `db` and makes it durable. `sizeBefore`: the
  // file's size when the post began (pages it streamed may lie past it now); `streamed`: the post
  // streams pages (see PostPages::writeStreamed): its first journal (no pages) and the one of its
  // commit, written over the first, say so. `originals`: the existing pages it changes, their
  // changed sectors as they are; `written`: every page it will write, as it will. Errors: Io.
  static void write(FileSystem& fs, const std::string& dbPath, File& db, size_t pageSize, uint64_t sizeBefore,
                    uint64_t sizeAfter, bool streamed, const std::vector<JournalOriginal>& originals,
                    const std::vector<JournalPage>& written);
  // The post is durable in the file: the journal no longer counts. Not flushed (see above).
  static void clear(FileSystem& fs, const std::string& dbPath);

  // Gives back the free pages at the end of `db` after a post: cuts the file to `size` bytes and
  // flushes it. The pages past `size` must be free in the state the last post left (their bytes
  // are of no account, and the global map marks pages past the end free as it marks them). The
  // journal's clearing is flushed first, so that no journal of that post, whole or cut, can meet
  // the shorter file; a cut lost to a crash leaves the free pages where they were. Call with the
  // exclusive lock held, only while no one else has the file open. Errors: Io (the file then
  // holds the same pages in use, at one size or the other).
  static void cutFreeTail(FileSystem& fs, const std::string& dbPath, File& db, uint64_t size);

  // Marks the journal of a post that failed and could not undo itself: whoever examines it next
  // undoes the post even when the file holds all of it. Flushed. Errors: Io.
  static void markUndo(FileSystem& fs, const std::string& dbPath);

  // The journals set aside beside `dbPath` (".torn", ".other-file", ".changed-since", and their
  // numbered twins): each one a change nothing was undone for, for someone to look at.
  static std::vector<std::string> setAside(FileSystem& fs, const std::string& dbPath);

  struct Finding {
    enum class State { None, Whole, Undo, Torn, OtherFile, ChangedSince } state = State::None;
    std::string text;                   // what was found, naming the file ("" for None)
    std::shared_ptr<UndoImage> undo;    // for Undo
  };
  // What the journal beside `dbPath` says about `db` (see above). Reads only. Errors: Io.
  static Finding examine(FileSystem& fs, const std::string& dbPath, File& db);
  // Acts on a finding with the exclusive lock held and `db` writable: puts the originals back,
  // clears the journal, or keeps it aside. Returns the report ("" when nothing was pending).
  static std::string settle(FileSystem& fs, const std::string& dbPath, File& db, const Finding& f);
};

// Whether a journal is pending beside one database, looked at again only when the journal's file
// has moved since the last look: a reader takes a look at every read, and one that finds the
// journal as it was (one stat of its name) keeps the answer instead of opening and reading it.
// The answer read after a stamp is at least as new as the stamp, so a change after the stamp
// moves it (a stamp too fresh to be sure of is never kept).
class JournalWatch {
public:
  bool pending(FileSystem& fs, const std::string& dbPath);

private:
  std::string path_;  // the journal's name
  FileStamp seen_;    // the stamp the answer was read after
  bool pending_ = false;
};

// Examines and settles the journal beside `path` under the exclusive lock when one is pending
// (returns the report, "" when none). Errors: Io, Locked; ReadOnly when the file must be
// written but cannot be.
std::string recoverUnfinishedPost(FileSystem& fs, const std::string& path);

} // namespace jet
