#include "tools/mdbtool/Compact.h"

#include "jet/compact/Compact.h"
#include "tools/mdbtool/Usage.h"

#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace mdbtool {

int runCompact(const std::vector<std::string>& args, const jet::Database::Options& options, bool salvage) {
  const std::string& file = args.at(1);
  const std::string out = args.size() > 2 ? args[2] : std::string();
  if (salvage && out.empty()) throw UsageError("compact --salvage writes a new file: give OUT");
  jet::CompactOptions o;
  o.salvage = salvage;
  o.password = options.password;
  o.fs = options.fs;
  const bool bar = isatty(STDERR_FILENO) != 0;
  int shown = -1;
  if (bar)
    o.progress = [&](uint64_t done, uint64_t total) {
      const int width = 40, filled = total ? int(done * width / total) : width;
      if (filled == shown) return;
      shown = filled;
      std::fprintf(stderr, "\rcompacting [%s%s] %3d%%", std::string(size_t(filled), '#').c_str(),
                   std::string(size_t(width - filled), ' ').c_str(), total ? int(done * 100 / total) : 100);
      std::fflush(stderr);
    };
  jet::CompactResult r;
  try {
    r = jet::compactDatabase(file, out, o);
  } catch (const jet::Error& e) {
    if (bar && shown >= 0) std::fputs("\n", stderr);
    if (e.kind() != jet::Error::Kind::Corrupt || salvage) throw;
    throw jet::Error(e.kind(), std::string(e.what()) + " (compact --salvage FILE OUT copies what can be read)", e.page());
  } catch (...) {
    if (bar && shown >= 0) std::fputs("\n", stderr);
    throw;
  }
  if (bar && shown >= 0) std::fputs("\n", stderr);
  for (const std::string& m : r.mended) std::cerr << "mdbtool: mended " << m << '\n';
  for (const std::string& m : r.leftOut) std::cerr << "mdbtool: left out " << m << '\n';
  if (bar)
    std::cerr << "mdbtool: " << (out.empty() ? file : out) << ": " << r.bytesAfter << " bytes (was "
              << r.bytesBefore << ")\n";
  return r.leftOut.empty() ? 0 : 1;
}

} // namespace mdbtool
