// mdbtool import: many rows into one table in one post, through the engine's bulk loader
// (jet::insertRows): every row goes in or none does, the table's rules and indexes kept.
//
//   import FILE TABLE CSV           a row for each record of CSV ("-": standard input), whose first
//                                   line names the columns; values read as their columns' types read
//                                   them (as insert does), the way rows --format=csv writes them
//   import FILE TABLE COLUMN DIR    a row for each regular file of DIR, in name order: its bytes in
//                                   COLUMN, its name in the text column --name-column names
#pragma once

#include "jet/Database.h"

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace mdbtool {

struct ImportOptions {
  char delimiter = ',';
  char quote = '"';
  std::string nameColumn;  // folder import: the column given each file's name ("" none)
};

// One field of a CSV record: its text, and whether it was quoted (an empty quoted field is empty
// text, an empty bare one null).
struct CsvField {
  std::string text;
  bool quoted = false;
};

// Reads CSV records (RFC 4180: fields in `quote` may hold the delimiter, line breaks and doubled
// quotes; lines end in LF or CRLF; a UTF-8 byte order mark at the start is skipped).
class CsvReader {
public:
  CsvReader(std::istream& in, char delimiter, char quote) : in_(in), delimiter_(delimiter), quote_(quote) {}
  // The next record into `fields`; false at the end of the input. Throws std::runtime_error for a
  // quote left open at the end or text after a closing quote.
  bool next(std::vector<CsvField>& fields);
  // The line the last record returned started on (1 the first).
  uint64_t line() const { return recordLine_; }
  uint64_t bytesRead() const { return bytes_; }

private:
  int get();
  std::istream& in_;
  char delimiter_, quote_;
  uint64_t line_ = 1, recordLine_ = 0, bytes_ = 0;
  bool started_ = false;
};

// Parses `--delimiter=`'s and `--quote=`'s value: one character, or "tab" / "\t". Throws UsageError.
char importCharacter(const std::string& option, const std::string& value);

// Runs import with args = {"import", FILE, TABLE, CSV} or {"import", FILE, TABLE, COLUMN, DIR}.
int runImport(const std::vector<std::string>& args, const jet::Database::Options& options, const ImportOptions& io);

} // namespace mdbtool
