// Posts on files whose global usage map marks free pages that something else holds (table
// definitions, data, long-value and index pages, usage maps; as another program can leave it):
// nothing held is written over or cut off, every reader (ours, mdbtools) reads every row after
// the post, and the pages the post looked at are marked used again.
#include "jet/compact/Compact.h"
#include "jet/create/CreateJet3.h"
#include "jet/Database.h"
#include "jet/format/Format.h"
#include "jet/Messages.h"
#include "tests/jet/JetTest_support.h"
#include "tests/jet/WriteTest_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

using writetest::findings;
using writetest::hex;
using writetest::mdbExport;
using writetest::openRW;
using writetest::pattern;

namespace {

uint32_t u32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Sets, in the global map of `file` (inline or reference), the bit of every page of the file
// `which` picks: the map then says those pages are free. Returns the map's type.
uint8_t markFree(const std::string& file, const std::function<bool(uint32_t)>& which) {
  std::vector<uint8_t> b = jettest::readBytes(file);
  const jet::FileFormat& f = b[0x14] == 0 ? jet::kJet3 : jet::kJet4;
  const size_t ps = f.pageSize;
  const uint32_t pages = uint32_t(b.size() / ps);
  uint8_t* page1 = b.data() + ps;
  const size_t start = (page1[f.dataRowTableOffset] | page1[f.dataRowTableOffset + 1] << 8) & jet::fmt::kRowOffsetMask;
  uint8_t* row = page1 + start;
  const size_t len = ps - start;  // row 0 ends at the page's end
  const uint8_t type = row[0];
  if (type == jet::fmt::kMapInline) {
    const uint32_t first = u32(row + 1);
    for (uint32_t k = 0; k < (len - 5) * 8; ++k)
      if (first + k < pages && which(first + k)) row[5 + k / 8] |= uint8_t(1u << (k % 8));
  } else {
    const uint32_t per = uint32_t(f.mapPagesPerBitmapPage());
    for (uint32_t i = 0; 1 + 4 * size_t(i) + 4 <= len; ++i) {
      const uint32_t bp = u32(row + 1 + 4 * i);
      if (!bp || bp >= pages) continue;
      for (uint32_t k = 0; k < per; ++k)
        if (i * per + k < pages && which(i * per + k)) b[bp * ps + 4 + k / 8] |= uint8_t(1u << (k % 8));
    }
  }
  jettest::writeBytes(file, b);
  return type;
}

// Every row of table1: ID -> ris.
std::map<int64_t, std::vector<uint8_t>> rowsOf(const std::string& file) {
  auto db = openRW(file);
  jet::Table& t = db->table("table1");
  std::map<int64_t, std::vector<uint8_t>> out;
  for (const auto& r : t.scan()) out[r.values[0].i] = t.readLongValue(r.id, 1);
  return out;
}

// mdbtools' view of the same: the multiset of ris as hex.
std::multiset<std::string> exported(const std::string& file) {
  std::multiset<std::string> out;
  for (auto& row : mdbExport(file, "table1")) out.insert(row["ris"]);
  return out;
}
std::multiset<std::string> asHex(const std::map<int64_t, std::vector<uint8_t>>& rows) {
  std::multiset<std::string> out;
  for (const auto& [id, v] : rows) out.insert(v.empty() ? "" : hex(v));
  return out;
}

void insertValue(jet::Table& t, const std::vector<uint8_t>& v, bool streamed) {
  if (!streamed) {
    t.insert({{1, jet::Value::fromBytes(v)}});
    return;
  }
  size_t at = 0;
  t.insert({}, 1, [&](uint8_t* into, size_t max) {
    const size_t k = std::min(max, v.size() - at);
    std::memcpy(into, v.data() + at, k);
    at += k;
    return k;
  });
}

struct Case {
  const char* name;
  bool jet3, streamed, reference;  // reference: a file whose global map is a reference map
};

class OwnedPagesMarkedFree : public testing::TestWithParam<Case> {};

// Every page of the file marked free: an insert of a chain (whole, or read in pieces) takes only
// pages past the end, the old rows and the new one read back everywhere, and the checker finds the
// map mended.
TEST_P(OwnedPagesMarkedFree, AnInsertTakesNoPageSomethingHolds) {
  const Case& c = GetParam();
  writetest::Scratch dir;
  const std::string file = dir.path("db.mdb");
  c.jet3 ? jet::createJet3Database(file) : jet::Database::create(file);
  {
    auto db = openRW(file);
    jet::Table& t = db->table("table1");
    t.insert({{1, jet::Value::fromBytes(pattern(80'000, 1))}});
    t.insert({{1, jet::Value::fromBytes(pattern(50, 2))}});
    t.insert({{1, jet::Value::fromBytes(pattern(1'500, 3))}});
    if (c.reference) {  // past the inline map's range, then freed while open twice (the pages stay)
      auto again = openRW(file);
      t.remove(t.insert({{1, jet::Value::fromBytes(pattern(3'000'000, 4))}}));
    }
  }
  const auto before = rowsOf(file);
  ASSERT_EQ(findings(file), std::vector<std::string>{});
  const uint32_t pages = uint32_t(std::filesystem::file_size(file) / (c.jet3 ? 2048 : 4096));
  ASSERT_EQ(markFree(file, [](uint32_t) { return true; }), c.reference ? jet::fmt::kMapReference : jet::fmt::kMapInline);
  ASSERT_NE(findings(file), std::vector<std::string>{}) << "the damage is not seen";
  if (!c.streamed) {  // compacting mends the map
    const std::string out = dir.path("compacted.mdb");
    jet::compactDatabase(file, out);
    EXPECT_EQ(findings(out), std::vector<std::string>{});
    EXPECT_EQ(rowsOf(out), before);
  }

  const std::vector<uint8_t> v = pattern(300'000, 5);
  {
    auto db = openRW(file);
    insertValue(db->table("table1"), v, c.streamed);
    const auto& notices = db->notices();
    EXPECT_TRUE(std::any_of(notices.begin(), notices.end(), [](const std::string& n) {
      return n.find(jet::msg::kPageMapsDisagree) != std::string::npos;
    })) << "the post does not say the maps disagree";
  }
  auto after = rowsOf(file);
  ASSERT_EQ(after.size(), before.size() + 1);
  for (const auto& [id, value] : before) EXPECT_EQ(after.at(id), value) << "row " << id;
  EXPECT_EQ(after.rbegin()->second, v);
  EXPECT_EQ(exported(file), asHex(after));
  EXPECT_EQ(findings(file), std::vector<std::string>{});
  if (!c.reference) EXPECT_GT(std::filesystem::file_size(file) / (c.jet3 ? 2048 : 4096), pages) << "no page past the end";
}

INSTANTIATE_TEST_SUITE_P(Files, OwnedPagesMarkedFree,
                         testing::Values(Case{"Jet4", false, false, false}, Case{"Jet4Streamed", false, true, false},
                                         Case{"Jet3", true, false, false}, Case{"Jet3Streamed", true, true, false},
                                         Case{"Jet4Reference", false, false, true},
                                         Case{"Jet4ReferenceStreamed", false, true, true}),
                         [](const testing::TestParamInfo<Case>& i) { return i.param.name; });

// The last pages of the file (a chain) marked free: a post after them gives back no page of it.
TEST(OwnedPagesMarkedFree, TheEndOfTheFileIsNotCutWhereSomethingHoldsIt) {
  writetest::Scratch dir;
  const std::string file = dir.path("db.mdb");
  jet::Database::create(file);
  {
    auto db = openRW(file);
    db->table("table1").insert({{1, jet::Value::fromBytes(pattern(50, 1))}});
    db->table("table1").insert({{1, jet::Value::fromBytes(pattern(200'000, 2))}});
  }
  const auto before = rowsOf(file);
  const uint64_t size = std::filesystem::file_size(file);
  const uint32_t pages = uint32_t(size / 4096);
  markFree(file, [&](uint32_t p) { return p + 40 >= pages; });
  {
    auto db = openRW(file);
    db->table("table1").insert({{1, jet::Value::fromBytes(pattern(20, 3))}});
  }
  EXPECT_GE(std::filesystem::file_size(file), size);
  auto after = rowsOf(file);
  for (const auto& [id, value] : before) EXPECT_EQ(after.at(id), value) << "row " << id;
  EXPECT_EQ(exported(file), asHex(after));
  EXPECT_EQ(findings(file), std::vector<std::string>{});
}

} // namespace
