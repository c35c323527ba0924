// Write calls until the engine's write side lands: each refuses with NotSupported.
#include "jet/Database.h"

namespace jet {
namespace {
[[noreturn]] void notYet(const char* what) {
  throw Error(Error::Kind::NotSupported, std::string(what) + ": writing is not supported yet");
}
} // namespace

void Database::create(const std::string&) { notYet("create"); }

} // namespace jet
