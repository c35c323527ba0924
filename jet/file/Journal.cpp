#include "jet/file/Journal.h"

#include "jet/file/Bytes.h"
#include "jet/Error.h"
#include "jet/file/WriteFaults.h"

#include <algorithm>
#include <cstring>

namespace jet {
namespace {

constexpr char kMagic[8] = {'P', 'B', 'J', 'R', 'N', 'L', '4', '\0'};
constexpr char kMagic3[8] = {'P', 'B', 'J', 'R', 'N', 'L', '3', '\0'};  // every written page whole
constexpr char kMagic2[8] = {'P', 'B', 'J', 'R', 'N', 'L', '2', '\0'};  // whole-page originals too
constexpr size_t kHeaderSize = 56;
constexpr uint8_t kUndoMark = 'U';  // in the magic's last byte: see markUndo()
constexpr size_t kSector = Journal::kSectorSize;
constexpr size_t kMaxPage = Journal::kMaxPageSize;  // room for the largest page on the stack
constexpr uint32_t kWasFree = 0x80000000u;  // a written page's mask: free before the post
constexpr uint32_t kStreamed = 0x80000000u;  // in the sector size's field: see Journal::write

// The sizes of the records of a journal for pages of `pageSize` bytes (`masked`: the written
// pages' records carry the mask of the sectors written, version 4).
struct Layout {
  size_t pageSize, sectors, hashes, writtenSize;
  Layout(size_t page, bool masked)
      : pageSize(page), sectors(page / kSector), hashes(masked ? 8 : 4), writtenSize(hashes + 4 * sectors) {}
};

size_t sectorCount(uint32_t mask) { return size_t(__builtin_popcount(mask)); }
bool knownPageSize(uint32_t n) { return n == Journal::kJet4PageSize || n == Journal::kJet3PageSize; }

// A fast 64-bit hash (8 bytes a step) for sectors, pages and the journal itself.
uint64_t hash64(const uint8_t* p, size_t n, uint64_t h = 0x243F6A8885A308D3ull) {
  size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    uint64_t w;
    std::memcpy(&w, p + k, 8);
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  }
  for (; k < n; ++k) h = (h ^ p[k]) * 0x100000001B3ull;
  h ^= n;
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 31);
}
uint32_t sectorHash(const uint8_t* p) { return uint32_t(hash64(p, kSector)); }

// The hash of sector s of a page written in two parts (JournalPage::split).
uint32_t sectorHash(const JournalPage& w, size_t s) {
  const size_t at = s * kSector;
  if (at + kSector <= w.split) return sectorHash(w.bytes + at);
  if (at >= w.split) return sectorHash(w.rest + (at - w.split));
  uint8_t sector[kSector];
  const size_t first = w.split - at;
  std::memcpy(sector, w.bytes + at, first);
  std::memcpy(sector + first, w.rest, kSector - first);
  return sectorHash(sector);
}

uint64_t getU64(const uint8_t* p) {
  uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = v << 8 | p[k];
  return v;
}
void putU64(uint8_t* p, uint64_t v) {
  for (int k = 0; k < 8; ++k) p[k] = uint8_t(v >> (8 * k));
}
uint32_t getU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

uint64_t page0Hash(File& db, size_t pageSize) {
  uint8_t p[kMaxPage];
  if (!db.read(0, p, pageSize)) return 0;
  return hash64(p, pageSize);
}

bool allZero(const uint8_t* p, size_t n) {
  for (size_t k = 0; k < n; ++k)
    if (p[k]) return false;
  return true;
}

using State = Journal::Finding::State;

Journal::Finding found(State s, std::string text) {
  Journal::Finding f;
  f.state = s;
  f.text = std::move(text);
  return f;
}

} // namespace

std::string Journal::pathFor(const std::string& dbPath) { return dbPath + "-journal"; }

