#include "jet/format/Pager.h"

#include "jet/format/AceFormat.h"

#include "jet/file/Journal.h"
#include "jet/format/AceCrypto.h"
#include "jet/format/Text.h"
#include "jet/Value.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace jet {

static_assert(kJet4.pageSize == Journal::kJet4PageSize && kJet3.pageSize == Journal::kJet3PageSize,
              "the journal keeps pages of every format");

void rc4(const uint8_t* key, size_t keyLen, uint8_t* data, size_t n) {
  uint8_t s[256];
  for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
  uint8_t j = 0;
  for (int i = 0; i < 256; ++i) {
    j = static_cast<uint8_t>(j + s[i] + key[static_cast<size_t>(i) % keyLen]);
    std::swap(s[i], s[j]);
  }
  uint8_t a = 0, b = 0;
  for (size_t k = 0; k < n; ++k) {
    a = static_cast<uint8_t>(a + 1);
    b = static_cast<uint8_t>(b + s[a]);
    std::swap(s[a], s[b]);
    data[k] ^= s[static_cast<uint8_t>(s[a] + s[b])];
  }
}

// The file with the originals of a cut post in place of what that post wrote, and cut to its old
// size; writes go through unchanged.
class Pager::UndoView : public File {
public:
  explicit UndoView(std::unique_ptr<File> raw) : raw_(std::move(raw)) {}
  void set(std::shared_ptr<const UndoImage> undo) { undo_ = std::move(undo); }
  uint64_t size() override { return undo_ ? std::min(raw_->size(), undo_->size) : raw_->size(); }
  bool read(uint64_t offset, uint8_t* out, size_t n) override {
    if (!undo_) return raw_->read(offset, out, n);
    if (offset > size() || n > size() - offset || !raw_->read(offset, out, n)) return false;
    if (n == 0) return true;
    const size_t pageSize = undo_->pageSize;
    auto it = undo_->pages.lower_bound(uint32_t(offset / pageSize));
    for (; it != undo_->pages.end() && uint64_t(it->first) * pageSize < offset + n; ++it) {
      uint64_t start = uint64_t(it->first) * pageSize;
      uint64_t from = std::max(start, offset), to = std::min(start + pageSize, offset + n);
      std::memcpy(out + (from - offset), it->second.data() + (from - start), size_t(to - from));
    }
    return true;
  }
  void write(uint64_t offset, const uint8_t* data, size_t n) override { raw_->write(offset, data, n); }
  void writePieces(uint64_t offset, const Piece* pieces, size_t count) override {
    raw_->writePieces(offset, pieces, count);
  }
  void sync() override { raw_->sync(); }
  void truncate(uint64_t size) override { raw_->truncate(size); }
  FileStamp stamp() override { return raw_->stamp(); }

private:
  std::unique_ptr<File> raw_;
  std::shared_ptr<const UndoImage> undo_;
};

