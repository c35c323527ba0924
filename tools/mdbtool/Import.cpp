#include "tools/mdbtool/Import.h"

#include "jet/compact/BulkInsert.h"
#include "jet/format/Names.h"
#include "tools/mdbtool/Usage.h"
#include "tools/mdbtool/ValueText.h"
#include "tools/mdbtool/WriteCommands.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace mdbtool {

int CsvReader::get() {
  const int c = in_.get();
  if (c != std::char_traits<char>::eof()) ++bytes_;
  return c;
}

bool CsvReader::next(std::vector<CsvField>& fields) {
  constexpr int kEnd = std::char_traits<char>::eof();
  fields.clear();
  int c = get();
  if (!started_) {
    started_ = true;
    if (c == 0xEF) {  // a byte order mark: EF BB BF
      const int b = get(), m = get();
      if (b != 0xBB || m != 0xBF) throw std::runtime_error("line 1: the file starts with a broken byte order mark");
      c = get();
    }
  }
  if (c == kEnd) return false;
  recordLine_ = line_;
  fields.emplace_back();
  for (;;) {
    CsvField& f = fields.back();
    if (c == quote_ && f.text.empty() && !f.quoted) {
      f.quoted = true;
      for (;;) {
        c = get();
        if (c == kEnd) throw std::runtime_error("line " + std::to_string(recordLine_) + ": a quote is not closed");
        if (c == quote_) {
          c = get();
          if (c != quote_) break;  // the closing quote; c is what follows it
        }
        if (c == '\n') ++line_;
        f.text.push_back(char(c));
      }
      if (c != delimiter_ && c != '\n' && c != '\r' && c != kEnd)
        throw std::runtime_error("line " + std::to_string(line_) + ": text after a closing quote");
    }
    if (c == delimiter_) {
      fields.emplace_back();
      c = get();
      continue;
    }
    if (c == '\r') {
      const int n = in_.peek();
      if (n == '\n') c = get();
      else if (n == kEnd) c = kEnd;
    }
    if (c == '\n') {
      ++line_;
      return true;
    }
    if (c == kEnd) return true;
    if (f.quoted) throw std::runtime_error("line " + std::to_string(line_) + ": text after a closing quote");
    f.text.push_back(char(c));
    c = get();
  }
}

char importCharacter(const std::string& option, const std::string& value) {
  if (value == "tab" || value == "\\t") return '\t';
  if (value.size() != 1 || value[0] == '\n' || value[0] == '\r')
    throw UsageError(option + " must be one character (or tab)");
  return value[0];
}

