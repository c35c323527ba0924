#include "tests/jet/Jet3Tables_support.h"

#include <stdexcept>

namespace jettest::jet3 {
namespace {

// Table definition (type 0x02; continuation pages: +4 next page, data from +8):
// OFFSET  SIZE  MEANING
// 25      2     columns
// 31      4     physical indexes n
// 43      8*n   per physical index: row counts
// ...     18*c  column blocks: +0 type, +1 number, +3 variable slot, +9 sort order, +13 flags
//               (0x01 fixed), +14 fixed offset, +16 size
// ...           column names: 1-byte length, Windows-1252
// ...     39*n  physical indexes: 10 x (column number 2, order 1), usage map 4, root page 4, flags
// Data page (type 0x01): +4 owning definition, +8 row count, +10 row offsets (2 B each; 0x8000
// deleted or moved, 0x4000 pointer to the moved row: row 1 B, page 3 B).

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("Jet 3 test reader: " + what); }

struct Buf {
  std::vector<uint8_t> b;
  uint8_t u8(size_t o) const {
    if (o >= b.size()) fail("read past the table definition");
    return b[o];
  }
  uint16_t u16(size_t o) const { return uint16_t(u8(o) | u8(o + 1) << 8); }
  uint32_t u32(size_t o) const { return uint32_t(u16(o)) | uint32_t(u16(o + 2)) << 16; }
};

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The fields of the row stored in p[start..end] (end inclusive).
Fields crackRow(const uint8_t* p, size_t start, size_t end, const std::vector<Column>& cols) {
  if (end >= File::kPageSize || end <= start) fail("row outside its page");
  size_t columns = p[start];
  size_t maskSize = (columns + 7) / 8;
  if (end - start < maskSize + 1) fail("row too short");
  const uint8_t* mask = p + end - maskSize + 1;
  size_t varCount = p[end - maskSize];
  size_t jumps = (end - start) / 256;
  size_t colPtr = end - maskSize - jumps - 1;
  if (jumps && (colPtr - start - varCount) / 256 < jumps) --jumps;  // the last jump was a dummy
  std::vector<size_t> offsets;
  for (size_t i = 0, used = 0; i <= varCount; ++i) {
    while (used < jumps && i == p[end - maskSize - used - 1]) ++used;
    offsets.push_back(p[colPtr - i] + used * 256);
  }
  Fields out;
  for (const auto& c : cols) {
    bool present = c.number / 8 < maskSize && (mask[c.number / 8] >> (c.number % 8) & 1);
    if (c.type == 0x01) {  // Boolean: the mask bit is the value
      out[c.number] = std::vector<uint8_t>{uint8_t(present)};
      continue;
    }
    if (!present) {
      out[c.number] = std::nullopt;
    } else if (c.fixed) {
      size_t o = start + 1 + c.fixedOffset;
      if (o + c.size > end + 1) fail("fixed field outside its row");
      out[c.number] = std::vector<uint8_t>(p + o, p + o + c.size);
    } else if (c.varIndex >= varCount) {
      out[c.number] = std::nullopt;
    } else {
      size_t a = start + offsets[c.varIndex], b = start + offsets[c.varIndex + 1];
      if (a > b || b > end + 1) fail("variable field outside its row");
      out[c.number] = std::vector<uint8_t>(p + a, p + b);
    }
  }
  return out;
}

} // namespace

File::File(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
  if (bytes_.size() < 4 * kPageSize || bytes_[0x14] != 0x00) fail("not a Jet 3 file");
}

