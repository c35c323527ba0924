// Running a built program as a user does, for the tests of mdbtool's commands.
#pragma once

#include <string>
#include <vector>

namespace toolrun {

struct ToolRun {
  int status = -1;  // the exit status; -1 when it did not exit (a signal, a timeout)
  std::string out, err;
};

// Runs `program` with `args`, standard input from `stdinFile` when given.
ToolRun run(const std::string& program, const std::vector<std::string>& args, const std::string& stdinFile = {});

} // namespace toolrun
