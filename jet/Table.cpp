#include "jet/Database.h"
#include "jet/TableDef.h"

namespace jet {
Table::Table(Database& db, std::shared_ptr<const TableDef> def) : db_(db), def_(std::move(def)) {}
Table::~Table() = default;
const std::string& Table::name() const { return def_->name; }
int Table::columnIndex(std::string_view) const { return -1; }
std::vector<Row> Table::scan(const std::function<void()>&) { throw Error(Error::Kind::NotSupported, "todo"); }
void Table::forEachRow(const std::function<bool(const Row&)>&, const std::function<void()>&) {}
std::vector<uint8_t> Table::readLongValue(RowId, int) { return {}; }
void Table::readLongValue(RowId, int, const std::function<void(const uint8_t*, size_t)>&) {}
}
