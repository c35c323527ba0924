// What every mdbtool command shares about its command line and its output: a wrong command line
// is a UsageError (exit status 2), and a write to standard output that fails (a full disk, a
// closed pipe) is never a silent success: a failure (exit status 1), or for a closed pipe death by
// SIGPIPE (status 141 in a shell).
#pragma once

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>

namespace mdbtool {

struct UsageError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// Throws when `out` has failed a write, with the system's reason when it left one. A reader that
// closed the pipe (EPIPE) ends the process by SIGPIPE instead, quietly, as every tool in a
// pipeline ends there (SIGPIPE is ignored while the program runs, so that other sockets' writes
// fail rather than kill it).
inline void checkWritten(std::ostream& out, int savedErrno = errno) {
  if (out) return;
  if (savedErrno == EPIPE) {
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
  }
  std::string why = "cannot write to standard output";
  if (savedErrno != 0) why += std::string(": ") + std::strerror(savedErrno);
  throw std::runtime_error(why);
}

// Flushes `out` and throws when any write to it failed (the reason is the system's last one when
// an earlier write failed).
inline void flushChecked(std::ostream& out) {
  checkWritten(out);
  errno = 0;
  out.flush();
  checkWritten(out, errno);
}

} // namespace mdbtool
