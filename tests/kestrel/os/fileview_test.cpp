// A shared view of a file on a local file system sees every write of another open at once,
// grows with the file, and gives nothing past its end.
#include <gtest/gtest.h>

#include "kestrel/os/fileview.h"
#include "kestrel/os/hostfile.h"
#include "tests/kestrel/rdd/tempdir.h"

namespace kestrel::os {
namespace {

TEST(FileView, SeesAnotherOpensWritesAndGrowsWithTheFile) {
  testing::TempDir dir;
  std::string path = dir.file("T.DBF");
  HostFile writer, reader;
  ASSERT_EQ(writer.create(path, Share::DenyNone), 0);
  ASSERT_TRUE(writer.write_at("abcdef", 6, 0));
  ASSERT_EQ(reader.open(path, Access::Read, Share::DenyNone), 0);
  FileView view;
  ASSERT_TRUE(view.attach(reader));  // a temporary directory is local
  char got[8] = {};
  ASSERT_TRUE(view.read(got, 6, 0));
  EXPECT_EQ(std::string(got, 6), "abcdef");
  ASSERT_TRUE(writer.write_at("XY", 2, 2));
  ASSERT_TRUE(view.read(got, 6, 0));
  EXPECT_EQ(std::string(got, 6), "abXYef");
  EXPECT_FALSE(view.read(got, 4, 4));  // past the end
  ASSERT_TRUE(writer.write_at("gh", 2, 6));
  ASSERT_TRUE(view.read(got, 4, 4));
  EXPECT_EQ(std::string(got, 4), "efgh");
  view.detach();
  EXPECT_FALSE(view.read(got, 1, 0));
}

}  // namespace
}  // namespace kestrel::os
