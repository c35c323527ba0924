// Database::create: a new, empty Jet 4 file made here byte by byte, laid out the way the Jet 4.0
// provider lays out a new database (header page, global usage map, the four system tables
// MSysObjects, MSysACEs, MSysQueries and MSysRelationships with their indexes and rows), plus
// table1: ID (AutoNumber Long, primary key) and ris (OLE object).
//
// Page plan:
//   0 header            6  usage-map rows of every table      14 MSysObjects rows
//   1 global usage map  7-8 MSysObjects indexes (ParentIdName, Id)  15 MSysACEs rows
//   2-5 system TDEFs    9 MSysACEs, 10 MSysQueries, 11-13 MSysRelationships indexes
//   16 table1 TDEF      17 table1 primary-key index
// The file is written under a temporary name, flushed, then linked into place, so a crash never
// leaves a half-made database under the real name.
#include "jet/Database.h"
#include "jet/IndexKey.h"
#include "jet/IndexPage.h"
#include "jet/Pager.h"
#include "jet/RowReader.h"
#include "jet/WriteRows.h"

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <fcntl.h>
#include <unistd.h>

namespace jet {
namespace {

using Pages = std::vector<std::array<uint8_t, fmt::kPageSize>>;

constexpr uint32_t kPageCount = 18;
constexpr uint32_t kMapsPage = 6;
constexpr uint32_t kTable1Tdef = 16;
constexpr uint32_t kTablesContainer = 0x0F000001, kDatabasesContainer = 0x0F000002,
                   kRelationshipsContainer = 0x0F000003, kRootContainer = 0x0F000000, kMSysDb = 0x10000000;
constexpr uint32_t kSystemObject = 0x80000000u;
constexpr uint32_t kGeneralSortOrder = 0x409;   // General (legacy): the text columns' collation
constexpr uint32_t kDefinitionVersion = 0x659;  // stamped in every TDEF, column and logical index

struct ColSpec {
  const char* name;
  ColumnType type;
  uint16_t number;
  uint16_t length;
  uint8_t extraFlags;  // besides fixed/nullable
};

struct IndexSpec {
  const char* name;          // logical index name
  std::vector<uint16_t> columns;
  uint8_t flags;             // 0x01 unique, 0x08 required, 0x80 always
  uint8_t logicalType;       // 1 primary key
  uint32_t root;
};

struct TableSpec {
  const char* name;
  uint32_t tdef;
  uint8_t type;              // 0x53 system, 0x4E user
  std::vector<ColSpec> columns;   // in definition order
  std::vector<IndexSpec> indexes; // physical order = logical order
  uint32_t dataPage;         // 0 when the table has no rows yet
  uint32_t rows;
  uint32_t lastAutoNumber;
  bool userColumnIndexes;    // column index field = position (as user tables have it)
};

bool isVariable(ColumnType t) {
  return t == ColumnType::Text || t == ColumnType::Binary || t == ColumnType::Memo || t == ColumnType::Ole;
}

uint16_t fixedSize(ColumnType t) {
  switch (t) {
  case ColumnType::Boolean: return 1;
  case ColumnType::Byte: return 1;
  case ColumnType::Int: return 2;
  case ColumnType::Long: case ColumnType::Float: return 4;
  case ColumnType::Money: case ColumnType::Double: case ColumnType::DateTime: return 8;
  case ColumnType::Guid: return 16;
  default: return 0;
  }
}

void put16(std::vector<uint8_t>& b, uint16_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); }
void put32(std::vector<uint8_t>& b, uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i))); }
void putName(std::vector<uint8_t>& b, const char* name) {
  auto u = utf16FromUtf8(name);
  put16(b, uint16_t(u.size()));
  b.insert(b.end(), u.begin(), u.end());
}

// Hands out rows of the usage-map page in order.
struct MapRows {
  std::vector<std::pair<uint8_t, std::vector<uint32_t>>> rows;  // row -> pages it marks
  uint32_t add(std::vector<uint32_t> pages) {
    rows.push_back({uint8_t(rows.size()), std::move(pages)});
    return kMapsPage << 8 | uint32_t(rows.size() - 1);
  }
};

