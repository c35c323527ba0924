// The tables a command may name: the user tables, and with --system (-S) the system tables too
// (MSysObjects, MSysACEs, MSysRelationships, ...), which the engine itself does not hand out.
#pragma once

#include "jet/Database.h"

#include <memory>
#include <string>
#include <vector>

namespace mdbtool {

class Tables {
public:
  Tables(jet::Database& db, bool system) : db_(db), system_(system) {}
  // Every table in the catalog's order: the user tables, with `system` the system tables as well.
  std::vector<std::string> names();
  // Table `name` (any case). Errors: the engine's NotFound; for a system table without --system,
  // NotFound saying to give it.
  jet::Table& table(const std::string& name);

private:
  jet::Database& db_;
  bool system_;
  std::vector<std::unique_ptr<jet::Table>> opened_;
};

} // namespace mdbtool