Table File::table(uint32_t tdefPage, std::string name) const {
  Table t;
  t.name = std::move(name);
  Buf d;
  for (uint32_t n = tdefPage, hops = 0; n; ++hops) {
    const uint8_t* p = page(n);
    if (!p || p[0] != 0x02 || hops > 64) fail("bad table definition page " + std::to_string(n));
    d.b.insert(d.b.end(), p + (hops ? 8 : 0), p + kPageSize);
    n = uint32_t(p[4] | p[5] << 8 | p[6] << 16 | uint32_t(p[7]) << 24);
  }
  size_t columns = d.u16(25), physical = d.u32(31);
  size_t pos = 43 + 8 * physical;
  for (size_t i = 0; i < columns; ++i, pos += 18) {
    Column c;
    c.type = d.u8(pos);
    c.number = d.u16(pos + 1);
    c.varIndex = d.u16(pos + 3);
    c.sortOrder = d.u16(pos + 9);
    c.fixed = d.u8(pos + 13) & 0x01;
    c.fixedOffset = d.u16(pos + 14);
    c.size = d.u16(pos + 16);
    t.columns.push_back(c);
  }
  for (auto& c : t.columns) {
    size_t len = d.u8(pos);
    std::vector<uint8_t> raw;
    for (size_t i = 0; i < len; ++i) raw.push_back(d.u8(pos + 1 + i));
    c.name = textFromCp1252(raw);
    pos += 1 + len;
  }
  for (size_t i = 0; i < physical; ++i, pos += 39) {
    Index ix;
    for (size_t k = 0; k < 10; ++k)
      if (d.u16(pos + 3 * k) != 0xFFFF) ix.keys.emplace_back(d.u16(pos + 3 * k), d.u8(pos + 3 * k + 2) == 0x01);
    ix.root = d.u32(pos + 34);
    t.indexes.push_back(ix);
  }
  for (uint32_t n = 1; n < pageCount(); ++n) {
    const uint8_t* p = page(n);
    if (p[0] != 0x01 || uint32_t(p[4] | p[5] << 8 | p[6] << 16 | uint32_t(p[7]) << 24) != tdefPage) continue;
    size_t count = le16(p + 8);
    if (10 + 2 * count > kPageSize) fail("row table outside its page");
    for (size_t i = 0; i < count; ++i) {
      uint16_t off = le16(p + 10 + 2 * i);
      if (off & 0x8000) continue;  // deleted, or reached through its pointer
      const uint8_t* q = p;
      size_t slot = i;
      if (off & 0x4000) {  // pointer to the moved row
        size_t at = off & 0x1FFF;
        if (at + 4 > kPageSize) fail("row pointer outside its page");
        q = page(uint32_t(p[at + 1] | p[at + 2] << 8 | p[at + 3] << 16));
        slot = p[at];
        if (!q || 10 + 2 * slot + 2 > kPageSize) fail("row pointer to nowhere");
        off = le16(q + 10 + 2 * slot);
      }
      size_t start = off & 0x1FFF;
      size_t end = (slot == 0 ? kPageSize : (le16(q + 10 + 2 * (slot - 1)) & 0x1FFFu)) - 1;
      t.rows[jet::RowId{n, uint16_t(i)}] = crackRow(q, start, end, t.columns);
    }
  }
  return t;
}

std::vector<std::pair<std::string, uint32_t>> File::tables() const {
  Table objects = table(2, "MSysObjects");
  uint16_t id = 0xFFFF, name = 0xFFFF, type = 0xFFFF;
  for (const auto& c : objects.columns) {
    if (c.name == "Id") id = c.number;
    if (c.name == "Name") name = c.number;
    if (c.name == "Type") type = c.number;
  }
  std::vector<std::pair<std::string, uint32_t>> out;
  for (auto& [rowId, f] : objects.rows) {
    const auto& t = f[type];
    const auto& i = f[id];
    if (!t || t->size() != 2 || le16(t->data()) != 1 || !i || i->size() != 4 || !f[name]) continue;
    uint32_t page = uint32_t((*i)[0] | (*i)[1] << 8 | (*i)[2] << 16);
    out.emplace_back(textFromCp1252(*f[name]), page);
  }
  return out;
}

std::string textFromCp1252(const std::vector<uint8_t>& bytes) {
  static constexpr uint16_t k80[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  for (uint8_t b : bytes) {
    uint32_t cp = (b >= 0x80 && b < 0xA0) ? k80[b - 0x80] : b;
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | cp >> 6);
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xE0 | cp >> 12);
      out += char(0x80 | (cp >> 6 & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

} // namespace jettest::jet3