namespace {

// A progress line on standard error, drawn only when it is a terminal, at most a hundred times.
class Progress {
public:
  Progress() : shown_(isatty(STDERR_FILENO) != 0) {}
  ~Progress() {
    if (drawn_) std::fputs("\n", stderr);
  }
  void show(uint64_t rows, uint64_t done, uint64_t total) {
    if (!shown_) return;
    const int percent = total ? int(std::min<uint64_t>(done, total) * 100 / total) : -1;
    if (drawn_ && (percent >= 0 ? percent == percent_ : rows % 1000 != 0)) return;
    percent_ = percent;
    drawn_ = true;
    if (percent >= 0) std::fprintf(stderr, "\rimporting: %llu row(s), %3d%%", (unsigned long long)rows, percent);
    else std::fprintf(stderr, "\rimporting: %llu row(s)", (unsigned long long)rows);
    std::fflush(stderr);
  }

private:
  bool shown_, drawn_ = false;
  int percent_ = -1;
};

int columnOf(jet::Table& t, const std::string& name) {
  const int c = t.columnIndex(name);
  if (c < 0) throw jet::Error(jet::Error::Kind::NotFound, "no column \"" + name + "\" in table " + t.name());
  return c;
}

// Loads the rows `next` gives; `place` says where the row it gave last comes from ("rows.csv:12").
// An engine error met while that row went in (a rule, a null key) names it; one met after the
// last row (a key already in the table, found as the indexes are laid out) cannot. The bulk
// loader's own refusal of a table says to insert the rows one by one: import has no such way.
uint64_t load(jet::Table& t, const std::function<bool(std::vector<std::pair<int, jet::Value>>&)>& next,
              const std::function<std::string()>& place) {
  bool ended = false, given = false;
  try {
    return jet::insertRows(t, [&](std::vector<std::pair<int, jet::Value>>& values) {
      given = next(values);
      ended = !given;
      return given;
    });
  } catch (const jet::Error& e) {
    const std::string file = t.database().path() + ": ";
    std::string why = e.what();
    if (why.rfind(file, 0) == 0) why.erase(0, file.size());
    if (e.kind() != jet::Error::Kind::NotSupported) {
      if (given && !ended) throw jet::Error(e.kind(), file + place() + ": " + why);
      throw;
    }
    const std::string oneByOne = ": its rows are inserted one by one";
    if (const size_t at = why.find(oneByOne); at != std::string::npos) why.erase(at, oneByOne.size());
    throw jet::Error(e.kind(), file + "cannot import into table " + t.name() + " in one post: " + why +
                                   " (add its rows with insert instead)");
  }
}

uint64_t importCsv(jet::Table& t, const std::string& source, const ImportOptions& io) {
  std::ifstream file;
  std::istream* in = &std::cin;
  uint64_t size = 0;
  const std::string name = source == "-" ? "standard input" : source;
  if (source != "-") {
    file.open(source, std::ios::binary);
    if (!file) throw std::runtime_error("cannot open " + source + ": " + std::strerror(errno));
    struct stat st;
    if (stat(source.c_str(), &st) == 0 && S_ISREG(st.st_mode)) size = uint64_t(st.st_size);
    in = &file;
  }
  CsvReader csv(*in, io.delimiter, io.quote);
  std::vector<CsvField> fields;
  if (!csv.next(fields)) throw std::runtime_error(name + ": no header line naming the columns");
  // Each field's column (-1 for an AutoNumber column, whose numbers the table gives).
  std::vector<int> columns;
  for (const CsvField& f : fields) {
    const int c = columnOf(t, f.text);
    if (std::find(columns.begin(), columns.end(), c) != columns.end())
      throw std::runtime_error(name + ": column " + f.text + " is named twice in the header line");
    const jet::Column& col = t.columns()[size_t(c)];
    if (col.autoNumber)
      std::cerr << "mdbtool: warning: " << col.name
                << " is an AutoNumber column: the table numbers the new rows, the file's values are not used\n";
    columns.push_back(col.autoNumber ? -1 : c);
  }
  Progress progress;
  uint64_t rows = 0;
  const uint64_t n = load(t, [&](std::vector<std::pair<int, jet::Value>>& values) {
    if (!csv.next(fields)) return false;
    const std::string where = name + ":" + std::to_string(csv.line());
    if (fields.size() == 1 && fields[0].text.empty() && !fields[0].quoted && columns.size() > 1)
      throw std::runtime_error(where + ": an empty line");
    if (fields.size() != columns.size())
      throw std::runtime_error(where + ": " + std::to_string(fields.size()) + " field(s) where the header line names " +
                               std::to_string(columns.size()));
    for (size_t k = 0; k < fields.size(); ++k) {
      if (columns[k] < 0) continue;
      const jet::Column& col = t.columns()[size_t(columns[k])];
      // Empty: null, but quoted ("") an empty text or a zero-length binary value, as rows writes them.
      using T = jet::ColumnType;
      const bool canBeEmpty = col.type == T::Text || col.type == T::Memo || col.type == T::Ole || col.type == T::Binary;
      if (fields[k].text.empty() && !(canBeEmpty && fields[k].quoted)) {
        values.emplace_back(columns[k], jet::Value::null());
        continue;
      }
      try {
        values.emplace_back(columns[k], parseValue(col, fields[k].text));
      } catch (const std::invalid_argument& e) {
        throw std::runtime_error(where + ": " + e.what());
      }
    }
    progress.show(++rows, csv.bytesRead(), size);
    return true;
  }, [&] { return name + ":" + std::to_string(csv.line()); });
  if (file.bad() || (source == "-" && std::cin.bad())) throw std::runtime_error("cannot read " + name);
  return n;
}

// The bytes of the regular file at `path`, read whole.
std::vector<uint8_t> readWhole(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  std::vector<uint8_t> out;
  struct stat st;
  if (fstat(fd, &st) == 0) out.reserve(size_t(st.st_size));
  uint8_t buf[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      close(fd);
      throw std::runtime_error("cannot read " + path + ": " + std::strerror(e));
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  close(fd);
  return out;
}

uint64_t importFolder(jet::Table& t, const std::string& columnName, const std::string& dir, const ImportOptions& io) {
  const int c = columnOf(t, columnName);
  const jet::Column& col = t.columns()[size_t(c)];
  using T = jet::ColumnType;
  if (col.type != T::Ole && col.type != T::Binary && col.type != T::Memo && col.type != T::Text)
    throw std::runtime_error("column " + col.name + " is " + jet::columnTypeName(col.type) +
                             ": a file's bytes go into an OLE Object, Binary, Memo or Text column");
  int nameColumn = -1;
  if (!io.nameColumn.empty()) {
    nameColumn = columnOf(t, io.nameColumn);
    const T type = t.columns()[size_t(nameColumn)].type;
    if (type != T::Text && type != T::Memo)
      throw std::runtime_error("--name-column " + io.nameColumn + " is not a Text or Memo column");
    if (nameColumn == c) throw std::runtime_error("--name-column names the column the bytes go into");
  }
  // The regular files (links to them too), by name; the others are left out and said so.
  struct Entry {
    std::string name;
    uint64_t size;
  };
  std::vector<Entry> files;
  size_t skipped = 0;
  uint64_t total = 0;
  {
    DIR* d = opendir(dir.c_str());
    if (!d) throw std::runtime_error("cannot read folder " + dir + ": " + std::strerror(errno));
    errno = 0;
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st;
      if (stat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        files.push_back({name, uint64_t(st.st_size)});
        total += uint64_t(st.st_size);
      } else {
        ++skipped;
      }
    }
    const int e = errno;
    closedir(d);
    if (e) throw std::runtime_error("cannot read folder " + dir + ": " + std::strerror(e));
  }
  std::sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  if (skipped) std::cerr << "mdbtool: " << skipped << " entr" << (skipped == 1 ? "y" : "ies") << " of " << dir
                         << " left out: not a regular file\n";
  try {
    t.checkRoomFor(total);  // the files as they stand now: refused before anything is read
  } catch (const jet::Error& e) {
    throw jet::Error(e.kind(), "the " + std::to_string(files.size()) + " file(s) of " + dir + " (" +
                                   std::to_string(total) + " bytes) cannot be stored: " + e.what());
  }
  Progress progress;
  size_t at = 0;
  uint64_t read = 0;
  return load(t, [&](std::vector<std::pair<int, jet::Value>>& values) {
    if (at == files.size()) return false;
    const std::string& name = files[at++].name;
    std::vector<uint8_t> bytes = readWhole(dir + "/" + name);
    read += bytes.size();
    if (read > total) t.checkRoomFor(read);  // a file that grew since it was listed
    if (col.type == T::Ole || col.type == T::Binary)
      values.emplace_back(c, jet::Value::fromBytes(std::move(bytes)));
    else
      values.emplace_back(c, jet::Value::fromText(std::string(bytes.begin(), bytes.end())));
    if (nameColumn >= 0) values.emplace_back(nameColumn, jet::Value::fromText(name));
    progress.show(at, at, files.size());
    return true;
  }, [&] { return dir + "/" + files[at - 1].name; });
}

} // namespace

int runImport(const std::vector<std::string>& args, const jet::Database::Options& options, const ImportOptions& io) {
  const bool folder = args.size() == 5;
  if (folder && (io.delimiter != ',' || io.quote != '"'))
    throw UsageError("--delimiter and --quote are for a CSV import (import FILE TABLE CSV)");
  if (!folder && !io.nameColumn.empty())
    throw UsageError("--name-column is for a folder import (import FILE TABLE COLUMN DIR)");
  jet::Database::Options o = options;
  o.writable = true;
  auto db = jet::Database::open(args[1], o);
  NoticesToStderr notices(*db);
  jet::Table& t = db->table(args[2]);
  const uint64_t n = folder ? importFolder(t, args[3], args[4], io) : importCsv(t, args[3], io);
  std::cerr << "mdbtool: imported " << n << " row(s) into " << t.name() << '\n';
  return 0;
}

} // namespace mdbtool
