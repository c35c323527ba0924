// mdbtool upsize: copies tables of a Jet file into a PostgreSQL database, as Access's upsizing does
// for its server, and checks the copy.
//
// Per table: the columns with their types mapped (AutoNumber -> an identity column continuing
// after the highest value, Text(n) -> varchar(n), Memo -> text, OLE Object and Binary -> bytea,
// Currency -> numeric(19,4), Yes/No -> boolean, Date/Time -> timestamp, GUID -> uuid, Byte and
// Integer -> smallint, Long -> integer, Single -> real, Double -> double precision, Decimal(p,s)
// -> numeric(p,s)), required columns NOT NULL, the rows by binary COPY, then the primary key, the
// unique and plain indexes, and the relationships between the copied tables as foreign keys with
// their cascade rules. Names are kept as Access shows them (quoted). Everything happens in one
// transaction: a failure leaves the server as it was. Afterwards each table's row count and the
// SHA-256 of each long value (Memo as UTF-8, OLE Object as stored) are compared with the source.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace jet {
class Database;
struct OpenOptions;
}

namespace mdbtool {

struct UpsizeOptions {
  std::string connection;           // an ODBC-style connection string (Driver={PostgreSQL Unicode};...)
  std::vector<std::string> tables;  // empty: every user table
  bool replace = false;             // drop tables of the same names first (else refuse them)
  bool progress = false;            // draw a progress bar on `log`
};

// Returns true when every table was copied and verified. Errors (the server's, a table that
// exists without `replace`, an unknown table) raise std::runtime_error; nothing is left behind.
bool upsize(jet::Database& db, const UpsizeOptions& options, std::ostream& out, std::ostream& log);

// The command: args are "upsize FILE CONNECTION [TABLE...]"; the file is opened for reading. The
// report goes to standard output, the progress bar (on a terminal) and warnings to standard
// error. Returns the exit status: 0 verified, 1 the copy differs.
int runUpsize(const std::vector<std::string>& args, const jet::OpenOptions& options, bool replace);

}  // namespace mdbtool
