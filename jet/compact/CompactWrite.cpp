/*
 * Writes a compacted copy of a database and puts it in place once it opens. compactDatabase runs
 * plan, number, prepare and write in that order on one Compactor, as prepare needs the new page
 * numbers and write needs what prepare made. Prepared content is filed under old page numbers,
 * because write walks the old file upwards and emits the kept pages one after another. Index trees
 * are laid out before usage maps and table definitions, which take page lists, roots and counts
 * from them. The copy grows in a temporary file beside the target, so a failure before the rename
 * leaves the target's content alone.
 */
#include "jet/compact/CompactPlan.h"
#include "jet/format/AceFormat.h"

#include "jet/format/Pager.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace jet::compact {

void Compactor::prepare() {
  // Ids stored in these tables are page numbers that have just changed, so index keys made from
  // them change too. Their rows are scanned again, for keys only, now that the new numbers are
  // known.
  for (size_t t = 0; t < tables_.size(); ++t)
    if (!tables_[t].idColumns.empty() && !tables_[t].def.physicalIndexes.empty()) scanTable(t, true);
  const IndexPageLayout& L = indexLayoutFor(f_);
  for (IndexPlan& ix : indexes_) {
    const TablePlan& tp = tables_[ix.table];
    std::vector<uint32_t> budget;
    // This copy holds the new numbers in the same positions as ix.budget holds the old ones; the
    // image code below relies on that pairing.
    for (uint32_t p : ix.budget) budget.push_back(renumber(p));
    if (!ix.rebuild) {
      renumberedIndexPages_.insert(ix.treePages.begin(), ix.treePages.end());  // pages of the tree as walked
      continue;
    }
    const bool idsMoved = !tp.idColumns.empty();
    // Only entries gathered before numbering still carry old row pages. The mask cuts the number
    // to the 24 bits an entry has room for.
    if (!idsMoved)
      for (IndexEntry& e : ix.entries) setEntryRowPage(e, renumber(entryRowPage(e)) & 0xFFFFFF);
    std::sort(ix.entries.begin(), ix.entries.end(), EntryLess{});
    // Counts distinct keys by comparing neighbours without the row pointer at their end, which
    // works only on sorted entries. Keys A, A, B give 2, and prepareDefinition stores that count.
    for (size_t k = 0; k < ix.entries.size(); ++k)
      if (k == 0 || !std::equal(ix.entries[k].begin(), ix.entries[k].end() - long(kIndexPointerSize),
                                ix.entries[k - 1].begin(), ix.entries[k - 1].end() - long(kIndexPointerSize)))
        ++ix.unique;
    if (!ix.walked) {
      mended.push_back(ix.name + ": rebuilt from its rows (" + ix.damage + ")");
    } else if (!idsMoved) {
      // The old tree's entries get new row pages too, so that both lists can be compared. A row
      // page that was dropped becomes 0xFFFFFF, which keeps the entry in the list as a mismatch
      // instead of losing it.
      for (IndexEntry& e : ix.found) {
        const uint32_t p = renumber(entryRowPage(e));
        setEntryRowPage(e, p == kDropped ? 0xFFFFFF : p);
      }
      std::sort(ix.found.begin(), ix.found.end(), EntryLess{});
      std::vector<IndexEntry> differ;
      // An entry found on one side only counts once, so a wrong key counts twice: the tree holding
      // {A, B} against rows giving {A, C} reports 2. Tables whose ids moved skip this, since their
      // keys differ rightly.
      std::set_symmetric_difference(ix.found.begin(), ix.found.end(), ix.entries.begin(), ix.entries.end(),
                                    std::back_inserter(differ), EntryLess{});
      if (!differ.empty())
        mended.push_back(ix.name + ": rebuilt from its rows (" + std::to_string(differ.size()) +
                         " entries did not match them)");
    }
    if (budget.empty()) corrupt(tp.def.page, ix.name + " has no pages");
    try {
      // The tree is laid out in new page numbers and may use no page outside the budget, because
      // the numbering is already fixed and no page can be added now.
      ix.tree = layOutIndexTree(ix.entries, budget, L);
    } catch (const Error& e) {
      throw Error(Error::Kind::NotSupported, ix.name + ": " + e.what());
    }
    std::set<uint32_t> used;
    for (auto& [page, content] : ix.tree.pages) {
      std::vector<uint8_t> image(f_.pageSize);
      writeIndexPage(image.data(), renumber(tp.def.page), content, L);
      used.insert(page);
      // Old and new numbers of the budget go in step.
      const size_t k = size_t(std::lower_bound(budget.begin(), budget.end(), page) - budget.begin());
      images_[ix.budget[k]] = std::move(image);
    }
    // A budget page the new tree does not need already has a number, and leaving it out would
    // shift the pages after it. It is written as zeros and joins leftover_, which becomes the
    // global map's list of free pages.
    for (size_t k = 0; k < budget.size(); ++k)
      if (!used.count(budget[k])) {
        leftover_.push_back(budget[k]);
        images_[ix.budget[k]] = std::vector<uint8_t>(f_.pageSize, 0);
      }
    ix.entries.clear();
    ix.entries.shrink_to_fit();
    ix.found.clear();
  }
  std::sort(leftover_.begin(), leftover_.end());
  // Runs after the loop over all indexes: leftover_ is complete and sorted only here, and an index
  // map lists the pages of its finished tree.
  for (auto& [pointer, job] : maps_) encodeMap(job, newMapPages(job, readUsageMap(pager_, job.where)));
  for (TablePlan& t : tables_) prepareDefinition(t);
}

