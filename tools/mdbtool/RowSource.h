// The rows that rows, get and export print: a table of a Jet file, or a table of a PostgreSQL
// database named by a connection string in place of FILE (through the ADO provider seam, as the
// program reaches it):
//   Provider=MSDASQL;Driver={PostgreSQL Unicode};Server=HOST;Port=5432;Database=DB;Uid=USER;Pwd=PW
// Provider may be left out; without Pwd libpq's password file is used. A server's values come as
// the file's would: its columns typed as the Jet types upsize maps to theirs (smallint Integer,
// integer Long, numeric(19,4) Currency, other numerics Decimal, varchar Text, text Memo, bytea OLE
// Object, timestamp Date/Time, uuid GUID, boolean Yes/No, real and double Double), its rows in the
// order of the primary key (as a re-read shows them in the program), in storage order without one.
#pragma once

#include "jet/Database.h"
#include "tools/mdbtool/SystemTables.h"
#include "tools/mdbtool/WriteCommands.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace jet {
class ComplexColumn;
}

namespace mdbtool {

class RowSource {
public:
  virtual ~RowSource() = default;
  virtual const std::string& name() const = 0;
  virtual const std::vector<jet::Column>& columns() const = 0;
  // Visits the rows in order until `visit` returns false. Long values are LongRef.
  virtual void forEachRow(const std::function<bool(const jet::Row&)>& visit) = 0;
  // A long value of a row visited (by its id), whole or in pieces: OLE Object as stored, Memo
  // as its stored text (decode it with text()).
  virtual void readLongValue(jet::RowId row, int column, std::vector<uint8_t>& out) = 0;
  virtual void readLongValue(jet::RowId row, int column, const std::function<void(const uint8_t*, size_t)>& sink) = 0;
  virtual std::string text(const std::vector<uint8_t>& stored) const = 0;
  // The column of the table's primary key when it has one column, else -1.
  virtual int singleKeyColumn() const = 0;
  // A complex column's values (attachments, multi-value lists, version history of ACE files):
  // its cells hold an id (Int) that this reads; null when `column` is none (or the source has none).
  virtual jet::ComplexColumn* complex(int /*column*/) { return nullptr; }
  // The index of column `name` (any case); NotFound naming the table when absent.
  int column(const std::string& name) const;
};

// A table of an open Jet file.
std::unique_ptr<RowSource> jetRows(jet::Table& table);

// Whether `operand` stands for a server: it is no file and names a Driver or a Provider.
bool isConnectionString(const std::string& operand);

// The table to read, of FILE or of the server a connection string names, with what is needed to
// read it; `system`: a file's system tables may be named too. Errors: the engine's for a file;
// std::runtime_error with the server's text (its password never in it) for a server.
struct OpenedRows {
  std::unique_ptr<jet::Database> db;           // null for a server
  std::unique_ptr<NoticesToStderr> notices;
  std::unique_ptr<Tables> tables;
  std::unique_ptr<RowSource> rows;
};
OpenedRows openRows(const std::string& fileOrConnection, const std::string& table, const jet::OpenOptions& options,
                    bool system = false);

// Says on standard error which rows (and data pages) of `table` the scan that just ended could
// not read and left out, one line each; any makes leftOutStatus() 1.
void reportLeftOut(const jet::Table& table);
// 1 once rows were left out (or a file's catalog was found damaged), else 0: the exit status a
// command that printed the rest ends with.
int leftOutStatus();
void markLeftOut();

// A server's table (server/ServerRows.cpp).
std::unique_ptr<RowSource> serverRows(const std::string& connection, const std::string& table);

} // namespace mdbtool
