#include "tools/mdbtool/WriteCommands.h"

#include "jet/Checker.h"

#include <charconv>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>

namespace mdbtool {
namespace {

std::vector<uint8_t> readStdin() {
  std::vector<uint8_t> out;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) out.insert(out.end(), buf, buf + n);
  if (std::ferror(stdin)) throw std::runtime_error("cannot read standard input");
  return out;
}

int column(jet::Table& t, const std::string& name) {
  int c = t.columnIndex(name);
  if (c < 0) throw jet::Error(jet::Error::Kind::NotFound, "no column \"" + name + "\" in table " + t.name());
  return c;
}

jet::Value valueFor(const jet::Column& c, std::vector<uint8_t> bytes) {
  if (c.type == jet::ColumnType::Memo || c.type == jet::ColumnType::Text)
    return jet::Value::fromText(std::string(bytes.begin(), bytes.end()));
  return jet::Value::fromBytes(std::move(bytes));
}

jet::Row rowAt(jet::Table& t, const std::string& text) {
  size_t want = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), want);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size())
    throw std::invalid_argument("ROW must be a row number (0, 1, ...): " + text);
  size_t n = 0;
  std::optional<jet::Row> found;
  t.forEachRow([&](const jet::Row& row) {
    if (n++ != want) return true;
    found = row;
    return false;
  });
  if (!found) throw jet::Error(jet::Error::Kind::NotFound, "table " + t.name() + " has no row " + text);
  return *found;
}

} // namespace

bool isWriteCommand(const std::string& cmd) {
  return cmd == "create" || cmd == "insert" || cmd == "put" || cmd == "delete" || cmd == "check";
}

size_t writeCommandArgs(const std::string& cmd) {
  if (cmd == "create" || cmd == "check") return 1;
  if (cmd == "insert") return 3;
  if (cmd == "put") return 4;
  return 3;  // delete
}

int runWriteCommand(const std::vector<std::string>& args, const jet::Database::Options& options) {
  const std::string& cmd = args[0];
  const std::string& file = args[1];
  if (cmd == "create") {
    jet::Database::create(file);
    return 0;
  }
  jet::Database::Options o = options;
  o.writable = cmd != "check";
  auto db = jet::Database::open(file, o);
  if (cmd == "check") {
    auto findings = jet::checkDatabase(*db);
    for (const auto& f : findings) std::cout << f << '\n';
    return findings.empty() ? 0 : 1;
  }
  jet::Table& t = db->table(args[2]);
  if (cmd == "insert") {
    int c = column(t, args[3]);
    t.insert({{c, valueFor(t.columns()[size_t(c)], readStdin())}});
  } else if (cmd == "put") {
    int c = column(t, args[3]);
    jet::Row row = rowAt(t, args[4]);
    t.update(row, {{c, valueFor(t.columns()[size_t(c)], readStdin())}});
  } else {
    t.remove(rowAt(t, args[3]));
  }
  return 0;
}

} // namespace mdbtool