// Gives the new page numbers a usage map should list, sorted and without duplicates, as encodeMap
// reads the lowest and highest from the ends. Pages wrongly listed, or missing for a rebuilt
// index, are reported in mended.
std::vector<uint32_t> Compactor::newMapPages(const MapJob& job, const UsageMap& old) {
  if (job.kind == MapKind::Global) return leftover_;
  std::vector<uint32_t> out;
  size_t markedFree = 0;
  const uint32_t tdef = job.kind == MapKind::Global ? 0 : tables_[job.table].def.page;
  for (uint32_t q : old.pages) markedFree += free_[q];
  // A rebuilt index owns exactly the pages of its new tree, so the old map serves only to count
  // what it lacked.
  if (job.kind == MapKind::Index && indexes_[job.index].rebuild) {
    const IndexPlan& ix = indexes_[job.index];
    for (const auto& [page, content] : ix.tree.pages) out.push_back(page);
    size_t missing = 0;
    for (uint32_t q : ix.treePages) missing += !std::binary_search(old.pages.begin(), old.pages.end(), q);
    if (missing) mended.push_back(job.what + ": " + std::to_string(missing) + " page(s) of the index were missing from it");
  } else {
    std::vector<uint32_t> pages = old.pages;
    // An index that keeps its tree lists the pages reached by the walk as well as those in its
    // map; pages in both are merged at the end.
    if (job.kind == MapKind::Index) pages.insert(pages.end(), indexes_[job.index].treePages.begin(), indexes_[job.index].treePages.end());
    for (uint32_t q : pages) {
      if (!keep_[q]) continue;
      auto page = pager_.page(q);
      bool fits = true;
      // A page the old map claims is listed again only if the page itself agrees: a data page
      // naming this table as owner, or a long value page for the long value maps.
      if (job.kind == MapKind::Owned || job.kind == MapKind::FreeSpace) fits = isDataPageOf(*page, tdef);
      if (job.kind == MapKind::LongValue || job.kind == MapKind::LongValueFree) fits = isLongValuePage(*page);
      if (fits) out.push_back(renumber(q));
    }
  }
  if (markedFree) mended.push_back(job.what + ": held " + std::to_string(markedFree) + " page(s) the global map marked free");
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Rebuilds the map row at its old length, so write can copy it over the old row without moving
// other rows. An inline map is a start page and a bitmap; the other form lists bitmap pages, one
// for each range of pages.
void Compactor::encodeMap(const MapJob& job, const std::vector<uint32_t>& pages) {
  auto page = pager_.page(job.where.page);
  Bytes b = rowSlot(*page, job.where.row).bytes;
  std::vector<uint8_t> row(b.data(), b.data() + b.size());
  const bool global = job.kind == MapKind::Global;
  if (row[0] == fmt::kMapInline) {
    if (row.size() < fmt::kMapInlineBitmap) corrupt(job.where.page, job.what + " is too short");
    const uint64_t span = uint64_t(row.size() - fmt::kMapInlineBitmap) * 8;
    uint32_t start = 0;
    if (global) {
      // Pages before the range count as used, after it as free: the range reaches the end.
      if (newCount_ > span) start = uint32_t((newCount_ - span + 7) / 8 * 8);
    } else if (!pages.empty()) {
      // As Access lays them out: from page 0 while the pages fit, else from a multiple of 8.
      start = pages.back() < span ? 0 : pages.front() & ~7u;
      // Rounding down can cost up to 7 pages of range. With span 512 and pages 1003 to 1513, start
      // 1000 leaves the last one at offset 513, but starting at 1003 brings it to 510.
      if (pages.back() - start >= span) start = pages.front();
      if (pages.back() - start >= span) throw Error(Error::Kind::NotSupported, job.what + " cannot hold its pages");
    } else {
      const uint32_t was = b.u32(fmt::kMapInlineStart, "usage map start page");
      // An empty map keeps its old start page unless that now lies past the end of the shorter
      // file.
      start = was < newCount_ ? was : 0;
    }
    putU32(row.data() + fmt::kMapInlineStart, start);
    std::fill(row.begin() + long(fmt::kMapInlineBitmap), row.end(), 0);
    for (uint32_t q : pages)
      if (q >= start && q - start < span) row[fmt::kMapInlineBitmap + (q - start) / 8] |= uint8_t(1u << ((q - start) % 8));
  } else {
    const size_t slots = (row.size() - 1) / 4;
    const uint32_t per = uint32_t(f_.mapPagesPerBitmapPage());
    std::vector<uint32_t> oldPage(slots), newPage(slots);
    for (size_t i = 0; i < slots; ++i) {
      oldPage[i] = getU32(row.data() + 1 + 4 * i);
      // A bitmap page that is zero, out of range or not kept leaves its slot empty; both arrays
      // are cleared together so that they stay paired.
      newPage[i] = oldPage[i] && oldPage[i] < pageCount_ && keep_[oldPage[i]] ? renumber(oldPage[i]) : 0;
      if (!newPage[i]) oldPage[i] = 0;
    }
    std::set<size_t> needed;
    // Slot i covers pages from i * per up to the next slot's range. If per were 32736, page 40000
    // would fall in slot 1.
    for (uint32_t q : pages) needed.insert(q / per);
    for (size_t i : needed) {
      if (i < slots && newPage[i]) continue;
      size_t j = 0;
      while (j < slots && (!newPage[j] || needed.count(j))) ++j;
      if (i >= slots || j == slots) {
        if (global) continue;  // those pages stay as they are: unused, never handed out
        throw Error(Error::Kind::NotSupported, job.what + " needs a bitmap page it does not have");
      }
      std::swap(oldPage[i], oldPage[j]);
      std::swap(newPage[i], newPage[j]);
    }
    for (size_t i = 0; i < slots; ++i) {
      putU32(row.data() + 1 + 4 * i, newPage[i]);
      if (!newPage[i]) continue;
      // Each bitmap page still held is made afresh, even with no bits to set, since its old bits
      // speak of old page numbers.
      std::vector<uint8_t> image(f_.pageSize, 0);
      image[0] = fmt::kPageUsageBitmap;
      image[1] = 0x01;
      for (uint32_t q : pages)
        if (q / per == i) image[fmt::kMapBitmapPageHeader + (q % per) / 8] |= uint8_t(1u << (q % 8));
      images_[oldPage[i]] = std::move(image);
    }
  }
  mapRows_[job.where.page].emplace_back(job.where.row, std::move(row));
}

// Edits a copy of the definition as one continuous buffer and then cuts it back into its pages. It
// needs the finished index plans for roots and key counts.
void Compactor::prepareDefinition(TablePlan& t) {
  const TableDef& def = t.def;
  std::vector<uint8_t> buf = def.buffer;
  // Renumbers the page of a row pointer and leaves its row number alone. A null pointer stays
  // null, and one to a dropped page is an error, as the table would lose its map.
  auto pointerAt = [&](size_t off) {
    if (off + 4 > buf.size()) corrupt(def.page, "table definition too short");
    RowPointer r = RowPointer::decode(getU32(buf.data() + off));
    if (r.isNull()) return;
    const uint32_t p = renumber(r.page);
    if (p == kDropped) corrupt(def.page, def.name + ": a usage map lies on a page that is not kept");
    r.page = p;
    putU32(buf.data() + off, r.encode());
  };
  pointerAt(f_.tdefOwnedMap);
  pointerAt(f_.tdefFreeMap);
  for (size_t i = 0; i < def.physicalIndexes.size(); ++i) {
    const PhysicalIndex& px = def.physicalIndexes[i];
    const IndexPlan& ix = indexes_[t.indexes[i]];
    pointerAt(px.offset + f_.physIdxUsageMap);
    // A rebuilt tree already gives its root in new numbers, while a kept tree's root is an old
    // number; renumbering the first kind would point it at a wrong page.
    const uint32_t root = ix.rebuild ? ix.tree.root : renumber(px.rootPage);
    putU32(buf.data() + px.offset + f_.physIdxRootPage, root);
    if (ix.rebuild) putU32(buf.data() + px.countOffset, ix.unique);
  }
  for (const LogicalIndex& l : def.logicalIndexes) {
    const size_t off = l.offset + f_.logIdxRefTable;
    if (off + 4 > buf.size()) continue;
    const uint32_t v = getU32(buf.data() + off);
    // The field is changed only when it holds the definition page of a known table; zero and other
    // values stay as they are.
    if (v && tableIds_.count(v)) putU32(buf.data() + off, renumber(v));
  }
  for (const ColumnDef& c : def.columns)
    if (c.lvMapsOffset) {
      pointerAt(c.lvMapsOffset);
      pointerAt(c.lvMapsOffset + 4);
    }
  if (!t.entry.system && def.rowCount != t.rows) {
    putU32(buf.data() + f_.tdefRowCount, t.rows);
    mended.push_back(def.name + ": row count " + std::to_string(def.rowCount) + ", now " + std::to_string(t.rows));
  }
  // The first page is in the buffer whole, later ones without their header. With 4096-byte pages
  // and an 8-byte header, body is 4088 and the third page's part starts at 4096 + 4088 = 8184.
  const size_t ps = f_.pageSize, body = ps - fmt::kTdefContinuationHeader;
  for (size_t k = 0; k < def.pages.size(); ++k) {
    std::vector<uint8_t> image(ps);
    if (k == 0) {
      std::memcpy(image.data(), buf.data(), ps);
    } else {
      auto old = pager_.page(def.pages[k]);
      std::memcpy(image.data(), old->bytes.data(), fmt::kTdefContinuationHeader);
      std::memcpy(image.data() + fmt::kTdefContinuationHeader, buf.data() + ps + (k - 1) * body, body);
    }
    putU32(image.data() + fmt::kTdefNextOffset, k + 1 < def.pages.size() ? renumber(def.pages[k + 1]) : 0);
    images_[def.pages[k]] = std::move(image);
  }
}

// Returns the number of bytes written. A page's place in the file is just the count of kept pages
// before it, so newNo_ must number them upwards without gaps, or pointers would lead to the wrong
// pages.
uint64_t Compactor::write(File& out) {
  const size_t ps = f_.pageSize;
  const IndexPageLayout& L = indexLayoutFor(f_);
  constexpr size_t kRun = 64;
  std::vector<uint8_t> run(kRun * ps);
  size_t inRun = 0;
  uint64_t written = 0;
  auto flush = [&]() {
    if (!inRun) return;
    out.write(written * ps, run.data(), inRun * ps);
    written += inRun;
    inRun = 0;
  };
  Page page;
  page.format = &f_;
  for (uint32_t p = 0; p < pageCount_; ++p) {
    if (!keep_[p]) continue;
    // Writing is the second half of the progress range, so it counts from pageCount_ up to twice
    // that.
    if (o_.progress && (p & 1023) == 0) o_.progress(pageCount_ + uint64_t(p), 2 * uint64_t(pageCount_));
    const uint32_t to = newNo_[p];
    uint8_t* dst = run.data() + inRun * ps;
    if (p == 0) {  // the header as stored, mask and all
      if (!pager_.file().read(0, dst, ps)) corrupt(0, "the header page cannot be read");
      ++inRun;
      continue;
    }
    page.number = p;
    auto image = images_.find(p);
    if (image != images_.end()) {
      // An image replaces the whole page: owners, patches, byte edits and map rows below apply
      // only to pages read from the old file.
      std::memcpy(page.bytes.data(), image->second.data(), ps);
    } else {
      pager_.readPage(p, page);
      const uint8_t type = page.bytes[0];
      if (type == fmt::kPageData) {
        const uint32_t owner = getU32(page.bytes.data() + fmt::kDataOwnerOffset);
        if (tableIds_.count(owner)) putU32(page.bytes.data() + fmt::kDataOwnerOffset, renumber(owner));
        auto patches = patches_.find(p);
        if (patches != patches_.end())
          for (const Patch& x : patches->second) {
            uint8_t* at = page.bytes.data() + x.offset;
            const uint32_t v = getU32(at);
            if (x.tableId) {
              putU32(at, renumberId(v));
              continue;
            }
            // A row keeps its number within the page, so only the upper part changes: 0x00123405,
            // row 5 of page 0x1234, becomes 0x00100005 if that page is now 0x1000.
            RowPointer r = RowPointer::decode(v);
            const uint32_t np = renumber(r.page);
            if (np == kDropped) corrupt(p, "a pointer to page " + std::to_string(r.page) + ", which is not kept");
            r.page = np;
            putU32(at, r.encode());
          }
        auto edits = edits_.find(p);
        if (edits != edits_.end())
          for (const ByteEdit& e : edits->second) page.bytes[e.offset] = uint8_t((page.bytes[e.offset] & ~e.clear) | e.set);
        auto maps = mapRows_.find(p);
        if (maps != mapRows_.end())
          for (const auto& [row, bytes] : maps->second) {
            RowSlot slot = rowSlot(page, row);
            // The new row has the length of the old one, so the copy stays inside the slot.
            std::memcpy(page.bytes.data() + slot.start, bytes.data(), bytes.size());
          }
      } else if (type == fmt::kPageIndexLeaf || type == fmt::kPageIndexNode) {
        const uint32_t owner = getU32(page.bytes.data() + kIndexTdefOffset);
        if (renumberedIndexPages_.count(p)) {
          // These trees keep their keys, but entries hold row and child page numbers, so the page
          // is decoded, renumbered and encoded again. The fit is checked before anything is
          // written back.
          IndexPage ip = readIndexPage(page.bytes.data(), p, L);
          renumberIndexPage(ip, [&](uint32_t q) {
            const uint32_t n = renumber(q);
            if (n == kDropped) corrupt(p, "index points to page " + std::to_string(q) + ", which is not kept");
            return n;
          });
          if (!indexPageFits(ip.entries, ip.leaf, L)) throw Error(Error::Kind::NotSupported, "index page " + std::to_string(p) + " no longer fits its page");
          writeIndexPage(page.bytes.data(), renumber(owner), ip, L);
        } else if (tableIds_.count(owner)) {
          putU32(page.bytes.data() + kIndexTdefOffset, renumber(owner));
        }
      }
    }
    if (pager_.header().encodingKey) {
      uint8_t key[4];
      // The RC4 key depends on the page number, so a page moved from 12 to 9 must be encoded with
      // 9 or it would decode to noise. This comes last, after all edits to the plain bytes.
      putU32(key, pager_.header().encodingKey ^ to);
      rc4(key, 4, page.bytes.data(), ps);
    }
    std::memcpy(dst, page.bytes.data(), ps);
    if (++inRun == kRun) flush();
  }
  flush();
  if (o_.progress) o_.progress(2 * uint64_t(pageCount_), 2 * uint64_t(pageCount_));
  return written * ps;
}

} // namespace jet::compact