uint32_t Journal::changedSectors(size_t pageSize, const uint8_t* original, const uint8_t* written) {
  uint32_t mask = 0;
  for (size_t s = 0; s < pageSize / kSector; ++s)
    if (std::memcmp(original + s * kSector, written + s * kSector, kSector) != 0) mask |= 1u << s;
  return mask;
}

bool Journal::pending(FileSystem& fs, const std::string& dbPath) {
  const std::string path = pathFor(dbPath);
  if (!fs.exists(path)) return false;
  std::unique_ptr<File> j;
  try {
    j = fs.open(path, FileSystem::Mode::Read);
  } catch (const Error&) {
    return fs.exists(path);  // there but unreadable: examine() reports it
  }
  uint8_t magic[8];
  if (!j->read(0, magic, 8)) return j->size() > 0;
  return !allZero(magic, 8);
}

bool JournalWatch::pending(FileSystem& fs, const std::string& dbPath) {
  if (path_.empty()) path_ = Journal::pathFor(dbPath);
  FileStamp now = fs.stampOf(path_);
  if (now.sameAs(seen_)) return pending_;
  pending_ = Journal::pending(fs, dbPath);
  seen_ = now;
  return pending_;
}

void Journal::write(FileSystem& fs, const std::string& dbPath, File& db, size_t pageSize, uint64_t sizeBefore,
                    uint64_t sizeAfter, bool streamed, const std::vector<JournalOriginal>& originals,
                    const std::vector<JournalPage>& written) {
  const std::string path = pathFor(dbPath);
  const Layout L(pageSize, true);
  size_t kept = 0;
  for (const auto& o : originals) kept += 8 + sectorCount(o.mask) * kSector;
  std::vector<uint8_t> buf(kHeaderSize + written.size() * L.writtenSize + kept);
  uint8_t* h = buf.data();
  std::memcpy(h, kMagic, 8);
  putU64(h + 8, sizeBefore);
  putU64(h + 16, sizeAfter);
  putU32(h + 24, uint32_t(originals.size()));
  putU32(h + 28, uint32_t(written.size()));
  putU32(h + 32, uint32_t(pageSize));
  putU32(h + 36, uint32_t(kSector) | (streamed ? kStreamed : 0));
  putU64(h + 40, page0Hash(db, pageSize));
  uint8_t* rec = h + kHeaderSize;
  for (const auto& w : written) {
    const size_t sectors = std::min(L.sectors, w.length / kSector);
    putU32(rec, w.page);
    putU32(rec + 4, (sectors >= 31 ? 0x7FFFFFFFu : (1u << sectors) - 1) | (w.wasFree ? kWasFree : 0));
    for (size_t s = 0; s < sectors; ++s) putU32(rec + L.hashes + 4 * s, sectorHash(w, s));
    rec += L.writtenSize;
  }
  for (const auto& o : originals) {
    putU32(rec, o.page);
    putU32(rec + 4, o.mask);
    const size_t bytes = sectorCount(o.mask) * kSector;
    std::memcpy(rec + 8, o.sectors, bytes);
    rec += 8 + bytes;
  }
  putU64(h + 48, hash64(buf.data() + kHeaderSize, buf.size() - kHeaderSize, hash64(h, 48)));

  bool existed = fs.exists(path);
  std::unique_ptr<File> j;
  try {
    j = fs.open(path, FileSystem::Mode::Create);
  } catch (const Error&) {
    // A journal another user left (no post is pending: it was settled before) that we may not
    // write: one of our own takes its place, since we may write the database and its folder. One
    // still pending (this post's own, which cuts its streamed pages off) stays.
    if (!existed || pending(fs, dbPath)) throw;
    fs.remove(path);
    existed = false;
    j = fs.open(path, FileSystem::Mode::Create);
  }
  if (!existed) fs.shareLike(path, dbPath);  // whoever may write the database may write it too
  try {
    writeFaultPoint("journal write");
    j->write(0, buf.data(), buf.size());
    writeFaultPoint("journal sync");
    j->sync();
    if (!existed) {
      writeFaultPoint("folder sync");
      fs.syncFolder(path);  // the journal's name must be durable before the file is touched
    }
  } catch (const Error&) {
    // A journal cut off while being written undoes nothing; cleared, it is not even reported. The
    // commit's journal of a post that streamed pages replaces the one that cuts them off: that is
    // left as it is, since whatever part of this one took its place, examine() still finds the
    // size to cut the file back to.
    if (!streamed || (originals.empty() && written.empty())) {
      try {
        static const uint8_t zeros[8] = {};
        j->write(0, zeros, 8);
      } catch (const Error&) {
      }
    }
    throw;
  }
}