// The table definition buffer of `t` (one page), with its usage maps taken from `maps`.
std::vector<uint8_t> buildTdef(const TableSpec& t, MapRows& maps, const std::vector<uint32_t>& uniqueCounts) {
  std::vector<uint8_t> b(8, 0);
  b[0] = fmt::kPageTdef;
  b[1] = 0x01;
  put32(b, 0);                        // 8: length, set below
  put32(b, kDefinitionVersion);
  put32(b, t.rows);
  put32(b, t.lastAutoNumber);
  b.push_back(0x01);                  // 24
  b.resize(40, 0);
  b.push_back(t.type);                // 40
  uint16_t vars = 0;
  for (const auto& c : t.columns) vars += isVariable(c.type);
  put16(b, uint16_t(t.columns.size()));
  put16(b, vars);
  put16(b, uint16_t(t.columns.size()));
  put32(b, uint32_t(t.indexes.size()));
  put32(b, uint32_t(t.indexes.size()));
  put32(b, maps.add(t.dataPage ? std::vector<uint32_t>{t.dataPage} : std::vector<uint32_t>{}));
  put32(b, maps.add(t.dataPage ? std::vector<uint32_t>{t.dataPage} : std::vector<uint32_t>{}));
  for (size_t i = 0; i < t.indexes.size(); ++i) {
    put32(b, 0);
    put32(b, uniqueCounts[i]);
    put32(b, 0);
  }
  // Column blocks: fixed columns packed in column-number order, variable ones numbered likewise.
  for (size_t i = 0; i < t.columns.size(); ++i) {
    const ColSpec& c = t.columns[i];
    uint16_t varIndex = 0, fixedOffset = 0;
    for (const auto& o : t.columns) {
      if (o.number >= c.number) continue;
      if (isVariable(o.type)) ++varIndex;
      else if (o.type != ColumnType::Boolean) fixedOffset = uint16_t(fixedOffset + fixedSize(o.type));
    }
    if (c.type == ColumnType::Boolean) fixedOffset = 0;  // kept in the null mask
    b.push_back(uint8_t(c.type));
    put32(b, kDefinitionVersion);
    put16(b, c.number);
    put16(b, varIndex);
    put16(b, t.userColumnIndexes ? uint16_t(i) : 0);
    put32(b, kGeneralSortOrder);
    uint8_t flags = uint8_t(fmt::kColFlagNullable | c.extraFlags | (isVariable(c.type) ? 0 : fmt::kColFlagFixed));
    b.push_back(flags);
    b.push_back(0);
    put32(b, 0);
    put16(b, isVariable(c.type) ? 0 : fixedOffset);
    put16(b, isVariable(c.type) ? c.length : fixedSize(c.type));
  }
  for (const auto& c : t.columns) putName(b, c.name);
  for (const auto& ix : t.indexes) {
    put32(b, 0x783);
    for (size_t k = 0; k < 10; ++k) {
      if (k < ix.columns.size()) {
        put16(b, ix.columns[k]);
        b.push_back(0x01);            // ascending
      } else {
        put16(b, 0xFFFF);
        b.push_back(0);
      }
    }
    put32(b, maps.add({ix.root}));
    put32(b, ix.root);
    put32(b, 0);
    b.push_back(ix.flags);
    b.insert(b.end(), 5, 0);
  }
  for (size_t i = 0; i < t.indexes.size(); ++i) {
    put32(b, kDefinitionVersion);
    put32(b, uint32_t(i));
    put32(b, uint32_t(i));
    b.push_back(0);
    put32(b, 0xFFFFFFFFu);
    put32(b, 0);
    b.push_back(0);
    b.push_back(0);
    b.push_back(t.indexes[i].logicalType);
    put32(b, 0);
  }
  for (const auto& ix : t.indexes) putName(b, ix.name);
  for (const auto& c : t.columns) {
    if (c.type != ColumnType::Memo && c.type != ColumnType::Ole) continue;
    put16(b, c.number);
    put32(b, maps.add({}));
    put32(b, maps.add({}));
  }
  put16(b, 0xFFFF);
  if (b.size() > fmt::kPageSize) throw Error(Error::Kind::Argument, "table definition does not fit a page");
  putU32(b.data() + 8, uint32_t(b.size()));
  putU16(b.data() + 2, uint16_t(fmt::kPageSize - b.size() - 8));
  return b;
}

