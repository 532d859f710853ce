// Index files on disk: damaged files fail with errors that name them, and stations sharing a
// file (two opens in one process conflict like two stations; forked processes too) always see
// a sound index.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "kestrel/os/doserr.h"
#include "kestrel/rdd/ntx/index.h"
#include "kestrel/rdd/ntx/key.h"

namespace ntx = kestrel::rdd::ntx;
namespace os = kestrel::os;
namespace fs = std::filesystem;

namespace {

// Each test gets its own temporary directory, with one index file whose record r has the key "K"
// followed by r. Tests write that file with create(), may damage or alter its raw bytes with
// poke(), then open it again through Index or HostFile to see how the code reacts. The sharing
// mode given at each open decides whether a test plays a lone user or several stations. Handles
// are closed before raw bytes are changed, so that the next open reads the altered file.
class NtxFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::path(::testing::TempDir()) / "ntxfileXXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    path_ = (dir_ / "NAMES.NTX").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Keys are text padded to 10 characters, so they sort as text and not by number: K10 comes
  // before K2.
  static std::string key(std::uint32_t n) { return ntx::encode_character_key("K" + std::to_string(n), 10); }

  // Records are added in number order, which is not key order (K9 is added before K10 but sorts
  // after it), so the builder has to do the sorting. With 0 records the index is empty.
  void create(std::uint32_t records) {
    ntx::Index::create(path_, os::Share::DenyAll, ntx::Header::for_key(10, 0, "NAME", false),
                       [&](ntx::Builder& b) {
                         for (std::uint32_t r = 1; r <= records; ++r) b.add(key(r), r);
                       });
  }
  // Opening for input and output together keeps the file's content; output alone would empty it.
  // The file must already exist.
  void poke(std::uint64_t offset, std::string_view bytes) {
    std::fstream f(path_, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(NtxFile, DamageIsAnErrorNamingTheFile) {
  // Numbers are stored low byte first: 01 04 00 00 at offset 4 is 1025, one past a page boundary.
  // The first page after the header starts at 1024, with its key count there and its first slot at
  // 1026.
  struct Damage {
    const char* what;
    std::uint64_t offset;
    std::string bytes;
  } cases[] = {
      {"signature", 0, std::string("\x41\x00", 2)},
      {"key size", 14, std::string("\x00\x02", 2)},
      {"item size", 12, std::string("\x05\x00", 2)},
      {"root past the end", 4, std::string("\x00\x00\x10\x00", 4)},
      {"root not on a page", 4, std::string("\x01\x04\x00\x00", 4)},
      {"page count", 1024, std::string("\xFF\x00", 2)},      // a leaf claims 255 keys
      {"slot offset", 1026, std::string("\xFF\x03", 2)},     // a slot at the page's end
      {"keys out of order", 1026, std::string("\x7A\x00\x68\x00", 4)},  // first two slots swapped
      {"child loop", 2 * 1024 + 200, std::string()},         // patched below
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    // The file is written anew for each case, so damage from one case does not carry into the
    // next.
    create(2000);
    if (std::string(d.what) == "child loop") {
      // Make a branch page point at the root.
      auto idx = ntx::Index::open(path_, os::Access::Read, os::Share::DenyWrite);
      std::uint32_t root = idx->header().root;
      // The header has given the root's place; the index is closed before its bytes are changed
      // underneath.
      idx.reset();
      std::ifstream in(path_, std::ios::binary);
      // The root is a byte offset in the file. Two bytes of key count come first, then the first
      // slot, which holds the offset of its item within the page.
      in.seekg(root + 2);
      unsigned char slot[2];
      in.read(reinterpret_cast<char*>(slot), 2);
      std::uint32_t item = slot[0] | (slot[1] << 8);
      char ref[4] = {static_cast<char>(root), static_cast<char>(root >> 8), static_cast<char>(root >> 16),
                     static_cast<char>(root >> 24)};
      // An item starts with the four-byte offset of its child page. With the root written there,
      // going down to the lowest key comes back to the root and never reaches a leaf.
      poke(root + item, std::string_view(ref, 4));
    } else {
      poke(d.offset, d.bytes);
    }
    try {
      auto idx = ntx::Index::open(path_, os::Access::ReadWrite, os::Share::DenyAll);
      ntx::Cursor c;
      // The walk has no body because reading the pages is the point. Damage may show at the open,
      // during the walk or only in check(); whichever throws first satisfies the case.
      for (bool ok = idx->first(c); ok; ok = idx->next(c)) {
      }
      idx->check();
      // FAIL returns from the test, so the first damage that goes unnoticed ends the run of cases.
      FAIL() << "damage not noticed";
    } catch (const ntx::NtxError& e) {
      EXPECT_NE(std::string(e.what()).find("NAMES.NTX"), std::string::npos) << e.what();
      EXPECT_EQ(e.file, "NAMES.NTX");
    }
  }
}

TEST_F(NtxFile, RebuildRepairsAndAdvancesTheCounter) {
  create(500);
  std::uint16_t before;
  {
    // The inner scope closes the index, so the exclusive open is over before the file is damaged
    // and opened again.
    auto idx = ntx::Index::open(path_, os::Access::ReadWrite, os::Share::DenyAll);
    before = idx->header().version;
  }
  poke(1024, std::string("\xFF\x00", 2));
  auto idx = ntx::Index::open(path_, os::Access::ReadWrite, os::Share::DenyAll);
  // The damage is in a page and not in the header, so the open succeeds and check() is what finds
  // it.
  EXPECT_THROW(idx->check(), ntx::NtxError);
  idx->rebuild([&](ntx::Builder& b) {
    for (std::uint32_t r = 1; r <= 500; ++r) b.add(key(r), r);
  });
  EXPECT_NO_THROW(idx->check());
  EXPECT_EQ(idx->count_keys(), 500u);
  EXPECT_EQ(idx->header().version, before + 1);
  EXPECT_EQ(fs::file_size(path_) % 1024, 0u);
}

TEST_F(NtxFile, SharedLockLetsReadersTogetherAndKeepsWritersOut) {
  // The content does not matter: the file only has to exist for the three opens.
  std::ofstream(path_) << "x";
  os::HostFile a, b, c;
  ASSERT_EQ(a.open(path_, os::Access::Read, os::Share::DenyNone), 0);
  ASSERT_EQ(b.open(path_, os::Access::Read, os::Share::DenyNone), 0);
  ASSERT_EQ(c.open(path_, os::Access::ReadWrite, os::Share::DenyNone), 0);
  EXPECT_EQ(a.lock_shared(ntx::kIndexLockOffset, 1), 0);
  EXPECT_EQ(b.lock_shared(ntx::kIndexLockOffset, 1), 0);
  EXPECT_EQ(c.lock(ntx::kIndexLockOffset, 1), os::kDosLockViolation);
  EXPECT_EQ(a.unlock(ntx::kIndexLockOffset, 1), 0);
  EXPECT_EQ(b.unlock(ntx::kIndexLockOffset, 1), 0);
  EXPECT_EQ(c.lock(ntx::kIndexLockOffset, 1), 0);
  EXPECT_EQ(a.lock_shared(ntx::kIndexLockOffset, 1), os::kDosLockViolation);
}

TEST_F(NtxFile, SecondStationSeesChangesThroughTheCounter) {
  create(100);
  auto writer = ntx::Index::open(path_, os::Access::ReadWrite, os::Share::DenyNone);
  auto reader = ntx::Index::open(path_, os::Access::Read, os::Share::DenyNone);
  ntx::Cursor c;
  ASSERT_TRUE(reader->seek(c, key(50)));
  ASSERT_EQ(c.recno, 50u);
  // The writer takes the reader's next entry out and puts a new one before it.
  ASSERT_TRUE(writer->remove(key(51), 51));
  // "K50A" sorts after K50, because a letter is above the padding blank, and before K52. The
  // reader's next two steps must therefore give 777 and 52, without K51.
  ASSERT_TRUE(writer->insert(ntx::encode_character_key("K50A", 10), 777));
  ASSERT_TRUE(reader->next(c));
  EXPECT_EQ(c.recno, 777u);
  ASSERT_TRUE(reader->next(c));
  EXPECT_EQ(c.recno, 52u);
  // One key removed and one added leave the count at 100.
  EXPECT_EQ(reader->count_keys(), 100u);
}

TEST_F(NtxFile, ExclusiveChangesReachTheFileWhenClosed) {
  create(10);
  {
    auto idx = ntx::Index::open(path_, os::Access::ReadWrite, os::Share::DenyAll);
    // Nothing is flushed by hand: leaving the scope must write out the 2990 new keys, which the
    // second open then counts with the first 10.
    for (std::uint32_t r = 11; r <= 3000; ++r) ASSERT_TRUE(idx->insert(key(r), r));
  }
  auto idx = ntx::Index::open(path_, os::Access::Read, os::Share::DenyWrite);
  EXPECT_EQ(idx->count_keys(), 3000u);
  EXPECT_NO_THROW(idx->check());
}

TEST_F(NtxFile, SignatureBitFourMovesTheUpdateLock) {
  create(10);
  poke(0, std::string("\x16\x00", 2));
  os::HostFile other;
  ASSERT_EQ(other.open(path_, os::Access::ReadWrite, os::Share::DenyNone), 0);
  ASSERT_EQ(other.lock(ntx::kIndexLockOffset, 1), 0);  // the old place is taken: no matter
  auto idx = ntx::Index::open(path_, os::Access::ReadWrite, os::Share::DenyNone);
  // The insert can only succeed if it locks somewhere other than the byte that the other handle
  // holds.
  EXPECT_TRUE(idx->insert(key(11), 11));
  EXPECT_EQ(idx->header().signature, 0x16);
  EXPECT_EQ(other.lock(ntx::kIndexLockOffsetHigh, 1), 0) << "let go after the change";
}

// Forked stations: a reader walks the index over and over while writers add and remove keys;
// every walk is in order and every key a writer has finished with is where it should be.
TEST_F(NtxFile, ProcessesWritingAndReadingTogether) {
  create(0);
  constexpr int kWriters = 8;
  constexpr std::uint32_t kPerWriter = 400;
  std::vector<pid_t> kids;
  for (int w = 0; w < kWriters; ++w) {
    // Each child opens the index after the fork, so it has its own handle and its own pages in
    // memory, as a separate station would.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The exit code tells the parent what went wrong: 2 for a refused insert, 3 for an exception
      // in a writer, 4 for keys out of order and 5 for an exception in the reader. Children leave
      // through _exit, so they do not run the fixture's TearDown and delete the shared directory.
      int rc = 0;
      try {
        auto idx = ntx::Index::open(path_, os::Access::ReadWrite, os::Share::DenyNone);
        std::mt19937 rng(static_cast<unsigned>(w));
        for (std::uint32_t i = 1; i <= kPerWriter; ++i) {
          // Each writer has its own range of record numbers: writer 2 uses 20001 to 20400. Keys
          // may coincide between writers, but a key and record pair cannot.
          std::uint32_t recno = static_cast<std::uint32_t>(w) * 10000 + i;
          std::string k = key(rng() % 5000);
          if (!idx->insert(k, recno)) rc = 2;
          // Every third key changes afterwards, as a field write would change it.
          if (i % 3 == 0) idx->replace(k, key(recno), recno);
        }
      } catch (...) {
        rc = 3;
      }
      ::_exit(rc);
    }
    kids.push_back(pid);
  }
  pid_t reader = ::fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    int rc = 0;
    try {
      auto idx = ntx::Index::open(path_, os::Access::Read, os::Share::DenyNone);
      for (int pass = 0; pass < 30; ++pass) {
        std::string last;
        ntx::Cursor c;
        for (bool ok = idx->first(c); ok; ok = idx->next(c)) {
          // Equal keys are allowed next to each other, so only a smaller key is an error.
          if (c.key < last) rc = 4;
          last = c.key;
        }
      }
    } catch (...) {
      rc = 5;
    }
    ::_exit(rc);
  }
  kids.push_back(reader);
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  auto idx = ntx::Index::open(path_, os::Access::Read, os::Share::DenyNone);
  ASSERT_NO_THROW(idx->check());
  std::set<std::uint32_t> recnos;
  ntx::Cursor c;
  for (bool ok = idx->first(c); ok; ok = idx->next(c)) {
    // The set refuses a record number it already holds, which would mean an entry listed twice.
    EXPECT_TRUE(recnos.insert(c.recno).second);
    // This takes the writer's loop counter back out of the record number: 20006 gives 6, a
    // multiple of 3, so its key must be the replacement K20006.
    if (c.recno % 10000 % 3 == 0) {
      EXPECT_EQ(c.key, key(c.recno));
    }
  }
  EXPECT_EQ(recnos.size(), kWriters * kPerWriter);
}

}  // namespace
