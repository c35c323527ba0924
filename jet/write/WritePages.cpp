#include "jet/write/WritePages.h"

#include "jet/Error.h"
#include "jet/file/Journal.h"
#include "jet/write/WriteChecks.h"
#include "jet/file/WriteFaults.h"

#include <algorithm>

#include <cstring>

namespace jet {

PostPages::PostPages(File& file, FileSystem* fs, std::string dbPath, const FileFormat& format)
    : file_(file), fs_(fs), path_(std::move(dbPath)), format_(format), pageSize_(format.pageSize) {
  originalSize_ = file_.size();
  original_ = static_cast<uint32_t>(originalSize_ / pageSize_);
  count_ = original_;
}

PostPages::Entry& PostPages::load(uint32_t n) {
  auto it = pages_.find(n);
  if (it != pages_.end()) {
    Entry& e = it->second;
    if (!e.bytes && e.sector) {  // only its first sector was held: the whole page now
      e.bytes.reset(new uint8_t[pageSize_]);
      fetch(n, e.bytes.get(), pageSize_);
      if (e.edited) {
        e.original.reset(new uint8_t[pageSize_]);
        std::memcpy(e.original.get(), e.bytes.get(), pageSize_);
      }
      std::memcpy(e.bytes.get(), e.sector, kFirstSector);
      e.sector = e.sectorOriginal = nullptr;
    } else if (!e.bytes) {  // a new page read or edited for the first time: it gets a buffer now
      e.bytes.reset(new uint8_t[pageSize_]());
      if (e.tail) {
        std::memcpy(e.bytes.get(), e.head.data(), e.headSize);
        std::memcpy(e.bytes.get() + e.headSize, e.tail, pageSize_ - e.headSize);
        e.tail = nullptr;
      }
    }
    return e;
  }
  if (n >= count_) corrupt(n, "page number past the end of the file");
  Entry e;
  e.bytes.reset(new uint8_t[pageSize_]);
  fetch(n, e.bytes.get(), pageSize_);
  return pages_.emplace(n, std::move(e)).first->second;
}

uint8_t* PostPages::fromArena(size_t n) {
  constexpr size_t kChunk = 256 * 1024;
  if (arenaLeft_ < n) {
    arena_.emplace_back(new uint8_t[kChunk]);
    arenaLeft_ = kChunk;
  }
  uint8_t* p = arena_.back().get() + (kChunk - arenaLeft_);
  arenaLeft_ -= n;
  return p;
}

const uint8_t* PostPages::firstSector(uint32_t n) {
  auto it = pages_.find(n);
  if (it != pages_.end()) {
    Entry& e = it->second;
    if (e.bytes) return e.bytes.get();
    if (e.sector) return e.sector;
    return load(n).bytes.get();  // a new page
  }
  if (n >= original_) corrupt(n, "page number past the end of the file");
  Entry e;
  e.sector = fromArena(kFirstSector);
  fetch(n, e.sector, kFirstSector);
  return pages_.emplace(n, std::move(e)).first->second.sector;
}

uint8_t* PostPages::editFirstSector(uint32_t n) {
  firstSector(n);
  Entry& e = pages_.find(n)->second;
  if (!e.sector) return edit(n);
  if (!e.edited) {
    e.sectorOriginal = fromArena(kFirstSector);
    std::memcpy(e.sectorOriginal, e.sector, kFirstSector);
    e.edited = true;
  }
  return e.sector;
}

// Page n (an existing one) as the file holds it. The file does not change during a post (the
// exclusive lock is held and nothing is written before commit()).
void PostPages::fetch(uint32_t n, uint8_t* out, size_t bytes) {
  if (n < aheadFirst_ || n - aheadFirst_ >= aheadCount_) {
    inARow_ = lastLoaded_ != ~0u && n == lastLoaded_ + 1 ? inARow_ + 1 : 0;
    uint32_t count = inARow_ >= 2 && n < original_ ? std::min(kAheadPages, original_ - n) : 1;
    ahead_.resize(size_t(count) * pageSize_);
    aheadCount_ = 0;
    if (!file_.read(uint64_t(n) * pageSize_, ahead_.data(), ahead_.size())) {
      count = 1;
      if (!file_.read(uint64_t(n) * pageSize_, ahead_.data(), pageSize_)) corrupt(n, "page cut short by the end of the file");
    }
    aheadFirst_ = n;
    aheadCount_ = count;
  }
  lastLoaded_ = n;
  std::memcpy(out, ahead_.data() + size_t(n - aheadFirst_) * pageSize_, bytes);
}

const uint8_t* PostPages::page(uint32_t n) { return load(n).bytes.get(); }

uint8_t* PostPages::edit(uint32_t n) {
  Entry& e = load(n);
  if (!e.edited && n < original_ && keptOriginals_ < kKeptOriginals) {
    ++keptOriginals_;
    e.original.reset(new uint8_t[pageSize_]);
    std::memcpy(e.original.get(), e.bytes.get(), pageSize_);
  }
  e.edited = true;
  return e.bytes.get();
}

uint32_t PostPages::append() {
  if (count_ >= maxPages(format_)) throw Error(Error::Kind::NotSupported, tooLarge(path_, format_));
  uint32_t n = count_++;
  Entry e;
  e.edited = true;
  pages_.emplace(n, std::move(e));
  return n;
}

void PostPages::reuse(uint32_t n) {
  if (n >= original_ || pages_.count(n)) throw Error(Error::Kind::Argument, "only an existing page the post has not touched can be reused");
  Entry e;
  e.edited = true;
  e.reused = true;
  pages_.emplace(n, std::move(e));
}

void PostPages::setBorrowed(uint32_t n, const uint8_t* head, size_t headSize, const uint8_t* tail) {
  auto it = pages_.find(n);
  if (it == pages_.end() || (n < original_ && !it->second.reused) || it->second.bytes || headSize > kMaxHead || headSize > pageSize_)
    throw Error(Error::Kind::Argument, "only a new page without bytes of its own can borrow them");
  Entry& e = it->second;
  std::memcpy(e.head.data(), head, headSize);
  e.headSize = uint16_t(headSize);
  e.tail = tail;
}

const uint8_t* PostPages::keep(std::vector<uint8_t> bytes) {
  kept_.push_back(std::move(bytes));
  return kept_.back().data();
}

bool PostPages::holds(uint32_t n) const {
  if (pages_.count(n)) return true;
  auto it = streamed_.upper_bound(n);
  return it != streamed_.begin() && n - std::prev(it)->first < std::prev(it)->second;
}

PostPages::~PostPages() {
  if (!streaming_ || !fs_) return;
  // The post did not complete: the pages it streamed past the end go again.
  try {
    Journal::settle(*fs_, path_, file_, Journal::examine(*fs_, path_, file_));
  } catch (...) {
    // The journal stays; the next open settles it.
  }
}

void PostPages::writeStreamed(uint32_t first, const uint8_t* bytes, size_t count) {
  for (uint32_t n = first; n < first + count; ++n) {
    auto it = pages_.find(n);
    if (it == pages_.end() || !(n >= original_ || it->second.reused) || it->second.bytes || it->second.tail)
      throw Error(Error::Kind::Argument, "only pages taken by the post and not yet written can be streamed");
  }
  if (!streaming_ && fs_) Journal::write(*fs_, path_, file_, pageSize_, originalSize_, maxFileBytes(format_), true, {}, {});
  streaming_ = true;
  aheadCount_ = 0;
  for (uint32_t n = first; n < first + count; ++n) pages_.erase(n);
  streamed_.emplace(first, uint32_t(count));
  writeFaultPoint("page write");
  file_.write(uint64_t(first) * pageSize_, bytes, count * pageSize_);
}

void PostPages::commit() {
  // What changes: the pages whose bytes differ from the file's, with the original sectors of the
  // existing ones (read again, in page order, so in runs).
  static const uint8_t zeros[fmt::kPageSize] = {};
  std::vector<JournalPage> written;
  std::vector<JournalOriginal> originals;
  std::vector<uint8_t> kept, was(pageSize_);
  for (auto& [n, e] : pages_) {
    if (!e.edited) continue;
    if (e.sector) {  // only the first sector held: only it can have changed
      if (std::memcmp(e.sector, e.sectorOriginal, kFirstSector) == 0) continue;
      originals.push_back({n, 1, nullptr});
      kept.insert(kept.end(), e.sectorOriginal, e.sectorOriginal + kFirstSector);
      JournalPage w{n, e.sector};
      w.length = kFirstSector;
      written.push_back(w);
      continue;
    }
    if (!e.bytes) {  // a new page: borrowed, or zeros
      if (e.tail) written.push_back({n, e.head.data(), e.headSize, e.tail});
      else written.push_back({n, zeros});
      written.back().wasFree = e.reused;
      continue;
    }
    if (e.reused) {
      written.push_back({n, e.bytes.get()});
      written.back().wasFree = true;
      continue;
    }
    if (n < original_) {
      if (e.original) std::memcpy(was.data(), e.original.get(), pageSize_);
      else fetch(n, was.data(), pageSize_);
      const uint32_t mask = Journal::changedSectors(pageSize_, was.data(), e.bytes.get());
      if (!mask) continue;
      originals.push_back({n, mask, nullptr});
      for (size_t s = 0; s < pageSize_ / Journal::kSectorSize; ++s)
        if (mask >> s & 1) kept.insert(kept.end(), was.data() + s * Journal::kSectorSize, was.data() + (s + 1) * Journal::kSectorSize);
    }
    written.push_back({n, e.bytes.get()});
  }
  if (!streamed_.empty()) {  // durable before the journal that says the post is whole
    writeFaultPoint("file sync");
    file_.sync();
  }
  if (written.empty()) {
    if (streaming_ && fs_) Journal::clear(*fs_, path_);
    streaming_ = false;
    return;
  }
  for (size_t i = 0, at = 0; i < originals.size(); ++i) {
    originals[i].sectors = kept.data() + at;
    at += size_t(__builtin_popcount(originals[i].mask)) * Journal::kSectorSize;
  }
  const uint64_t sizeAfter = std::max<uint64_t>(originalSize_, uint64_t(count_) * pageSize_);
  aheadCount_ = 0;  // the file changes from here on
  if (fs_) Journal::write(*fs_, path_, file_, pageSize_, originalSize_, sizeAfter, streaming_, originals, written);
  try {
    // New pages first (in order, so the file grows without holes), then the changed ones; each
    // run of neighbouring pages with one call.
    std::vector<File::Piece> run;
    auto writeRuns = [&](bool appended) {
      for (size_t i = 0; i < written.size();) {
        if ((written[i].page >= original_) != appended) {
          ++i;
          continue;
        }
        const uint32_t first = written[i].page;
        run.clear();
        // A run: whole pages side by side; a page written only in part ends it.
        for (uint32_t next = first; i < written.size() && written[i].page == next && (written[i].page >= original_) == appended;
             ++next) {
          const JournalPage& w = written[i++];
          if (w.length < pageSize_) {
            run.push_back({w.bytes, w.length});
            break;
          }
          if (w.split >= pageSize_) {
            run.push_back({w.bytes, pageSize_});
          } else {
            run.push_back({w.bytes, w.split});
            run.push_back({w.rest, pageSize_ - w.split});
          }
        }
        writeFaultPoint("page write");
        file_.writePieces(uint64_t(first) * pageSize_, run.data(), run.size());
      }
    };
    writeRuns(true);
    writeRuns(false);
    writeFaultPoint("file sync");
    file_.sync();
  } catch (const Error& e) {
    if (!fs_) throw;
    rollBack(originals, e);  // throws
  }
  // The post is durable in the file: a journal that cannot be cleared is found whole next time.
  if (fs_) {
    try {
      Journal::clear(*fs_, path_);
    } catch (const Error&) {
    }
  }
  streaming_ = false;
  streamed_.clear();
  pages_.clear();
  kept_.clear();
  arena_.clear();
  arenaLeft_ = 0;
  keptOriginals_ = 0;
}

// The file may hold part of the post, or all of it without its flush having taken: the originals
// go back (from what the journal holds too), the new pages are cut away and the file is flushed,
// so the failure reported leaves the old state durably. Not trusted: what a flush that failed may
// have flushed, nor a second flush of the post's own writes.
void PostPages::rollBack(const std::vector<JournalOriginal>& originals, const Error& failure) {
  try {
    for (const auto& o : originals) {
      const uint8_t* from = o.sectors;
      for (size_t s = 0; s < pageSize_ / Journal::kSectorSize; ++s) {
        if (!(o.mask >> s & 1)) continue;
        size_t n = 1;  // a run of kept sectors in one write
        while (s + n < pageSize_ / Journal::kSectorSize && (o.mask >> (s + n) & 1)) ++n;
        writeFaultPoint("rollback write");
        file_.write(uint64_t(o.page) * pageSize_ + s * Journal::kSectorSize, from, n * Journal::kSectorSize);
        from += n * Journal::kSectorSize;
        s += n - 1;
      }
    }
    writeFaultPoint("rollback truncate");
    if (file_.size() != originalSize_) file_.truncate(originalSize_);
    writeFaultPoint("rollback sync");
    file_.sync();
  } catch (const Error& undo) {
    // The journal holds all the next open needs to put the originals back; marked, it has them
    // put back even where the file came to hold the whole change.
    const std::string why = std::string(failure.what()) + "; undoing the change failed too (" + undo.what() + ")";
    try {
      Journal::markUndo(*fs_, path_);
    } catch (const Error&) {
      throw Error(failure.kind(), why + ": the database will be repaired when it is next opened, and only then "
                                        "is it known whether the change was kept");
    }
    throw Error(failure.kind(), why + ": the database will be repaired (the change undone) when it is next opened");
  }
  try {
    Journal::clear(*fs_, path_);
  } catch (const Error&) {
    // The file holds the old state, durably: a journal left over finds it so and puts it back.
  }
  throw failure;
}

} // namespace jet
