#include "jet/Catalog.h"
#include "jet/Database.h"
#include "jet/LongValue.h"
#include "jet/Names.h"
#include "jet/Pager.h"
#include "jet/RowReader.h"
#include "jet/TableDef.h"

#include <algorithm>
#include <cctype>

namespace jet {

Table::Table(Database& db, std::shared_ptr<const TableDef> def) : db_(db), def_(std::move(def)) {
  for (const auto& c : def_->columns) columns_.push_back(c.column);
}

Table::~Table() = default;

const std::string& Table::name() const { return def_->name; }

int Table::columnIndex(std::string_view name) const {
  for (const auto& c : columns_) {
    if (sameName(c.name, name)) return c.index;
  }
  return -1;
}

void Table::forEachRow(const std::function<bool(const Row&)>& visit, const std::function<void()>& tick) {
  db_.guarded([&] {
    // Another process may have changed the file since the last look; none may post while we read.
    Database::ReadGuard reading(db_);
    def_ = std::make_shared<const TableDef>(readTableDef(db_.pager(), def_->page, def_->name));
    const TableDef& def = *def_;
    scanRows(db_.pager(), def, [&](RowId id, const StoredRow& stored) {
      Row row;
      row.id = id;
      row.values = RowDecoder(def, stored.bytes).values();
      row.version = fingerprint(stored.bytes.data(), stored.bytes.size());
      return visit(row);
    }, tick);
  });
}

std::vector<Row> Table::scan(const std::function<void()>& tick) {
  std::vector<Row> rows;
  forEachRow([&](const Row& r) { rows.push_back(r); return true; }, tick);
  return rows;
}

namespace {

// Finds the long-value field of `column` in the live row `row` and hands its reference to `use`
// (not called when the value is null).
template <class F>
void withLongValue(Database& db, const TableDef& def, RowId row, int column, F&& use) {
  if (column < 0 || size_t(column) >= def.columns.size())
    throw Error(Error::Kind::Argument, "no column " + std::to_string(column) + " in table " + def.name);
  const ColumnDef& col = def.columns[size_t(column)];
  if (!col.column.isLongValue())
    throw Error(Error::Kind::Argument, "column " + col.column.name + " holds no long values");
  db.guarded([&] {
    Database::ReadGuard reading(db);
    auto stored = locateRow(db.pager(), row);
    if (!stored)
      throw Error(Error::Kind::NotFound, "row " + std::to_string(row.page) + ":" + std::to_string(row.row) +
                                              " of table " + def.name + " no longer exists");
    Field f = RowDecoder(def, stored->bytes).field(col);
    if (!f.null) use(parseLongValue(f.bytes));
  });
}

} // namespace

void Table::readLongValue(RowId row, int column, const std::function<void(const uint8_t*, size_t)>& sink) {
  withLongValue(db_, *def_, row, column, [&](const LongValueRef& ref) { jet::readLongValue(db_.pager(), ref, sink); });
}

std::string Table::text(const std::vector<uint8_t>& stored) const { return db_.pager().text().decode(stored); }

std::vector<uint8_t> Table::readLongValue(RowId row, int column) {
  std::vector<uint8_t> out;
  withLongValue(db_, *def_, row, column, [&](const LongValueRef& ref) { out = jet::readLongValue(db_.pager(), ref); });
  return out;
}

} // namespace jet