void Journal::clear(FileSystem& fs, const std::string& dbPath) {
  writeFaultPoint("journal clear");
  static const uint8_t zeros[8] = {};
  std::unique_ptr<File> j;
  try {
    j = fs.open(pathFor(dbPath), FileSystem::Mode::Write);
  } catch (const Error&) {
    fs.remove(pathFor(dbPath));  // another user's, that we may not write: gone is cleared too
    return;
  }
  j->write(0, zeros, 8);
}

void Journal::cutFreeTail(FileSystem& fs, const std::string& dbPath, File& db, uint64_t size) {
  const std::string path = pathFor(dbPath);
  if (fs.exists(path)) {
    static const uint8_t zeros[8] = {};
    std::unique_ptr<File> j;
    try {
      j = fs.open(path, FileSystem::Mode::Write);
    } catch (const Error&) {
      j.reset();
    }
    if (j) {
      writeFaultPoint("journal clear");
      j->write(0, zeros, 8);
      writeFaultPoint("journal sync");
      j->sync();
    } else {  // another user's, that we may not write: gone for good first
      fs.remove(path);
      writeFaultPoint("folder sync");
      fs.syncFolder(path);
    }
  }
  writeFaultPoint("tail truncate");
  db.truncate(size);
  writeFaultPoint("file sync");
  db.sync();
}

void Journal::markUndo(FileSystem& fs, const std::string& dbPath) {
  auto j = fs.open(pathFor(dbPath), FileSystem::Mode::Write);
  uint8_t magic[8];
  if (!j->read(0, magic, 8) || std::memcmp(magic, kMagic, 7) != 0)
    throw Error(Error::Kind::Io, pathFor(dbPath) + ": the journal is not the one the change wrote");
  writeFaultPoint("journal mark");
  j->write(7, &kUndoMark, 1);
  writeFaultPoint("journal sync");
  j->sync();
}

std::vector<std::string> Journal::setAside(FileSystem& fs, const std::string& dbPath) {
  std::vector<std::string> out;
  for (const char* suffix : {".torn", ".other-file", ".changed-since"}) {
    const std::string first = pathFor(dbPath) + suffix;
    for (int k = 1;; ++k) {
      const std::string name = k == 1 ? first : first + "-" + std::to_string(k);
      if (!fs.exists(name)) break;
      out.push_back(name);
    }
  }
  return out;
}

