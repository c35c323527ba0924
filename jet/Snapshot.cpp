#include "jet/Database.h"
#include "jet/format/Catalog.h"
#include "jet/format/LongValue.h"
#include "jet/format/Pager.h"
#include "jet/format/RowReader.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace jet {

// A row is kept as its values one after another, each a kind byte and what that kind needs:
//   Null -                       Bool   one byte
//   Int, Currency  zigzag varint Double, DateTime  8 bytes as in memory
//   Text, Bytes    varint length, then the bytes (Text as UTF-8)
//   LongRef        varint length, varint count of the bytes kept with it, then those bytes
// preceded by the number of values (a varint). Rows go into blocks of kBlock bytes that never
// move, so growing the store never copies what it holds.
namespace {
constexpr size_t kBlockBits = 20;
constexpr size_t kBlock = size_t(1) << kBlockBits;

constexpr size_t kVarintMax = 10;

uint8_t* putVarint(uint8_t* out, uint64_t v) {
  while (v >= 0x80) {
    *out++ = uint8_t(v | 0x80);
    v >>= 7;
  }
  *out++ = uint8_t(v);
  return out;
}

uint64_t getVarint(const uint8_t*& p) {
  uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    uint8_t b = *p++;
    v |= uint64_t(b & 0x7F) << shift;
    if (!(b & 0x80)) return v;
  }
}

uint64_t zigzag(int64_t v) { return (uint64_t(v) << 1) ^ uint64_t(v >> 63); }
int64_t unzigzag(uint64_t v) { return int64_t(v >> 1) ^ -int64_t(v & 1); }

// The most bytes encode() may take for v.
size_t encodedBound(const Value& v) {
  using K = Value::Kind;
  const size_t bytes = v.kind == K::Bytes || v.kind == K::LongRef ? v.bytes.size() : 0;
  return 1 + 2 * kVarintMax + (v.kind == K::Text ? v.text.size() : bytes);
}

uint8_t* encode(uint8_t* out, const Value& v) {
  using K = Value::Kind;
  *out++ = uint8_t(v.kind);
  switch (v.kind) {
  case K::Null: break;
  case K::Bool: *out++ = v.b ? 1 : 0; break;
  case K::Int:
  case K::Currency: out = putVarint(out, zigzag(v.i)); break;
  case K::Double:
  case K::DateTime:
    std::memcpy(out, &v.d, sizeof v.d);
    out += sizeof v.d;
    break;
  case K::Text:
    out = putVarint(out, v.text.size());
    if (!v.text.empty()) std::memcpy(out, v.text.data(), v.text.size());
    out += v.text.size();
    break;
  case K::LongRef: out = putVarint(out, v.longLength); [[fallthrough]];
  case K::Bytes:
    out = putVarint(out, v.bytes.size());
    if (!v.bytes.empty()) std::memcpy(out, v.bytes.data(), v.bytes.size());
    out += v.bytes.size();
    break;
  }
  return out;
}

// Decodes the value at p (into `into` when given) and moves p past it.
void decode(const uint8_t*& p, Value* into) {
  using K = Value::Kind;
  const K kind = K(*p++);
  Value v;
  v.kind = kind;
  switch (kind) {
  case K::Null: break;
  case K::Bool: v.b = *p++ != 0; break;
  case K::Int:
  case K::Currency: v.i = unzigzag(getVarint(p)); break;
  case K::Double:
  case K::DateTime:
    std::memcpy(&v.d, p, sizeof v.d);
    p += sizeof v.d;
    break;
  case K::LongRef: v.longLength = uint32_t(getVarint(p)); [[fallthrough]];
  case K::Text:
  case K::Bytes: {
    const size_t n = size_t(getVarint(p));
    if (into && kind == K::Text) v.text.assign(reinterpret_cast<const char*>(p), n);
    if (into && kind != K::Text) v.bytes.assign(p, p + n);
    p += n;
    break;
  }
  }
  if (into) *into = std::move(v);
}
} // namespace

Snapshot::Snapshot() = default;
Snapshot::~Snapshot() = default;
Snapshot::Snapshot(Snapshot&&) noexcept = default;
Snapshot& Snapshot::operator=(Snapshot&&) noexcept = default;

const Snapshot::Entry& Snapshot::at(size_t i) const {
  if (i >= rows_.size()) throw std::out_of_range("no row " + std::to_string(i) + " in the snapshot");
  return rows_[i];
}

const uint8_t* Snapshot::bytesAt(uint64_t where) const {
  return store_[size_t(where >> kBlockBits)].get() + (where & (kBlock - 1));
}

