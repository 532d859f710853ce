#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/engine.h"
#include "common/main.h"
#include "common/obr.h"
#include "common/procf12.h"
#include "engine_fixture.h"
#include "kestrel/core/core.h"
#include "kestrel/lang/lang.h"
#include "kestrel/rdd/tables.h"
#include "kestrel/term/keys.h"
#include "kestrel/term/session.h"

using namespace kestrel;
using namespace lodka;
using lodka::testing::ProcedureScreenTest;
namespace key = kestrel::key;

namespace {

class FunctionKeyTest : public ProcedureScreenTest {
 protected:
  // Runs procedure f12 over the block with KOD_KEY set; every line's step is a return.
  void run_f12(long kod_key, const std::string& lines) {
    build_pair("@1\nf12002\n@2\n" + lines);
    start_pass();
    engine_var("KOD_KEY") = Value::integer(kod_key);
    step(kStepPosition) = Value::integer(-1);
    MANAGER(0);
  }
  // Area 3: three records with KOD 10, 20, 30, indexed, described as f04 would describe it.
  void open_area3() {
    lang::evaluate("DBCREATE(\"C:\\T.DBF\",{{\"KOD\",\"N\",5,0}})");
    lang::evaluate("DBSELECTAREA(3)");
    lang::evaluate("DBUSEAREA(.F.,,\"C:\\T.DBF\",\"T\",.T.)");
    for (int k : {10, 20, 30}) lang::evaluate("(DBAPPEND(), FIELDPUT(1," + std::to_string(k) + "))");
    lang::evaluate("DBCREATEINDEX(\"C:\\TK.NTX\",\"STR(KOD,5)\",{|| STR(KOD,5)})");
    lang::evaluate("DBSELECTAREA(1)");
    elem("KOLK", 3) = Value::integer(1);
    elem("KVIR", 3) = Value::string("STR(MKOD,5)");
    elem("MKF04", 9) = Value::string("MKOD");
    elem("MPF04", 9) = Value::string("KOD");
  }
};

TEST_F(FunctionKeyTest, TheKeyIndexChoosesTheLine) {
  struct Case {
    long kod_key;
    std::string want_label;
  } cases[] = {{0, "1"}, {1, "2"}, {2, "3"}, {3, "1"}, {-1, "1"}};
  for (const Case& c : cases) {
    // Three lines: KOD_KEY 3 is past lines - 1 and takes line 1.
    run_f12(c.kod_key, "0n10001\n0n10002\n0n10003\n");
    EXPECT_EQ(std::to_string(step(kStepLabel).as_int()), c.want_label) << c.kod_key;
    EXPECT_EQ(number("KOD_KEY"), 0) << c.kod_key;  // nothing after the step: the index is reset
  }
}

TEST_F(FunctionKeyTest, ANewKeyIndexWithoutPositioning) {
  run_f12(0, "0n1000405   \n");
  EXPECT_EQ(number("KOD_KEY"), 5);
  EXPECT_EQ(step(kStepPosition).as_int(), -1);  // SMP[5] untouched
}

TEST_F(FunctionKeyTest, PositioningByTheAreasKeySearch) {
  open_area3();
  make_public("MKOD", Value::integer(20));
  run_f12(0, "0n1000400031\n");
  EXPECT_EQ(number("KOD_KEY"), 0);
  EXPECT_EQ(step(kStepPosition).as_int(), 2);
  EXPECT_EQ(rdd::Tables::get().current(), 1);  // the selected area stays
  make_public("MKOD", Value::integer(25));
  run_f12(0, "0n1000400031\n");
  EXPECT_EQ(step(kStepPosition).as_int(), 0);  // not found
  // Without the search flag: the area's current record.
  lang::evaluate("T->(DBGOTO(3))");
  run_f12(0, "0n1000400030\n");
  EXPECT_EQ(step(kStepPosition).as_int(), 3);
}

TEST_F(FunctionKeyTest, KodkeyEndsTheScreenOnceAndNeverNests) {
  lang::evaluate("KODKEY(4)");
  EXPECT_EQ(number("KOD_KEY"), 4);
  EXPECT_EQ(number("FLAG_FUNC"), 0);
  EXPECT_EQ(session_->console().inkey(), key::Esc);  // F10 has no hot key: Esc is typed
  engine_var("FLAG_FUNC") = Value::integer(1);
  lang::evaluate("KODKEY(7)");
  EXPECT_EQ(number("KOD_KEY"), 4);
  EXPECT_EQ(session_->console().inkey(), 0);
}

TEST_F(FunctionKeyTest, PozicAndSetOrd) {
  open_area3();
  EXPECT_EQ(lang::evaluate("POZIC()").as_int(), 0);
  EXPECT_TRUE(lang::evaluate("SET_ORD(0,3)").as_bool());
  EXPECT_EQ(lang::evaluate("T->(INDEXORD())").as_int(), 0);
  EXPECT_EQ(rdd::Tables::get().current(), 1);
  EXPECT_TRUE(lang::evaluate("SET_ORD(1,\"T\")").as_bool());
  EXPECT_EQ(lang::evaluate("T->(INDEXORD())").as_int(), 1);
}

}  // namespace