Journal::Finding Journal::examine(FileSystem& fs, const std::string& dbPath, File& db) {
  const std::string path = pathFor(dbPath);
  if (!pending(fs, dbPath)) return {};
  auto j = fs.open(path, FileSystem::Mode::Read);
  const uint64_t jsize = j->size();
  const std::string torn = dbPath + ": an unfinished change was found whose journal (" + path +
                           ") was cut off while being written; the file was never touched by it";
  uint8_t h[kHeaderSize];
  if (jsize < kHeaderSize || !j->read(0, h, kHeaderSize)) return found(State::Torn, torn);
  // Marked by a post that reported its failure but could not undo itself: undone whatever the
  // file holds (the mark is not part of the hash).
  const bool mustUndo = h[7] == kUndoMark;
  if (mustUndo) h[7] = 0;
  const bool wholePages = std::memcmp(h, kMagic2, 8) == 0;  // version 2
  const bool masked = std::memcmp(h, kMagic, 8) == 0;        // version 4
  if (!wholePages && !masked && std::memcmp(h, kMagic3, 8) != 0) return found(State::Torn, torn);
  const uint64_t before = getU64(h + 8), after = getU64(h + 16);
  const uint32_t n = getU32(h + 24), m = getU32(h + 28);
  const bool streamed = masked && getU32(h + 36) == (kSector | kStreamed);
  if (!knownPageSize(getU32(h + 32)) || (getU32(h + 36) != kSector && !streamed)) return found(State::Torn, torn);
  // A post that streamed pages past the end wrote a journal saying so before the first of them,
  // and writes the one of its commit over it: that one cut off while being written (or failing
  // its hash) left the file with those pages and nothing else of the post. Their journals agree
  // on the fields up to the size before and on the page and sector sizes, so a part of one written
  // over the other still says how long the file was before the post.
  const uint64_t fileSize = db.size();
  const auto tornOrCut = [&] {
    if (!streamed || before % getU32(h + 32) || fileSize <= before || page0Hash(db, getU32(h + 32)) != getU64(h + 40))
      return found(State::Torn, torn);
    Finding f = found(State::Undo, dbPath + ": an unfinished change was found (" + path + ") and undone");
    f.undo = std::make_shared<UndoImage>();
    f.undo->size = before;
    f.undo->pageSize = getU32(h + 32);
    return f;
  };
  const Layout L(getU32(h + 32), masked);
  const size_t pageSize = L.pageSize;
  const uint32_t allSectors = (1u << L.sectors) - 1;
  // The records: the written pages' hashes, then the originals (each as long as its mask says).
  if (uint64_t(m) * L.writtenSize + uint64_t(n) * (wholePages ? 4 : 8) > jsize - kHeaderSize)
    return tornOrCut();
  std::vector<uint8_t> buf(size_t(jsize - kHeaderSize));
  if (!j->read(kHeaderSize, buf.data(), buf.size())) return tornOrCut();
  struct Kept {
    uint32_t mask;
    const uint8_t* sectors;  // the kept sectors, in order
  };
  std::map<uint32_t, Kept> originals;
  size_t end = size_t(m) * L.writtenSize;
  for (uint32_t i = 0; i < n; ++i) {
    const size_t head = wholePages ? 4 : 8;
    if (buf.size() - end < head) return tornOrCut();
    const uint32_t page = getU32(buf.data() + end);
    const uint32_t mask = wholePages ? allSectors : getU32(buf.data() + end + 4);
    const size_t bytes = sectorCount(mask) * kSector;
    if (mask & ~allSectors || mask == 0 || buf.size() - end - head < bytes) return tornOrCut();
    if (!originals.emplace(page, Kept{mask, buf.data() + end + head}).second) return tornOrCut();
    end += head + bytes;
  }
  if (hash64(buf.data(), end, hash64(h, 48)) != getU64(h + 48)) return tornOrCut();

  const uint64_t size = fileSize;
  const std::string changed = dbPath + ": an unfinished change was found (" + path +
                              "), but the file no longer holds what that change left: ";
  const uint64_t beforePages = before / pageSize;
  bool page0Written = false;
  const uint8_t* w = buf.data();
  for (uint32_t i = 0; i < m; ++i) page0Written |= getU32(w + i * L.writtenSize) == 0;
  if (!page0Written && page0Hash(db, pageSize) != getU64(h + 40))
    return found(State::OtherFile, dbPath + ": an unfinished change was found (" + path +
                                       "), but it was made to another file (the header page differs)");
  if (m == 0 && n == 0 && before % pageSize == 0 && size >= before && size <= after) {
    // Written before a value's pages were streamed past the end: cut them off (a cut may have
    // left part of a page). Pages it reused inside the file were free before and stay free.
    auto undo = std::make_shared<UndoImage>();
    undo->size = before;
    undo->pageSize = pageSize;
    if (size == before) return found(State::Whole, dbPath + ": the last change was complete; its journal is cleared");
    Finding f = found(State::Undo, dbPath + ": an unfinished change was found (" + path + ") and undone");
    f.undo = std::move(undo);
    return f;
  }
  // A size between the two that is not whole pages: a page appended by the post was torn.
  if (size < before || size > after || (size % pageSize && size <= before) || before % pageSize || after % pageSize)
    return found(State::ChangedSince, changed + "its size is " + std::to_string(size) + " bytes, the change left " +
                                          std::to_string(after) + " (and found " + std::to_string(before) + ")");

  auto undo = std::make_shared<UndoImage>();
  undo->size = before;
  undo->pageSize = pageSize;
  for (const auto& [page, kept] : originals) {
    if (page >= beforePages) return found(State::Torn, torn);
    if (kept.mask == allSectors) undo->pages[page].assign(kept.sectors, kept.sectors + pageSize);
  }
  bool whole = size == after && !mustUndo;
  // The written sectors in the order the post writes them (its appended pages, then the others,
  // each in page order), as found: as the post wrote them, as they were, or cut (see below). A
  // page free before the post may hold anything and is left out.
  enum Found : uint8_t { kNew, kOld, kBoth, kCut };
  std::vector<Found> order[2];
  size_t neither = 0;
  uint32_t cutPage = 0;
  uint8_t page[kMaxPage];
  for (uint32_t i = 0; i < m; ++i, w += L.writtenSize) {
    const uint32_t p = getU32(w);
    const uint64_t at = uint64_t(p) * pageSize;
    const bool isNew = p >= beforePages;
    const uint32_t writtenMask = masked ? getU32(w + 4) & allSectors : allSectors;
    const bool wasFree = masked && (getU32(w + 4) & kWasFree);
    if (writtenMask == 0 || (isNew && writtenMask != allSectors) || (wasFree && (isNew || originals.count(p))))
      return found(State::Torn, torn);
    const Kept* kept = nullptr;
    if (!isNew && !wasFree) {
      auto it = originals.find(p);
      if (it == originals.end()) return found(State::Torn, torn);
      kept = &it->second;
    }
    if (at + pageSize > size) {  // a new page the cut left out
      if (!isNew) return found(State::ChangedSince, changed + "page " + std::to_string(p) + " is gone");
      whole = false;
      order[0].push_back(kOld);
      continue;
    }
    if (!db.read(at, page, pageSize)) return found(State::ChangedSince, changed + "it cannot be read whole");
    // The page as it was: its kept sectors from the journal, the others as they are (a sector the
    // post left alone holds what it held, checked below).
    std::vector<uint8_t> original;
    if (kept) original.assign(page, page + pageSize);
    for (size_t s = 0, k = 0; s < L.sectors; ++s) {
      const uint8_t* sec = page + s * kSector;
      const uint8_t* was = nullptr;  // the kept original of this sector
      if (kept && (kept->mask >> s & 1)) was = kept->sectors + kSector * k++;
      if (was) std::memcpy(original.data() + s * kSector, was, kSector);
      if (!(writtenMask >> s & 1)) continue;  // not written: as it was
      if (sectorHash(sec) == getU32(w + L.hashes + 4 * s)) {  // (a sector the post did not change is both)
        if (!wasFree) order[isNew ? 0 : 1].push_back((isNew ? allZero(sec, kSector) : !was) ? kBoth : kNew);
        continue;
      }
      whole = false;
      // A page free before the post may hold anything: undone, it is free again.
      const bool asBefore = wasFree || (isNew ? allZero(sec, kSector) : was && std::memcmp(sec, was, kSector) == 0);
      if (asBefore) {
        if (!wasFree) order[isNew ? 0 : 1].push_back(kOld);
        continue;
      }
      // A write cut short inside a sector (the disk full, the process killed in the call) leaves
      // the post's bytes up to the cut and what the sector held before from there on.
      size_t from = kSector;  // where the bytes as before begin
      if (isNew || was)
        while (from > 0 && sec[from - 1] == (isNew ? 0 : was[from - 1])) --from;
      if (++neither > 1 || from == 0 || from == kSector)
        return found(State::ChangedSince, changed + "page " + std::to_string(p) + " holds bytes neither it nor the "
                                                    "original had (another program changed it since)");
      cutPage = p;
      order[isNew ? 0 : 1].push_back(kCut);
    }
    if (kept) undo->pages[p] = std::move(original);
  }
  if (neither) {
    // One sector cut: the post's writes reached it, and none after it. Everything written before
    // it holds the post's bytes (or bytes the post did not change) and everything after it what it
    // held; otherwise another program changed the sector since, as it may have even so when the
    // sector is the first the post writes (the judgement stands on this order alone).
    order[0].insert(order[0].end(), order[1].begin(), order[1].end());
    const auto cut = std::find(order[0].begin(), order[0].end(), kCut);
    const bool inOrder = std::find(order[0].begin(), cut, kOld) == cut && std::find(cut + 1, order[0].end(), kNew) == order[0].end();
    if (!inOrder)
      return found(State::ChangedSince, changed + "page " + std::to_string(cutPage) + " holds bytes neither it nor the "
                                                  "original had (another program changed it since)");
  }
  for (const auto& [p, kept] : originals)
    if (!undo->pages.count(p)) return found(State::Torn, torn);  // a part of a page no post wrote
  if (whole) return found(State::Whole, dbPath + ": the last change was complete; its journal is cleared");
  Finding f = found(State::Undo, dbPath + ": an unfinished change was found (" + path + ") and undone");
  f.undo = std::move(undo);
  return f;
}

