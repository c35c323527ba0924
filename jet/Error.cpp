#include "jet/Error.h"

namespace jet {

Error corruptError(uint32_t page, std::string_view check) {
  std::string msg = "damaged database";
  if (page != kNoPage) msg += " (page " + std::to_string(page) + ")";
  msg += ": ";
  msg += check;
  return Error(Error::Kind::Corrupt, std::move(msg), page);
}

void corrupt(uint32_t page, std::string_view check) { throw corruptError(page, check); }

Error withFile(const Error& e, const std::string& path) {
  // Only texts of our own making get the prefix: the exact texts Jet shows (password, conflict,
  // constraint) stay as they are, and Io texts name their file already.
  if (e.kind() != Error::Kind::Corrupt && e.kind() != Error::Kind::NotSupported) return e;
  std::string what = e.what();
  if (path.empty() || what.rfind(path + ":", 0) == 0) return e;
  return Error(e.kind(), path + ": " + what, e.page());
}

} // namespace jet
