#include "tests/jet/WriteTest_support.h"

#include "jet/Checker.h"
#include "tests/jet/JetTest_support.h"

#include <cstdio>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace writetest {

Scratch::Scratch() {
  char tmpl[] = "/tmp/jetwrite-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("cannot make a scratch folder");
  dir_ = tmpl;
}

Scratch::~Scratch() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string Scratch::copyOf(const std::string& shared, const std::string& name) const {
  std::string to = path(name);
  std::filesystem::copy_file(std::filesystem::path(jettest::mdbDir()) / shared, to,
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(to, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  return to;
}

namespace {
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("cannot run " + cmd);
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = ::pclose(p);
  if (rc != 0) throw std::runtime_error(cmd + " failed (" + std::to_string(rc) + ")");
  return out;
}

// CSV as mdb-export writes it: fields separated by commas, text in double quotes ("" inside).
std::vector<std::vector<std::string>> parseCsv(const std::string& s) {
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false, any = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quoted) {
      if (c == '"' && i + 1 < s.size() && s[i + 1] == '"') { field += '"'; ++i; }
      else if (c == '"') quoted = false;
      else field += c;
    } else if (c == '"') {
      quoted = true;
      any = true;
    } else if (c == ',') {
      rows.back().push_back(field);
      field.clear();
    } else if (c == '\n') {
      rows.back().push_back(field);
      field.clear();
      rows.emplace_back();
    } else {
      field += c;
      any = true;
    }
  }
  (void)any;
  if (!field.empty() || !rows.back().empty()) rows.back().push_back(field);
  if (rows.back().empty()) rows.pop_back();
  return rows;
}
} // namespace

std::vector<std::map<std::string, std::string>> mdbExport(const std::string& file, const std::string& table) {
  auto rows = parseCsv(run("mdb-export -b hex '" + file + "' '" + table + "'"));
  std::vector<std::map<std::string, std::string>> out;
  for (size_t r = 1; r < rows.size(); ++r) {
    std::map<std::string, std::string> m;
    for (size_t c = 0; c < rows[0].size() && c < rows[r].size(); ++c) m[rows[0][c]] = rows[r][c];
    out.push_back(std::move(m));
  }
  return out;
}

std::string hex(const std::vector<uint8_t>& bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s;
}

std::vector<std::string> findings(const std::string& file) {
  auto db = jet::Database::open(file);
  return jet::checkDatabase(*db);
}

std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(g());
  return v;
}

std::unique_ptr<jet::Database> openRW(const std::string& file) {
  jet::Database::Options o;
  o.writable = true;
  return jet::Database::open(file, o);
}

} // namespace writetest