namespace jet {
namespace {

// Removes TARGET.compacting-PID files whose process no longer runs (a compaction killed midway).
void removeLeftovers(const std::string& target) {
  namespace fs = std::filesystem;
  const fs::path t(target);
  const std::string prefix = t.filename().string() + ".compacting-";
  std::error_code ec;
  fs::path folder = t.parent_path();
  if (folder.empty()) folder = ".";
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = name.substr(prefix.size());
    // Nine digits at most keep the number within the range of stol and pid_t; a name with anything
    // else after the prefix is left alone.
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = pid_t(std::stol(digits));
    // Signal 0 delivers nothing and only tests for the process. Just ESRCH proves it is gone: a
    // refusal for lack of rights means it exists, and its file must stay.
    if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
}

} // namespace

// An empty out compacts path in place; otherwise out must not exist yet.
CompactResult compactDatabase(const std::string& path, const std::string& out, const CompactOptions& options) {
  FileSystem& fs = options.fs ? *options.fs : diskFileSystem();
  const bool inPlace = out.empty();
  const std::string target = inPlace ? path : out;
  if (inPlace && options.salvage)
    throw Error(Error::Kind::Argument, path + ": a salvage writes a new file, never over the damaged one");
  if (!inPlace && fs.exists(out))
    throw Error(Error::Kind::Argument, out + ": the file exists (compact writes only a new file)");
  OpenOptions oo;
  oo.password = options.password;
  oo.fs = &fs;
  oo.writable = inPlace;
  oo.alone = inPlace;
  auto db = Database::open(path, oo);
  if (db->pager().format().ace) throw Error(Error::Kind::NotSupported, path + ": " + aceWriteRefusal(db->pager().format()));
  Database::ReadGuard reading(*db);  // no post changes the file while it is copied
  CompactResult result;
  result.bytesBefore = db->pager().file().size();
  // The search goes through std::filesystem, so it is skipped when the caller supplies a file
  // system of its own.
  if (!options.fs) removeLeftovers(target);
  // Being in the target's folder keeps the rename within one directory, and the process number is
  // what removeLeftovers looks for after a crash.
  const std::string tmp = target + ".compacting-" + std::to_string(::getpid());
  bool renamed = false;
  try {
    compact::Compactor c(*db, options);
    result.bytesAfter = db->guarded([&] {
      c.plan();
      c.number();
      c.prepare();
      auto file = fs.open(tmp, FileSystem::Mode::Create);
      file->truncate(0);
      const uint64_t size = c.write(*file);
      // The content must reach the disk before the rename, or a power loss could leave the
      // target's name on an incomplete file.
      file->sync();
      return size;
    });
    result.mended = std::move(c.mended);
    result.leftOut = std::move(c.leftOut);
    {  // the copy must open and list its tables before it takes the original's place
      OpenOptions check;
      check.password = options.password;
      check.fs = &fs;
      Database::open(tmp, check)->tableNames();
    }
    if (inPlace) fs.shareLike(tmp, path);
    fs.rename(tmp, target);
    renamed = true;
    fs.syncFolder(target);
  } catch (...) {
    // Errors while cleaning up are swallowed, for instance when the temporary file was never
    // created, so the caller gets the first error.
    try {
      // A copy renamed but not made durable: OUT is taken back; in place the original is gone,
      // and the message says what the file now is.
      if (!renamed) fs.remove(tmp);
      else if (!inPlace) fs.remove(target);
    } catch (...) {
    }
    if (renamed && inPlace) {
      try {
        throw;
      } catch (const Error& e) {
        throw Error(e.kind(), path + ": compacted (the same rows), but the folder could not be flushed, so after a "
                              "power loss the file may be found as it was before: " + e.what());
      }
    }
    throw;
  }
  return result;
}

} // namespace jet
