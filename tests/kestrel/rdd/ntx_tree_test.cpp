// The NTX B-tree against a plain ordered set: random inserts and removals on pages small
// enough to split, borrow and merge often, checked walk by walk.
#include <gtest/gtest.h>

#include <random>
#include <optional>
#include <set>
#include <string>

#include "kestrel/rdd/ntx/key.h"
#include "kestrel/rdd/ntx/tree.h"

namespace ntx = kestrel::rdd::ntx;

namespace {

using Model = std::set<std::pair<std::string, std::uint32_t>>;

std::vector<std::pair<std::string, std::uint32_t>> walk_forward(ntx::Tree& t) {
  std::vector<std::pair<std::string, std::uint32_t>> out;
  ntx::Cursor c;
  for (bool ok = t.first(c); ok; ok = t.next(c)) out.emplace_back(c.key, c.recno);
  return out;
}

std::vector<std::pair<std::string, std::uint32_t>> walk_backward(ntx::Tree& t) {
  std::vector<std::pair<std::string, std::uint32_t>> out;
  ntx::Cursor c;
  for (bool ok = t.last(c); ok; ok = t.prev(c)) out.emplace_back(c.key, c.recno);
  return {out.rbegin(), out.rend()};
}

void expect_same(ntx::Tree& t, const Model& m) {
  ASSERT_NO_THROW(t.check(true));
  std::vector<std::pair<std::string, std::uint32_t>> want(m.begin(), m.end());
  ASSERT_EQ(walk_forward(t), want);
  ASSERT_EQ(walk_backward(t), want);
  ASSERT_EQ(t.count_keys(), m.size());
}

struct TreeCase {
  int key_size;
  bool unique;
};

class TreeModel : public ::testing::TestWithParam<TreeCase> {};

TEST_P(TreeModel, RandomChangesKeepOrderAndShape) {
  const TreeCase tc = GetParam();
  ntx::MemoryPageStore store("T.NTX");
  ntx::Tree::format(store, ntx::Header::for_key(tc.key_size, 0, "K", tc.unique));
  ntx::Tree tree(store, 16);
  Model model;
  std::set<std::string> keys_in;
  std::mt19937 rng(tc.key_size * 7 + tc.unique);
  auto random_key = [&] {
    std::string k(1, static_cast<char>('A' + rng() % 6));
    k += static_cast<char>('a' + rng() % 6);
    if (rng() % 3 == 0) k += "\xA0\xE0\xF1"[rng() % 3];  // high bytes sort above ASCII
    return ntx::encode_character_key(k, tc.key_size);
  };

  std::uint32_t next_recno = 1;
  for (int step = 0; step < 4000; ++step) {
    bool grow = (step / 700) % 2 == 0;  // phases of growth and shrinkage
    if (model.empty() || rng() % 10 < (grow ? 7u : 3u)) {
      std::string k = random_key();
      std::uint32_t r = next_recno++;
      bool expect = !tc.unique || !keys_in.count(k);
      ASSERT_EQ(tree.insert(k, r), expect);
      if (expect) {
        model.emplace(k, r);
        keys_in.insert(k);
      }
    } else {
      auto it = model.begin();
      std::advance(it, static_cast<long>(rng() % model.size()));
      ASSERT_TRUE(tree.remove(it->first, it->second));
      ASSERT_FALSE(tree.remove(it->first, it->second));
      keys_in.erase(it->first);
      model.erase(it);
    }
    if (step % 97 == 0) {
      expect_same(tree, model);
      tree.flush();
    }
  }
  expect_same(tree, model);

  // Seeks: the first entry whose key is at least the value, prefixes included.
  for (const char* v : {"", "A", "Ab", "Ac\xA0", "C", "Fz", "G", "\xA0"}) {
    std::string value = v;
    ntx::Cursor c;
    bool ok = tree.seek(c, value);
    auto want = std::find_if(model.begin(), model.end(), [&](const auto& e) {
      return e.first.compare(0, value.size(), value) >= 0;
    });
    ASSERT_EQ(ok, want != model.end()) << value;
    if (ok) {
      EXPECT_EQ(std::make_pair(c.key, c.recno), *want) << value;
    }
  }

  // What was flushed reads back the same through a fresh tree.
  tree.flush();
  ntx::Tree reread(store);
  expect_same(reread, model);

  // Emptying the index frees its pages; filling it again reuses them before growing.
  for (const auto& [k, r] : model) ASSERT_TRUE(reread.remove(k, r));
  reread.flush();
  EXPECT_EQ(reread.count_keys(), 0u);
  ASSERT_NE(reread.header().free_page, 0u);
  std::uint32_t size_before = store.end();
  Model again;
  for (const auto& e : model) {
    if (again.size() * 3 > model.size()) break;
    reread.insert(e.first, e.second);
    again.insert(e);
  }
  reread.flush();
  EXPECT_EQ(store.end(), size_before);
  expect_same(reread, again);
}

INSTANTIATE_TEST_SUITE_P(PageSizes, TreeModel,
                         ::testing::Values(TreeCase{100, false},  // 8 keys a page
                                           TreeCase{90, false},   // 9 keys a page
                                           TreeCase{12, false},   // 45 keys a page
                                           TreeCase{100, true}),
                         [](const auto& info) {
                           return "key" + std::to_string(info.param.key_size) + (info.param.unique ? "unique" : "");
                         });

TEST(TreeCursor, SkipsAcrossChangesMadeMeanwhile) {
  ntx::MemoryPageStore store;
  ntx::Tree::format(store, ntx::Header::for_key(100, 0, "K", false));
  ntx::Tree tree(store);
  auto key = [](int i) { return ntx::encode_character_key(std::to_string(1000 + i), 100); };
  for (int i = 0; i < 200; ++i) tree.insert(key(i), static_cast<std::uint32_t>(i + 1));
  ntx::Cursor c;
  ASSERT_TRUE(tree.seek(c, key(50)));
  // The entry under the cursor goes away: next lands on its successor, prev on its
  // predecessor.
  tree.remove(key(50), 51);
  ntx::Cursor d = c;
  ASSERT_TRUE(tree.next(c));
  EXPECT_EQ(c.recno, 52u);
  ASSERT_TRUE(tree.prev(d));
  EXPECT_EQ(d.recno, 50u);
  // New entries behind the cursor are seen by the next step.
  tree.insert(key(50), 300);
  ASSERT_TRUE(tree.prev(c));
  EXPECT_EQ(c.recno, 300u);
}

// A store that keeps every page written after `record` is set, one page a write, so that a
// test can rebuild the file as a kill at any point between two pages would leave it.
class RecordingStore final : public ntx::PageStore {
 public:
  void read(std::uint32_t offset, std::uint8_t* out, std::size_t count) override { inner.read(offset, out, count); }
  void write(std::uint32_t offset, const std::uint8_t* in, std::size_t count) override {
    inner.write(offset, in, count);
    if (record)
      for (std::size_t i = 0; i < count; ++i)
        writes.emplace_back(offset + i * ntx::kPageSize,
                            std::vector<std::uint8_t>(in + i * ntx::kPageSize, in + (i + 1) * ntx::kPageSize));
  }
  void read_bytes(std::uint32_t offset, std::uint8_t* out, std::size_t n) override { inner.read_bytes(offset, out, n); }
  std::uint32_t end() override { return inner.end(); }
  void truncate(std::uint32_t offset) override { inner.truncate(offset); }
  const std::string& name() const override { return inner.name(); }

