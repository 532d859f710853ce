// Indexes that do not hold what the table does: a page that fails to read part way through a
// step, pages referred to from several places, keys that no longer match their records.
// Each is an error naming the file or a walk that still ends; never a crash or a hang.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "kestrel/rdd/ntx/index.h"
#include "kestrel/rdd/ntx/key.h"
#include "tests/kestrel/rdd/rdd_fixture.h"

namespace kestrel::testing {
namespace {

namespace ntx = rdd::ntx;
namespace fs = std::filesystem;

std::uint32_t u32(const std::string& b, std::size_t at) {
  auto p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t u16(const std::string& b, std::size_t at) {
  auto p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
void set_u32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

class NtxDamage : public RddTest {
 protected:
  std::string path() const { return file("K.NTX"); }
  void build(std::uint32_t records) {
    ntx::Index::create(path(), os::Share::DenyAll, ntx::Header::for_key(10, 0, "NAME", false),
                       [&](ntx::Builder& b) {
                         for (std::uint32_t r = 1; r <= records; ++r)
                           b.add(ntx::encode_character_key("K" + std::to_string(100000 + r), 10), r);
                       });
  }
  std::string bytes() const {
    std::ifstream f(path(), std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
  }
  void store(const std::string& b) const {
    std::ofstream f(path(), std::ios::binary | std::ios::trunc);
    f.write(b.data(), static_cast<std::streamsize>(b.size()));
  }
  // Byte offset of the item of entry i on the page at off.
  static std::size_t item(const std::string& b, std::uint32_t off, int i) { return off + u16(b, off + 2 + 2 * i); }
};

// A step that fails on a damaged page part way down leaves the cursor standing nowhere: the
// next step must not follow the half-built path (it used to read item slots past the page).
TEST_F(NtxDamage, AFailedStepLeavesTheCursorNowhere) {
  build(2000);
  std::string b = bytes();
  std::uint32_t root = u32(b, 4);
  // The second child of the root gets a count no page can hold.
  std::uint32_t child = u32(b, item(b, root, 1));
  ASSERT_NE(child, 0u);
  b[child] = '\xFF';
  b[child + 1] = '\x7F';
  store(b);
  auto idx = ntx::Index::open(path(), os::Access::Read, os::Share::DenyWrite);
  ntx::Cursor c;
  bool failed = false;
  int steps = 0;
  try {
    for (bool ok = idx->first(c); ok && steps < 10000; ok = idx->next(c)) ++steps;
  } catch (const ntx::NtxError& e) {
    failed = true;
    EXPECT_EQ(e.file, "K.NTX");
  }
  ASSERT_TRUE(failed);
  EXPECT_FALSE(c.valid);
  EXPECT_FALSE(idx->next(c));
  EXPECT_FALSE(idx->prev(c));
}

// A page's free slot (where an insert puts the new item) points past the page: the insert is
// refused as damage rather than written over memory outside the page.
TEST_F(NtxDamage, AFreeSlotOutsideThePageIsDamage) {
  build(10);  // one leaf page, the root
  std::string b = bytes();
  std::uint32_t root = u32(b, 4);
  int n = u16(b, root);
  b[root + 2 + 2 * (n + 1)] = '\xF0';
  b[root + 2 + 2 * (n + 1) + 1] = '\xFF';
  store(b);
  auto idx = ntx::Index::open(path(), os::Access::ReadWrite, os::Share::DenyAll);
  try {
    idx->insert(ntx::encode_character_key("K0", 10), 11);
    FAIL() << "bad free slot not noticed";
  } catch (const ntx::NtxError& e) {
    EXPECT_EQ(e.file, "K.NTX");
  }
  // The failed change left nothing behind: the index reads as before.
  ntx::Cursor c;
  int keys = 0;
  for (bool ok = idx->first(c); ok; ok = idx->next(c)) ++keys;
  EXPECT_EQ(keys, 10);
}

// Every child pointer of the root names the same page: a count of the keys visits it once
// and reports the damage (it used to visit pages fanout^depth times).
TEST_F(NtxDamage, SharedPagesAreDamageNotAnEndlessCount) {
  build(2000);
  std::string b = bytes();
  std::uint32_t root = u32(b, 4);
  int n = u16(b, root);
  std::uint32_t first = u32(b, item(b, root, 0));
  for (int i = 1; i <= n; ++i) set_u32(b, item(b, root, i), first);
  store(b);
  auto idx = ntx::Index::open(path(), os::Access::Read, os::Share::DenyWrite);
  try {
    idx->count_keys();
    FAIL() << "shared pages not noticed";
  } catch (const ntx::NtxError& e) {
    EXPECT_EQ(e.file, "K.NTX");
  }
}

// An index left behind by a program that changed the table without it: records whose keys
// no longer match their entries. Opening it is an error naming the index (its last record's
// key is not in it); it stays open for REINDEX, and a walk in index order visits every record
// once and ends.
TEST_F(NtxDamage, AStaleIndexStillWalksToTheEnd) {
  create("T", {{"NAME", 'C', 10, 0}});
  use("T");
  for (const char* n : {"a", "b", "c", "d", "e"}) {
    call("DBAPPEND");
    call("FIELDPUT", {num(1), str(n)});
  }
  call("DBCREATEINDEX", {str(file("T")), str("NAME")});
  call("DBCLEARINDEX");
  // Without the index: "e" becomes "a", "d" becomes "b".
  call("DBGOTO", {num(5)});
  call("FIELDPUT", {num(1), str("a")});
  call("DBGOTO", {num(4)});
  call("FIELDPUT", {num(1), str("b")});
  call("DBCOMMIT");
  call("DBSETINDEX", {str(file("T"))});
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].gen_code, EG_CORRUPTION);
  EXPECT_NE(errors[0].filename.find("T.ntx"), std::string::npos) << errors[0].filename;
  errors.clear();
  for (int dir : {1, -1}) {
    SCOPED_TRACE(dir);
    std::vector<int> seen;
    call(dir > 0 ? "DBGOTOP" : "DBGOBOTTOM");
    while (!call(dir > 0 ? "EOF" : "BOF").as_bool() && seen.size() < 50) {
      seen.push_back(static_cast<int>(call("RECNO").as_int()));
      call("DBSKIP", {num(dir)});
    }
    std::set<int> distinct(seen.begin(), seen.end());
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_EQ(distinct.size(), seen.size());
  }
  EXPECT_TRUE(errors.empty());
}

// Entries naming record 0 or a record past the end of the table: the index does not match
// its table. Moving onto such an entry is a corruption error naming the index, not a read
// error of the table, nor a walk that silently stops early.
TEST_F(NtxDamage, RecordNumbersOutsideTheTableAreDamageOfTheIndex) {
  for (std::uint32_t bad : {0u, 9999u}) {
    SCOPED_TRACE(bad);
    call("DBCLOSEALL");
    create("T", {{"NAME", 'C', 10, 0}});
    use("T");
    for (const char* n : {"a", "b", "c", "d", "e"}) {
      call("DBAPPEND");
      call("FIELDPUT", {num(1), str(n)});
    }
    call("DBCREATEINDEX", {str(file("TI")), str("NAME")});
    call("DBCLEARINDEX");
    {
      std::fstream f(file("TI.ntx"), std::ios::in | std::ios::out | std::ios::binary);
      std::string b((std::istreambuf_iterator<char>(f)), {});
      std::uint32_t root = u32(b, 4);
      set_u32(b, item(b, root, 2) + 4, bad);  // the entry of "c"
      f.seekp(0);
      f.write(b.data(), static_cast<std::streamsize>(b.size()));
    }
    call("DBSETINDEX", {str(file("TI"))});
    errors.clear();
    call("DBGOTOP");
    for (int i = 0; i < 5; ++i) call("DBSKIP", {num(1)});
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0].gen_code, EG_CORRUPTION);
    EXPECT_NE(errors[0].filename.find("TI"), std::string::npos) << errors[0].filename;
  }
}

}  // namespace
}  // namespace kestrel::testing
