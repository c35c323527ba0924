// Write-side figures: 100 inserts of 1 MiB each (each its own durable post) into a file made by
// Database::create, against writing the same bytes with `dd ... conv=fsync` (one run per MiB,
// and one run of all 100 MiB) in the same folder; 3000 inserts of 58-byte values (posts per
// second); peak memory above the baseline during the large inserts.
//   jet_write_bench [FOLDER]   (default: the current folder)
#include "jet/Database.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <sys/resource.h>

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

long peakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

} // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::current_path();
  fs::path db = dir / "jet_write_bench.mdb", raw = dir / "jet_write_bench.raw", src = dir / "jet_write_bench.src";
  fs::remove(db);
  constexpr size_t kMiB = 1 << 20;
  constexpr int kLarge = 100, kSmall = 3000;

  std::mt19937 g(42);
  std::vector<uint8_t> value(kMiB);
  for (auto& b : value) b = uint8_t(g());
  {
    FILE* f = std::fopen(src.c_str(), "wb");
    if (!f) return 1;
    for (int i = 0; i < kLarge; ++i) std::fwrite(value.data(), 1, value.size(), f);
    std::fclose(f);
  }

  jet::Database::create(db.string());
  jet::Database::Options o;
  o.writable = true;
  auto database = jet::Database::open(db.string(), o);
  jet::Table& t = database->table("table1");
  int ris = t.columnIndex("ris");
  t.insert({{ris, jet::Value::fromBytes({1})}});  // warm up: every structure read once
  const long baseline = peakKiB();

  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kLarge; ++i) {
    value[0] = uint8_t(i);
    std::vector<std::pair<int, jet::Value>> row;  // the caller's one copy of the value
    row.emplace_back(ris, jet::Value::fromBytes(value));
    t.insert(row);
  }
  const double jetLarge = seconds(start);
  const long peak = peakKiB();

  fs::remove(raw);
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < kLarge; ++i)
    sh("dd if=" + src.string() + " of=" + raw.string() + " bs=1M count=1 skip=" + std::to_string(i) + " seek=" +
       std::to_string(i) + " conv=fsync,notrunc status=none");
  const double ddEach = seconds(start);
  fs::remove(raw);
  start = std::chrono::steady_clock::now();
  sh("dd if=" + src.string() + " of=" + raw.string() + " bs=1M conv=fsync status=none");
  const double ddAll = seconds(start);

  std::vector<uint8_t> small(58, 0x42);
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < kSmall; ++i) t.insert({{ris, jet::Value::fromBytes(small)}});
  const double jetSmall = seconds(start);

  std::printf("100 x 1 MiB inserts, each a durable post: %.3f s (%.1f MiB/s)\n", jetLarge, kLarge / jetLarge);
  std::printf("dd conv=fsync, 100 runs of 1 MiB:          %.3f s  -> ratio %.2f\n", ddEach, jetLarge / ddEach);
  std::printf("dd conv=fsync, one run of 100 MiB:         %.3f s  -> ratio %.2f\n", ddAll, jetLarge / ddAll);
  std::printf("3000 inserts of 58 bytes:                   %.3f s (%.0f posts/s)\n", jetSmall, kSmall / jetSmall);
  std::printf("peak memory above baseline during 1 MiB inserts: %.2f MiB (%.2f x one value)\n",
              double(peak - baseline) / 1024.0, double(peak - baseline) / 1024.0);
  std::printf("file size: %.1f MiB\n", double(fs::file_size(db)) / kMiB);
  fs::remove(raw);
  fs::remove(src);
  fs::remove(db);
  return 0;
}