std::string Journal::settle(FileSystem& fs, const std::string& dbPath, File& db, const Finding& f) {
  const std::string path = pathFor(dbPath);
  switch (f.state) {
  case State::None: return "";
  case State::Whole:
    writeFaultPoint("rollback sync");
    db.sync();
    clear(fs, dbPath);
    return "";  // nothing was lost or undone: no report
  case State::Undo:
    for (const auto& [page, bytes] : f.undo->pages) {
      writeFaultPoint("rollback write");
      db.write(uint64_t(page) * f.undo->pageSize, bytes.data(), bytes.size());
    }
    writeFaultPoint("rollback truncate");
    if (db.size() != f.undo->size) db.truncate(f.undo->size);
    writeFaultPoint("rollback sync");
    db.sync();
    clear(fs, dbPath);
    return f.text;
  case State::Torn:
    // Cut off while being written, before the file was touched: nothing to undo, nothing to keep.
    clear(fs, dbPath);
    return f.text + "; the journal is cleared";
  default: {
    const char* suffix = f.state == State::Torn ? ".torn" : f.state == State::OtherFile ? ".other-file" : ".changed-since";
    std::string aside = path + suffix;
    for (int k = 2; fs.exists(aside); ++k) aside = path + suffix + "-" + std::to_string(k);
    writeFaultPoint("journal aside");
    fs.rename(path, aside);
    fs.syncFolder(aside);
    return f.text + "; nothing was undone and the journal was kept as " + aside;
  }
  }
}

std::string recoverUnfinishedPost(FileSystem& fs, const std::string& path) {
  if (!Journal::pending(fs, path)) return "";
  auto lock = fs.lock(path, true, 5000);
  std::unique_ptr<File> f;
  try {
    f = fs.open(path, FileSystem::Mode::Write);
  } catch (const Error&) {
    throw Error(Error::Kind::ReadOnly,
                path + ": an unfinished change must be settled first, but the file cannot be written");
  }
  return Journal::settle(fs, path, *f, Journal::examine(fs, path, *f));
}

} // namespace jet
