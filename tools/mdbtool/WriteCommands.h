// mdbtool's writing commands (create, insert, put, delete) and the consistency check.
#pragma once

#include "jet/Database.h"

#include <string>
#include <vector>

namespace mdbtool {

// True when args[0] names one of these commands.
bool isWriteCommand(const std::string& cmd);
// Number of arguments after the command (insert and update take more: COLUMN=VALUE each).
size_t writeCommandArgs(const std::string& cmd);
bool writeCommandTakesMore(const std::string& cmd);
// Runs it; returns the exit status (0 done, 1 a finding or failure reported on standard error).
int runWriteCommand(const std::vector<std::string>& args, const jet::Database::Options& options);

inline constexpr const char* kWriteUsage =
    "  create FILE                      make a new database holding table1 (ID, ris)\n"
    "  insert FILE TABLE COLUMN < BYTES add a row whose COLUMN holds standard input\n"
    "  insert FILE TABLE COLUMN=VALUE ...  add a row with these values (the others get their\n"
    "                                   defaults); VALUE as the column's type reads it: text,\n"
    "                                   numbers, YYYY-MM-DD[ HH:MM[:SS]], true/false, GUIDs, hex\n"
    "                                   for binary; COLUMN=@PATH the contents of a file (@@ for a\n"
    "                                   leading @); COLUMN= null\n"
    "  update FILE TABLE ROW COLUMN=VALUE ...  change these values of row ROW\n"
    "  put FILE TABLE COLUMN ROW < BYTES  store standard input in COLUMN of row ROW\n"
    "  delete FILE TABLE ROW            delete row ROW\n"
    "  check FILE                       check row counts, indexes, usage maps and long values;\n"
    "                                   print each finding, exit 1 when there is one\n";

} // namespace mdbtool