Pager::Pager(std::unique_ptr<File> file, bool writable) : writable_(writable) {
  auto view = std::make_unique<UndoView>(std::move(file));
  view_ = view.get();
  file_ = std::move(view);
  seen_ = file_->stamp();  // before reading: a change after this moves the stamp
  uint64_t size = file_->size();
  if (size < kJet3.pageSize) corrupt(0, "not a Jet database (shorter than one page: " + std::to_string(size) + " bytes)");
  Page p0;
  p0.number = 0;
  const size_t head = static_cast<size_t>(std::min<uint64_t>(size, fmt::kPageSize));
  if (!file_->read(0, p0.bytes.data(), head)) corrupt(0, "header page cannot be read whole");
  Bytes b(p0.bytes.data(), head, 0);
  bool jet = std::memcmp(p0.bytes.data() + fmt::kMagicOffset, fmt::kMagicJet, fmt::kMagicSize) == 0;
  bool ace = std::memcmp(p0.bytes.data() + fmt::kMagicOffset, fmt::kMagicAce, fmt::kMagicSize) == 0;
  if (b.u8(0, "page type") != fmt::kPageHeader || (!jet && !ace))
    corrupt(0, "not a Jet database (no \"Standard Jet DB\" signature)");
  header_.version = b.u8(fmt::kVersionOffset, "version byte");
  const FileFormat* format = fileFormatFor(header_.version);
  if (!format) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X", header_.version);
    throw Error(Error::Kind::NotSupported, std::string("database format version ") + hex + " of page 0 is not known here" +
                                               (ace || header_.version > fmt::kVersionAce17 ? " (an Access version newer than 2019?)" : "") +
                                               "; Jet 3, Jet 4 and ACE 12 to 17 (Access 97 to 2019) files are read");
  }
  format_ = format;
  p0.format = format;
  if (size < format->pageSize) corrupt(0, "not a Jet database (shorter than one page: " + std::to_string(size) + " bytes)");
  pageCount_ = static_cast<uint32_t>(std::min<uint64_t>(size / format->pageSize, 0xFFFFFFu));
  decode(p0);
  b = p0.view();
  header_.codePage = b.u16(fmt::kCodePageOffset, "code page");
  header_.encodingKey = b.u32(fmt::kEncodingKeyOffset, "encoding key");
  aceEncrypted_ = format->ace && header_.encodingKey != 0;
  header_.sortOrder = format->sortOrderSize == 2 ? b.u16(format->sortOrderOffset, "sort order")
                                                 : b.u32(format->sortOrderOffset, "sort order");
  if (format->passwordDated) {
    header_.creationDate = b.f64(fmt::kCreationDateOffset, "creation date");
    // The password is UCS-2 XORed with the integer part of the creation date, repeated.
    double date = header_.creationDate;
    int32_t whole = (date > -2147483648.0 && date < 2147483647.0) ? static_cast<int32_t>(date) : 0;
    uint8_t mask[4];
    putU32(mask, static_cast<uint32_t>(whole));
    std::vector<uint8_t> pw;
    for (size_t k = 0; k + 1 < format->passwordSize; k += 2) {
      uint8_t lo = p0.bytes[fmt::kPasswordOffset + k] ^ mask[k % 4];
      uint8_t hi = p0.bytes[fmt::kPasswordOffset + k + 1] ^ mask[(k + 1) % 4];
      if ((lo | hi) == 0) break;
      pw.push_back(lo);
      pw.push_back(hi);
    }
    header_.password = textFromStorage(pw);
  } else {
    // Jet 3: code page text under the header mask only, ended by a 00 byte.
    std::vector<uint8_t> pw;
    for (size_t k = 0; k < format->passwordSize && p0.bytes[fmt::kPasswordOffset + k]; ++k)
      pw.push_back(p0.bytes[fmt::kPasswordOffset + k]);
    header_.password = TextCodec::forFile(*format, 1252).decode(pw);
  }
  text_ = TextCodec::forFile(*format, header_.codePage == 0 ? 1252 : header_.codePage);
  remember(std::make_shared<const Page>(p0));
}

Pager::~Pager() = default;

void Pager::unlock(std::string_view password) {
  if (!aceEncrypted_ || crypto_) return;
  auto p0 = page(0);
  crypto_ = AceCrypto::open(p0->view(), password);
}

std::string Pager::encryption() const { return crypto_ ? crypto_->describe() : std::string(); }

void Pager::decode(Page& p) const {
  if (p.number == 0) {
    rc4(fmt::kHeaderMaskKey, 4, p.bytes.data() + fmt::kMaskOffset, format_->maskSize);
  } else if (aceEncrypted_) {
    if (!crypto_) throw Error(Error::Kind::BadPassword, "the database is encrypted and its password was not given");
    crypto_->decrypt(p.number, p.bytes.data(), p.size());
  } else if (header_.encodingKey != 0) {
    uint8_t key[4];
    putU32(key, header_.encodingKey ^ p.number);
    rc4(key, 4, p.bytes.data(), p.size());
  }
}

