#include "tools/mdbtool/WriteCommands.h"

#include "jet/Checker.h"
#include "tools/mdbtool/ValueText.h"

#include <charconv>
#include <cstdio>
#include <fstream>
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

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot open " + path);
  std::vector<uint8_t> out((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (f.bad()) throw std::runtime_error("cannot read " + path);
  return out;
}

// COLUMN=VALUE arguments as column indexes and values of table `t`.
std::vector<std::pair<int, jet::Value>> assignments(jet::Table& t, const std::vector<std::string>& args, size_t from) {
  std::vector<std::pair<int, jet::Value>> out;
  for (size_t i = from; i < args.size(); ++i) {
    size_t eq = args[i].find('=');
    if (eq == std::string::npos || eq == 0) throw std::invalid_argument("expected COLUMN=VALUE, got \"" + args[i] + "\"");
    int c = column(t, args[i].substr(0, eq));
    for (const auto& [seen, v] : out)
      if (seen == c) throw std::invalid_argument("column " + args[i].substr(0, eq) + " is given twice");
    const jet::Column& col = t.columns()[size_t(c)];
    std::string text = args[i].substr(eq + 1);
    if (text.empty()) {
      out.emplace_back(c, jet::Value::null());
    } else if (text[0] == '@' && text.compare(0, 2, "@@") != 0) {
      std::vector<uint8_t> bytes = readFile(text.substr(1));
      if (col.type == jet::ColumnType::Ole || col.type == jet::ColumnType::Binary)
        out.emplace_back(c, jet::Value::fromBytes(std::move(bytes)));
      else
        out.emplace_back(c, parseValue(col, std::string(bytes.begin(), bytes.end())));
    } else {
      if (text[0] == '@') text.erase(0, 1);
      out.emplace_back(c, parseValue(col, text));
    }
  }
  return out;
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
  return cmd == "create" || cmd == "insert" || cmd == "update" || cmd == "put" || cmd == "delete" || cmd == "check";
}

bool writeCommandTakesMore(const std::string& cmd) { return cmd == "insert" || cmd == "update"; }

size_t writeCommandArgs(const std::string& cmd) {
  if (cmd == "create" || cmd == "check") return 1;
  if (cmd == "insert") return 2;
  if (cmd == "update") return 4;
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
  if (cmd == "insert" && args.size() == 4 && args[3].find('=') == std::string::npos) {
    int c = column(t, args[3]);
    t.insert({{c, valueFor(t.columns()[size_t(c)], readStdin())}});
  } else if (cmd == "insert") {
    t.insert(assignments(t, args, 3));
  } else if (cmd == "update") {
    jet::Row row = rowAt(t, args[3]);
    t.update(row, assignments(t, args, 4));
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
