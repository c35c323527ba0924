#include "tools/mdbtool/OleUnwrap.h"

#include "tools/mdbtool/Compound.h"
#include "tools/mdbtool/ValueText.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace mdbtool {
namespace {

constexpr uint16_t kAccessSignature = 0x1C15;
constexpr uint32_t kEmbedded = 2, kLinked = 1;
constexpr uint32_t kPackageEmbedded = 0x00030000, kPackageLinked = 0x00010000;
constexpr int kMaxDepth = 3;  // compound document -> Ole10Native -> its data

// What is wrong with the object; caught in unwrapOle and nowhere else.
struct Broken {
  std::string problem;
};

// Bounded little-endian reading over one layer.
struct Reader {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;

  size_t left() const { return size - pos; }
  const uint8_t* take(size_t n) {
    if (n > left()) throw Broken{"the object is truncated"};
    const uint8_t* p = data + pos;
    pos += n;
    return p;
  }
  uint16_t u16() {
    const uint8_t* p = take(2);
    return uint16_t(p[0] | p[1] << 8);
  }
  uint32_t u32() {
    const uint8_t* p = take(4);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }
  // A NUL-ended string (the NUL is consumed; a string running to the end of the layer is damage).
  std::string cstring() {
    const void* nul = std::memchr(data + pos, 0, left());
    if (!nul) throw Broken{"the object is truncated"};
    size_t n = size_t(static_cast<const uint8_t*>(nul) - (data + pos));
    std::string s(reinterpret_cast<const char*>(take(n)), n);
    ++pos;
    return s;
  }
  // 4-byte length (counting its NUL), then the characters.
  std::string lengthPrefixed() {
    uint32_t n = u32();
    const char* p = reinterpret_cast<const char*>(take(n));
    return std::string(p, strnlen(p, n));
  }
};

bool sameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

void appendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out.push_back(char(c));
  } else if (c < 0x800) {
    out.push_back(char(0xC0 | c >> 6));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(char(0xE0 | c >> 12));
    out.push_back(char(0x80 | (c >> 6 & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else {
    out.push_back(char(0xF0 | c >> 18));
    out.push_back(char(0x80 | (c >> 12 & 0x3F)));
    out.push_back(char(0x80 | (c >> 6 & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  }
}

// UTF-16LE (unpaired surrogates become U+FFFD) to UTF-8.
std::string fromUtf16(const uint8_t* p, size_t units) {
  std::string out;
  for (size_t i = 0; i < units; ++i) {
    uint32_t c = uint32_t(p[2 * i] | p[2 * i + 1] << 8);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
      uint32_t lo = uint32_t(p[2 * i + 2] | p[2 * i + 3] << 8);
      if (lo >= 0xDC00 && lo < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      } else {
        c = 0xFFFD;
      }
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if (c == 0) break;
    appendUtf8(out, c);
  }
  return out;
}

// Old servers' names are in the system's code page: read as Latin-1, with '_' for 0x80-0x9F.
std::string fromAnsi(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x80 && c < 0xA0) out.push_back('_');
    else appendUtf8(out, c);
  }
  return out;
}

// Native data that is a bare bitmap (header, palette, pixels) gets a BMP file header.
bool bitmapFile(const uint8_t* p, size_t n, std::vector<uint8_t>& out) {
  Reader r{p, n};
  if (n < 16) return false;
  const uint32_t headerSize = r.u32();
  uint32_t bits, compression = 0, colorsUsed = 0, entrySize = 4;
  if (headerSize == 12) {
    r.take(4);
    if (r.u16() != 1) return false;
    bits = r.u16();
    entrySize = 3;
  } else if (headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 108 || headerSize == 124) {
    if (n < 36) return false;
    r.take(8);
    if (r.u16() != 1) return false;
    bits = r.u16();
    compression = r.u32();
    r.take(12);
    colorsUsed = r.u32();
  } else {
    return false;
  }
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  if (colorsUsed > 256) return false;
  const uint64_t colors = colorsUsed ? colorsUsed : bits <= 8 ? 1u << bits : 0;
  const uint64_t masks = headerSize == 40 && (compression == 3 || compression == 6) ? (compression == 3 ? 12 : 16) : 0;
  const uint64_t offBits = 14 + uint64_t(headerSize) + colors * entrySize + masks;
  if (offBits > 14 + uint64_t(n) || 14 + uint64_t(n) > 0xFFFFFFFFu) return false;
  const uint32_t total = uint32_t(14 + n);
  const uint8_t head[14] = {'B', 'M', uint8_t(total), uint8_t(total >> 8), uint8_t(total >> 16), uint8_t(total >> 24),
                            0, 0, 0, 0, uint8_t(offBits), uint8_t(offBits >> 8), uint8_t(offBits >> 16),
                            uint8_t(offBits >> 24)};
  out.assign(head, head + 14);
  out.insert(out.end(), p, p + n);
  return true;
}

// The packager's stream: the embedded file and its name.
void unpackPackage(const uint8_t* p, size_t n, OleContent& c) {
  Reader r{p, n};
  if (r.u16() != 2) throw Broken{"the package's header is damaged"};
  std::string label = fromAnsi(r.cstring());
  std::string original = fromAnsi(r.cstring());
  const uint32_t type = r.u32();
  if (type == kPackageLinked) throw Broken{"the package links to " + original + " instead of holding it"};
  if (type != kPackageEmbedded) throw Broken{"the package's header is damaged"};
  r.lengthPrefixed();  // temporary path
  const uint32_t length = r.u32();
  const uint8_t* file = r.take(length);
  // Optional UTF-16 copies: temporary path, label, original path.
  std::string names[3];
  for (auto& name : names) {
    if (r.left() < 4) break;
    uint32_t units = r.u32();
    if (units > r.left() / 2) break;
    name = fromUtf16(r.take(size_t(units) * 2), units);
  }
  if (!names[1].empty()) label = names[1];
  if (!names[2].empty()) original = names[2];
  c.bytes.assign(file, file + length);
  c.fileName = safeBaseName(label);
  if (c.fileName.empty()) c.fileName = safeBaseName(original);
}

void takeFrom(const uint8_t* p, size_t n, bool package, int depth, OleContent& c);

// A compound document: its native-data stream, its contents stream, or a stream holding a picture.
void takeFromCompound(const uint8_t* p, size_t n, bool package, int depth, OleContent& c) {
  std::vector<CompoundStream> streams;
  std::string error;
  if (!readCompoundStreams(p, n, streams, error)) throw Broken{error};
  auto named = [&](const char* name) -> const CompoundStream* {
    for (const auto& s : streams)
      if (s.name == name) return &s;
    return nullptr;
  };
  if (const CompoundStream* s = named("\001Ole10Native")) {
    Reader r{s->bytes.data(), s->bytes.size()};
    const uint32_t length = r.u32();
    const uint8_t* inner = r.take(length);
    return takeFrom(inner, length, package, depth + 1, c);
  }
  if (const CompoundStream* s = named("CONTENTS")) return takeFrom(s->bytes.data(), s->bytes.size(), false, depth + 1, c);
  // An Office document is the compound file itself, as Word or Excel saves it.
  static const struct {
    const char* stream;
    const char* extension;
  } kDocuments[] = {{"WordDocument", "doc"}, {"Workbook", "xls"}, {"Book", "xls"}, {"PowerPoint Document", "ppt"}};
  for (const auto& d : kDocuments)
    if (named(d.stream)) {
      c.bytes.assign(p, p + n);
      c.extension = d.extension;
      return;
    }
  for (const auto& s : streams) {
    if (std::strcmp(fileExtension(s.bytes), "bin") != 0) {
      c.bytes = s.bytes;
      return;
    }
  }
  throw Broken{"its compound document holds no picture or file this tool knows"};
}

// Paint's native data is a BMP file followed by a few bytes of padding; the file's own size says
// where it ends.
size_t bitmapFileSize(const uint8_t* p, size_t n) {
  if (n < 14 || p[0] != 'B' || p[1] != 'M') return n;
  const uint32_t fileSize = uint32_t(p[2]) | uint32_t(p[3]) << 8 | uint32_t(p[4]) << 16 | uint32_t(p[5]) << 24;
  return fileSize >= 14 && fileSize <= n ? fileSize : n;
}

// Native data of some kind (see the header).
void takeFrom(const uint8_t* p, size_t n, bool package, int depth, OleContent& c) {
  if (depth > kMaxDepth) throw Broken{"the object nests too deeply"};
  if (isCompoundDocument(p, n)) return takeFromCompound(p, n, package, depth, c);
  if (package) return unpackPackage(p, n, c);
  if (std::strcmp(fileExtension(p, n), "bin") != 0) {
    c.bytes.assign(p, p + bitmapFileSize(p, n));
    return;
  }
  if (bitmapFile(p, n, c.bytes)) return;
  throw Broken{"it holds no picture or file this tool knows"};
}

void unwrap(const uint8_t* data, size_t size, OleContent& c) {
  Reader access{data, size};
  access.u16();  // signature, checked by the caller
  const uint16_t headerSize = access.u16();
  access.u32();  // object type
  const uint16_t nameLength = access.u16(), classLength = access.u16();
  const uint16_t nameOffset = access.u16(), classOffset = access.u16();
  if (headerSize < 20 || headerSize > size || nameOffset + size_t(nameLength) > headerSize ||
      classOffset + size_t(classLength) > headerSize)
    throw Broken{"its header is damaged"};
  (void)nameOffset;
  c.className = fromAnsi(std::string(reinterpret_cast<const char*>(data + classOffset),
                                     strnlen(reinterpret_cast<const char*>(data + classOffset), classLength)));

  Reader ole{data + headerSize, size - headerSize};
  ole.u32();  // OLE version: any value
  const uint32_t format = ole.u32();
  const std::string oleClass = fromAnsi(ole.lengthPrefixed());
  if (c.className.empty()) c.className = oleClass;
  const std::string topic = fromAnsi(ole.lengthPrefixed());
  ole.lengthPrefixed();  // item
  if (format == kLinked) throw Broken{"it is linked to " + (topic.empty() ? std::string("a file") : topic) + ", not embedded"};
  if (format != kEmbedded) throw Broken{"its header is damaged"};
  const uint32_t nativeLength = ole.u32();
  const uint8_t* native = ole.take(nativeLength);
  const bool package = sameName(oleClass, "Package") || sameName(c.className, "Package");
  takeFrom(native, nativeLength, package, 0, c);
}

} // namespace

OleContent unwrapOle(const uint8_t* data, size_t size) {
  OleContent c;
  if (size < 2 || (data[0] | data[1] << 8) != kAccessSignature) return c;
  try {
    unwrap(data, size, c);
    c.kind = OleContent::Kind::Unwrapped;
  } catch (const Broken& b) {
    c.kind = OleContent::Kind::Failed;
    c.problem = b.problem;
    c.bytes.clear();
    c.fileName.clear();
  }
  return c;
}

const char* fileExtension(const uint8_t* p, size_t n) {
  auto starts = [&](std::initializer_list<uint8_t> sig, size_t at = 0) {
    return n >= at + sig.size() && std::equal(sig.begin(), sig.end(), p + at);
  };
  if (starts({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'})) return "png";
  if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42})) return "tif";
  if (starts({1, 0, 0, 0}) && starts({' ', 'E', 'M', 'F'}, 40)) return "emf";
  return pictureExtension(std::vector<uint8_t>(p, p + std::min<size_t>(n, 4)));
}

std::string safeBaseName(const std::string& name) {
  size_t slash = name.find_last_of("/\\");
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  std::string out;
  for (unsigned char ch : base)
    if (ch >= 0x20 && ch != 0x7F && ch != ':') out.push_back(char(ch));
  if (out == "." || out == "..") out.clear();
  // Folders take names of 255 bytes; leave room for the row number in front.
  constexpr size_t kMaxName = 200;
  if (out.size() > kMaxName) {
    const size_t dot = out.rfind('.');
    const std::string ext = dot != std::string::npos && out.size() - dot <= 16 ? out.substr(dot) : "";
    size_t keep = kMaxName - ext.size();
    while (keep > 0 && (static_cast<unsigned char>(out[keep]) & 0xC0) == 0x80) --keep;  // whole characters
    out = out.substr(0, keep) + ext;
  }
  return out;
}

} // namespace mdbtool
