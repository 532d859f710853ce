// Bulk build: the pages it lays out form the same tree the inserts would, in one pass and
// within its memory bound, spilled runs and unique keys included.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "kestrel/rdd/ntx/build.h"
#include "kestrel/rdd/ntx/key.h"
#include "kestrel/rdd/ntx/tree.h"

namespace ntx = kestrel::rdd::ntx;

namespace {

struct BuildCase {
  int key_size;
  std::uint32_t records;
  std::size_t memory;
  bool unique;
};

class BulkBuild : public ::testing::TestWithParam<BuildCase> {};

TEST_P(BulkBuild, MatchesAnIndependentSortAndStaysValid) {
  const BuildCase bc = GetParam();
  ntx::Header h = ntx::Header::for_key(bc.key_size, 0, "NAME", bc.unique);
  ntx::Builder b(h, {bc.memory, ""});
  std::mt19937 rng(bc.records);
  std::vector<std::pair<std::string, std::uint32_t>> want;
  std::set<std::string> seen;
  for (std::uint32_t r = 1; r <= bc.records; ++r) {
    std::string k = ntx::encode_character_key(std::to_string(rng() % (bc.records / 2 + 3)), bc.key_size);
    b.add(k, r);
    if (!bc.unique || seen.insert(k).second) want.emplace_back(k, r);
  }
  std::sort(want.begin(), want.end());
  ntx::MemoryPageStore store("BUILD.NTX");
  b.finish(store, 7);
  if (bc.memory < 100000 && bc.records > 10000) {
    EXPECT_GT(b.runs_spilled(), 1u);
  }
  EXPECT_LE(b.peak_memory(), bc.memory + 65536);

  ntx::Tree t(store);
  EXPECT_EQ(t.header().version, 7);
  ASSERT_NO_THROW(t.check(true));
  std::vector<std::pair<std::string, std::uint32_t>> got;
  ntx::Cursor c;
  for (bool ok = t.first(c); ok; ok = t.next(c)) got.emplace_back(c.key, c.recno);
  ASSERT_EQ(got, want);

  // The built tree takes further changes like any other.
  for (std::size_t i = 0; i < want.size(); i += 7) ASSERT_TRUE(t.remove(want[i].first, want[i].second));
  for (std::uint32_t r = bc.records + 1; r < bc.records + 300; ++r)
    t.insert(ntx::encode_character_key(std::to_string(r), bc.key_size), r);
  ASSERT_NO_THROW(t.check(true));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, BulkBuild,
    ::testing::Values(BuildCase{10, 0, 1 << 20, false}, BuildCase{10, 1, 1 << 20, false},
                      BuildCase{100, 8, 1 << 20, false},     // exactly one full leaf
                      BuildCase{100, 9, 1 << 20, false},     // one more: a root and two leaves
                      BuildCase{100, 81, 1 << 20, false},    // a full two-level tree
                      BuildCase{100, 5000, 1 << 20, false},  // four levels
                      BuildCase{20, 60000, 1 << 20, false}, BuildCase{20, 60000, 1 << 16, false},
                      BuildCase{20, 60000, 1 << 16, true}, BuildCase{12, 3000, 1 << 20, true}),
    [](const auto& info) {
      const BuildCase& c = info.param;
      return "key" + std::to_string(c.key_size) + "_n" + std::to_string(c.records) + "_mem" +
             std::to_string(c.memory >> 10) + "k" + (c.unique ? "_unique" : "");
    });

}  // namespace
