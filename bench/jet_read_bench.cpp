// Read benchmark of the Jet engine: every "ris" value of table1 in the benchmark files, timed
// against `cat FILE > /dev/null` and `mdb-json FILE table1 > /dev/null` in the same run (best of
// several rounds each, files warm in the page cache), and the memory taken while one 1 MiB value
// is read. The engine is timed in this process and as a process of its own (this program with
// --read FILE), the fair match for cat and mdb-json, which pay for starting too.
// Usage: jet_read_bench [TESTDATA_MDB_DIR] [ROUNDS]   |   jet_read_bench --read FILE
#include "jet/Database.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

template <class F> double best(int rounds, F&& f) {
  double b = 1e30;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    f();
    b = std::min(b, seconds(Clock::now() - t0));
  }
  return b;
}

long statusKiB(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::string(key).size());
  return -1;
}

void shell(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "command failed: %s\n", cmd.c_str());
}

// Opens the file and reads every non-null ris value whole; returns the bytes read.
uint64_t readAll(const std::string& path) {
  auto db = jet::Database::open(path);
  jet::Table& t = db->table("table1");
  int ris = t.columnIndex("ris");
  uint64_t total = 0;
  t.forEachRow([&](const jet::Row& row) {
    if (!row.values[size_t(ris)].isNull()) total += t.readLongValue(row.id, ris).size();
    return true;
  });
  return total;
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--read") {
    std::printf("%llu\n", static_cast<unsigned long long>(readAll(argv[2])));
    return 0;
  }
  std::string dir = argc > 1 ? argv[1] : std::string(PICBASE_TESTDATA) + "/mdb";
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string big = dir + "/generated/bench_20x1MiB.mdb";
  const std::string many = dir + "/generated/db2_jackcess_many.mdb";

  // Memory first, while the process is small: RSS after opening, then the peak while one 1 MiB
  // value is read into memory (the peak counter is reset through clear_refs).
  {
    auto db = jet::Database::open(big);
    jet::Table& t = db->table("table1");
    int ris = t.columnIndex("ris");
    auto rows = t.scan();
    long base = statusKiB("VmRSS:");
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    auto value = t.readLongValue(rows.at(0).id, ris);
    long peak = statusKiB("VmHWM:");
    std::printf("memory: one %zu-byte value read with %.2f MiB above the baseline (aim < 3 MiB)\n", value.size(),
                double(peak - base) / 1024.0);
  }

  const std::string self = std::string("'").append(argv[0]).append("' --read ");
  std::printf("%-24s %9s %9s %9s %9s %9s %11s %11s %11s\n", "file", "MiB read", "in-proc", "process", "cat",
              "mdb-json", "process/cat", "json/proc", "json/in-proc");
  std::printf("%-24s %9s %9s %9s %9s %9s\n", "", "", "ms", "ms", "ms", "ms");
  for (const auto& path : {big, many}) {
    uint64_t bytes = readAll(path);  // warm-up, and the amount read
    shell("cat '" + path + "' > /dev/null");
    double engine = best(rounds, [&] { readAll(path); });
    double cat = best(rounds, [&] { shell("cat '" + path + "' > /dev/null"); });
    double process = best(rounds, [&] { shell(self + "'" + path + "' > /dev/null"); });
    double json = best(std::max(1, rounds / 2), [&] { shell("mdb-json '" + path + "' table1 > /dev/null"); });
    std::printf("%-24s %9.2f %9.2f %9.2f %9.2f %9.2f %11.2f %11.1f %11.1f\n",
                path.substr(path.rfind('/') + 1).c_str(), double(bytes) / 1048576.0, engine * 1e3, process * 1e3,
                cat * 1e3, json * 1e3, process / cat, json / process, json / engine);
  }
  std::printf("aim: process/cat <= 2, json/process >= 5\n");
  return 0;
}
