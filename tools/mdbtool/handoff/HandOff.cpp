// mdbtool's side of the server commands: it runs none of them itself but becomes mdbtool-server.
#include "tools/mdbtool/handoff/HandOff.h"

#include "tools/mdbtool/RowSource.h"
#include "tools/mdbtool/server/Upsize.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace mdbtool {

namespace {

char** arguments = nullptr;

// The folder of the running program (its links resolved), with a trailing slash.
std::string programFolder() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || size_t(n) >= path.size()) return {};
  path.resize(size_t(n));
  return path.substr(0, path.rfind('/') + 1);
}

[[noreturn]] void becomeServerProgram() {
  if (!arguments) throw std::logic_error("mdbtool: the server program's arguments were not kept");
  const std::string folder = programFolder();
  const std::string candidates[] = {folder + "mdbtool-server", folder + "../libexec/picbase/mdbtool-server"};
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  int err = ENOENT;
  for (const std::string& program : candidates) {
    if (folder.empty()) break;
    ::execv(program.c_str(), arguments);
    if (errno != ENOENT) err = errno;  // a program that is there but cannot run says more
  }
  throw std::runtime_error("the server commands need the program mdbtool-server beside mdbtool" +
                           (folder.empty() ? std::string() : " (" + candidates[0] + ")") +
                           ": " + std::strerror(err));
}

} // namespace

void keepArguments(char** argv) { arguments = argv; }

std::unique_ptr<RowSource> serverRows(const std::string&, const std::string&) { becomeServerProgram(); }

int runUpsize(const std::vector<std::string>&, const jet::OpenOptions&, bool) { becomeServerProgram(); }

} // namespace mdbtool
