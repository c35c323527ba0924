// Loading many rows into a table at once (an import, a large file made for measuring): far faster
// than one Table::insert a row, which journals and flushes each row and changes every index in
// place. All the rows go in one post: they fill new data pages in order, each page written to the
// file as soon as it is full (memory does not grow with the rows), and each of the table's indexes
// is laid out anew once at the end from its old entries and the new rows' keys, leaves filled in
// order as compacting lays them out. Until the post commits the file stays as it was; should it
// fail or be cut off, the pages written past the old end are taken back (see PostPages).
//
// A row is given as for Table::insert and gets what an insert gives it: AutoNumber, column
// defaults, the column and table rules' checks, long values inline when small. What it costs in
// memory: each index's entries (some 60 bytes a row) while it is laid out, and long values that
// do not fit in their row (their pages are kept until the commit). Tables that take part in an
// enforced relationship, and tables with a validation rule that reads a long value, are refused:
// insert their rows one by one.
#pragma once

#include "jet/Database.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace jet {

struct BulkInsertOptions {
  // Called now and then (every 65,536 rows, and once when they are all in) with the rows made so far.
  std::function<void(uint64_t rows)> progress;
};

// Inserts into `table` the rows `next` gives: it fills `values` (cleared before each call; column
// index and value, as for Table::insert) and returns false when there are no more. Returns the
// number of rows inserted. Errors: those of Table::insert (Argument, Constraint with Jet's texts,
// NotSupported, Io), thrown before anything is kept: either every row goes in or none does.
uint64_t insertRows(Table& table, const std::function<bool(std::vector<std::pair<int, Value>>& values)>& next,
                    const BulkInsertOptions& options = {});

} // namespace jet
