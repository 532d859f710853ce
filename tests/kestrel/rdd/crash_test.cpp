// What a table and its indexes look like after the program stops at a bad moment: a close
// right after a change, a kill in the middle of PACK or of appends, a full disk. Each case
// either leaves the files consistent or leaves something the next open reports.
#include <gtest/gtest.h>

#include <filesystem>

#include "kestrel/lang/lang.h"
#include "kestrel/rdd/ntx.h"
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

}  // namespace
}  // namespace kestrel::testing