Snapshot::Entry Snapshot::add(const Row& row) {
  // Encoded straight into the last block when the most it can take fits there (a row read from
  // a page takes a few kilobytes at most), else into a fresh block; a row given with a larger
  // value than that gets a block of its own, which the next row does not share.
  size_t bound = kVarintMax;
  for (const Value& v : row.values) bound += encodedBound(v);
  if (store_.empty() || kBlock - used_ < bound) {
    store_.push_back(std::make_unique_for_overwrite<uint8_t[]>(std::max(bound, kBlock)));
    used_ = 0;
  }
  uint8_t* const begin = store_.back().get() + used_;
  uint8_t* out = putVarint(begin, row.values.size());
  for (const Value& v : row.values) out = encode(out, v);
  const uint64_t where = uint64_t(store_.size() - 1) << kBlockBits | used_;
  used_ = bound > kBlock ? kBlock : used_ + size_t(out - begin);
  return {row.id, row.version, where};
}

void Snapshot::push_back(const Row& row) { rows_.push_back(add(row)); }

void Snapshot::insert(size_t at, const Row& row) {
  if (at > rows_.size()) throw std::out_of_range("no row " + std::to_string(at) + " in the snapshot");
  rows_.insert(rows_.begin() + std::ptrdiff_t(at), add(row));
}

// The row's old values stay in the store, unreachable: a few bytes a posted change.
void Snapshot::replace(size_t i, const Row& row) {
  at(i);
  rows_[i] = add(row);
}

void Snapshot::erase(size_t i) {
  at(i);
  rows_.erase(rows_.begin() + std::ptrdiff_t(i));
}

// The first block is kept for the rows that come next (a window of rows read again and again).
void Snapshot::clear() {
  rows_.clear();
  if (store_.size() > 1) store_.resize(1);
  used_ = 0;
}

Value Snapshot::value(size_t i, int column) const {
  const uint8_t* p = bytesAt(at(i).where);
  const uint64_t count = getVarint(p);
  if (column < 0 || uint64_t(column) >= count)
    throw std::out_of_range("no column " + std::to_string(column) + " in row " + std::to_string(i));
  for (int k = 0; k < column; ++k) decode(p, nullptr);
  Value v;
  decode(p, &v);
  return v;
}

Row Snapshot::row(size_t i) const {
  const Entry& e = at(i);
  Row r;
  r.id = e.id;
  r.version = e.version;
  const uint8_t* p = bytesAt(e.where);
  r.values.resize(size_t(getVarint(p)));
  for (Value& v : r.values) decode(p, &v);
  return r;
}

uint32_t Table::readIds(uint32_t from, size_t pages, const std::function<void(RowId)>& keep) {
  if (!idsMap_) idsMap_ = std::make_unique<ScanMap>();
  if (from == 0) leftOut_.clear();  // what the reading from the first page on left out
  std::vector<RowId> ids;
  db_.guarded([&] {
    Database::ReadGuard reading(db_);
    def_ = std::make_shared<const TableDef>(readTableDef(db_.pager(), def_->page, def_->name));
    const TableDef& def = *def_;
    from = scanRows(
        db_.pager(), def, *idsMap_,
        [&](RowId id, const StoredRow& stored) {
          try {  // a row whose fields cannot be read is left out (readRows could not read it)
            RowDecoder decoder(def, stored.bytes);
            for (const ColumnDef& c : def.columns) decoder.field(c);
          } catch (const Error& e) {
            if (e.kind() != Error::Kind::Corrupt) throw;
            leftOut_.push_back({id, e.what()});
            return true;
          }
          ids.push_back(id);
          return true;
        },
        {}, from, std::max<size_t>(pages, 1), ~size_t(0), [&](const SkippedRow& s) { leftOut_.push_back(s); });
  });
  for (RowId id : ids) keep(id);  // with the lock let go
  return from;
}

std::vector<Row> Table::readRows(const std::vector<RowId>& ids) {
  std::vector<Row> rows(ids.size());
  db_.guarded([&] {
    Database::ReadGuard reading(db_);
    def_ = std::make_shared<const TableDef>(readTableDef(db_.pager(), def_->page, def_->name));
    const TableDef& def = *def_;
    for (size_t i = 0; i < ids.size(); ++i) {
      Row& row = rows[i];
      row.id = ids[i];
      auto stored = locateRow(db_.pager(), ids[i]);
      if (!stored) {
        row.values.assign(def.columns.size(), Value::null());
        continue;
      }
      row.version = fingerprint(stored->bytes.data(), stored->bytes.size());
      RowDecoder decoder(def, stored->bytes);
      decoder.valuesInto(row.values);
      for (size_t c = 0; c < def.columns.size() && c < row.values.size(); ++c) {
        Value& v = row.values[c];
        if (v.kind != Value::Kind::LongRef || v.longLength == 0) continue;
        try {
          const LongValueRef ref = parseLongValue(decoder.field(def.columns[c]).bytes);
          if (ref.kind == fmt::kLongInline && ref.inlineData.size() == ref.length)
            v.bytes.assign(ref.inlineData.data(), ref.inlineData.data() + ref.inlineData.size());
        } catch (const Error&) {
          // left to be read the usual way, which reports the damage
        }
      }
    }
  });
  return rows;
}

} // namespace jet
