// The properties Access keeps for its objects (descriptions, formats, captions, input masks,
// validation texts, ...) in the LvProp column of MSysObjects: a long value in the property format
//   "MR2\0" (Jet 4, text in UTF-16) or "KKD\0" (Jet 3, text in the file's code page), then blocks:
//   length (4 B, whole block), type (2 B), data.
//   type 0x80: property names, each length (2 B) + text.
//   type 0x00 (the object itself) / 0x01 (one of its columns): header length (4 B), name (2 B
//   length + text), then from the header's end entries: length (2 B), DDL flag (1 B), data type
//   (1 B, the column type codes), name index (2 B), value length (2 B), value.
#pragma once

#include "jet/format/Pager.h"

#include <string>
#include <vector>

namespace jet {

struct Property {
  std::string name;
  uint8_t type = 0;   // data type: the ColumnType codes (1 Yes/No ... 10 Text, 12 Memo)
  std::string value;  // as text: numbers in decimal, Yes/No as True/False, dates as YYYY-MM-DD HH:MM:SS,
                      // binary as hex
};

// The properties of one object, or of one of its columns.
struct PropertySet {
  std::string column;  // "" for the object itself
  std::vector<Property> properties;
};

struct ObjectProperties {
  std::string name;    // as MSysObjects holds it
  uint16_t type = 0;   // MSysObjects' Type (1 table, 5 query, ...), flag bits removed
  std::vector<PropertySet> sets;
};

// The property blob `blob` (text of the KKD form decoded with `codec`). Corrupt when damaged;
// a blob of another form has no properties.
std::vector<PropertySet> parseProperties(Bytes blob, const TextCodec& codec);

// Every object of the catalog that has properties, in catalog order.
std::vector<ObjectProperties> readObjectProperties(Pager& pager);

// The properties of the table whose definition is page `tdefPage` (none when it has none).
std::vector<PropertySet> readTableProperties(Pager& pager, uint32_t tdefPage);

} // namespace jet
