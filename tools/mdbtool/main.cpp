// mdbtool: a small command-line program over the Jet engine.
//   mdbtool [--password=PW] tables FILE
//   mdbtool [--password=PW] schema FILE TABLE
//   mdbtool [--password=PW] rows   FILE TABLE
//   mdbtool [--password=PW] get    FILE TABLE COLUMN ROW  > out
//   mdbtool [--password=PW] export FILE TABLE COLUMN DIR
// Exit status: 0 done, 1 the file or a name in it is wrong, 2 bad arguments.
#include "jet/Database.h"
#include "jet/Sha256.h"
#include "jet/TableDef.h"
#include "tools/mdbtool/ValueText.h"
#include "tools/mdbtool/WriteCommands.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: mdbtool [--password=PW] COMMAND FILE [ARGS]\n"
    "  tables FILE                      list the user tables\n"
    "  schema FILE TABLE                list the columns and indexes of a table\n"
    "  rows FILE TABLE                  print every row, tab-separated, row number first\n"
    "                                   (long binary values as LENGTH:SHA256, null as NULL)\n"
    "  get FILE TABLE COLUMN ROW        write the raw bytes of one value to standard output\n"
    "  export FILE TABLE COLUMN DIR     write every non-null value to DIR/ROW.EXT\n";

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

int columnOf(jet::Table& t, const std::string& name) {
  int c = t.columnIndex(name);
  if (c < 0) throw jet::Error(jet::Error::Kind::NotFound, "no column \"" + name + "\" in table " + t.name());
  return c;
}

size_t parseRow(const std::string& s) {
  size_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) throw UsageError("ROW must be a row number (0, 1, ...): " + s);
  return v;
}

void cmdTables(jet::Database& db) {
  for (const auto& n : db.tableNames()) std::cout << n << '\n';
}

void cmdSchema(jet::Database& db, const std::string& table) {
  jet::Table& t = db.table(table);
  std::cout << "table " << t.name() << '\n';
  for (const auto& c : t.columns()) {
    std::cout << "  " << c.name << '\t' << jet::columnTypeName(c.type);
    if (c.type == jet::ColumnType::Text) std::cout << '(' << c.length / 2 << ')';
    if (c.type == jet::ColumnType::Numeric) std::cout << '(' << int(c.precision) << ',' << int(c.scale) << ')';
    if (c.autoNumber) std::cout << "\tAutoNumber";
    if (c.required) std::cout << "\tRequired";
    std::cout << '\n';
  }
  const jet::TableDef& def = t.definition();
  for (const auto& ix : def.logicalIndexes) {
    std::cout << "  index " << ix.name << (ix.type == 1 ? " (primary key)" : ix.type == 2 ? " (foreign key)" : "");
    const auto& phys = def.physicalIndexes[ix.physical];
    if (phys.flags & 0x01) std::cout << " unique";
    std::cout << ':';
    for (const auto& k : phys.keys)
      for (const auto& c : def.columns)
        if (c.number == k.columnNumber) std::cout << ' ' << c.column.name;
    std::cout << '\n';
  }
}

void cmdRows(jet::Database& db, const std::string& table) {
  jet::Table& t = db.table(table);
  const auto& cols = t.columns();
  size_t n = 0;
  std::string line;
  t.forEachRow([&](const jet::Row& row) {
    line = std::to_string(n++);
    for (size_t c = 0; c < cols.size(); ++c) {
      line.push_back('\t');
      const jet::Value& v = row.values[c];
      if (v.kind != jet::Value::Kind::LongRef) {
        line += mdbtool::valueText(v);
      } else if (cols[c].type == jet::ColumnType::Memo) {
        line += mdbtool::escape(jet::textFromStorage(t.readLongValue(row.id, int(c))));
      } else {
        jet::Sha256 h;
        uint64_t len = 0;
        t.readLongValue(row.id, int(c), [&](const uint8_t* p, size_t k) { h.update(p, k); len += k; });
        line += std::to_string(len) + ":" + h.hexFinish();
      }
    }
    line.push_back('\n');
    std::cout << line;
    return true;
  });
}

// Calls f(rowNumber, row) for each row.
template <class F> void eachRow(jet::Table& t, F&& f) {
  size_t n = 0;
  t.forEachRow([&](const jet::Row& row) { return f(n++, row); });
}