std::vector<TableSpec> tables() {
  using T = ColumnType;
  return {
      {"MSysObjects", 2, 0x53,
       {{"Connect", T::Memo, 9, 0, 0x10}, {"Database", T::Memo, 8, 0, 0x10},
        {"DateCreate", T::DateTime, 4, 0, 0x10}, {"DateUpdate", T::DateTime, 5, 0, 0x10},
        {"Flags", T::Long, 7, 0, 0x10}, {"ForeignName", T::Text, 10, 510, 0x10}, {"Id", T::Long, 0, 0, 0x10},
        {"Lv", T::Ole, 13, 0, 0x10}, {"LvExtra", T::Ole, 16, 0, 0x10}, {"LvModule", T::Ole, 15, 0, 0x10},
        {"LvProp", T::Ole, 14, 0, 0x10}, {"Name", T::Text, 2, 510, 0x10}, {"Owner", T::Binary, 6, 510, 0x30},
        {"ParentId", T::Long, 1, 0, 0x10}, {"RmtInfoLong", T::Ole, 12, 0, 0x10},
        {"RmtInfoShort", T::Binary, 11, 510, 0x10}, {"Type", T::Int, 3, 0, 0x10}},
       {{"ParentIdName", {1, 2}, 0x81, 0, 7}, {"Id", {0}, 0x81, 1, 8}},
       14, 9, 0, false},
      {"MSysACEs", 3, 0x53,
       {{"ACM", T::Long, 2, 0, 0x10}, {"FInheritable", T::Boolean, 3, 0, 0x10}, {"ObjectId", T::Long, 0, 0, 0x10},
        {"SID", T::Binary, 1, 510, 0x30}},
       {{"ObjectId", {0}, 0x88, 0, 9}}, 15, 16, 0, false},
      {"MSysQueries", 4, 0x53,
       {{"Attribute", T::Byte, 1, 0, 0x10}, {"Expression", T::Memo, 5, 0, 0x10}, {"Flag", T::Int, 6, 0, 0x10},
        {"LvExtra", T::Long, 7, 0, 0x10}, {"Name1", T::Text, 3, 510, 0x10}, {"Name2", T::Text, 4, 510, 0x10},
        {"ObjectId", T::Long, 0, 0, 0x10}, {"Order", T::Binary, 2, 510, 0x10}},
       {{"ObjectIdAttribute", {0, 1, 2}, 0x81, 0, 10}}, 0, 0, 0, false},
      {"MSysRelationships", 5, 0x53,
       {{"ccolumn", T::Long, 2, 0, 0x10}, {"grbit", T::Long, 1, 0, 0x10}, {"icolumn", T::Long, 3, 0, 0x10},
        {"szColumn", T::Text, 5, 510, 0x10}, {"szObject", T::Text, 4, 510, 0x10},
        {"szReferencedColumn", T::Text, 7, 510, 0x10}, {"szReferencedObject", T::Text, 6, 510, 0x10},
        {"szRelationship", T::Text, 0, 510, 0x10}},
       {{"szObject", {4}, 0x82, 0, 11}, {"szReferencedObject", {6}, 0x82, 0, 12}, {"szRelationship", {0}, 0x82, 0, 13}},
       0, 0, 0, false},
      {"table1", kTable1Tdef, 0x4E,
       {{"ID", T::Long, 0, 0, 0x10 | fmt::kColFlagAutoLong}, {"ris", T::Ole, 1, 0, 0x10}},
       {{"PrimaryKey", {0}, 0x89, 1, 17}}, 0, 0, 0, true},
  };
}

