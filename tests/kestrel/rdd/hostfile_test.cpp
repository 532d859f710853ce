/*
 * Checks HostFile against real files in a temporary directory, where open, create, lock and unlock
 * return 0 or a DOS error code. Conflicts come from two HostFile objects on one path, first inside
 * a single process and at the end between a parent and a child process. The two processes take
 * turns through one-character messages, so each check runs while the other side is known to hold
 * its lock or open.
 */
#include "kestrel/os/hostfile.h"

#include <gtest/gtest.h>

#include <fstream>

#include "kestrel/os/doserr.h"
#include "tests/kestrel/rdd/child.h"
#include "tests/kestrel/rdd/tempdir.h"

namespace kestrel::os {
namespace {

using testing::Child;
using testing::TempDir;

// Base of the lock offsets, far beyond the few bytes these files hold, so the locks never cover
// real data.
constexpr std::uint64_t kRec = 1'000'000'000;

void write_file(const std::string& path, const std::string& bytes) {
  // The temporary stream is destroyed at the end of the statement, so the bytes are written and
  // the file is closed before a HostFile opens it.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Two opens of one file in order; expected is the result of the second while the first is still
// open.
struct ShareCase {
  Access first_access;
  Share first_share;
  Access second_access;
  Share second_share;
  int expected;
};

class ShareModes : public ::testing::TestWithParam<ShareCase> {};

TEST_P(ShareModes, SecondOpenMeetsTheFirst) {
  const ShareCase& c = GetParam();
  TempDir dir;
  std::string path = dir.file("T.DBF");
  write_file(path, "data");
  HostFile first, second;
  ASSERT_EQ(first.open(path, c.first_access, c.first_share), 0);
  EXPECT_EQ(second.open(path, c.second_access, c.second_share), c.expected);
  EXPECT_EQ(second.is_open(), c.expected == 0);
  first.close();
  // In the rows that expect 0, second is still open here, so this also covers open on an object
  // already in use.
  EXPECT_EQ(second.open(path, c.second_access, c.second_share), 0) << "the closed open no longer counts";
}

// Each open's access is held against what the other denies, in both directions. Read with
// DenyWrite followed by ReadWrite fails because the newcomer wants to write; the reverse order
// fails because the newcomer denies a write access already granted. Two writers pass under
// DenyRead, since neither reads.
INSTANTIATE_TEST_SUITE_P(
    HostFile, ShareModes,
    ::testing::Values(
        ShareCase{Access::ReadWrite, Share::DenyAll, Access::ReadWrite, Share::DenyNone, kDosSharingViolation},
        ShareCase{Access::ReadWrite, Share::DenyNone, Access::ReadWrite, Share::DenyAll, kDosSharingViolation},
        ShareCase{Access::Read, Share::DenyNone, Access::Read, Share::DenyAll, kDosSharingViolation},
        ShareCase{Access::ReadWrite, Share::DenyNone, Access::ReadWrite, Share::DenyNone, 0},
        ShareCase{Access::Read, Share::DenyWrite, Access::Read, Share::DenyWrite, 0},
        ShareCase{Access::Read, Share::DenyWrite, Access::ReadWrite, Share::DenyNone, kDosSharingViolation},
        ShareCase{Access::ReadWrite, Share::DenyNone, Access::Read, Share::DenyWrite, kDosSharingViolation},
        ShareCase{Access::Write, Share::DenyRead, Access::Write, Share::DenyNone, 0},
        ShareCase{Access::Write, Share::DenyRead, Access::Read, Share::DenyNone, kDosSharingViolation},
        ShareCase{Access::Read, Share::Compat, Access::ReadWrite, Share::Compat, 0}));

TEST(HostFile, OpenErrorsAreDosCodes) {
  TempDir dir;
  HostFile f;
  EXPECT_EQ(f.open(dir.file("NONE.DBF"), Access::Read, Share::DenyNone), kDosFileNotFound);
  EXPECT_EQ(f.open(dir.file("NODIR/NONE.DBF"), Access::Read, Share::DenyNone), kDosPathNotFound);
  EXPECT_EQ(f.open(dir.path().string(), Access::Read, Share::DenyNone), kDosAccessDenied);
  EXPECT_FALSE(f.is_open());
}

TEST(HostFile, CreateDoesNotEmptyAFileInExclusiveUse) {
  TempDir dir;
  std::string path = dir.file("T.DBF");
  write_file(path, "precious");
  HostFile owner, intruder;
  ASSERT_EQ(owner.open(path, Access::ReadWrite, Share::DenyAll), 0);
  // Sharing has to be checked before the file is truncated; the size of 8, the length of
  // "precious", shows that the refused create changed nothing.
  EXPECT_EQ(intruder.create(path, Share::DenyNone), kDosSharingViolation);
  EXPECT_EQ(owner.size(), 8);
  owner.close();
  ASSERT_EQ(intruder.create(path, Share::DenyNone), 0);
  EXPECT_EQ(intruder.size(), 0);
}

TEST(HostFile, ReadWriteTruncateAndReadOnlyRefusal) {
  TempDir dir;
  std::string path = dir.file("T.DBF");
  HostFile f;
  ASSERT_EQ(f.create(path, Share::DenyNone), 0);
  ASSERT_TRUE(f.write_at("abcdef", 6, 0));
  ASSERT_TRUE(f.write_at("XY", 2, 10));  // leaves a hole
  EXPECT_EQ(f.size(), 12);
  char buf[16] = {};
  // Asks for 16 bytes from offset 4 of a 12-byte file and gets the 8 that remain. Offsets 4 and 5
  // land in buf[0..1], offsets 10 and 11 in buf[6..7].
  EXPECT_EQ(f.read_at(buf, sizeof buf, 4), 8);
  EXPECT_EQ(std::string(buf, 2), "ef");
  EXPECT_EQ(std::string(buf + 6, 2), "XY");
  ASSERT_TRUE(f.truncate(3));
  EXPECT_EQ(f.size(), 3);
  EXPECT_TRUE(f.sync());

  HostFile r;
  ASSERT_EQ(r.open(path, Access::Read, Share::DenyNone), 0);
  // write_at returns only success or failure, so the DOS code is read from last_error.
  EXPECT_FALSE(r.write_at("z", 1, 0));
  EXPECT_EQ(r.last_error(), kDosAccessDenied);
  EXPECT_FALSE(r.truncate(0));
}

TEST(HostFile, LocksBehaveAsDosLocksBetweenTwoOpensOfOneProcess) {
  TempDir dir;
  std::string path = dir.file("T.DBF");
  write_file(path, "x");
  HostFile a, b;
  ASSERT_EQ(a.open(path, Access::ReadWrite, Share::DenyNone), 0);
  ASSERT_EQ(b.open(path, Access::ReadWrite, Share::DenyNone), 0);

  ASSERT_EQ(a.lock(kRec + 5, 1), 0);  // far past the end of the file
  EXPECT_EQ(b.lock(kRec + 5, 1), kDosLockViolation);
  // The range runs from kRec to kRec + 999,999,999 and so includes the byte a holds at kRec + 5.
  EXPECT_EQ(b.lock(kRec, 1'000'000'000), kDosLockViolation) << "a file lock meets a record lock";
  EXPECT_EQ(b.lock(kRec + 6, 1), 0);

  // Own overlapping requests and inexact unlocks are refused and change nothing.
  EXPECT_EQ(a.lock(kRec + 5, 1), kDosLockViolation);
  EXPECT_EQ(a.lock(kRec + 4, 2), kDosLockViolation);
  // An unlock must name exactly the range that was locked: this one is a byte too long, and the
  // next names a byte a never locked.
  EXPECT_EQ(a.unlock(kRec + 5, 2), kDosLockViolation);
  EXPECT_EQ(a.unlock(kRec + 7, 1), kDosLockViolation);
  EXPECT_TRUE(a.holds_lock(kRec + 5, 1));
  EXPECT_EQ(b.lock(kRec + 5, 1), kDosLockViolation);

  ASSERT_EQ(a.unlock(kRec + 5, 1), 0);
  EXPECT_EQ(b.lock(kRec + 5, 1), 0);
  // Counts kRec + 6 from earlier and kRec + 5 just now; the refused requests add nothing.
  EXPECT_EQ(b.lock_count(), 2u);
  b.close();
  EXPECT_EQ(a.lock(kRec, 1'000'000'000), 0) << "closing drops every lock of that open";
  EXPECT_EQ(a.lock(kShareLockBase - 1, 2), kDosLockViolation) << "share bytes are not lockable";
}

TEST(HostFile, LocksAndShareModesHoldBetweenProcesses) {
  TempDir dir;
  std::string path = dir.file("T.DBF");
  write_file(path, "x");
  // Each failing step returns its own number, which the parent sees through wait().
  Child child([&](Child& self) {
    HostFile f;
    if (f.open(path, Access::ReadWrite, Share::DenyNone) != 0) return 1;
    if (f.lock(kRec + 1, 1) != 0) return 2;
    self.send('L');
    if (self.receive() != 'U') return 3;
    f.close();
    if (f.open(path, Access::ReadWrite, Share::DenyAll) != 0) return 4;
    self.send('X');
    // Keeps the child alive with its DenyAll open until the parent has tried its own; returning
    // earlier would close the file.
    self.receive();
    return 0;
  });
  ASSERT_EQ(child.receive(), 'L');
  HostFile f;
  ASSERT_EQ(f.open(path, Access::ReadWrite, Share::DenyNone), 0);
  EXPECT_EQ(f.lock(kRec + 1, 1), kDosLockViolation);
  EXPECT_EQ(f.lock(kRec + 2, 1), 0);
  // Must come before 'U', or this open would make the child's DenyAll open fail and the child
  // return 4.
  f.close();
  child.send('U');
  ASSERT_EQ(child.receive(), 'X');
  EXPECT_EQ(f.open(path, Access::Read, Share::DenyNone), kDosSharingViolation);
  child.send('E');
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(f.open(path, Access::Read, Share::DenyNone), 0);
}

}  // namespace
}  // namespace kestrel::os
