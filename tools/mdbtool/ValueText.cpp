#include "tools/mdbtool/ValueText.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace mdbtool {
std::string escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string valueText(const jet::Value& v) {
  using K = jet::Value::Kind;
  char buf[64];
  switch (v.kind) {
    case K::Null: return "NULL";
    case K::Bool: return v.b ? "1" : "0";
    case K::Int: return std::to_string(v.i);
    case K::Double: {
      auto r = std::to_chars(buf, buf + sizeof buf, v.d);
      return std::string(buf, r.ptr);
    }
    case K::Currency: {
      uint64_t mag = v.i < 0 ? 0 - static_cast<uint64_t>(v.i) : static_cast<uint64_t>(v.i);
      std::snprintf(buf, sizeof buf, "%s%llu.%04llu", v.i < 0 ? "-" : "", static_cast<unsigned long long>(mag / 10000),
                    static_cast<unsigned long long>(mag % 10000));
      return buf;
    }
    case K::DateTime: return jet::dateTimeText(v.d);
    case K::Text: return escape(v.text);
    case K::Bytes: {
      std::string hex;
      static const char* digits = "0123456789ABCDEF";
      for (uint8_t b : v.bytes) {
        hex.push_back(digits[b >> 4]);
        hex.push_back(digits[b & 15]);
      }
      return hex;
    }
    case K::LongRef: return std::to_string(v.longLength);
  }
  return "";
}

const char* pictureExtension(const std::vector<uint8_t>& b) {
  auto starts = [&](std::initializer_list<uint8_t> sig) {
    return b.size() >= sig.size() && std::equal(sig.begin(), sig.end(), b.begin());
  };
  if (starts({'B', 'M'})) return "bmp";
  if (starts({'G', 'I', 'F', '8'})) return "gif";
  if (starts({0xFF, 0xD8, 0xFF})) return "jpg";
  if (starts({0xD7, 0xCD, 0xC6, 0x9A}) || starts({0x01, 0x00, 0x09, 0x00}) || starts({0x02, 0x00, 0x09, 0x00}))
    return "wmf";
  return "bin";
}

} // namespace mdbtool