void Pager::encode(Page& p) const {
  if (p.number != 0 && aceEncrypted_) {
    if (!crypto_) throw Error(Error::Kind::BadPassword, "the database is encrypted and its password was not given");
    crypto_->encrypt(p.number, p.bytes.data(), p.size());
  } else {
    decode(p);  // RC4 is its own inverse
  }
}

void Pager::readPage(uint32_t n, Page& out) {
  if (n >= pageCount_) corrupt(n, "page number past the end of the file (" + std::to_string(pageCount_) + " pages)");
  out.number = n;
  out.format = format_;
  fetch(n, out.bytes.data());
  decode(out);
}

// The stored bytes of page n (n < pageCount_), through the read-ahead window.
void Pager::fetch(uint32_t n, uint8_t* out) {
  if (n < aheadFirst_ || n - aheadFirst_ >= aheadCount_) {
    bool sequential = lastRead_ != 0xFFFFFFFFu && n == lastRead_ + 1;
    uint32_t count = sequential ? std::min(kAheadPages, pageCount_ - n) : 1;
    const size_t ps = format_->pageSize;
    ahead_.resize(size_t(count) * ps);
    aheadCount_ = 0;
    if (!file_->read(uint64_t(n) * ps, ahead_.data(), ahead_.size())) {
      // The file may have shrunk under us: fall back to the one page asked for.
      count = 1;
      ahead_.resize(ps);
      if (!file_->read(uint64_t(n) * ps, ahead_.data(), ps))
        corrupt(n, "page cannot be read whole (file truncated)");
    }
    aheadFirst_ = n;
    aheadCount_ = count;
  }
  lastRead_ = n;
  std::memcpy(out, ahead_.data() + size_t(n - aheadFirst_) * format_->pageSize, format_->pageSize);
}

std::shared_ptr<const Page> Pager::page(uint32_t n) {
  auto it = cache_.find(n);
  if (it != cache_.end()) {
    lru_.splice(lru_.begin(), lru_, it->second);
    return *it->second;
  }
  auto p = std::make_shared<Page>();
  readPage(n, *p);
  remember(p);
  return p;
}

void Pager::remember(std::shared_ptr<const Page> p) {
  auto it = cache_.find(p->number);
  if (it != cache_.end()) {
    lru_.erase(it->second);
    cache_.erase(it);
  }
  lru_.push_front(std::move(p));
  cache_[lru_.front()->number] = lru_.begin();
  while (lru_.size() > kCacheCapacity) {
    cache_.erase(lru_.back()->number);
    lru_.pop_back();
  }
}

void Pager::writePage(const Page& page) {
  if (!writable_) throw Error(Error::Kind::ReadOnly, "database opened for reading only");
  if (format_->ace) throw Error(Error::Kind::NotSupported, aceWriteRefusal(*format_));
  if (page.format != format_) throw Error(Error::Kind::Argument, "page of another file format");
  Page out = page;
  encode(out);
  aheadCount_ = 0;  // the window may hold the old bytes
  file_->write(uint64_t(page.number) * format_->pageSize, out.bytes.data(), format_->pageSize);
  if (page.number >= pageCount_) pageCount_ = page.number + 1;
  remember(std::make_shared<const Page>(page));
}

uint32_t Pager::appendPage(Page page) {
  page.number = pageCount_;
  writePage(page);
  return page.number;
}

void Pager::refresh() {
  FileStamp now = file_->stamp();
  if (now.sameAs(seen_)) return;
  seen_ = now;
  ++generation_;
  aheadCount_ = 0;
  lru_.clear();
  cache_.clear();
  countPages();
}

void Pager::countPages() {
  uint64_t size = file_->size();
  pageCount_ = static_cast<uint32_t>(std::min<uint64_t>(size / format_->pageSize, 0xFFFFFFu));
}

void Pager::setUndo(std::shared_ptr<const UndoImage> undo) {
  if (undo == undo_) return;
  undo_ = std::move(undo);
  view_->set(undo_);
  aheadCount_ = 0;
  auto p0 = page(0);  // keep the header page: nothing undoes it
  lru_.clear();
  cache_.clear();
  remember(p0);
  countPages();
}

} // namespace jet
