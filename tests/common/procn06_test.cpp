// Procedure n06 run by the interpreter from control files: index builds in the directory of a
// logical name, keys from the line or from the existing file, the indexes kept open, and the
// build another station refuses.
#include "common/procn06.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "common/main.h"
#include "tests/common/net_fixture.h"
#include "tools/lib/ctlsource.h"

namespace lodka::testing {
namespace {

using kestrel::ctx;
using kestrel::Value;

class ProcN06Test : public NetTest {
 protected:
  void SetUp() override {
    make_standard_setup();
    // kontr (shared, in DATA) with records KOD 1..3 and NAME rec1..rec3, in area 1.
    run("DBSELECTAREA(1), DBUSEAREA(, , 'DATA\\kontr', 'KONTR', .F.)");
    run("DBGOTO(1), FIELDPUT(2, 'c'), DBGOTO(2), FIELDPUT(2, 'a'), DBGOTO(3), FIELDPUT(2, 'b'), DBCOMMIT()");
    run("DBCLOSEAREA(), DBUSEAREA(, , 'DATA\\kontr', 'KONTR', .T.)");
  }
  void run_n06(const std::string& lines) {
    run_control("@1\nn06003\n@3\n" + lines);
  }
  // The records in the area's current order, as KOD values.
  std::string walk(int n) {
    std::string out;
    run("DBSELECTAREA(" + std::to_string(n) + ")");
    for (run("DBGOTOP()"); !run("EOF()").as_bool(); run("DBSKIP()"))
      out += std::to_string(run("KOD").as_int());
    return out;
  }
  std::string order_file(int area_number, int order) {
    std::string f(area(area_number)->order(order)->file_name());
    return f.substr(f.find_last_of('/') + 1);
  }
};

TEST_F(ProcN06Test, BuildsInTheDirectoryOfTheLogicalNameAndMakesTheNewIndexControlling) {
  run_n06("0;n11;5\n1;kontr;BYNAME;NAME\n");
  EXPECT_EQ(std::string(step(kStepCode).str()), "n11");
  EXPECT_EQ(step(kStepLabel).as_int(), 5);
  EXPECT_TRUE(std::filesystem::exists(dir_.host("DATA/BYNAME.ntx")) || std::filesystem::exists(dir_.host("DATA/BYNAME.NTX")));
  ASSERT_EQ(area(1)->order_count(), 1);
  EXPECT_EQ(walk(1), "231");
}

TEST_F(ProcN06Test, TheOtherOpenIndexesStayOpenAndCurrent) {
  run("DBSELECTAREA(1), DBSETINDEX('DATA\\kontr')");
  run_n06("0;n11;5\n1;;BYNAME;NAME\n");
  ASSERT_EQ(area(1)->order_count(), 2);
  EXPECT_EQ(area(1)->order_number(), 1);
  EXPECT_EQ(walk(1), "231");
  // A record appended afterwards reaches the index on KOD too.
  run("DBAPPEND(), FIELDPUT(1, 9), FIELDPUT(2, 'z'), DBCOMMIT(), DBUNLOCK(), DBSETORDER(2)");
  EXPECT_EQ(walk(1), "1239");
  run("DBCLOSEAREA(), DBUSEAREA(, , 'DATA\\kontr', 'KONTR', .T.), DBSETINDEX('DATA\\kontr')");
  EXPECT_EQ(walk(1), "1239");
}

TEST_F(ProcN06Test, AnEmptyKeyRebuildsAnIndexWithItsOwnKeyAndTwoLinesKeepTheSecondControlling) {
  run_n06("0;n11;5\n1;kontr;BYNAME;NAME\n1;kontr;kontr;\n");
  ASSERT_EQ(area(1)->order_count(), 2);
  EXPECT_EQ(std::string(area(1)->controlling()->key_text()), "KOD");
  EXPECT_EQ(walk(1), "123");
}

TEST_F(ProcN06Test, HashLinesRunBeforeTheBuildsButAfterTheAmpersandElements) {
  make_public("CKEY", Value::string("NAME"));
  run_n06("0;n11;5\n#;cKey := 'STR(KOD)'\n1;kontr;&'BY'+'NAME';&cKey\n1;kontr;BYEXPR;&&cKey\n");
  // The first line's key was taken while the block was read; the second also ("&&" is "&").
  ASSERT_EQ(area(1)->order_count(), 2);
  EXPECT_EQ(std::string(area(1)->order(1)->key_text()), "NAME");
  // The key reads CVAR whenever the index is kept, so it must outlive the step: a public.
  make_public("CVAR", Value::integer(0));
  run_n06("0;n11;5\n#;cVar := -1\n1;kontr;BYEXPR;KOD*cVar\n");
  EXPECT_EQ(walk(1), "321");
}

TEST_F(ProcN06Test, ABuildAnotherStationRefusesLeavesTheAreaAsItWas) {
  run("DBSELECTAREA(1), DBSETINDEX('DATA\\kontr')");
  // Another station holds BYNAME open exclusively.
  run("DBSELECTAREA(2), DBUSEAREA(, , 'DATA\\kontr', 'PEER', .T.), DBCREATEINDEX('DATA\\BYNAME', 'NAME')");
  keys(term::KeyScript().shot().key(key::Enter));
  run_n06("0;n11;5\n1;kontr;BYNAME;KOD\n");
  ASSERT_EQ(device_->shots.size(), 1u);
  EXPECT_TRUE(in_shot(device_->shots[0], "Ошибка сети при переиндексации"));
  EXPECT_TRUE(tables().net_error);
  ASSERT_EQ(area(1)->order_count(), 1);
  EXPECT_EQ(order_file(1, 1), "kontr.ntx");
}

TEST_F(ProcN06Test, ModeOneFillsTheBarOverTheWholeList) {
  run_n06("0;n11;5;1\n#;x := 1\n1;kontr;BYNAME;NAME\n1;kontr;kontr;\n");
  ASSERT_EQ(area(1)->order_count(), 2);
  // The window is gone with the restored screen; the builds are done.
  EXPECT_FALSE(on_screen("Индексация файлов"));
}

TEST_F(ProcN06Test, ModeTwoShowsAWindowPerIndex) {
  keys(term::KeyScript());
  run_n06("0;n11;5;2\n1;kontr;BYNAME;NAME\n");
  ASSERT_EQ(area(1)->order_count(), 1);
}

}  // namespace
}  // namespace lodka::testing
