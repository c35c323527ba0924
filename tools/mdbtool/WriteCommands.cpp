#include "tools/mdbtool/WriteCommands.h"

#include "tools/mdbtool/RowSource.h"

#include "jet/Checker.h"
#include "tools/mdbtool/Usage.h"
#include "jet/file/Journal.h"
#include "tools/mdbtool/ValueText.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace mdbtool {
namespace {

// Refuses a value of `bytes` bytes (`more`: so far) from `source`, with `earlier` bytes of values
// before it in the same post, that cannot fit into the database file: before more of it is read.
void checkRoom(jet::Table& t, uint64_t earlier, uint64_t bytes, const std::string& source, bool more = false) {
  try {
    t.checkRoomFor(earlier + bytes);
  } catch (const jet::Error& e) {
    throw jet::Error(e.kind(), source + " (" + (more ? "more than " : "") + std::to_string(bytes) +
                                   " bytes) cannot be stored: " + e.what());
  }
}

// The bytes of `fd` from where it stands to its end, in pieces: a regular file's size is checked
// against the room left in the database before anything is read, the running total of anything
// else (a pipe, a terminal) every kCheckEvery bytes, so a value that cannot fit is refused without
// being held whole.
std::vector<uint8_t> readValue(int fd, jet::Table& t, uint64_t earlier, const std::string& source) {
  constexpr size_t kCheckEvery = size_t(1) << 20;
  std::vector<uint8_t> out;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const off_t at = lseek(fd, 0, SEEK_CUR);
    const uint64_t left = uint64_t(st.st_size) - uint64_t(at > 0 && at <= st.st_size ? at : 0);
    checkRoom(t, earlier, left, source);
    out.reserve(size_t(left));
  }
  std::vector<uint8_t> buf(size_t(1) << 16);
  size_t checked = 0;
  for (;;) {
    const ssize_t n = read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("cannot read " + source + ": " + std::strerror(errno));
    if (n == 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + n);
    if (out.size() - checked >= kCheckEvery) {
      checkRoom(t, earlier, out.size(), source, true);
      checked = out.size();
    }
  }
  if (out.size() != checked) checkRoom(t, earlier, out.size(), source);
  return out;
}

// The contents of the file at `path`, read as readValue reads.
std::vector<uint8_t> readFile(const std::string& path, jet::Table& t, uint64_t earlier) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  try {
    std::vector<uint8_t> out = readValue(fd, t, earlier, path);
    close(fd);
    return out;
  } catch (...) {
    close(fd);
    throw;
  }
}

// Runs `post` with standard input as a value read in pieces (the engine writes it as it comes). A
// regular file's size is checked against the room left before anything is read; anything else
// is refused by the engine once what came so far cannot fit.
template <class Post>
void fromStdin(jet::Table& t, Post&& post) {
  const std::string source = "standard input";
  struct stat st;
  if (fstat(0, &st) == 0 && S_ISREG(st.st_mode)) {
    const off_t at = lseek(0, 0, SEEK_CUR);
    checkRoom(t, 0, uint64_t(st.st_size) - uint64_t(at > 0 && at <= st.st_size ? at : 0), source);
  }
  uint64_t got = 0;
  jet::Table::LongSource in = [&](uint8_t* into, size_t max) -> size_t {
    for (;;) {
      const ssize_t n = read(0, into, max);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw std::runtime_error("cannot read " + source + ": " + std::strerror(errno));
      got += uint64_t(n);
      return size_t(n);
    }
  };
  try {
    post(in);
  } catch (const jet::Error& e) {
    if (e.kind() != jet::Error::Kind::NotSupported || got == 0) throw;
    throw jet::Error(e.kind(), source + " (more than " + std::to_string(got) + " bytes) cannot be stored: " + e.what());
  }
}

