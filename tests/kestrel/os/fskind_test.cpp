// The decision which kind of file system holds a table: a local directory is local; cifs,
// smb, nfs and fuse shares (their type numbers injected) are not, nor is anything unknown.
#include <gtest/gtest.h>

#include "kestrel/os/fskind.h"
#include "tests/kestrel/rdd/tempdir.h"

namespace kestrel::os {
namespace {

TEST(FsKind, ATemporaryDirectoryIsLocal) {
  testing::TempDir dir;
  EXPECT_EQ(fs_kind_of(dir.path().string()), FsKind::Local);
  EXPECT_EQ(fs_kind_of(dir.file("missing.dbf")), FsKind::Network);  // cannot be asked
}

TEST(FsKind, SharesAndUnknownKindsAreNetwork) {
  struct Case {
    unsigned long type;
    FsKind kind;
  } cases[] = {
      {0xEF53, FsKind::Local},          {0x58465342, FsKind::Local},     {0x01021994, FsKind::Local},
      {0xFF534D42, FsKind::Network},  // cifs
      {0xFE534D42, FsKind::Network},  // smb2
      {0x517B, FsKind::Network},      // smb
      {0x6969, FsKind::Network},      // nfs
      {0x65735546, FsKind::Network},  // fuse
      {0x12345678, FsKind::Network},  // unknown
  };
  for (const Case& c : cases) EXPECT_EQ(fs_kind_of_type(c.type), c.kind) << std::hex << c.type;
}

}  // namespace
}  // namespace kestrel::os
