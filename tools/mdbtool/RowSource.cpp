#include "tools/mdbtool/RowSource.h"

#include "jet/complex/Complex.h"
#include "jet/format/Names.h"
#include "jet/format/TableDef.h"
#include "tools/mdbtool/Usage.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <map>

namespace mdbtool {
namespace {

class JetRows final : public RowSource {
public:
  explicit JetRows(jet::Table& t) : t_(t) {}
  const std::string& name() const override { return t_.name(); }
  const std::vector<jet::Column>& columns() const override { return t_.columns(); }
  void forEachRow(const std::function<bool(const jet::Row&)>& visit) override {
    t_.forEachRow(visit);
    reportLeftOut(t_);
  }
  void readLongValue(jet::RowId row, int column, std::vector<uint8_t>& out) override {
    t_.readLongValue(row, column, out);
  }
  void readLongValue(jet::RowId row, int column, const std::function<void(const uint8_t*, size_t)>& sink) override {
    t_.readLongValue(row, column, sink);
  }
  std::string text(const std::vector<uint8_t>& stored) const override { return t_.text(stored); }
  int singleKeyColumn() const override {
    const jet::TableDef& def = t_.definition();
    for (const auto& ix : def.logicalIndexes) {
      if (ix.type != 1 || ix.physical >= def.physicalIndexes.size()) continue;
      const auto& keys = def.physicalIndexes[ix.physical].keys;
      if (keys.size() != 1) return -1;
      for (const auto& c : def.columns)
        if (c.number == keys[0].columnNumber) return c.column.index;
    }
    return -1;
  }

  jet::ComplexColumn* complex(int column) override {
    if (column < 0 || size_t(column) >= t_.columns().size() || t_.columns()[size_t(column)].type != jet::ColumnType::Complex)
      return nullptr;
    auto& held = complex_[column];
    if (!held) held = std::make_unique<jet::ComplexColumn>(t_.database(), t_, column);
    return held.get();
  }

private:
  jet::Table& t_;
  std::map<int, std::unique_ptr<jet::ComplexColumn>> complex_;
};

int leftOut = 0;

bool containsWord(const std::string& s, const char* word) {
  std::string lower(s);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return lower.find(word) != std::string::npos;
}

} // namespace

int RowSource::column(const std::string& wanted) const {
  const auto& cols = columns();
  for (size_t c = 0; c < cols.size(); ++c)
    if (jet::sameName(cols[c].name, wanted)) return int(c);
  throw jet::Error(jet::Error::Kind::NotFound, "no column \"" + wanted + "\" in table " + name());
}

void reportLeftOut(const jet::Table& table) {
  for (const jet::SkippedRow& s : table.leftOut()) {
    std::cerr << "mdbtool: table " << table.name() << ": left out ";
    if (s.id.row == jet::SkippedRow::kWholePage) std::cerr << "the rows of page " << s.id.page;
    else std::cerr << "row " << s.id.row << " of page " << s.id.page;
    std::cerr << ", which cannot be read: " << s.why << '\n';
    markLeftOut();
  }
}

int leftOutStatus() { return leftOut; }
void markLeftOut() { leftOut = 1; }

std::unique_ptr<RowSource> jetRows(jet::Table& table) { return std::make_unique<JetRows>(table); }

bool isConnectionString(const std::string& operand) {
  std::error_code ec;
  if (std::filesystem::exists(operand, ec)) return false;
  return containsWord(operand, "driver=") || containsWord(operand, "provider=");
}

OpenedRows openRows(const std::string& fileOrConnection, const std::string& table, const jet::OpenOptions& options,
                    bool system) {
  OpenedRows o;
  if (isConnectionString(fileOrConnection)) {
    if (!options.password.empty())
      throw UsageError("--password is for a database file; a server's password goes in the connection string (Pwd=)");
    o.rows = serverRows(fileOrConnection, table);
    return o;
  }
  o.db = jet::Database::open(fileOrConnection, options);
  o.notices = std::make_unique<NoticesToStderr>(*o.db);
  o.tables = std::make_unique<Tables>(*o.db, system);
  o.rows = jetRows(o.tables->table(table));
  return o;
}

} // namespace mdbtool