void cmdGet(jet::Database& db, const std::string& table, const std::string& column, size_t rowNo) {
  jet::Table& t = db.table(table);
  int c = columnOf(t, column);
  bool found = false;
  std::vector<uint8_t> out;
  eachRow(t, [&](size_t n, const jet::Row& row) {
    if (n != rowNo) return true;
    found = true;
    const jet::Value& v = row.values[size_t(c)];
    if (v.kind == jet::Value::Kind::LongRef) out = t.readLongValue(row.id, c);
    else if (v.kind == jet::Value::Kind::Bytes) out = v.bytes;
    else if (v.kind == jet::Value::Kind::Text) out.assign(v.text.begin(), v.text.end());
    else if (!v.isNull()) {
      std::string s = mdbtool::valueText(v);
      out.assign(s.begin(), s.end());
    } else {
      std::cerr << "mdbtool: the value is NULL\n";
    }
    return false;
  });
  if (!found) throw jet::Error(jet::Error::Kind::NotFound, "table " + t.name() + " has no row " + std::to_string(rowNo));
  std::cout.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  std::cout.flush();
  if (!std::cout) throw std::runtime_error("cannot write to standard output");
}

// Writes `bytes` to `path` through a temporary file, so a failure leaves no half-written picture.
void writeWhole(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::filesystem::path tmp = path;
  tmp += ".part";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    f.close();
    if (!f) {
      std::error_code ec;
      std::filesystem::remove(tmp, ec);
      throw std::runtime_error("cannot write " + path.string());
    }
  }
  std::filesystem::rename(tmp, path);
}

void cmdExport(jet::Database& db, const std::string& table, const std::string& column, const std::string& dir) {
  jet::Table& t = db.table(table);
  int c = columnOf(t, column);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!std::filesystem::is_directory(dir)) throw std::runtime_error("cannot make folder " + dir);
  size_t written = 0;
  eachRow(t, [&](size_t n, const jet::Row& row) {
    const jet::Value& v = row.values[size_t(c)];
    if (v.isNull()) return true;
    std::vector<uint8_t> bytes;
    if (v.kind == jet::Value::Kind::LongRef) bytes = t.readLongValue(row.id, c);
    else if (v.kind == jet::Value::Kind::Bytes) bytes = v.bytes;
    else {
      std::string s = v.kind == jet::Value::Kind::Text ? v.text : mdbtool::valueText(v);
      bytes.assign(s.begin(), s.end());
    }
    writeWhole(std::filesystem::path(dir) / (std::to_string(n) + "." + mdbtool::pictureExtension(bytes)), bytes);
    ++written;
    return true;
  });
  std::cerr << "mdbtool: wrote " << written << " file(s) to " << dir << '\n';
}

int run(std::vector<std::string> args) {
  jet::Database::Options options;
  if (!args.empty() && args[0].rfind("--password=", 0) == 0) {
    options.password = args[0].substr(11);
    args.erase(args.begin());
  }
  if (args.empty()) throw UsageError("no command given");
  const std::string cmd = args[0];
  auto want = [&](size_t n) {
    if (args.size() != n + 1) throw UsageError(cmd + " takes " + std::to_string(n) + " argument(s)");
  };
  if (cmd == "tables") want(1);
  else if (cmd == "schema" || cmd == "rows") want(2);
  else if (cmd == "get" || cmd == "export") want(4);
  else if (mdbtool::isWriteCommand(cmd)) {
    size_t n = mdbtool::writeCommandArgs(cmd);
    if (args.size() < n + 1 || (args.size() > n + 1 && !mdbtool::writeCommandTakesMore(cmd))) want(n);
    return mdbtool::runWriteCommand(args, options);
  } else throw UsageError("unknown command \"" + cmd + "\"");
  size_t rowNo = cmd == "get" ? parseRow(args[4]) : 0;

  auto db = jet::Database::open(args[1], options);
  if (cmd == "tables") cmdTables(*db);
  else if (cmd == "schema") cmdSchema(*db, args[2]);
  else if (cmd == "rows") cmdRows(*db, args[2]);
  else if (cmd == "get") cmdGet(*db, args[2], args[3], rowNo);
  else cmdExport(*db, args[2], args[3], args[4]);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& e) {
    std::cerr << "mdbtool: " << e.what() << '\n' << kUsage << mdbtool::kWriteUsage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "mdbtool: " << e.what() << '\n';
    return 1;
  }
}
