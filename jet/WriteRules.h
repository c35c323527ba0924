// The column and table properties a writer must obey, read from the table's MSysObjects row
// (column LvProp, a long value in the "MR2" property format):
//   "MR2\0", then blocks: length (4 B, whole block), type (2 B), data.
//   type 0x80: property names, each length (2 B) + UTF-16LE.
//   type 0x00 (table) / 0x01 (one column): header length (4 B), object name (2 B length +
//   UTF-16LE), then from the header's end entries: length (2 B), DDL flag (1 B), data type (1 B),
//   name index (2 B), value length (2 B), value.
// Only what writes need is kept: Required, DefaultValue and ValidationRule.
#pragma once

#include "jet/TableDef.h"

#include <map>
#include <string>

namespace jet {

struct ColumnRules {
  bool required = false;
  bool hasDefault = false;
  std::string defaultText;     // the DefaultValue expression as Access stores it
  std::string validationRule;  // empty when none
};

struct TableRules {
  std::string validationRule;                  // table-level rule; empty when none
  std::map<std::string, ColumnRules> columns;  // by column name as stored
};

// Rules of the table whose definition is at `tdefPage` (none when it has no properties).
// Corrupt when the property block is damaged.
TableRules readTableRules(Pager& pager, uint32_t tdefPage);

// The value of a literal default (a number, a quoted text, True/False/Yes/No, Null) for `col`;
// false when the default is an expression this engine does not evaluate.
bool literalDefault(const ColumnDef& col, const std::string& text, Value& out);

} // namespace jet
