#include "jet/format/Properties.h"

#include "jet/format/Catalog.h"
#include "jet/format/LongValue.h"
#include "jet/format/RowReader.h"
#include "jet/format/TableDef.h"

#include <charconv>
#include <cstring>

namespace jet {
namespace {

std::string hex(Bytes v) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) {
    s.push_back(digits[v.data()[i] >> 4]);
    s.push_back(digits[v.data()[i] & 15]);
  }
  return s;
}

std::string valueText(Bytes v, uint8_t type, bool jet3, const TextCodec& codec) {
  const size_t n = v.size();
  auto number = [](auto x) { return std::to_string(x); };
  switch (ColumnType(type)) {
    case ColumnType::Boolean: return n && v.u8(0, "property value") ? "True" : "False";
    case ColumnType::Byte:
    case ColumnType::Int:
    case ColumnType::Long:  // whole numbers: Access sizes some by their value, not their type
      if (n == 1) return number(unsigned(v.u8(0, "property value")));
      if (n == 2) return number(int16_t(v.u16(0, "property value")));
      if (n == 4) return number(int32_t(v.u32(0, "property value")));
      break;
    case ColumnType::Float:
    case ColumnType::Double:
    case ColumnType::DateTime:
      if (n == 4 || n == 8) {
        double d = 0;
        if (n == 4) {
          float f;
          std::memcpy(&f, v.data(), 4);
          d = f;
        } else {
          std::memcpy(&d, v.data(), 8);
        }
        if (ColumnType(type) == ColumnType::DateTime) return dateTimeText(d);
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, d);
        return std::string(buf, r.ptr);
      }
      break;
    case ColumnType::Text:
    case ColumnType::Memo: return jet3 ? codec.decode(v.data(), n) : textFromStorage(v.data(), n);
    default: break;
  }
  return hex(v);
}

} // namespace

std::vector<PropertySet> parseProperties(Bytes b, const TextCodec& codec) {
  std::vector<PropertySet> sets;
  auto magic = [&](const char* m) {
    return b.size() >= 4 && std::memcmp(b.data(), m, 3) == 0;
  };
  const bool jet3 = magic("KKD");
  if (!jet3 && !magic("MR2")) return sets;
  auto text = [&](Bytes in, size_t off, size_t len) {
    const uint8_t* p = in.sub(off, len, "property text").data();
    return jet3 ? codec.decode(p, len) : textFromStorage(p, len);
  };
  std::vector<std::string> names;
  for (size_t pos = 4; pos + 6 <= b.size();) {
    const uint32_t len = b.u32(pos, "property block length");
    const uint16_t type = b.u16(pos + 4, "property block type");
    if (len < 6) b.fail("property block length");
    Bytes blk = b.sub(pos + 6, len - 6, "property block");
    if (type == 0x80) {
      for (size_t q = 0; q + 2 <= blk.size();) {
        const uint16_t n = blk.u16(q, "property name length");
        names.push_back(text(blk, q + 2, n));
        q += 2 + size_t(n);
      }
    } else if (type == 0x00 || type == 0x01) {
      PropertySet set;
      const uint32_t header = blk.u32(0, "property header length");
      const uint16_t n = blk.u16(4, "property object name length");
      if (type == 0x01) set.column = text(blk, 6, n);
      for (size_t q = header; q + 8 <= blk.size();) {
        const uint16_t elen = blk.u16(q, "property length");
        const uint8_t dataType = blk.u8(q + 3, "property type");
        const uint16_t nameIndex = blk.u16(q + 4, "property name");
        const uint16_t vlen = blk.u16(q + 6, "property value length");
        if (elen < 8) blk.fail("property length");
        Bytes v = blk.sub(q + 8, vlen, "property value");
        if (nameIndex >= names.size()) blk.fail("property name");
        set.properties.push_back({names[nameIndex], dataType, valueText(v, dataType, jet3, codec)});
        q += elen;
      }
      sets.push_back(std::move(set));
    }
    pos += len;
  }
  return sets;
}

std::vector<ObjectProperties> readObjectProperties(Pager& pager) {
  std::vector<ObjectProperties> out;
  TableDef objects = readTableDef(pager, fmt::kCatalogTdefPage, "MSysObjects");
  const ColumnDef *name = nullptr, *type = nullptr, *props = nullptr;
  for (const auto& c : objects.columns) {
    if (c.column.name == "Name") name = &c;
    if (c.column.name == "Type") type = &c;
    if (c.column.name == "LvProp") props = &c;
  }
  if (!name || !type || !props) return out;
  scanRows(pager, objects, [&](RowId, const StoredRow& row) {
    RowDecoder d(objects, row.bytes);
    Field f = d.field(*props);
    if (f.null) return true;
    ObjectProperties o;
    const Value n = RowDecoder::decode(*name, d.field(*name), objects.text);
    const Value t = RowDecoder::decode(*type, d.field(*type));
    o.name = n.kind == Value::Kind::Text ? n.text : std::string();
    o.type = t.kind == Value::Kind::Int ? uint16_t(t.i & 0x7FFF) : 0;
    std::vector<uint8_t> bytes = readLongValue(pager, parseLongValue(f.bytes));
    o.sets = parseProperties(Bytes(bytes.data(), bytes.size(), row.dataAt.page), objects.text);
    if (!o.sets.empty()) out.push_back(std::move(o));
    return true;
  });
  return out;
}

std::vector<PropertySet> readTableProperties(Pager& pager, uint32_t tdefPage) {
  std::vector<PropertySet> out;
  TableDef objects = readTableDef(pager, fmt::kCatalogTdefPage, "MSysObjects");
  const ColumnDef *id = nullptr, *props = nullptr;
  for (const auto& c : objects.columns) {
    if (c.column.name == "Id") id = &c;
    if (c.column.name == "LvProp") props = &c;
  }
  if (!id || !props) return out;
  scanRows(pager, objects, [&](RowId, const StoredRow& row) {
    RowDecoder d(objects, row.bytes);
    const Value i = RowDecoder::decode(*id, d.field(*id));
    if (i.kind != Value::Kind::Int || (uint32_t(i.i) & 0x00FFFFFF) != tdefPage) return true;
    Field f = d.field(*props);
    if (!f.null) {
      std::vector<uint8_t> bytes = readLongValue(pager, parseLongValue(f.bytes));
      out = parseProperties(Bytes(bytes.data(), bytes.size(), row.dataAt.page), objects.text);
    }
    return false;
  });
  return out;
}

} // namespace jet
