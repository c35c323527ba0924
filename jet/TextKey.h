// Index keys of text values: the collations Jet uses to sort text in an index.
//
// A text key is the value's sort codes, one or more bytes per character, then 0x01 (end of
// text), then the bytes that tell apart texts that sort alike (case, accents, other marks, and
// characters that sort as nothing), then 0x00 (end of key). docs/format/collation.md describes
// the layout and where the code tables come from.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace jet {

// Which text collation a column's index keys use.
enum class TextSortOrder {
  GeneralLegacy,  // Jet 4 "General" as Access 2000-2003 write it: language 0x409, version 0
  General,        // Jet 4 "General" of Access 2010 and later: language 0x409, version 1
  General97       // Jet 3 (Access 97) General: language 0x409
};

// The sort order of a column from its sort-order field: in Jet 4 the 4 bytes at +11 of the
// column block read as a little-endian integer (low 16 bits the language id, top byte the
// version); in Jet 3 the 2 bytes there (the language id). A field of 0 (files written by other
// tools) means the file format's default. Throws NotSupported naming the language and version
// when there are no tables for it.
TextSortOrder textSortOrderFor(uint32_t sortOrderField, bool jet3);

// Appends the key bytes of a text value of a NOT-NULL column, WITHOUT the leading flag byte (the
// caller writes 0x7F ascending / 0x80 descending before it). `text` is UTF-8. The value is cut to
// the first 255 characters and trailing spaces are dropped before it is encoded.
//
// Unlike other key kinds, the caller must NOT flip the bytes for a descending column: pass
// ascending = false instead. A descending text key is the ascending key without its closing
// 0x00, with every byte flipped, then 0x00 (so the closing byte is 0x00 in both directions).
void appendTextKey(std::vector<uint8_t>& key, std::string_view text, TextSortOrder order,
                   bool ascending = true);

} // namespace jet
