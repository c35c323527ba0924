// Reads every row of every table of `db` and streams every long value, then the saved queries'
// catalog rows, the way a fuzz target checks that a file (fuzzed, or left by posts on a fuzzed
// file) reads with nothing but jet::Error.
#pragma once

#include "jet/Database.h"
#include "jet/complex/Complex.h"
#include "jet/format/Queries.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

namespace fuzzing {

inline void readAll(jet::Database& db) {
  for (const auto& name : db.tableNames()) {
    jet::Table& t = db.table(name);
    std::vector<jet::Value> complexIds;  // ACE complex columns' cells, read after the scan
    std::vector<int> complexColumns;
    t.forEachRow([&](const jet::Row& row) {
      for (size_t c = 0; c < row.values.size(); ++c) {
        if (row.values[c].kind == jet::Value::Kind::LongRef)
          t.readLongValue(row.id, static_cast<int>(c), [](const uint8_t*, size_t) {});
        if (t.columns()[c].type == jet::ColumnType::Complex && complexIds.size() < 64) {
          complexIds.push_back(row.values[c]);
          complexColumns.push_back(static_cast<int>(c));
        }
      }
      return true;
    });
    std::map<int, std::unique_ptr<jet::ComplexColumn>> complex;
    for (size_t k = 0; k < complexIds.size(); ++k) {
      auto& cc = complex[complexColumns[k]];
      if (!cc) cc = std::make_unique<jet::ComplexColumn>(db, t, complexColumns[k]);
      switch (cc->kind()) {
        case jet::ComplexKind::Attachment:
          for (const auto& a : cc->attachments(complexIds[k])) cc->attachmentData(a);
          break;
        case jet::ComplexKind::MultiValue: cc->values(complexIds[k]); break;
        case jet::ComplexKind::VersionHistory: cc->versions(complexIds[k]); break;
        case jet::ComplexKind::Other: break;
      }
    }
  }
  jet::Database::ReadGuard reading(db);
  jet::readSavedQueries(db.pager());
}

} // namespace fuzzing
