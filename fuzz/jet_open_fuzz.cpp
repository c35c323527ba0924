// libFuzzer target: opens arbitrary bytes as a Jet database and reads every row and long value.
// Anything but a jet::Error escaping, a crash, a hang or a huge allocation is a finding.
#include "jet/Database.h"
#include "jet/file/File.h"
#include "fuzz/ReadAll.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    // The password of the encrypted seeds: their descriptor, key derivation and pages are read.
    jet::Database::Options options;
    options.password = "password";
    auto db = jet::Database::open(
        std::make_unique<jet::MemoryFile>(std::vector<uint8_t>(data, data + size), false), "fuzz.mdb", options);
    fuzzing::readAll(*db);
  } catch (const jet::Error&) {
  }
  return 0;
}
