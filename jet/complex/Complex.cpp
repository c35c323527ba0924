/*
 * Reads columns whose values live in a hidden "flat" table, the main row holding only an id. The
 * constructor follows the column's row in MSysComplexColumns to the flat table and to a template
 * table, whose column types decide the kind: list of values, attachments or version history. Reads
 * by id go through rowsOf, which has load gather the flat table's rows by foreign key and keep
 * them until the pager's generation changes. Attachment bytes are not kept; attachmentData fetches
 * and unpacks them by row when asked.
 */
#include "jet/complex/Complex.h"

#include "jet/format/Catalog.h"
#include "jet/format/LongValue.h"
#include "jet/format/Names.h"
#include "jet/format/RowReader.h"
#include "jet/format/TableDef.h"

#include <zlib.h>

#include <algorithm>
#include <map>

namespace jet {
namespace {

constexpr uint32_t kStoredRaw = 0, kStoredDeflated = 1;

// The result points into def, so it is valid only while def lives and its columns stay put; null
// means no such column.
const ColumnDef* columnNamed(const TableDef& def, std::string_view name) {
  for (const auto& c : def.columns)
    if (sameName(c.column.name, name)) return &c;
  return nullptr;
}

// Null and other non-integers become -1, which the constructor takes as "not found".
int64_t intOf(const Value& v) { return v.kind == Value::Kind::Int ? v.i : -1; }

// Inflates a zlib stream that must end at exactly the expected length; a stream that is cut short,
// damaged, shorter or longer is refused.
std::vector<uint8_t> inflateAll(const uint8_t* data, size_t size, uint32_t expected) {
  std::vector<uint8_t> out;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw Error(Error::Kind::Io, "zlib cannot start inflating");
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  // Room grows as the stream yields bytes: a header claiming gigabytes costs nothing until it does.
  out.resize(std::min<size_t>(expected, size_t(1) << 20));
  int rc = Z_OK;
  size_t have = 0;
  while (rc == Z_OK) {
    if (have == out.size()) {
      if (out.size() >= expected) break;
      // Room doubles up to the promised length: for 3 MiB it goes 1048576, 2097153, 3145728. A
      // full buffer at that length with the stream still running ends the loop, and the check
      // after it fails.
      out.resize(std::min<size_t>(expected, out.size() * 2 + 1));
    }
    z.next_out = out.data() + have;
    z.avail_out = static_cast<uInt>(out.size() - have);
    rc = inflate(&z, Z_NO_FLUSH);
    have = out.size() - z.avail_out;
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END || have != expected)
    corrupt(kNoPage, "attachment data do not inflate to the length their header gives");
  return out;
}

} // namespace

// Stored data are a 4-byte method, a 4-byte length and then the content, raw or deflated. The
// content opens with a header of its own, which is cut off so that only the attached file's bytes
// are returned.
std::vector<uint8_t> decodeAttachmentData(const std::vector<uint8_t>& stored) {
  Bytes b(stored.data(), stored.size(), kNoPage);
  const uint32_t how = b.u32(0, "attachment data header");
  const uint32_t length = b.u32(4, "attachment data length");
  std::vector<uint8_t> content;
  if (how == kStoredDeflated) {
    content = inflateAll(stored.data() + 8, stored.size() - 8, length);
  } else if (how == kStoredRaw) {
    Bytes c = b.sub(8, length, "attachment data");
    content.assign(c.data(), c.data() + c.size());
  } else {
    corrupt(kNoPage, "attachment data stored in a way not known here (" + std::to_string(how) + ")");
  }
  Bytes c(content.data(), content.size(), kNoPage);
  const uint32_t header = c.u32(0, "attachment content header");
  // The header's length includes its own 4 bytes, so less than 4 is damage. With 120 bytes of
  // content and a header of 20, the file is the last 100; a header as long as the content gives an
  // empty file.
  if (header < 4 || header > content.size()) c.fail("attachment content header");
  return std::vector<uint8_t>(content.begin() + header, content.end());
}

bool isComplexFlatTable(const std::string& name) {
  // Judges by shape alone: "f_", 32 characters, "_" at position 34 and at least one character
  // after it. The 32 characters themselves are not checked.
  return name.size() > 35 && (name[0] == 'f' || name[0] == 'F') && name[1] == '_' && name[34] == '_';
}

struct ComplexColumn::Flat {
  TableDef def;
  // Here -1 means not found. The constructor refuses a table without fk, so later code indexes
  // with it unchecked, while pk may stay -1.
  int fk = -1, pk = -1;                 // column positions in def.columns
  std::vector<int> typeColumns;         // the template's columns, in the flat table's order
  std::map<int64_t, std::vector<std::pair<RowId, std::vector<Value>>>> rows;  // by foreign key
  // The highest value stands for "never loaded", so the first load does not take the empty map for
  // current rows.
  uint64_t generation = ~uint64_t(0);
  std::string name;
};

ComplexColumn::ComplexColumn(Database& db, Table& table, int column) : db_(db), flat_(std::make_unique<Flat>()) {
  const TableDef& owner = table.definition();
  // A wrong column number or type is the caller's mistake and gives an Argument error; the
  // failures further down concern the file and are reported as corrupt.
  if (column < 0 || size_t(column) >= owner.columns.size() || owner.columns[size_t(column)].column.type != ColumnType::Complex)
    throw Error(Error::Kind::Argument, "column " + std::to_string(column) + " of '" + owner.name + "' is not a complex column");
  const ColumnDef& col = owner.columns[size_t(column)];
  db.guarded([&] {
    Database::ReadGuard reading(db);
    Pager& pager = db.pager();
    uint32_t complexTables = 0;
    std::map<uint32_t, std::string> names;
    for (const auto& t : readCatalog(pager)) {
      // Names are kept by definition page, because MSysComplexColumns gives the hidden tables by
      // id and not by name.
      names[t.tdefPage] = t.name;
      if (sameName(t.name, "MSysComplexColumns")) complexTables = t.tdefPage;
    }
    const std::string what = "complex column '" + owner.name + "." + col.column.name + "'";
    if (!complexTables) corrupt(owner.page, what + " without MSysComplexColumns");
    TableDef cc = readTableDef(pager, complexTables, "MSysComplexColumns");
    const ColumnDef* idCol = columnNamed(cc, "ComplexID");
    const ColumnDef* flatCol = columnNamed(cc, "FlatTableID");
    const ColumnDef* typeCol = columnNamed(cc, "ComplexTypeObjectID");
    const ColumnDef* tableCol = columnNamed(cc, "ConceptualTableID");
    if (!idCol || !flatCol || !typeCol || !tableCol) corrupt(complexTables, "MSysComplexColumns lacks its columns");
    int64_t flatId = -1, typeId = -1, tableId = -1;
    scanRows(pager, cc, [&](RowId, const StoredRow& row) {
      RowDecoder d(cc, row.bytes);
      // A stored Long decodes as signed, so the column's unsigned id goes through int32_t first:
      // 0xFFFFFFFE has to match -2. Returning true moves on to the next row, and false ends the
      // scan at the match.
      if (intOf(RowDecoder::decode(*idCol, d.field(*idCol))) != int64_t(int32_t(col.complexId))) return true;
      flatId = intOf(RowDecoder::decode(*flatCol, d.field(*flatCol)));
      typeId = intOf(RowDecoder::decode(*typeCol, d.field(*typeCol)));
      tableId = intOf(RowDecoder::decode(*tableCol, d.field(*tableCol)));
      return false;
    });
    if (flatId < 0) corrupt(owner.page, what + " has no row in MSysComplexColumns");
    // Only the low 24 bits of an id are a page number. Comparing them with the owner catches a row
    // that belongs to another table's column before its hidden tables are used.
    if ((uint64_t(tableId) & 0xFFFFFF) != owner.page) corrupt(owner.page, what + " is listed for another table");
    const uint32_t flatPage = uint32_t(flatId) & 0xFFFFFF, typePage = uint32_t(typeId) & 0xFFFFFF;
    if (!names.count(flatPage) || !names.count(typePage)) corrupt(owner.page, what + " lacks its hidden tables");
    TableDef type = readTableDef(pager, typePage, names[typePage]);
    flat_->def = readTableDef(pager, flatPage, names[flatPage]);
    flat_->name = flatName_ = names[flatPage];
    int memo = 0, text = 0, date = 0, ole = 0, lng = 0;
    for (const auto& c : type.columns) {
      ColumnType t = c.column.type;
      memo += t == ColumnType::Memo, text += t == ColumnType::Text, date += t == ColumnType::DateTime;
      ole += t == ColumnType::Ole, lng += t == ColumnType::Long;
    }
    const auto simple = [](ColumnType t) {
      switch (t) {
        case ColumnType::Byte: case ColumnType::Int: case ColumnType::Long: case ColumnType::Float:
        case ColumnType::Double: case ColumnType::Guid: case ColumnType::Numeric: case ColumnType::Text:
        case ColumnType::BigInt: return true;
        default: return false;
      }
    };
    if (type.columns.size() == 1 && simple(type.columns[0].column.type)) kind_ = ComplexKind::MultiValue;
    else if (type.columns.size() >= 6 && memo && text >= 2 && ole && date && lng) kind_ = ComplexKind::Attachment;
    else if (type.columns.size() >= 2 && memo && date) kind_ = ComplexKind::VersionHistory;
    const auto& fc = flat_->def.columns;
    for (size_t k = 0; k < fc.size(); ++k) {
      // Names shared with the template are settled first. An attachment template has a Long of its
      // own, which would otherwise be taken for the foreign key.
      if (columnNamed(type, fc[k].column.name)) flat_->typeColumns.push_back(int(k));
      else if (fc[k].column.autoNumber) flat_->pk = int(k);
      else if (fc[k].column.type == ColumnType::Long) flat_->fk = int(k);
    }
    if (flat_->fk < 0 || flat_->typeColumns.empty()) corrupt(flatPage, "hidden table of " + what + " lacks its key or value columns");
    return 0;
  });
}

ComplexColumn::~ComplexColumn() = default;

// For a version history this is the memo with the text, for other kinds the first value column.
// The last line needs typeColumns to be non-empty, which the constructor ensures.
const Column& ComplexColumn::valueColumn() const {
  const auto& fc = flat_->def.columns;
  for (int k : flat_->typeColumns)
    if (kind_ != ComplexKind::VersionHistory || fc[size_t(k)].column.type == ColumnType::Memo) return fc[size_t(k)].column;
  return fc[size_t(flat_->typeColumns.front())].column;
}

// Needs the caller to hold the read guard, as rowsOf does, so that the generation and the rows
// belong together.
void ComplexColumn::load() {
  Pager& pager = db_.pager();
  if (flat_->generation == pager.generation()) return;
  flat_->rows.clear();
  const TableDef& def = flat_->def;
  const ColumnDef& fk = def.columns[size_t(flat_->fk)];
  scanRows(pager, def, [&](RowId id, const StoredRow& row) {
    RowDecoder d(def, row.bytes);
    auto values = d.values();
    // Memo texts (version history) are read now: they are short and the row is at hand.
    for (size_t k = 0; k < def.columns.size(); ++k)
      if (def.columns[k].column.type == ColumnType::Memo && !values[k].isNull()) {
        auto bytes = readLongValue(pager, parseLongValue(d.field(def.columns[k]).bytes));
        values[k] = Value::fromText(def.text.decode(bytes.data(), bytes.size()));
      }
    flat_->rows[intOf(RowDecoder::decode(fk, d.field(fk)))].emplace_back(id, std::move(values));
    return true;
  });
  // Set only after a full scan: if reading fails midway, the next call sees an old generation,
  // clears the partial rows and starts over.
  flat_->generation = pager.generation();
}

// Callers get a copy of the rows, so they can go through it after the guard is released. An id
// that is not an integer, such as null, or one without rows gives an empty list; asking for the
// wrong kind is an error.
std::vector<std::pair<RowId, std::vector<Value>>> ComplexColumn::rowsOf(ComplexKind kind, const char* holds,
                                                                        const Value& id) {
  if (kind_ != kind) throw Error(Error::Kind::Argument, flatName_ + " does not hold " + holds);
  if (id.kind != Value::Kind::Int) return {};
  return db_.guarded([&] {
    Database::ReadGuard reading(db_);
    load();
    auto it = flat_->rows.find(id.i);
    return it == flat_->rows.end() ? std::vector<std::pair<RowId, std::vector<Value>>>() : it->second;
  });
}

std::vector<Attachment> ComplexColumn::attachments(const Value& id) {
  std::vector<Attachment> out;
  const auto& fc = flat_->def.columns;
  for (const auto& [rowId, values] : rowsOf(ComplexKind::Attachment, "attachments", id)) {
    Attachment a;
    a.row = rowId;
    int texts = 0;
    for (int k : flat_->typeColumns) {
      const Column& c = fc[size_t(k)].column;
      const Value& v = values[size_t(k)];
      if (c.type == ColumnType::Text) {
        bool isName = sameName(c.name, "FileName"), isType = sameName(c.name, "FileType");
        // The two known names decide wherever the columns stand. Without them order does: text
        // columns "Title" and "Kind" give the name and the type.
        if (isName || (!isType && texts == 0)) a.name = v.text;
        else a.type = v.text;
        ++texts;
      } else if (c.type == ColumnType::Memo) {
        a.url = v.text;
      } else if (c.type == ColumnType::DateTime) {
        a.timeStamp = v;
      } else if (c.type == ColumnType::Long) {
        a.flags = v.kind == Value::Kind::Int ? v.i : 0;
      }
    }
    out.push_back(std::move(a));
  }
  return out;
}

// Looks the row up afresh by the id that attachments() stored, since the file may have changed in
// between; a row no longer there is a conflict, not damage. A null data field gives empty content.
std::vector<uint8_t> ComplexColumn::attachmentData(const Attachment& a) {
  return db_.guarded([&] {
    Database::ReadGuard reading(db_);
    Pager& pager = db_.pager();
    const TableDef& def = flat_->def;
    const ColumnDef* data = nullptr;
    for (int k : flat_->typeColumns)
      if (def.columns[size_t(k)].column.type == ColumnType::Ole) data = &def.columns[size_t(k)];
    if (!data) corrupt(def.page, "hidden table " + flatName_ + " has no data column");
    auto row = locateRow(pager, a.row);
    if (!row) throw Error(Error::Kind::Conflict, "the attachment \"" + a.name + "\" is gone");
    RowDecoder d(def, row->bytes);
    Field f = d.field(*data);
    if (f.null) return std::vector<uint8_t>();
    return decodeAttachmentData(readLongValue(pager, parseLongValue(f.bytes)));
  });
}

std::vector<Value> ComplexColumn::values(const Value& id) {
  std::vector<Value> out;
  for (const auto& r : rowsOf(ComplexKind::MultiValue, "a list of values", id))
    out.push_back(r.second[size_t(flat_->typeColumns.front())]);
  return out;
}

std::vector<Version> ComplexColumn::versions(const Value& id) {
  std::vector<Version> out;
  const auto& fc = flat_->def.columns;
  for (const auto& r : rowsOf(ComplexKind::VersionHistory, "a version history", id)) {
    Version v;
    for (int k : flat_->typeColumns) {
      if (fc[size_t(k)].column.type == ColumnType::Memo) v.text = r.second[size_t(k)].text;
      if (fc[size_t(k)].column.type == ColumnType::DateTime) v.modified = r.second[size_t(k)];
    }
    out.push_back(std::move(v));
  }
  // Newest first; versions with equal times keep the order in which the rows were scanned.
  std::stable_sort(out.begin(), out.end(), [](const Version& x, const Version& y) { return x.modified.d > y.modified.d; });
  return out;
}

} // namespace jet
