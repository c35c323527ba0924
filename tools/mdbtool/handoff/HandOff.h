// The commands that talk to a PostgreSQL server need Qt and the PostgreSQL client, whose libraries
// take longer to load than most commands take to run (about 7 ms of every start). So `mdbtool` is
// built without them, and a command that needs them is handed over to `mdbtool-server`, the same
// program built with them, which lies beside it (or, installed under a prefix, in
// PREFIX/libexec/picbase): the process becomes that program with the same arguments.
#pragma once

namespace mdbtool {

// main's argv, kept for the hand-over (set before any command runs).
void keepArguments(char** argv);

} // namespace mdbtool
