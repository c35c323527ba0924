#include "tools/mdbtool/RowFormats.h"

#include "tools/mdbtool/RowSource.h"

#include "jet/complex/Complex.h"
#include "jet/format/Sha256.h"
#include "tools/mdbtool/Usage.h"
#include "tools/mdbtool/ValueText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ostream>
#include <stdexcept>

namespace mdbtool {
namespace {

using K = jet::Value::Kind;

constexpr size_t kFlushAt = 64 * 1024;
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kLowerHexDigits[] = "0123456789abcdef";
// TSV digests are worked out a batch at a time (up to four values side by side): a value of at
// most kHeldValue bytes is kept until kBatch values or kHeldBytes bytes wait.
constexpr size_t kBatch = 64;
constexpr size_t kHeldValue = 2u << 20;
constexpr size_t kHeldBytes = 4u << 20;

// Each byte's two hex digits, upper case then lower case: a lookup per byte, not per digit.
struct HexPairs {
  char upper[512], lower[512];
  constexpr HexPairs() : upper(), lower() {
    for (int b = 0; b < 256; ++b) {
      upper[2 * b] = kHexDigits[b >> 4], upper[2 * b + 1] = kHexDigits[b & 15];
      lower[2 * b] = kLowerHexDigits[b >> 4], lower[2 * b + 1] = kLowerHexDigits[b & 15];
    }
  }
};
constexpr HexPairs kHexPairs;
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Base64 over pieces: up to two bytes wait for the next piece. Characters go out a batch at a time
// (a call per character costs more than the encoding).
class Base64 {
public:
  void add(std::string& out, const uint8_t* p, size_t n) {
    size_t i = 0;
    while (count_ != 0 && i < n) take(out, p[i++]);
    char buf[1024];
    while (n - i >= 3) {
      size_t used = 0;
      for (; n - i >= 3 && used + 4 <= sizeof buf; i += 3, used += 4)
        put(buf + used, uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2]);
      out.append(buf, used);
    }
    while (i < n) take(out, p[i++]);
  }
  void finish(std::string& out) {
    if (count_ == 0) return;
    for (int i = count_; i < 3; ++i) held_[i] = 0;
    char buf[4];
    put(buf, uint32_t(held_[0]) << 16 | uint32_t(held_[1]) << 8 | held_[2]);
    out.append(buf, size_t(count_ + 1));
    out.append(size_t(3 - count_), '=');
    count_ = 0;
  }

private:
  static void put(char* to, uint32_t v) {
    for (int i = 0; i < 4; ++i) to[i] = kBase64[v >> (18 - 6 * i) & 63];
  }
  void take(std::string& out, uint8_t b) {
    held_[count_++] = b;
    if (count_ < 3) return;
    char buf[4];
    put(buf, uint32_t(held_[0]) << 16 | uint32_t(held_[1]) << 8 | held_[2]);
    out.append(buf, 4);
    count_ = 0;
  }
  uint8_t held_[3] = {};
  int count_ = 0;
};

void putHex(char* to, const uint8_t* p, size_t n, const char* pairs) {
  for (size_t i = 0; i < n; ++i) std::memcpy(to + 2 * i, pairs + 2 * p[i], 2);
}

void appendHex(std::string& out, const uint8_t* p, size_t n, const char* pairs = kHexPairs.upper) {
  char buf[1024];
  while (n) {
    const size_t k = std::min(n, sizeof buf / 2);
    putHex(buf, p, k, pairs);
    out.append(buf, 2 * k);
    p += k;
    n -= k;
  }
}

void appendCsvQuoted(std::string& out, const std::string& s) {
  out.push_back('"');
  for (char c : s) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

// A column name in a CSV header: bare, as mdb-export writes it, unless it needs quotes.
void appendCsvName(std::string& out, const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) out += s;
  else appendCsvQuoted(out, s);
}

void appendJsonString(std::string& out, const std::string& s) {
  out.push_back('"');
  size_t plain = 0;  // start of the run of characters that need no escape
  for (size_t k = 0; k < s.size(); ++k) {
    const unsigned char c = static_cast<unsigned char>(s[k]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s, plain, k - plain);
    plain = k + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default: {
        const char u[6] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 15]};
        out.append(u, 6);
      }
    }
  }
  out.append(s, plain, s.size() - plain);
  out.push_back('"');
}

class RowWriter {
public:
  RowWriter(RowSource& t, RowFormat f, std::ostream& out) : t_(t), cols_(t.columns()), format_(f), out_(out) {}

  void header() {
    if (format_ == RowFormat::Tsv) {
      line_ += "row";
      for (const auto& c : cols_) {
        line_.push_back('\t');
        appendEscaped(line_, c.name);
      }
      line_.push_back('\n');
      return;
    }
    if (format_ != RowFormat::Csv) return;
    for (size_t c = 0; c < cols_.size(); ++c) {
      if (c) line_.push_back(',');
      appendCsvName(line_, cols_[c].name);
    }
    line_.push_back('\n');
  }

