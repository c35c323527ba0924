// make_bench_files: the databases the read and write benchmarks run on, made by this engine so
// anyone can make them again (nothing large is kept in the repository).
//   make_bench_files FOLDER [--large | --huge | --gib]
// writes, each a new file holding table1 (ID AutoNumber primary key, ris OLE):
//   small_1k.mdb      1,000 rows, ris a 16-byte value (kept in the row)
//   small_100k.mdb    100,000 rows likewise
//   lv_100x1MiB.mdb   100 rows, ris a 1 MiB value (a chain of long-value pages)
// and with --large also
//   small_1m.mdb      1,000,000 rows of 16 bytes (how opening scales with the rows)
// or, with --huge, only
//   small_10m.mdb     10,000,000 rows of 16 bytes (a 481 MiB file)
// or, with --gib, only
//   lv_1024x1MiB.mdb  1,024 rows, ris a 1 MiB value (a 1 GiB file, for compacting against cp)
// The values come from a fixed seed, so every run makes the same rows. Rows are posted one by
// one with the engine's flushes turned off (these are throw-away files), which the program says
// when done; the files of a million rows and more are loaded in one go (jet::insertRows, a few
// seconds a million rows where posts take some twenty minutes).
#include "jet/compact/BulkInsert.h"
#include "jet/Database.h"
#include "jet/file/WriteFaults.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

void make(const std::filesystem::path& path, int rows, size_t valueSize, std::mt19937& g, bool bulk = false) {
  const auto start = std::chrono::steady_clock::now();
  std::filesystem::remove(path);
  jet::Database::create(path.string());
  jet::Database::Options o;
  o.writable = true;
  auto db = jet::Database::open(path.string(), o);
  jet::Table& t = db->table("table1");
  const int ris = t.columnIndex("ris");
  std::vector<uint8_t> value(valueSize);
  if (bulk) {
    int made = 0;
    jet::insertRows(t, [&](std::vector<std::pair<int, jet::Value>>& row) {
      if (made++ == rows) return false;
      for (auto& b : value) b = uint8_t(g());
      row.emplace_back(ris, jet::Value::fromBytes(value));
      return true;
    });
  } else {
    for (int i = 0; i < rows; ++i) {
      for (auto& b : value) b = uint8_t(g());
      t.insert({{ris, jet::Value::fromBytes(value)}});
    }
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s: %d rows of %zu bytes, %.1f MiB, made in %.1f s\n", path.c_str(), rows, valueSize,
              double(std::filesystem::file_size(path)) / 1048576.0, s);
}

} // namespace

int main(int argc, char** argv) {
  const bool large = argc == 3 && std::string(argv[2]) == "--large";
  const bool huge = argc == 3 && std::string(argv[2]) == "--huge";
  const bool gib = argc == 3 && std::string(argv[2]) == "--gib";
  if (argc != 2 && !large && !huge && !gib) {
    std::fprintf(stderr, "usage: make_bench_files FOLDER [--large | --huge | --gib]\n");
    return 2;
  }
  try {
    std::filesystem::path dir(argv[1]);
    std::filesystem::create_directories(dir);
    jet::setWriteSyncs(false);
    std::mt19937 g(17);
    if (gib) {
      make(dir / "lv_1024x1MiB.mdb", 1024, 1 << 20, g);
      return 0;
    }
    if (huge) {
      make(dir / "small_10m.mdb", 10000000, 16, g, true);
      return 0;
    }
    make(dir / "small_1k.mdb", 1000, 16, g);
    make(dir / "small_100k.mdb", 100000, 16, g);
    make(dir / "lv_100x1MiB.mdb", 100, 1 << 20, g);
    if (large) make(dir / "small_1m.mdb", 1000000, 16, g, true);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_bench_files: %s\n", e.what());
    return 1;
  }
  return 0;
}
