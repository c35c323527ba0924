// Runs of pages written with one call: the pieces land side by side from the offset, on disk
// (vectored writes, several calls past 512 pieces) and in memory alike, also where the run
// starts inside the file and grows it.
#include "jet/Error.h"
#include "jet/File.h"
#include "tests/jet/JetTest_support.h"
#include "tests/jet/WriteTest_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

struct PiecesCase {
  const char* name;
  uint64_t offset;            // where the run starts (the file holds 3 pages of 0x11 first)
  std::vector<size_t> sizes;  // piece sizes; repeated `times` times
  size_t times;
};

std::vector<uint8_t> expected(const PiecesCase& c, const std::vector<uint8_t>& before,
                              const std::vector<uint8_t>& joined) {
  std::vector<uint8_t> want = before;
  if (want.size() < c.offset + joined.size()) want.resize(c.offset + joined.size(), 0);
  std::copy(joined.begin(), joined.end(), want.begin() + long(c.offset));
  return want;
}

TEST(FilePieces, LandSideBySideOnDiskAndInMemory) {
  const PiecesCase cases[] = {
      {"one page over the last page and past the end", 2 * 4096, {4096, 4096}, 1},
      {"1500 pages starting past the end", 3 * 4096, {4096}, 1500},
      {"uneven and empty pieces across the end", 4000, {1, 0, 4096, 3, 0, 5000}, 200},
      {"inside the file only", 100, {7, 0, 9}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<uint8_t>> data;
    std::vector<jet::File::Piece> pieces;
    std::vector<uint8_t> joined;
    uint8_t v = 1;
    for (size_t t = 0; t < c.times; ++t)
      for (size_t n : c.sizes) data.emplace_back(n, v++);
    for (const auto& d : data) {
      pieces.push_back({d.data(), d.size()});
      joined.insert(joined.end(), d.begin(), d.end());
    }
    const std::vector<uint8_t> before(3 * 4096, 0x11);
    const std::vector<uint8_t> want = expected(c, before, joined);

    writetest::Scratch dir;
    const std::string path = dir.path("f.bin");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(before.data()), long(before.size()));
    jet::openDiskFile(path, true)->writePieces(c.offset, pieces.data(), pieces.size());
    EXPECT_EQ(jettest::readBytes(path), want);

    jet::MemoryFile mem(before);
    mem.writePieces(c.offset, pieces.data(), pieces.size());
    EXPECT_EQ(mem.bytes(), want);
  }
}

TEST(FilePieces, AFileOpenedForReadingRefusesThemAndKeepsItsBytes) {
  writetest::Scratch dir;
  const std::string path = dir.path("f.bin");
  const std::vector<uint8_t> before(4096, 0x22), piece(4096, 0x33);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(before.data()), long(before.size()));
  const jet::File::Piece p{piece.data(), piece.size()};
  try {
    jet::openDiskFile(path, false)->writePieces(0, &p, 1);
    FAIL() << "no error";
  } catch (const jet::Error& e) {
    EXPECT_EQ(e.kind(), jet::Error::Kind::ReadOnly);
  }
  EXPECT_EQ(jettest::readBytes(path), before);
}

} // namespace
