// Procedure f00 run by the interpreter from control files: opening, reopening, closing and
// emptying work areas through the setup table.
#include "common/procf00.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/main.h"
#include "tests/common/net_fixture.h"
#include "tools/lib/ctlsource.h"

namespace lodka::testing {
namespace {

using kestrel::ctx;
using kestrel::Value;

// Each test writes its case as a control block, runs it through f00 and then inspects the work
// areas left open, so what a block means can be read off the assertions that follow it.
class ProcF00Test : public NetTest {
 protected:
  // The record counts tell the files apart: other gets two records here, while kontr holds three,
  // so a count of 2 or 3 shows which file an area really has open.
  void SetUp() override {
    make_standard_setup();
    make_table("DATA\\other", 2);
    // An index whose name holds DELETE is an index like any other.
    run("DBUSEAREA(.T., , 'DATA\\kontr', 'MAKE', .F.), DBCREATEINDEX('DATA\\UNDELETED', 'NAME'), DBCLOSEAREA()");
  }
  // Label 1 steps into f00 at label 2, whose block is `lines` (its first line returns, so the
  // interpreter ends after f00).
  void run_f00(const std::string& lines) {
    run_control("@1\nf00002\n@2\n" + lines);
  }
  // An unused area counts as 0 records, the same as an emptied table. A test that expects 0 must
  // therefore first assert that the area is open.
  std::uint32_t records(int n) { return area(n) ? area(n)->record_count() : 0; }
};

// A line is two area digits, a logical name and, after the slash, its items. In 01kontr/kontr the
// item is an index, hence one order in area 1; in 00klient/ALIASKL the item starts with ALIAS, so
// KL becomes the alias.
TEST_F(ProcF00Test, OpensEachAreaByLogicalNameInTheModeOfItsSetupRow) {
  run_f00("0000000\n01kontr/kontr\n02tovar\n00klient/ALIASKL\n");
  ASSERT_NE(area(1), nullptr);
  EXPECT_TRUE(area(1)->shared());
  EXPECT_EQ(area(1)->order_count(), 1);
  EXPECT_EQ(area(1)->recno(), 1u);
  ASSERT_NE(area(2), nullptr);
  EXPECT_FALSE(area(2)->shared());  // the row of tovar says exclusive
  // 00 is the lowest unused area; klient's row names kontr's file, here under its own alias.
  ASSERT_NE(area(3), nullptr);
  EXPECT_EQ(area(3)->alias(), "KL");
  EXPECT_EQ(records(3), 3u);
  // The area of the last line stays selected, here the 3 that 00 was resolved to.
  EXPECT_EQ(tables().current(), 3);
  EXPECT_EQ(ctx().memvars.find("USTK")->as_int(), 0);
}

// The digit counts only when the line is exactly eight characters long: 00000001 opens
// exclusively, while 000000019 has the same 1 in eighth place but nine characters, and kontr stays
// shared as its row says.
TEST_F(ProcF00Test, TheModeDigitOfAnEightCharacterFirstLineOpensEverythingExclusively) {
  struct Case {
    std::string first_line;
    bool exclusive;
  };
  for (const Case& c : {Case{"00000001", true}, Case{"00000000", false}, Case{"000000019", false},
                        Case{"0000000", false}}) {
    SCOPED_TRACE(c.first_line);
    run_f00(c.first_line + "\n01kontr\n");
    ASSERT_NE(area(1), nullptr);
    EXPECT_EQ(area(1)->shared(), !c.exclusive);
    // With no area left open, the next case's area 1 can come only from its own run.
    tables().close_all();
  }
}

TEST_F(ProcF00Test, ReopensClosesAndLeavesTheLastLinesAreaSelected) {
  run("DBSELECTAREA(7), DBUSEAREA(, , 'DATA\\tovar', 'T7', .T.)");
  // Area 9 is selected before the run, so finding 7 selected afterwards can only be the work of
  // the block.
  run("DBSELECTAREA(4), DBUSEAREA(, , 'DATA\\tovar', 'T4', .T.), DBSELECTAREA(9)");
  // 04kontr replaces the table already open in area 4, and 07 without a name closes area 7 yet
  // still leaves it selected.
  run_f00("0000000\n04kontr\n07\n");
  ASSERT_NE(area(4), nullptr);
  EXPECT_EQ(area(4)->alias(), "KONTR");
  EXPECT_EQ(area(7), nullptr);
  EXPECT_EQ(tables().current(), 7);
}

TEST_F(ProcF00Test, OnlyAnIndexItemThatIsDeleteEmptiesTheTable) {
  run_f00("0000000\n01kontr/kontr,DELETE\n");
  ASSERT_NE(area(1), nullptr);
  EXPECT_FALSE(area(1)->shared());  // emptying opens exclusively, whatever line 1 says
  EXPECT_EQ(records(1), 0u);
  EXPECT_TRUE(area(1)->eof());
  EXPECT_EQ(area(1)->order_count(), 1);
  tables().close_all();
  // The run above emptied kontr itself, so the table is made again with three records and
  // UNDELETED is built over the new data.
  make_table("DATA\\kontr", 3, "DATA\\kontr");
  run("DBUSEAREA(.T., , 'DATA\\kontr', 'MAKE', .F.), DBCREATEINDEX('DATA\\UNDELETED', 'NAME'), DBCLOSEAREA()");
  // An index named UNDELETED is opened and the data stays.
  run_f00("0000000\n01kontr/UNDELETED\n02other/delete;tovar\n");
  ASSERT_NE(area(1), nullptr);
  EXPECT_EQ(records(1), 3u);
  EXPECT_TRUE(area(1)->shared());
  ASSERT_EQ(area(1)->order_count(), 1);
  EXPECT_NE(std::string(area(1)->order(1)->name()), "");
  ASSERT_NE(area(2), nullptr);
  // Lower-case delete works too: the two records of other are gone.
  EXPECT_EQ(records(2), 0u);
}

TEST_F(ProcF00Test, ASecondElementNamesTheRowThatGivesDirectoryAndMode) {
  struct Case {
    std::string line;
    bool shared;
  };
  // One & takes the row name from a variable, and &cRow finds CROW whatever the case of its
  // letters; && evaluates an expression, so 'kon'+'tr' gives the row kontr.
  ctx().memvars.assign("CROW", Value::string("tovar"));
  for (const Case& c : {Case{"01other;tovar", false}, Case{"01other;&cRow", false}, Case{"01other;kontr", true},
                        Case{"01other;&&'kon'+'tr'", true}}) {
    SCOPED_TRACE(c.line);
    run_f00("0000000\n" + c.line + "\n");
    ASSERT_NE(area(1), nullptr);
    EXPECT_EQ(area(1)->shared(), c.shared);
    // Two records show that the file is still other; the named row does not replace it with its
    // own file.
    EXPECT_EQ(records(1), 2u);
    tables().close_all();
  }
}

TEST_F(ProcF00Test, ABlockOfOnlyItsFirstLineOpensNothingAndSetsTheNextStep) {
  // The line splits into 0, the step code n10 and the label 005, which is read as the number 5.
  run_f00("0n10005\n");
  EXPECT_EQ(area(1), nullptr);
  EXPECT_EQ(std::string(step(kStepCode).str()), "n10");
  EXPECT_EQ(step(kStepLabel).as_int(), 5);
}

TEST_F(ProcF00Test, ALineWithoutAreaDigitsIsReportedAndLeftOut) {
  Value seen;
  ctx().error_block = kestrel::make_block([&](std::span<const Value> a) -> Value {
    seen = a[0];
    return Value::logical(false);
  });
  run_f00("0000000\nxxkontr\n02kontr\n");
  ASSERT_TRUE(seen.is_object());
  EXPECT_EQ(kestrel::cp866_to_utf8(seen.object_ptr()->slot(kestrel::ERR_DESCRIPTION).str()),
            "Строка 2 блока f00 не начинается с номера рабочей области");
  EXPECT_EQ(area(1), nullptr);
  EXPECT_NE(area(2), nullptr);
}

TEST_F(ProcF00Test, ABusyTableShowsTheBusyDialogAndGivingUpBreaksOut) {
  // Area 9 holds kontr exclusively, so opening it in area 1 must fail. The keys are queued
  // beforehand because the dialog reads them while f00 is still running.
  run("DBSELECTAREA(9), DBUSEAREA(, , 'DATA\\kontr', 'HOLD', .F.)");
  keys(term::KeyScript().shot().key(key::Right).key(key::Enter));
  bool broke = false;
  // Giving up raises a break whose value is the number 1. The sequence catches it here, and a
  // break with another value would leave the flag false.
  kestrel::begin_sequence([&] { run_f00("0000000\n01kontr\n"); },
                          [&](const Value& v) { broke = v.is_numeric() && v.as_int() == 1; });
  EXPECT_TRUE(broke);
  ASSERT_EQ(device_->shots.size(), 1u);
  EXPECT_TRUE(in_shot(device_->shots[0], "Файл kontr.dbf захвачен другим пользователем"));
}

}  // namespace
}  // namespace lodka::testing