  ntx::MemoryPageStore inner{"T.NTX"};
  bool record = false;
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> writes;
};

// Whether (key, recno) is in the tree over `bytes`; nullopt when the tree cannot be read.
std::optional<std::vector<bool>> entries_found(const std::vector<std::uint8_t>& bytes, const Model& entries) {
  ntx::MemoryPageStore store("T.NTX");
  store.bytes() = bytes;
  try {
    ntx::Tree tree(store, 64);
    std::vector<bool> found;
    for (const auto& [key, recno] : entries) {
      ntx::Cursor c;
      found.push_back(tree.seek_entry(c, key, recno) && c.key == key && c.recno == recno);
    }
    return found;
  } catch (const ntx::NtxError&) {
    return std::nullopt;
  }
}

// A flush cut short anywhere leaves out at least one of the latest entries added, so that a
// look for the keys of the last records tells the index is behind its table; it never leaves
// those in while entries added earlier are missing.
TEST(TreeFlush, ACutShortFlushLeavesOutALatestEntry) {
  for (int key_size : {100, 12}) {
    for (unsigned seed = 1; seed <= 8; ++seed) {
      SCOPED_TRACE("key " + std::to_string(key_size) + ", seed " + std::to_string(seed));
      RecordingStore store;
      ntx::Tree::format(store, ntx::Header::for_key(key_size, 0, "K", false));
      ntx::Tree tree(store, 4096);
      std::mt19937 rng(seed);
      auto random_key = [&] { return ntx::encode_character_key(std::to_string(rng() % 100000), key_size); };
      Model all;
      std::uint32_t recno = 0;
      for (int i = 0; i < 600; ++i) {
        std::string k = random_key();
        tree.insert(k, ++recno);
        all.emplace(k, recno);
      }
      tree.flush();
      std::vector<std::uint8_t> before = store.inner.bytes();
      // Appends gathered until the next flush, as an exclusive table gathers them.
      store.record = true;
      Model latest;
      int batch = 40 + static_cast<int>(rng() % 200);
      for (int i = 0; i < batch; ++i) {
        std::string k = random_key();
        tree.insert(k, ++recno);
        all.emplace(k, recno);
        if (recno + ntx::Tree::kLatestEntries > static_cast<std::uint32_t>(600 + batch)) latest.emplace(k, recno);
      }
      tree.flush();
      ASSERT_GT(store.writes.size(), 2u);
      std::vector<std::uint8_t> file = before;
      for (std::size_t cut = 0; cut < store.writes.size(); ++cut) {
        SCOPED_TRACE("after " + std::to_string(cut) + " of " + std::to_string(store.writes.size()) + " pages");
        auto latest_found = entries_found(file, latest);
        if (latest_found && std::find(latest_found->begin(), latest_found->end(), false) == latest_found->end()) {
          auto all_found = entries_found(file, all);
          ASSERT_TRUE(all_found);
          EXPECT_EQ(std::count(all_found->begin(), all_found->end(), false), 0);
        }
        const auto& [offset, page] = store.writes[cut];
        if (file.size() < offset + page.size()) file.resize(offset + page.size());
        std::copy(page.begin(), page.end(), file.begin() + offset);
      }
      auto whole = entries_found(file, all);
      ASSERT_TRUE(whole);
      EXPECT_EQ(std::count(whole->begin(), whole->end(), false), 0);
    }
  }
}

}  // namespace