// The header page: fixed fields, then the masked region (code page, no encoding, an empty
// password stored as its mask, sort order, creation date), masked as Jet expects.
void buildHeader(uint8_t* p, double created) {
  p[0] = fmt::kPageHeader;
  p[1] = 0x01;
  std::memcpy(p + fmt::kMagicOffset, fmt::kMagicJet, fmt::kMagicSize);
  p[fmt::kVersionOffset] = fmt::kVersionJet4;
  putU16(p + fmt::kCodePageOffset, 1252);
  int32_t whole = static_cast<int32_t>(created);
  for (size_t k = 0; k < fmt::kPasswordSize; k += 4) putU32(p + fmt::kPasswordOffset + k, uint32_t(whole));
  putU32(p + fmt::kSortOrderOffset, 0x409);
  std::memcpy(p + fmt::kCreationDateOffset, &created, 8);
  rc4(fmt::kHeaderMaskKey, 4, p + fmt::kMaskOffset, fmt::kMaskSize);
}

double oleNow() {
  using namespace std::chrono;
  double secs = duration<double>(system_clock::now().time_since_epoch()).count();
  return 25569.0 + secs / 86400.0;  // days since 1899-12-30
}

void writeMapRow(std::vector<uint8_t>& row, const std::vector<uint32_t>& pages, bool global) {
  row.assign(fmt::kMapInlineBitmap + 64, 0);
  for (uint32_t p : pages) row[fmt::kMapInlineBitmap + p / 8] |= uint8_t(1u << (p % 8));
  if (global)
    for (uint32_t p = kPageCount; p < 64 * 8; ++p) row[fmt::kMapInlineBitmap + p / 8] |= uint8_t(1u << (p % 8));
}

} // namespace

