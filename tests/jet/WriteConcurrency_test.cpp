// Several processes writing one file at once (share-deny-none): every post lands, none is torn.
#include "jet/Database.h"
#include "tests/jet/WriteTest_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

using writetest::openRW;
using writetest::pattern;

namespace {

TEST(WriteConcurrency, TwoProcessesInsertingAtOnceLoseNothing) {
  writetest::Scratch dir;
  std::string file = dir.path("shared.mdb");
  jet::Database::create(file);
  constexpr int kEach = 500;
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int rc = 0;
      try {
        auto db = openRW(file);
        jet::Table& t = db->table("table1");
        for (int i = 0; i < kEach; ++i) t.insert({{1, jet::Value::fromBytes(pattern(58 + size_t(p), uint32_t(i)))}});
      } catch (const std::exception& e) {
        std::fprintf(stderr, "writer %d: %s\n", p, e.what());
        rc = 1;
      }
      ::_exit(rc);
    }
    children.push_back(child);
  }
  for (pid_t c : children) {
    int status = 0;
    ::waitpid(c, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto db = jet::Database::open(file);
  jet::Table& t = db->table("table1");
  auto rows = t.scan();
  ASSERT_EQ(rows.size(), size_t(2 * kEach));
  std::set<int64_t> ids;
  size_t fromEach[2] = {0, 0};
  for (const auto& r : rows) {
    ids.insert(r.values[0].i);
    fromEach[r.values[1].longLength - 58]++;
  }
  EXPECT_EQ(ids.size(), size_t(2 * kEach));
  EXPECT_EQ(*ids.begin(), 1);
  EXPECT_EQ(*ids.rbegin(), 2 * kEach);
  EXPECT_EQ(fromEach[0], size_t(kEach));
  EXPECT_EQ(fromEach[1], size_t(kEach));
  EXPECT_EQ(writetest::findings(file), std::vector<std::string>{});
  EXPECT_EQ(writetest::mdbExport(file, "table1").size(), size_t(2 * kEach));
}

} // namespace
