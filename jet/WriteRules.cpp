/*
 * Extracts the write rules of one table from its catalog row and evaluates simple default values.
 * readTableRules finds the table's row in MSysObjects, fetches the LvProp long value and hands it
 * to parseRules, which walks its blocks and fills a TableRules. Property entries name their
 * property by an index into the name list, so a name block has to come before the blocks that use
 * it. literalDefault works separately, on the default text gathered there.
 */
#include "jet/WriteRules.h"

#include "jet/Catalog.h"
#include "jet/LongValue.h"
#include "jet/RowReader.h"

#include <cctype>
#include <charconv>

namespace jet {
namespace {

std::string utf16Text(Bytes b, size_t off, size_t len) { return textFromStorage(b.sub(off, len, "property text").data(), len); }

void parseRules(Bytes b, TableRules& rules) {
  if (b.size() < 4 || b.u8(0, "property magic") != 'M' || b.u8(1, "property magic") != 'R' ||
      b.u8(2, "property magic") != '2')
    return;  // another property format (older files): nothing this writer relies on
  std::vector<std::string> names;
  size_t pos = 4;
  while (pos + 6 <= b.size()) {
    uint32_t len = b.u32(pos, "property block length");
    uint16_t type = b.u16(pos + 4, "property block type");
    // The length covers its own 6-byte block header. A smaller one would make len - 6 wrap around,
    // and a zero would keep pos from advancing.
    if (len < 6) b.fail("property block length");
    Bytes blk = b.sub(pos + 6, len - 6, "property block");
    if (type == 0x80) {
      for (size_t q = 0; q + 2 <= blk.size();) {
        uint16_t n = blk.u16(q, "property name length");
        // The order of the names matters: an entry's name index counts from 0 across the name
        // blocks read so far.
        names.push_back(utf16Text(blk, q + 2, n));
        q += 2 + size_t(n);
      }
    } else if (type == 0x00 || type == 0x01) {
      uint32_t header = blk.u32(0, "property header length");
      uint16_t n = blk.u16(4, "property object name length");
      std::string object = utf16Text(blk, 6, n);
      // The header length is measured from the start of blk, so it is also the offset of the first
      // entry.
      for (size_t q = header; q + 8 <= blk.size();) {
        uint16_t elen = blk.u16(q, "property length");
        uint8_t dataType = blk.u8(q + 3, "property type");
        uint16_t nameIndex = blk.u16(q + 4, "property name");
        uint16_t vlen = blk.u16(q + 6, "property value length");
        if (elen < 8) blk.fail("property length");
        Bytes v = blk.sub(q + 8, vlen, "property value");
        // An entry whose index lies outside the list is passed over without an error.
        if (nameIndex < names.size()) {
          const std::string& name = names[nameIndex];
          // The data types follow the column type codes: 10 is Text and 12 is Memo. Other types
          // leave s empty.
          bool text = dataType == 10 || dataType == 12;
          std::string s = text ? utf16Text(v, 0, vlen) : std::string();
          if (type == 0x00) {
            if (name == "ValidationRule") rules.validationRule = s;
          } else {
            ColumnRules& c = rules.columns[object];
            if (name == "Required") c.required = vlen > 0 && v.u8(0, "property value") != 0;
            if (name == "DefaultValue") {
              c.hasDefault = true;
              c.defaultText = s;
            }
            if (name == "ValidationRule") c.validationRule = s;
          }
        }
        // Steps by the entry's own length rather than by 8 + vlen; the check above for at least 8
        // guarantees progress.
        q += elen;
      }
    }
    pos += len;
  }
}

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// Compares without regard to ASCII case, but folds only a: b must be given in lower case.
bool sameWord(const std::string& a, const char* b) {
  size_t n = 0;
  for (; b[n]; ++n)
    if (n >= a.size() || std::tolower(static_cast<unsigned char>(a[n])) != b[n]) return false;
  return n == a.size();
}

} // namespace

TableRules readTableRules(Pager& pager, uint32_t tdefPage) {
  TableRules rules;
  TableDef objects = readTableDef(pager, fmt::kCatalogTdefPage, "MSysObjects");
  const ColumnDef *id = nullptr, *type = nullptr, *props = nullptr;
  for (const auto& c : objects.columns) {
    if (c.column.name == "Id") id = &c;
    if (c.column.name == "Type") type = &c;
    if (c.column.name == "LvProp") props = &c;
  }
  // Without these three columns the table's row cannot be identified, and the caller gets empty
  // rules.
  if (!id || !type || !props) return rules;
  scanRows(pager, objects, [&](RowId, const StoredRow& row) {
    RowDecoder d(objects, row.bytes);
    Value t = RowDecoder::decode(*type, d.field(*type));
    Value i = RowDecoder::decode(*id, d.field(*id));
    // Only the low 15 bits of the type and the low 24 bits of the id count in the match; those id
    // bits are compared with the definition's page number.
    if (t.kind != Value::Kind::Int || (t.i & 0x7FFF) != fmt::kObjectTypeTable || i.kind != Value::Kind::Int ||
        (uint32_t(i.i) & 0x00FFFFFF) != tdefPage)
      return true;
    Field f = d.field(*props);
    if (!f.null) {
      std::vector<uint8_t> bytes = readLongValue(pager, parseLongValue(f.bytes));
      parseRules(Bytes(bytes.data(), bytes.size(), row.dataAt.page), rules);
    }
    // The table's row has been found, so the scan ends here whether or not it had properties.
    return false;
  });
  return rules;
}

bool literalDefault(const ColumnDef& col, const std::string& raw, Value& out) {
  std::string s = trim(raw);
  if (!s.empty() && s[0] == '=') s = trim(s.substr(1));
  if (s.empty() || sameWord(s, "null")) {
    out = Value::null();
    return true;
  }
  if (sameWord(s, "true") || sameWord(s, "yes") || sameWord(s, "on")) {
    // Outside Boolean columns, true becomes -1 and false 0.
    out = col.column.type == ColumnType::Boolean ? Value::fromBool(true) : Value::fromInt(-1);
    return true;
  }
  if (sameWord(s, "false") || sameWord(s, "no") || sameWord(s, "off")) {
    out = col.column.type == ColumnType::Boolean ? Value::fromBool(false) : Value::fromInt(0);
    return true;
  }
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) {
    std::string text;
    for (size_t k = 1; k + 1 < s.size(); ++k) {
      text += s[k];
      // 'it''s' yields it's. The bound on k + 2 keeps the closing quote from being taken for the
      // second of a pair.
      if (s[k] == s.front() && k + 2 < s.size() && s[k + 1] == s.front()) ++k;  // doubled quote
    }
    out = Value::fromText(text);
    return true;
  }
  int64_t whole = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), whole);
  // The whole text must be used up: 1.5 stops at the point and goes on to the floating-point
  // attempt, as does an integer too big for 64 bits.
  if (r.ec == std::errc() && r.ptr == s.data() + s.size()) {
    out = Value::fromInt(whole);
    return true;
  }
  double d = 0;
  auto rd = std::from_chars(s.data(), s.data() + s.size(), d);  // locale-independent, like Jet
  if (rd.ec == std::errc() && rd.ptr == s.data() + s.size()) {
    out = Value::fromDouble(d);
    return true;
  }
  // An expression such as Date() ends up here, with out left as it was.
  return false;
}

} // namespace jet
