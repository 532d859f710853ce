// What a table and its indexes look like after the program stops at a bad moment: a close
// right after a change, a kill in the middle of PACK or of appends, a full disk. Each case
// either leaves the files consistent or leaves something the next open reports.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "kestrel/lang/lang.h"
#include "kestrel/rdd/ntx.h"
#include "tests/kestrel/rdd/child.h"
#include "tests/kestrel/rdd/rdd_fixture.h"

namespace kestrel::testing {
namespace {

class CrashTest : public RddTest {
 protected:
  // T: ID N(8), NAME C(20), indexed on STR(ID,8)+NAME in TID.NTX.
  void table_with_index() {
    create("T", {{"ID", 'N', 8, 0}, {"NAME", 'C', 20, 0}});
    use("T");
    std::string key = "STR(ID,8)+NAME";
    call("DBCREATEINDEX", {str(file("TID.NTX")), str(key), lang::compile_block(key)});
    call("DBCLOSEAREA");
  }
  std::uint32_t header_count(const std::string& name) {
    std::string b = slurp(file(name));
    if (b.size() < 8) return 0;
    auto* p = reinterpret_cast<const unsigned char*>(b.data());
    return p[4] | (p[5] << 8) | (p[6] << 16) | (static_cast<std::uint32_t>(p[7]) << 24);
  }
};

// The pending record is written, and its key taken, while the area still knows its fields.
TEST_F(CrashTest, CloseRightAfterAChangeWritesTheKeyOfTheChangedRecord) {
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "exclusive");
    table_with_index();
    use("T", shared);
    call("DBSETINDEX", {str(file("TID.NTX"))});
    call("DBAPPEND");
    call("FIELDPUT", {num(1), num(5)});
    call("DBCLOSEAREA");
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors[0].description);
    EXPECT_EQ(header_count("T.DBF"), 1u);
    use("T");
    call("DBSETINDEX", {str(file("TID.NTX"))});
    EXPECT_TRUE(call("DBSEEK", {str("       5")}).as_bool());
    EXPECT_EQ(call("RECNO").as_int(), 1);
    call("DBCLOSEAREA");
    errors.clear();
  }
}

// The host refuses to let the file grow past a limit, as a full disk would, in the middle of
// a run of gathered appends: the header then counts every record that reached the file whole.
TEST_F(CrashTest, AFullDiskLeavesTheHeaderCountingEveryCompleteRecord) {
  // Records of 29 bytes after a header of 97: the limit cuts record 3446 short.
  constexpr std::uint64_t kHeader = 97, kRecord = 29, kLimit = 100'003;
  Child child([&](Child&) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{kLimit, kLimit};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 2;
    create("T", {{"ID", 'N', 8, 0}, {"NAME", 'C', 20, 0}});
    use("T");
    for (int i = 1; i <= 20000 && errors.empty(); ++i) {
      call("DBAPPEND");
      call("FIELDPUT", {num(1), num(i)});
    }
    if (errors.empty()) return 3;
    call("DBCLOSEAREA");
    return 0;
  });
  ASSERT_EQ(child.wait(), 0);
  auto size = std::filesystem::file_size(file("T.DBF"));
  EXPECT_EQ(size, kLimit);
  std::uint32_t whole = static_cast<std::uint32_t>((size - kHeader) / kRecord);
  EXPECT_EQ(whole, 3445u);
  EXPECT_EQ(header_count("T.DBF"), whole);
  use("T");
  call("DBGOBOTTOM");
  EXPECT_EQ(call("RECNO").as_int(), whole);
  EXPECT_EQ(call("FIELDGET", {num(1)}).as_int(), whole);
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace kestrel::testing
