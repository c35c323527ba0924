// mdbtool compact: the database written anew without its free pages (jet/compact/Compact.h).
#pragma once

#include "jet/Database.h"

#include <string>
#include <vector>

namespace mdbtool {

// Runs "compact FILE [OUT]" (args[0] is the command); returns the exit status. A bar of progress on
// standard error when it is a terminal; each thing mended on a line of its own there.
// With `salvage` (OUT required), what cannot be read is left out, each on a line there (exit 1).
int runCompact(const std::vector<std::string>& args, const jet::Database::Options& options, bool salvage = false);

} // namespace mdbtool
