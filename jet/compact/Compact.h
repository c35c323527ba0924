// Compacting a database: the file written anew without its free pages, as Access's "Compact and
// Repair" does, keeping everything it holds (every table and row, system rows, indexes,
// relationships, properties, queries, forms, reports and modules, the password, the sort order,
// the format).
//
// The pages in use keep their order and are numbered afresh from 0, and every page number the file
// holds is rewritten: table definitions (continuation pages, usage maps, index roots, the tables
// foreign keys refer to), data pages' owners, rows' long-value and overflow pointers, long-value
// chains, usage maps (each a row of the same length as before; the global map ends with no page
// free), index pages. A table's id in the catalog is its definition page, so the ids of tables in
// MSysObjects and the rows that name them (MSysACEs, MSysQueries, the navigation pane's tables)
// follow. Every index is rebuilt from its table's rows into pages of its own, filled; one whose keys
// this engine cannot encode keeps its pages with their pointers rewritten.
//
// It mends what the checker finds and Access's repair mends: a user table's row count, usage maps
// that hold pages the global map marks free (or pages that belong elsewhere), indexes whose
// entries do not match their rows, index pages missing from their map; each mend is reported.
//
// The new file is written beside its destination under a temporary name, synced, and renamed over
// it (its folder synced); on any failure the temporary file is removed and nothing else changes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace jet {

class FileSystem;

struct CompactOptions {
  std::string password;  // the database password, if the file has one
  // Called now and then with the pages written so far and the pages to write.
  std::function<void(uint64_t done, uint64_t total)> progress;
  FileSystem* fs = nullptr;  // the disk when null
  // Salvage a damaged file (only into a new file): what cannot be read is left out, not refused.
  bool salvage = false;
};

struct CompactResult {
  uint64_t bytesBefore = 0, bytesAfter = 0;
  std::vector<std::string> mended;  // one line for each thing mended ("table1: row count 5, now 6")
  // Salvage: one line for each thing left out (a table, a row, a data page, a long value) and why.
  std::vector<std::string> leftOut;
};

// Compacts the database at `path` into `out`, or, when `out` is empty, in place: the file is then
// replaced atomically, and the compaction is refused (Locked) while another process has it open
// (and other processes cannot open it meanwhile). `out` that exists is refused (Argument).
// Errors: those of Database::open, Corrupt when the file is too damaged to be read whole (a catalog
// page lost, a table definition, data page, row or long value that cannot be read), Io.
//
// Salvage (options.salvage, into `out` only) writes every row that can be read of every table the
// catalog still names, indexes rebuilt from those rows: a damaged row or data page is left out
// (marked deleted, the row count mended), and so is a row whose long value cannot be read (what it
// keeps equals the original); a table whose definition or usage maps cannot be read is left out
// with its catalog row. Each is a line of `leftOut`.
//
// A temporary file a compaction of the same destination left behind (its process no longer runs)
// is removed first.
CompactResult compactDatabase(const std::string& path, const std::string& out, const CompactOptions& options = {});

} // namespace jet
