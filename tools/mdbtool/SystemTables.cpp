#include "tools/mdbtool/SystemTables.h"

#include "jet/format/Catalog.h"
#include "jet/format/Names.h"
#include "jet/format/TableDef.h"

namespace mdbtool {

std::vector<std::string> Tables::names() {
  if (!system_) return db_.tableNames();
  return db_.guarded([&] {
    jet::Database::ReadGuard reading(db_);
    std::vector<std::string> out;
    for (const auto& t : jet::readCatalog(db_.pager())) out.push_back(t.name);
    return out;
  });
}

jet::Table& Tables::table(const std::string& name) {
  try {
    return db_.table(name);
  } catch (const jet::Error& e) {
    if (e.kind() != jet::Error::Kind::NotFound) throw;
    for (const auto& t : opened_)
      if (jet::sameName(t->name(), name)) return *t;
    auto def = db_.guarded([&]() -> std::shared_ptr<const jet::TableDef> {
      jet::Database::ReadGuard reading(db_);
      for (const auto& t : jet::readCatalog(db_.pager()))
        if (t.system && jet::sameName(t.name, name)) {
          if (!system_) return nullptr;
          return std::make_shared<const jet::TableDef>(jet::readTableDef(db_.pager(), t.tdefPage, t.name));
        }
      throw e;
    });
    if (!def) throw jet::Error(e.kind(), name + " is a system table: give --system (-S) to read it");
    opened_.push_back(std::make_unique<jet::Table>(db_, std::move(def)));
    return *opened_.back();
  }
}

} // namespace mdbtool