// Standard input as the value of column c that is not a long value (read whole: it is short).
jet::Value shortFromStdin(jet::Table& t, int c) {
  std::vector<uint8_t> bytes = readValue(0, t, 0, "standard input");
  if (t.columns()[size_t(c)].type == jet::ColumnType::Text) return jet::Value::fromText(std::string(bytes.begin(), bytes.end()));
  return jet::Value::fromBytes(std::move(bytes));
}

int column(jet::Table& t, const std::string& name) {
  int c = t.columnIndex(name);
  if (c < 0) throw jet::Error(jet::Error::Kind::NotFound, "no column \"" + name + "\" in table " + t.name());
  return c;
}

// COLUMN=VALUE arguments as column indexes and values of table `t`.
std::vector<std::pair<int, jet::Value>> assignments(jet::Table& t, const std::vector<std::string>& args, size_t from) {
  std::vector<std::pair<int, jet::Value>> out;
  uint64_t fromFiles = 0;  // bytes of the values read from files so far
  for (size_t i = from; i < args.size(); ++i) {
    size_t eq = args[i].find('=');
    if (eq == std::string::npos || eq == 0) throw UsageError("expected COLUMN=VALUE, got \"" + args[i] + "\"");
    int c = column(t, args[i].substr(0, eq));
    for (const auto& [seen, v] : out)
      if (seen == c) throw UsageError("column " + args[i].substr(0, eq) + " is given twice");
    const jet::Column& col = t.columns()[size_t(c)];
    std::string text = args[i].substr(eq + 1);
    if (text.empty()) {
      out.emplace_back(c, jet::Value::null());
    } else if (text[0] == '@' && text.compare(0, 2, "@@") != 0) {
      std::vector<uint8_t> bytes = readFile(text.substr(1), t, fromFiles);
      fromFiles += bytes.size();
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
    throw UsageError("ROW must be a row number (0, 1, ...): " + text);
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

NoticesToStderr::~NoticesToStderr() {
  for (const auto& n : db_.notices()) std::cerr << "mdbtool: " << n << '\n';
  if (!db_.catalogDamage().empty()) markLeftOut();
}

int runWriteCommand(const std::vector<std::string>& args, const jet::Database::Options& options) {
  const std::string& cmd = args[0];
  const std::string& file = args[1];
  jet::Database::Options o = options;
  o.writable = cmd != "check";
  auto db = jet::Database::open(file, o);
  NoticesToStderr notices(*db);
  if (cmd == "check") {
    std::vector<std::string> notes;
    auto findings = jet::checkDatabase(*db, &notes);
    // A journal set aside is a change nothing was undone for: someone must look at the file.
    for (const auto& j : jet::Journal::setAside(jet::diskFileSystem(), file))
      findings.push_back(j + ": a journal set aside: an unfinished change was found that could not be undone "
                             "safely, so nothing was undone; make sure the rows are as they should be, then remove "
                             "this journal");
    for (const auto& f : findings) std::cout << f << '\n';
    for (const auto& n : notes) std::cout << "note: " << n << '\n';
    return findings.empty() ? 0 : 1;
  }
  jet::Table& t = db->table(args[2]);
  if (cmd == "insert" && args.size() == 4 && args[3].find('=') == std::string::npos) {
    const int c = column(t, args[3]);
    if (t.columns()[size_t(c)].isLongValue()) fromStdin(t, [&](const jet::Table::LongSource& in) { t.insert({}, c, in); });
    else t.insert({{c, shortFromStdin(t, c)}});
  } else if (cmd == "insert") {
    t.insert(assignments(t, args, 3));
  } else if (cmd == "update") {
    jet::Row row = rowAt(t, args[3]);
    t.update(row, assignments(t, args, 4));
  } else if (cmd == "put") {
    const int c = column(t, args[3]);
    jet::Row row = rowAt(t, args[4]);
    if (t.columns()[size_t(c)].isLongValue()) fromStdin(t, [&](const jet::Table::LongSource& in) { t.update(row, {}, c, in); });
    else t.update(row, {{c, shortFromStdin(t, c)}});
  } else {
    t.remove(rowAt(t, args[3]));
  }
  return 0;
}

} // namespace mdbtool