  // A row whose long value cannot be read (the row deleted or changed by another process meanwhile:
  // the scan hands it over again or leaves it out) is taken back from the line, unless part of it
  // went out already.
  void row(size_t n, const jet::Row& row) {
    const size_t mark = line_.size(), flushes = flushes_;
    try {
      rowText(n, row);
    } catch (const jet::Error&) {
      if (flushes_ != flushes) throw std::runtime_error("a row changed while it was printed");
      line_.resize(mark);
      while (!waiting_.empty() && waiting_.back().at >= mark) waiting_.pop_back();
      throw;
    }
  }

  void rowText(size_t n, const jet::Row& row) {
    if (format_ == RowFormat::Tsv) appendNumber(n);
    if (format_ == RowFormat::Json) line_.push_back('{');
    for (size_t c = 0; c < cols_.size(); ++c) {
      if (format_ == RowFormat::Tsv) line_.push_back('\t');
      else if (c) line_.push_back(',');
      if (format_ == RowFormat::Json) {
        appendJsonString(line_, cols_[c].name);
        line_.push_back(':');
      }
      value(row, c);
    }
    if (format_ == RowFormat::Json) line_.push_back('}');
    line_.push_back('\n');
    if (line_.size() >= kFlushAt) flush();
  }

  void flush() {
    ++flushes_;
    digestHeld();
    errno = 0;
    out_.write(line_.data(), std::streamsize(line_.size()));
    checkWritten(out_, errno);  // a closed pipe ends the scan here, not after the last row
    line_.clear();
  }

private:
  void appendNumber(uint64_t n) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    line_.append(buf, r.ptr);
  }

  void text(const std::string& s) {
    if (format_ == RowFormat::Tsv) appendEscaped(line_, s);
    else if (format_ == RowFormat::Csv) appendCsvQuoted(line_, s);
    else appendJsonString(line_, s);
  }

  void null() {
    if (format_ == RowFormat::Tsv) line_ += "NULL";
    else if (format_ == RowFormat::Json) line_ += "null";
  }

  // Binary bytes arriving in pieces (TSV prints them only when short, as hex).
  template <class Feed> void binary(Feed&& feed) {
    if (format_ == RowFormat::Json) {
      line_ += "{\"$binary\": \"";
      Base64 b64;
      feed([&](const uint8_t* p, size_t n) {
        b64.add(line_, p, n);
        if (line_.size() >= kFlushAt) flush();
      });
      b64.finish(line_);
      line_ += "\", \"$type\": \"00\"}";
      return;
    }
    if (format_ == RowFormat::Csv) line_.push_back('"');
    feed([&](const uint8_t* p, size_t n) {
      appendHex(line_, p, n);
      if (line_.size() >= kFlushAt) flush();
    });
    if (format_ == RowFormat::Csv) line_.push_back('"');
  }

  void value(const jet::Row& row, size_t c) {
    const jet::Value& v = row.values[c];
    if (cols_[c].type == jet::ColumnType::Complex && !v.isNull())
      if (jet::ComplexColumn* complex = t_.complex(int(c))) return complexCell(*complex, v);
    switch (v.kind) {
      case K::Null: return null();
      case K::Text: return text(v.text);
      case K::DateTime:
        if (format_ == RowFormat::Tsv) line_ += jet::dateTimeText(v.d);
        else text(jet::dateTimeText(v.d));
        return;
      case K::Bytes:
        return binary([&](auto&& sink) { sink(v.bytes.data(), v.bytes.size()); });
      case K::LongRef:
        if (cols_[c].type == jet::ColumnType::Memo) {
          std::vector<uint8_t> stored;
          t_.readLongValue(row.id, int(c), stored);
          return text(t_.text(stored));
        }
        if (format_ == RowFormat::Tsv) return hashed(row, c);
        return binary([&](auto&& sink) { t_.readLongValue(row.id, int(c), sink); });
      case K::Double:
        if (format_ == RowFormat::Json && !std::isfinite(v.d)) return null();
        [[fallthrough]];
      default:
        if (v.kind == K::Int) {
          if (v.i < 0) line_.push_back('-');
          appendNumber(v.i < 0 ? 0 - uint64_t(v.i) : uint64_t(v.i));
        } else {
          line_ += valueText(v);
        }
    }
  }

  // A complex column's cell: TSV and CSV one text of its items separated by "; " (an attachment
  // as NAME LENGTH:SHA256, a version as DATE TEXT), JSON an array (attachments as objects of
  // name, type, length and sha256; versions as objects of modified and text).
  void complexCell(jet::ComplexColumn& complex, const jet::Value& id) {
    if (complex.kind() == jet::ComplexKind::Other) {  // a kind not known here: its id
      line_ += std::to_string(id.i);
      return;
    }
    const bool json = format_ == RowFormat::Json;
    std::string items;  // TSV and CSV
    if (json) line_.push_back('[');
    auto next = [&](bool first) {
      if (first) return;
      if (json) line_ += ", ";
      else items += "; ";
    };
    switch (complex.kind()) {
      case jet::ComplexKind::Attachment: {
        bool first = true;
        for (const auto& a : complex.attachments(id)) {
          const std::vector<uint8_t> data = complex.attachmentData(a);
          jet::Sha256 h;
          h.update(data.data(), data.size());
          const std::string digest = h.hexFinish();
          next(first);
          first = false;
          if (json) {
            line_ += "{\"name\": ";
            appendJsonString(line_, a.name);
            line_ += ", \"type\": ";
            appendJsonString(line_, a.type);
            line_ += ", \"length\": " + std::to_string(data.size()) + ", \"sha256\": \"" + digest + "\"}";
          } else {
            items += a.name + " " + std::to_string(data.size()) + ":" + digest;
          }
        }
        break;
      }
      case jet::ComplexKind::MultiValue: {
        bool first = true;
        for (const auto& v : complex.values(id)) {
          next(first);
          first = false;
          const std::string text = v.kind == K::Text ? v.text : v.isNull() ? std::string() : valueText(v);
          if (!json) items += text;
          else if (v.kind == K::Text) appendJsonString(line_, text);
          else if (v.isNull() || (v.kind == K::Double && !std::isfinite(v.d))) line_ += "null";
          else line_ += text;
        }
        break;
      }
      case jet::ComplexKind::VersionHistory: {
        bool first = true;
        for (const auto& v : complex.versions(id)) {
          next(first);
          first = false;
          const std::string when = v.modified.kind == K::DateTime ? jet::dateTimeText(v.modified.d) : std::string();
          if (json) {
            line_ += "{\"modified\": ";
            appendJsonString(line_, when);
            line_ += ", \"text\": ";
            appendJsonString(line_, v.text);
            line_ += "}";
          } else {
            items += when + " " + v.text;
          }
        }
        break;
      }
      case jet::ComplexKind::Other: break;
    }
    if (json) line_.push_back(']');
    else text(items);
  }

  // LENGTH:SHA256. A value of up to kHeldValue bytes is kept, its digest's place in the line left
  // blank, until a batch is hashed together; a longer one is hashed as it is read.
  void hashed(const jet::Row& row, size_t c) {
    if (row.values[c].longLength > kHeldValue) {
      jet::Sha256 h;
      uint64_t length = 0;
      t_.readLongValue(row.id, int(c), [&](const uint8_t* p, size_t k) {
        h.update(p, k);
        length += k;
      });
      appendNumber(length);
      line_.push_back(':');
      const auto digest = h.finish();
      appendHex(line_, digest.data(), digest.size(), kHexPairs.lower);
      return;
    }
    const size_t start = held_.size();
    // Room for a whole batch at once: growing value by value would copy and page-fault it anew.
    if (start + row.values[c].longLength > held_.capacity()) held_.reserve(kHeldBytes + kHeldValue);
    t_.readLongValue(row.id, int(c), held_);
    appendNumber(held_.size() - start);
    line_.push_back(':');
    waiting_.push_back({line_.size(), start, held_.size() - start});
    line_.append(64, ' ');
    if (waiting_.size() == kBatch || held_.size() >= kHeldBytes) digestHeld();
  }

  void digestHeld() {
    if (waiting_.empty()) return;
    const size_t n = waiting_.size();
    const uint8_t* data[kBatch];
    size_t sizes[kBatch];
    std::array<uint8_t, 32> digests[kBatch];
    for (size_t k = 0; k < n; ++k) data[k] = held_.data() + waiting_[k].from, sizes[k] = waiting_[k].size;
    jet::Sha256::digestMany(data, sizes, n, digests);
    for (size_t k = 0; k < n; ++k) putHex(&line_[waiting_[k].at], digests[k].data(), 32, kHexPairs.lower);
    waiting_.clear();
    held_.clear();
  }

  RowSource& t_;
  const std::vector<jet::Column>& cols_;
  RowFormat format_;
  std::ostream& out_;
  std::string line_;
  struct Waiting {
    size_t at;    // where its digest goes in line_
    size_t from;  // its bytes in held_
    size_t size;
  };
  std::vector<Waiting> waiting_;
  std::vector<uint8_t> held_;
  size_t flushes_ = 0;
};

} // namespace

bool parseRowFormat(const std::string& name, RowFormat& format) {
  if (name == "tsv") format = RowFormat::Tsv;
  else if (name == "csv") format = RowFormat::Csv;
  else if (name == "json") format = RowFormat::Json;
  else return false;
  return true;
}

void writeRows(RowSource& table, RowFormat format, std::ostream& out, bool header) {
  RowWriter w(table, format, out);
  if (header || format == RowFormat::Csv) w.header();
  size_t n = 0;
  table.forEachRow([&](const jet::Row& row) {
    w.row(n, row);
    ++n;
    return true;
  });
  w.flush();
  flushChecked(out);
}

} // namespace mdbtool