// Writes a new database's pages under a temporary name, flushes, then links it into place.
void writeNewDatabaseFile(const std::string& path, const std::vector<const uint8_t*>& pages, size_t pageSize) {
  const std::string tmp = path + ".creating";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {  // named by the file asked for, unless a stale temporary one is in the way
    const int err = errno;
    throw Error(Error::Kind::Io, (err == EEXIST ? tmp : path) + ": cannot create: " + std::strerror(err));
  }
  bool ok = true;
  for (const uint8_t* p : pages) ok = ok && ::write(fd, p, pageSize) == ssize_t(pageSize);
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  if (ok && ::link(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw Error(err == EEXIST ? Error::Kind::Argument : Error::Kind::Io,
                path + (err == EEXIST ? ": a file of that name exists already" : ": cannot create: " + std::string(std::strerror(err))));
  }
  ::unlink(tmp.c_str());
  if (!ok) throw Error(Error::Kind::Io, path + ": cannot write the new database");
  auto slash = path.rfind('/');
  int dir = ::open(slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}


void Database::create(const std::string& path) {
  const double created = oleNow();
  Pages pages(kPageCount);
  for (auto& p : pages) p.fill(0);
  buildHeader(pages[0].data(), created);

  // MSysObjects and MSysACEs rows, as a new Jet database has them (plus table1).
  struct Obj { uint32_t id, parent; const char* name; int16_t type; uint8_t owner[2]; uint32_t flags; };
  const Obj objects[] = {
      {kTablesContainer, kRootContainer, "Tables", 3, {0x65, 0x89}, kSystemObject},
      {kDatabasesContainer, kRootContainer, "Databases", 3, {0x65, 0x89}, kSystemObject},
      {kRelationshipsContainer, kRootContainer, "Relationships", 3, {0x65, 0x89}, kSystemObject},
      {kMSysDb, kDatabasesContainer, "MSysDb", 2, {0x64, 0x8B}, kSystemObject},
      {2, kTablesContainer, "MSysObjects", 1, {0x65, 0x89}, kSystemObject},
      {3, kTablesContainer, "MSysACEs", 1, {0x65, 0x89}, kSystemObject},
      {4, kTablesContainer, "MSysQueries", 1, {0x65, 0x89}, kSystemObject},
      {5, kTablesContainer, "MSysRelationships", 1, {0x65, 0x89}, kSystemObject},
      {kTable1Tdef, kTablesContainer, "table1", 1, {0x65, 0x89}, 0},
  };
  // Access control entries of the system objects: object, SID, access mask, inheritable.
  struct Ace { uint32_t object; uint8_t sid[2]; uint32_t acm; bool inherit; };
  const Ace aces[] = {
      {2, {0x64, 0x8B}, 0x60000, false}, {3, {0x64, 0x8B}, 0x60000, false}, {4, {0x64, 0x8B}, 0x60000, false},
      {5, {0x64, 0x8B}, 0xE0000, false}, {kTablesContainer, {0x65, 0x8E}, 0xF01FE, true},
      {kTablesContainer, {0x64, 0x8B}, 0x60001, false}, {kRelationshipsContainer, {0x65, 0x8E}, 0xF01FE, true},
      {kRelationshipsContainer, {0x64, 0x8B}, 0x60001, false}, {kDatabasesContainer, {0x64, 0x8B}, 0x60000, false},
      {kMSysDb, {0x64, 0x8B}, 0x6000E, false}, {kMSysDb, {0x65, 0x8B}, 0x0E, false}, {4, {0x65, 0x8B}, 0x14, false},
      {5, {0x65, 0x8B}, 0x14, false}, {2, {0x65, 0x8B}, 0x14, false}, {kTablesContainer, {0x65, 0x8B}, 0xFFEFF, true},
      {kRelationshipsContainer, {0x65, 0x8B}, 0xFFFFF, true},
  };

  // Index entries (keys need only ids and names), so the definitions can carry unique counts.
  auto pointer = [](std::vector<uint8_t> key, uint32_t page, uint8_t row) {
    key.push_back(uint8_t(page >> 16));
    key.push_back(uint8_t(page >> 8));
    key.push_back(uint8_t(page));
    key.push_back(row);
    return key;
  };
  std::vector<std::vector<uint8_t>> byName, byId, aceByObject;
  for (size_t i = 0; i < std::size(objects); ++i) {
    std::vector<uint8_t> k;
    appendIntegerKey(k, int32_t(objects[i].parent), 4);
    appendTextColumnKey(k, objects[i].name, kGeneralSortOrder);
    byName.push_back(pointer(k, 14, uint8_t(i)));
    k.clear();
    appendIntegerKey(k, int32_t(objects[i].id), 4);
    byId.push_back(pointer(k, 14, uint8_t(i)));
  }
  for (size_t i = 0; i < std::size(aces); ++i) {
    std::vector<uint8_t> k;
    appendIntegerKey(k, int32_t(aces[i].object), 4);
    aceByObject.push_back(pointer(k, 15, uint8_t(i)));
  }
  for (auto* v : {&byName, &byId, &aceByObject}) std::sort(v->begin(), v->end(), EntryLess{});
  size_t aceKeys = 0;
  for (size_t i = 0; i < aceByObject.size(); ++i)
    if (i == 0 || !std::equal(aceByObject[i].begin(), aceByObject[i].end() - 4, aceByObject[i - 1].begin())) ++aceKeys;

  MapRows maps;
  auto specs = tables();
  for (auto& t : specs) {
    std::vector<uint32_t> counts(t.indexes.size(), 0);
    if (t.tdef == 2) counts = {uint32_t(std::size(objects)), uint32_t(std::size(objects))};
    if (t.tdef == 3) counts = {uint32_t(aceKeys)};
    auto tdef = buildTdef(t, maps, counts);
    std::memcpy(pages[t.tdef].data(), tdef.data(), tdef.size());
  }
  // Page 1: the global map (set bit = free page) and a second, empty map row.
  {
    uint8_t owner[4] = {1, 0, 0, 0};
    initDataPage(pages[1].data(), owner);
    std::vector<uint8_t> row;
    writeMapRow(row, {}, true);
    addRow(pages[1].data(), 1, row.data(), row.size());
    writeMapRow(row, {}, false);
    addRow(pages[1].data(), 1, row.data(), row.size());
  }
  {
    uint8_t owner[4] = {0, 0, 0, 0};
    initDataPage(pages[kMapsPage].data(), owner);
    for (const auto& [r, marked] : maps.rows) {
      std::vector<uint8_t> row;
      writeMapRow(row, marked, false);
      addRow(pages[kMapsPage].data(), kMapsPage, row.data(), row.size());
    }
  }
  // Every index is one leaf: the root of a small index.
  auto writeSingleLeaf = [](uint8_t* page, uint32_t tdef, std::vector<IndexEntry> entries) {
    IndexPage leaf;
    leaf.entries = std::move(entries);
    writeIndexPage(page, tdef, leaf);
  };
  writeSingleLeaf(pages[7].data(), 2, byName);
  writeSingleLeaf(pages[8].data(), 2, byId);
  writeSingleLeaf(pages[9].data(), 3, aceByObject);
  writeSingleLeaf(pages[10].data(), 4, {});
  for (uint32_t p : {11u, 12u, 13u}) writeSingleLeaf(pages[p].data(), 5, {});
  writeSingleLeaf(pages[17].data(), kTable1Tdef, {});

  // Rows are encoded with the engine's own row writer over the definitions just made.
  auto file = std::make_unique<MemoryFile>(std::vector<uint8_t>(kPageCount * fmt::kPageSize));
  for (uint32_t i = 0; i < kPageCount; ++i) file->write(uint64_t(i) * fmt::kPageSize, pages[i].data(), fmt::kPageSize);
  Pager pager(std::move(file), false);
  TableDef objDef = readTableDef(pager, 2, "MSysObjects");
  TableDef aceDef = readTableDef(pager, 3, "MSysACEs");
  // Stores `v` in the cell of column `name` of a row of `d`.
  auto setCell = [](const TableDef& d, std::vector<Cell>& cells, const char* name, const Value& v) {
    for (size_t i = 0; i < d.columns.size(); ++i)
      if (d.columns[i].column.name == name) {
        cells[i] = encodeCell(d.columns[i], v, d.name);
        return;
      }
    throw Error(Error::Kind::Argument, std::string("no column ") + name);
  };
  for (uint32_t p : {14u, 15u}) {
    uint8_t owner[4];
    putU32(owner, p == 14 ? 2 : 3);
    initDataPage(pages[p].data(), owner);
  }
  for (const auto& o : objects) {
    std::vector<Cell> cells(objDef.columns.size());
    auto set = [&](const char* col, const Value& v) { setCell(objDef, cells, col, v); };
    set("Id", Value::fromInt(int32_t(o.id)));
    set("ParentId", Value::fromInt(int32_t(o.parent)));
    set("Name", Value::fromText(o.name));
    set("Type", Value::fromInt(o.type));
    set("DateCreate", Value::fromDateTime(created));
    set("DateUpdate", Value::fromDateTime(created));
    set("Owner", Value::fromBytes({o.owner[0], o.owner[1]}));
    set("Flags", Value::fromInt(int32_t(o.flags)));
    auto row = encodeRow(objDef, cells);
    addRow(pages[14].data(), 14, row.data(), row.size());
  }
  for (const auto& a : aces) {
    std::vector<Cell> cells(aceDef.columns.size());
    auto set = [&](const char* col, const Value& v) { setCell(aceDef, cells, col, v); };
    set("ObjectId", Value::fromInt(int32_t(a.object)));
    set("SID", Value::fromBytes({a.sid[0], a.sid[1]}));
    set("ACM", Value::fromInt(int32_t(a.acm)));
    set("FInheritable", Value::fromBool(a.inherit));
    auto row = encodeRow(aceDef, cells);
    addRow(pages[15].data(), 15, row.data(), row.size());
  }
  std::vector<const uint8_t*> out;
  for (const auto& p : pages) out.push_back(p.data());
  writeNewDatabaseFile(path, out, fmt::kPageSize);
}

} // namespace jet
