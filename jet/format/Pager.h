// The pager: reads pages of a Jet 4 or Jet 3 file (undoing the header mask and, in encoded
// databases, the per-page RC4; in encrypted ACE files, the password's encryption), keeps a small
// cache of decoded pages, and gives the write side its hooks (writePage re-encodes what readers
// decode). It owns the File and knows the file's format.
#pragma once

#include "jet/file/Bytes.h"
#include "jet/file/File.h"
#include "jet/format/Format.h"
#include "jet/format/Text.h"

#include <array>
#include <list>
#include <string_view>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace jet {

struct UndoImage;
class AceCrypto;

struct Page {
  uint32_t number = 0;
  const FileFormat* format = &kJet4;            // the file's: its page size is what `bytes` holds
  std::array<uint8_t, fmt::kPageSize> bytes{};  // room for the largest page size
  size_t size() const { return format->pageSize; }
  Bytes view() const { return Bytes(bytes.data(), size(), number); }
};

struct Header {
  uint8_t version = 0;
  uint16_t codePage = 0;
  uint32_t encodingKey = 0;   // nonzero: pages are RC4-encoded (ACE: encrypted, see AceCrypto)
  uint32_t sortOrder = 0;
  double creationDate = 0;
  std::string password;       // UTF-8; empty when the database has none
};

class Pager {
public:
  // Reads and checks page 0. Errors: Corrupt (too short, bad magic), NotSupported (ACE).
  Pager(std::unique_ptr<File> file, bool writable);
  ~Pager();

  // An ACE file whose pages are encrypted with its database password: no page but 0 can be read
  // until unlock() has been given the password. unlock's errors: those of AceCrypto::open
  // (BadPassword for a missing or wrong password).
  bool locked() const { return aceEncrypted_ && !crypto_; }
  void unlock(std::string_view password);
  // "agile encryption (AES-256-CBC, SHA512)" and the like; empty when the pages are not encrypted.
  std::string encryption() const;

  const Header& header() const { return header_; }
  const FileFormat& format() const { return *format_; }
  // How the file stores text: UTF-16 in Jet 4, the header's code page (or one the opener chose)
  // in Jet 3.
  const TextCodec& text() const { return text_; }
  void setText(TextCodec text) { text_ = std::move(text); }
  uint32_t pageCount() const { return pageCount_; }
  bool writable() const { return writable_; }
  File& file() { return *file_; }  // as read through setUndo's originals

  // Decoded page n (page 0 with its header region unmasked), through the cache.
  // Corrupt when n is past the end of the file.
  std::shared_ptr<const Page> page(uint32_t n);
  // Decoded page n into `out`, bypassing the cache (long chains would only flush it).
  void readPage(uint32_t n, Page& out);

  // ---- write hooks ----
  // Encodes (mask / RC4) and writes a decoded page; the cache keeps the new content.
  void writePage(const Page& page);
  // Writes a new page at the end of the file and returns its number.
  uint32_t appendPage(Page page);
  // Forgets cached pages and re-reads the file size when the file may have changed since the
  // last look (another process may have written); cheap when it surely has not.
  void refresh();
  // Moves whenever refresh() forgets the cache (the file may have changed, by a post of ours too).
  uint64_t generation() const { return generation_; }
  void sync() { file_->sync(); }

  // Reads through the originals of a post that was cut off and not yet undone on disk (a
  // reader that may not write sees the file as it was before that post); null: the file as is.
  void setUndo(std::shared_ptr<const UndoImage> undo);
  bool undoing() const { return undo_ != nullptr; }

private:
  void fetch(uint32_t n, uint8_t* out);
  void decode(Page& p) const;
  void encode(Page& p) const;
  void remember(std::shared_ptr<const Page> p);

  std::unique_ptr<File> file_;
  bool writable_;
  bool aceEncrypted_ = false;
  std::unique_ptr<const AceCrypto> crypto_;
  Header header_;
  const FileFormat* format_ = &kJet4;
  TextCodec text_;
  uint32_t pageCount_ = 0;
  uint64_t generation_ = 0;
  FileStamp seen_;  // the file as the cache knows it
  std::shared_ptr<const UndoImage> undo_;
  class UndoView;
  UndoView* view_ = nullptr;  // file_: the file as read through undo_
  void countPages();

  // Read-ahead for sequential reads (long-value chains, table scans): when page n follows the
  // page read last, up to kAheadPages pages are read with one call and served from here.
  static constexpr uint32_t kAheadPages = 32;
  std::vector<uint8_t> ahead_;
  uint32_t aheadFirst_ = 0, aheadCount_ = 0;
  uint32_t lastRead_ = 0xFFFFFFFFu;

  static constexpr size_t kCacheCapacity = 128;
  std::list<std::shared_ptr<const Page>> lru_;  // most recent first
  std::unordered_map<uint32_t, std::list<std::shared_ptr<const Page>>::iterator> cache_;
};

// RC4 over `data` in place with `key` (the cipher Jet uses to mask the header and encode pages).
void rc4(const uint8_t* key, size_t keyLen, uint8_t* data, size_t n);

} // namespace jet
