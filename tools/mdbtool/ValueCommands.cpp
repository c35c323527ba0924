#include "tools/mdbtool/ValueCommands.h"

#include "jet/complex/Complex.h"
#include "tools/mdbtool/OleUnwrap.h"
#include "tools/mdbtool/RowSource.h"
#include "tools/mdbtool/Usage.h"
#include "tools/mdbtool/ValueText.h"

#include <filesystem>
#include <algorithm>
#include <cstring>
#include <memory>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <set>
#include <stdexcept>

namespace mdbtool {
namespace {

// Calls f(rowNumber, row) for each row.
template <class F> void eachRow(RowSource& t, F&& f) {
  size_t n = 0;
  t.forEachRow([&](const jet::Row& row) {
    const bool more = f(n, row);  // a row handed over again (it changed meanwhile) keeps its number
    ++n;
    return more;
  });
}

// The bytes of a value as get and export write them (text as UTF-8, numbers as mdbtool prints them).
std::vector<uint8_t> valueBytes(RowSource& t, const jet::Row& row, int c) {
  const jet::Value& v = row.values[size_t(c)];
  if (v.kind == jet::Value::Kind::LongRef) {
    std::vector<uint8_t> bytes;
    t.readLongValue(row.id, c, bytes);
    if (t.columns()[size_t(c)].type != jet::ColumnType::Memo) return bytes;
    const std::string text = t.text(bytes);  // a Memo's stored text as UTF-8
    return std::vector<uint8_t>(text.begin(), text.end());
  }
  if (v.kind == jet::Value::Kind::Bytes) return v.bytes;
  std::string s = v.kind == jet::Value::Kind::Text ? v.text : valueText(v);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Says on standard error why an OLE object stays as stored.
void warnNotUnwrapped(const std::string& which, const OleContent& ole, const std::string& whereTo) {
  std::cerr << "mdbtool: warning: " << which << ": cannot take the picture out of the OLE object";
  if (!ole.className.empty()) std::cerr << " of class \"" << ole.className << '"';
  std::cerr << ": " << ole.problem << "; " << whereTo << '\n';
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

// Writes a long value to `part` as it is read, keeping its first bytes (enough to tell its kind)
// in `head`; a failure removes the file.
void streamToFile(RowSource& t, jet::RowId row, int c, const std::filesystem::path& part, std::vector<uint8_t>& head) {
  constexpr size_t kHead = 64;
  std::ofstream f(part, std::ios::binary | std::ios::trunc);
  try {
    t.readLongValue(row, c, [&](const uint8_t* p, size_t k) {
      if (head.size() < kHead) head.insert(head.end(), p, p + std::min(k, kHead - head.size()));
      f.write(reinterpret_cast<const char*>(p), static_cast<std::streamsize>(k));
      if (!f) throw std::runtime_error("cannot write " + part.string());
    });
    f.close();
    if (!f) throw std::runtime_error("cannot write " + part.string());
  } catch (...) {
    f.close();
    std::error_code ec;
    std::filesystem::remove(part, ec);
    throw;
  }
}

// The bytes of a file written by streamToFile, which is then removed.
std::vector<uint8_t> readAndRemove(const std::filesystem::path& part) {
  std::ifstream f(part, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const bool ok = !f.bad();
  f.close();
  std::error_code ec;
  std::filesystem::remove(part, ec);
  if (!ok) throw std::runtime_error("cannot read back " + part.string());
  return bytes;
}

// A key value as the first part of a file name: its text, path separators made '_'.
std::string keyName(const jet::Row& row, int key) {
  const jet::Value& v = row.values[size_t(key)];
  if (v.isNull() || v.kind == jet::Value::Kind::LongRef || v.kind == jet::Value::Kind::Bytes) return "";
  std::string text = v.kind == jet::Value::Kind::Text ? v.text : valueText(v);
  for (char& ch : text)
    if (ch == '/' || ch == '\\') ch = '_';
  return safeBaseName(text);
}

// The attachment column `c` of `t` (ACE files), or null when it is none.
jet::ComplexColumn* attachmentColumn(RowSource& t, int c) {
  jet::ComplexColumn* complex = t.complex(c);
  return complex && complex->kind() == jet::ComplexKind::Attachment ? complex : nullptr;
}

// An attachment's file name as a name in the export folder: the name's last part, control
// characters, ':' and the names "." and ".." taken out (the name is the file's, not ours to trust).
std::string attachmentFileName(const std::string& name, size_t k, std::set<std::string>& used) {
  std::string safe = safeBaseName(name);
  if (safe.empty()) safe = "attachment-" + std::to_string(k);
  std::string candidate = safe;
  for (int n = 2; used.count(candidate); ++n) candidate = std::to_string(n) + "-" + safe;
  used.insert(candidate);
  return candidate;
}

// export of an attachment column: DIR/KEY/FILENAME for every attachment of every row.
int exportAttachments(RowSource& t, int c, jet::ComplexColumn& complex, const std::string& dir, bool byRow) {
  const int key = byRow ? -1 : t.singleKeyColumn();
  size_t written = 0;
  std::set<std::string> stems;
  std::vector<std::pair<std::string, jet::Value>> cells;  // read after the scan: it holds the file's lock
  size_t n = 0;
  t.forEachRow([&](const jet::Row& row) {
    const size_t rowNo = n++;
    if (row.values[size_t(c)].isNull()) return true;
    std::string stem = key >= 0 ? keyName(row, key) : "";
    if (stem.empty() || stem == "." || stem == ".." || stems.count(stem)) stem = std::to_string(rowNo);
    stems.insert(stem);
    cells.emplace_back(stem, row.values[size_t(c)]);
    return true;
  });
  for (const auto& [stem, id] : cells) {
    const auto list = complex.attachments(id);
    if (list.empty()) continue;
    const std::filesystem::path folder = std::filesystem::path(dir) / stem;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder)) throw std::runtime_error("cannot make folder " + folder.string());
    std::set<std::string> used;
    for (size_t k = 0; k < list.size(); ++k) {
      writeWhole(folder / attachmentFileName(list[k].name, k, used), complex.attachmentData(list[k]));
      ++written;
    }
  }
  std::cerr << "mdbtool: wrote " << written << " attachment(s) to " << dir << '\n';
  return 0;
}

} // namespace

int runGet(const std::vector<std::string>& args, size_t rowNo, const jet::OpenOptions& options, bool unwrap) {
  OpenedRows opened = openRows(args[1], args[2], options);
  RowSource& t = *opened.rows;
  int c = t.column(args[3]);
  jet::ComplexColumn* attachments = attachmentColumn(t, c);
  if (args.size() > 5 && !attachments)
    throw UsageError("NAME is for an attachment column; " + args[3] + " is none");
  bool found = false;
  std::vector<uint8_t> out;
  if (attachments) {  // the attachment NAME of the row (its first when no name is given)
    jet::Value id;
    eachRow(t, [&](size_t n, const jet::Row& row) {
      if (n != rowNo) return true;
      found = true;
      id = row.values[size_t(c)];
      return false;
    });
    if (!found) throw jet::Error(jet::Error::Kind::NotFound, "table " + t.name() + " has no row " + args[4]);
    const auto list = attachments->attachments(id);
    auto it = list.begin();
    if (args.size() > 5) it = std::find_if(list.begin(), list.end(), [&](const jet::Attachment& a) { return a.name == args[5]; });
    if (it == list.end())
      throw jet::Error(jet::Error::Kind::NotFound, "row " + args[4] + " of " + t.name() + " has no attachment" +
                                                       (args.size() > 5 ? " \"" + args[5] + "\"" : std::string()));
    out = attachments->attachmentData(*it);
    std::cout.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    flushChecked(std::cout);
    return 0;
  }
  std::optional<jet::RowId> stored;  // a long value, written out as it is read
  auto find = [&] {
    eachRow(t, [&](size_t n, const jet::Row& row) {
      if (n != rowNo) return true;
      found = true;
      if (row.values[size_t(c)].isNull()) std::cerr << "mdbtool: the value is NULL\n";
      else if (row.values[size_t(c)].kind == jet::Value::Kind::LongRef && !unwrap &&
               t.columns()[size_t(c)].type != jet::ColumnType::Memo)
        stored = row.id;
      else out = valueBytes(t, row, c);
      return false;
    });
    if (!found) throw jet::Error(jet::Error::Kind::NotFound, "table " + t.name() + " has no row " + args[4]);
  };
  find();
  if (stored) {
    // Pieces (a page's worth each) gathered into writes of a megabyte, copied as bytes.
    const size_t room = size_t(1) << 20;
    std::unique_ptr<char[]> buf(new char[room]);
    size_t held = 0, written = 0;
    for (int attempt = 0;; ++attempt) {
      try {
        t.readLongValue(*stored, c, [&](const uint8_t* p, size_t k) {
          while (k > 0) {
            if (held == room) {
              std::cout.write(buf.get(), std::streamsize(held));
              written += held;
              held = 0;
            }
            const size_t n = std::min(k, room - held);
            std::memcpy(buf.get() + held, p, n);
            held += n, p += n, k -= n;
          }
        });
        break;
      } catch (const jet::Error& e) {
        // Rewritten by another process since it was found (and nothing written yet): found again.
        const bool moved = e.kind() == jet::Error::Kind::NotFound || e.kind() == jet::Error::Kind::Conflict;
        if (!moved || written || attempt == 3) throw;
        held = 0;
        found = false;
        stored.reset();
        find();
        if (!stored) break;
      }
    }
    if (stored) {
      std::cout.write(buf.get(), std::streamsize(held));
      flushChecked(std::cout);
      return 0;
    }
  }
  if (unwrap) {
    OleContent ole = unwrapOle(out);
    if (ole.kind == OleContent::Kind::Unwrapped) out = std::move(ole.bytes);
    else if (ole.kind == OleContent::Kind::Failed)
      warnNotUnwrapped("row " + args[4], ole, "wrote the stored bytes");
  }
  std::cout.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  flushChecked(std::cout);
  return 0;
}

int runExport(const std::vector<std::string>& args, const jet::OpenOptions& options, bool raw, bool byRow) {
  const std::string& dir = args[4];
  OpenedRows opened = openRows(args[1], args[2], options);
  RowSource& t = *opened.rows;
  int c = t.column(args[3]);
  const int key = byRow ? -1 : t.singleKeyColumn();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!std::filesystem::is_directory(dir)) throw std::runtime_error("cannot make folder " + dir);
  if (jet::ComplexColumn* attachments = attachmentColumn(t, c)) return exportAttachments(t, c, *attachments, dir, byRow);
  size_t written = 0, unwrapped = 0, asStored = 0;
  std::set<std::string> used;  // names given so far: a key that comes out alike falls back to its row
  const bool streamable = t.columns()[size_t(c)].type != jet::ColumnType::Memo;
  eachRow(t, [&](size_t n, const jet::Row& row) {
    if (row.values[size_t(c)].isNull()) return true;
    std::string stem = key >= 0 ? keyName(row, key) : "";
    if (stem.empty() || used.count(stem)) stem = std::to_string(n);
    used.insert(stem);
    std::vector<uint8_t> bytes;
    if (streamable && row.values[size_t(c)].kind == jet::Value::Kind::LongRef) {
      // A long value goes to its file as it is read; only an OLE object to be unwrapped comes back
      // into memory, since its layers are read as a whole.
      std::vector<uint8_t> head;
      const std::filesystem::path part = std::filesystem::path(dir) / (stem + ".part");
      streamToFile(t, row.id, c, part, head);
      if (raw || unwrapOle(head).kind == OleContent::Kind::NotOle) {
        const std::string name = stem + "." + fileExtension(head.data(), head.size());
        std::filesystem::rename(part, std::filesystem::path(dir) / name);
        ++written;
        return true;
      }
      bytes = readAndRemove(part);
    } else {
      bytes = valueBytes(t, row, c);
    }
    OleContent ole;
    if (!raw) ole = unwrapOle(bytes);
    if (ole.kind == OleContent::Kind::Unwrapped) {
      bytes = std::move(ole.bytes);
      ++unwrapped;
    }
    std::string name = stem;
    if (!ole.fileName.empty()) name += "-" + ole.fileName;  // the packager's own name, made safe
    else if (!ole.extension.empty()) name += "." + ole.extension;
    else name += std::string(".") + (ole.kind == OleContent::Kind::Failed ? "bin" : fileExtension(bytes));
    if (ole.kind == OleContent::Kind::Failed) {
      warnNotUnwrapped("row " + std::to_string(n), ole, "wrote the stored bytes to " + name);
      ++asStored;
    }
    writeWhole(std::filesystem::path(dir) / name, bytes);
    ++written;
    return true;
  });
  std::cerr << "mdbtool: wrote " << written << " file(s) to " << dir;
  if (unwrapped || asStored) std::cerr << " (" << unwrapped << " taken out of OLE objects, " << asStored << " left as stored)";
  std::cerr << '\n';
  return 0;
}

} // namespace mdbtool
