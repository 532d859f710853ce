// Memo pointers that point outside the memo file: reading is a corruption error naming the
// file; writing a new text stores it in a new chain instead of "in place" far past the end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/kestrel/rdd/rdd_fixture.h"

namespace kestrel::testing {
namespace {

class DbtDamage : public RddTest {};

TEST_F(DbtDamage, APointerPastTheFileIsNeverWrittenThrough) {
  create("M", {{"NAME", 'C', 5, 0}, {"NOTE", 'M', 10, 0}});
  use("M");
  call("DBAPPEND");
  call("FIELDPUT", {num(1), str("a")});
  call("FIELDPUT", {num(2), str("first text")});
  call("DBCLOSEAREA");
  {
    // Record 1 starts after the header (32 + 2 * 32 + 1); NOTE follows the flag and NAME.
    std::fstream f(file("M.DBF"), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(97 + 1 + 5);
    f.write("4000000000", 10);
  }
  use("M");
  errors.clear();
  call("FIELDGET", {num(2)});
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].gen_code, EG_CORRUPTION);
  EXPECT_NE(errors[0].filename.find("M.DBT"), std::string::npos) << errors[0].filename;
  errors.clear();
  call("FIELDPUT", {num(2), str("second text")});
  call("DBCOMMIT");
  EXPECT_TRUE(errors.empty());
  EXPECT_LT(std::filesystem::file_size(file("M.DBT")), 64u * 1024);
  EXPECT_EQ(call("FIELDGET", {num(2)}).str(), "second text");
}

// The memo file's next-free pointer names a block far past its end: a new memo goes to the
// end of the file, not to where the pointer says.
TEST_F(DbtDamage, ANextFreePointerPastTheFileIsNotFollowed) {
  create("M", {{"NAME", 'C', 5, 0}, {"NOTE", 'M', 10, 0}});
  call("DBCLOSEALL");
  {
    std::fstream f(file("M.DBT"), std::ios::in | std::ios::out | std::ios::binary);
    f.write("\x00\x00\x10\x00", 4);  // block 1,048,576: half a gigabyte out
  }
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared);
    use("M", shared);
    call("DBAPPEND");
    call("FIELDPUT", {num(2), str(shared ? "shared text" : "exclusive text")});
    call("DBCOMMIT");
    EXPECT_EQ(call("FIELDGET", {num(2)}).str(), shared ? "shared text" : "exclusive text");
    call("DBCLOSEAREA");
    EXPECT_LT(std::filesystem::file_size(file("M.DBT")), 64u * 1024);
  }
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace kestrel::testing
