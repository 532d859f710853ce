// Procedure n01 run by the interpreter from control files: bulk field replace over a small
// table, with the forms of its replacement lines, its scopes and KODER.
#include "common/procn01.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/engine.h"
#include "common/main.h"
#include "engine_fixture.h"
#include "tests/support/command_output.h"
#include "kestrel/core/core.h"
#include "kestrel/rdd/tables.h"
#include "kestrel/term/keys.h"

using namespace kestrel;
using namespace lodka;
using lodka::testing::ProcedureScreenTest;
namespace key = kestrel::key;

namespace {

// A test opens GOODS, may set an order or a current record, runs a block with run_n01 and then
// checks the outcome. The helpers share area 1 and its record pointer, so the order of calls
// matters: column moves the pointer and peer_column closes the table.
class BulkReplaceTest : public ProcedureScreenTest {
 protected:
  // Area 1: GOODS (KOD, KOL, CENA, SUMMA, NAME) with five records, KOD 1..5, and its index on
  // KOD in control; `shared` opens it shared.
  void open_goods(bool shared = false) {
    eval("DBCREATE(\"C:\\GOODS.DBF\",{{\"KOD\",\"N\",5,0},{\"KOL\",\"N\",5,0},{\"CENA\",\"N\",8,2},"
         "{\"SUMMA\",\"N\",10,2},{\"NAME\",\"C\",10,0}})");
    eval("DBSELECTAREA(1)");
    eval(std::string("DBUSEAREA(.F.,,\"C:\\GOODS.DBF\",\"GOODS\",") + (shared ? ".T." : ".F.") + ")");
    // The zero and the negative quantity make KOL>0 hold for records 1, 3 and 5 only. SUMMA is
    // left out of the append, so it reads 0 until a block writes to it.
    const int kol[] = {2, 0, 5, -1, 4};
    for (int i = 1; i <= 5; ++i)
      eval("(DBAPPEND(), FIELDPUT(1," + std::to_string(i) + "), FIELDPUT(2," + std::to_string(kol[i - 1]) +
           "), FIELDPUT(3," + std::to_string(i * 10) + "), FIELDPUT(5,\"n" + std::to_string(i) + "\"))");
    eval("DBCREATEINDEX(\"C:\\GOODS.NTX\",\"KOD\",{|| KOD})");
    // An append to a shared table leaves its record locked. Dropping the locks here means that a
    // lock found after a run was left by n01, not by this setup.
    eval("DBCOMMIT(), DBUNLOCK(), DBGOTOP()");
  }
  // Label 1 steps into n01 at label 2 with `lines` as its block (line 1 returns).
  void run_n01(const std::string& lines) {
    build_pair("@1\nn01002\n@2\n" + lines);
    start_pass();
    MANAGER(0);
  }
  // A numeric field of every record as python3-dbf reads the file ("" when it is missing).
  std::string peer_column(const std::string& field) {
    if (std::system("/usr/bin/python3 -c 'import dbf' 2>/dev/null") != 0) return "";
    // Closing the table brings its changes into the file before another process reads it. Area 1
    // is empty afterwards, so checks on the area itself must come first.
    rdd::Tables::get().close_all();
    const std::string cmd = "/usr/bin/python3 -c \"import dbf,sys; t=dbf.Table(sys.argv[1]); t.open(dbf.READ_ONLY); "
                            "print(' '.join(str(r['" + field + "']) for r in t))\" " + host("GOODS.DBF");
    return lodka::testing::command_output(cmd);
  }
  // A numeric field of every record in record order.
  std::vector<double> column(const std::string& field) {
    std::vector<double> out;
    // Records are visited by number, so a controlling index does not change the order of the
    // result. The area must be open, and it is left on its last record.
    rdd::WorkArea* a = rdd::Tables::get().area(1);
    const int f = a->field_index(field);
    for (std::uint32_t r = 1; r <= a->record_count(); ++r) {
      a->go_to(r);
      out.push_back(a->get(f).as_double());
    }
    return out;
  }
};

TEST_F(BulkReplaceTest, ABlockWithoutReplacementLinesChangesNothingAndClearsKoder) {
  open_goods();
  make_public("KODER", Value::integer(7));
  // The first line ends in the mode digit, the second holds the area and an optional skip
  // condition (01KOD=3), and the third is the scope: 0 for the whole table, or 1 with a while
  // condition (1KOD<4). Replacement lines would follow.
  run_n01("00000001\n01\n0\n");
  EXPECT_EQ(number("KODER"), 0);
  EXPECT_EQ(column("SUMMA"), (std::vector<double>{0, 0, 0, 0, 0}));
}

TEST_F(BulkReplaceTest, TheFormsOfReplacementLinesAssignTheirFields) {
  struct Case {
    std::string line;
    std::string field;
    std::vector<double> expected;
  };
  make_public("CFLD", Value::string("KOL"));
  // A two-digit field number needs no separator after it. A slash inside brackets or quotes does
  // not split the line, and a slash in the last part belongs to the value: CENA/4 gives 10/4 = 2.5
  // in record 1. (KOD/2)>1 first holds for KOD 3, where the value is 1.5.
  const Case cases[] = {
      {"03.T./0", "CENA", {0, 0, 0, 0, 0}},                     // field 3 of every record
      {"SUMMA/KOL>0/KOL*CENA", "SUMMA", {20, 0, 150, 0, 200}},  // only where KOL is positive
      {"&cFld/.T./99", "KOL", {99, 99, 99, 99, 99}},            // the field CFLD names
      {"SUMMA/.T./CENA/4", "SUMMA", {2.5, 5, 7.5, 10, 12.5}},   // the value divides
      {"04(KOD/2)>1/KOD/2", "SUMMA", {0, 0, 1.5, 2, 2.5}},      // so may a bracketed condition
      {"SUMMA/KOD=2.OR.NAME=\"n/4\"/1", "SUMMA", {0, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    open_goods();
    run_n01("00000001\n01\n0\n" + c.line + "\n");
    EXPECT_EQ(column(c.field), c.expected);
    rdd::Tables::get().close_all();
  }
}

TEST_F(BulkReplaceTest, LinesApplyInOrderAndTheSkipConditionLeavesRecordsAlone) {
  open_goods();
  // The second line sees what the first one wrote: record 1 gets KOL 2+1 = 3, then SUMMA 3*2 = 6.
  // Record 3 meets the skip condition and keeps KOL 5 and SUMMA 0.
  run_n01("00000001\n01KOD=3\n0\nKOL/.T./KOL+1\nSUMMA/.T./KOL*2\n");
  EXPECT_EQ(column("KOL"), (std::vector<double>{3, 1, 5, 0, 5}));
  EXPECT_EQ(column("SUMMA"), (std::vector<double>{6, 2, 0, 0, 10}));
}

TEST_F(BulkReplaceTest, AWriteToTheControllingKeyChangesEachRecordOnce) {
  open_goods();
  eval("DBSETORDER(1)");
  // Key 1 becomes 11 and moves behind key 5 in the index. A walk that simply followed the index
  // would meet that record again and raise it to 21.
  run_n01("00000001\n01\n0\nKOD/.T./KOD+10\n");
  EXPECT_EQ(column("KOD"), (std::vector<double>{11, 12, 13, 14, 15}));
  // The index follows: each new key finds its record.
  EXPECT_TRUE(eval("DBSEEK(13)").as_bool());
  EXPECT_EQ(eval("RECNO()").as_int(), 3);
  EXPECT_FALSE(eval("DBSEEK(3)").as_bool());
  const std::string peer = peer_column("kod");
  if (!peer.empty()) {
    EXPECT_EQ(peer, "11 12 13 14 15\n");
  }
}

TEST_F(BulkReplaceTest, TheWhileFormStartsAtTheCurrentRecordAndStopsAtTheFirstFailure) {
  open_goods();
  eval("DBSETORDER(1), DBGOTO(2)");
  // Records 2 and 3 pass and record 4 ends the run. Record 1 stays 0 although its KOD is below 4,
  // because the scope starts at record 2.
  run_n01("00000001\n01\n1KOD<4\nSUMMA/.T./1\n");
  EXPECT_EQ(column("SUMMA"), (std::vector<double>{0, 1, 1, 0, 0}));
  // Reading the column left the pointer on record 5, where KOD<4 fails at once, so the start is
  // set again.
  eval("DBGOTO(2)");
  run_n01("00000001\n01\n1KOD<4\nKOD/.T./KOD+1\n");
  EXPECT_EQ(column("KOD"), (std::vector<double>{1, 3, 4, 4, 5}));
}

TEST_F(BulkReplaceTest, KoderKeepsItsValueWhenSomethingIsAssigned) {
  struct Case {
    long before;
    std::string line;
    long after;
  };
  // An assignment leaves a nonzero KODER as it was and turns 0 into 1. When no condition holds, as
  // with KOD=9, KODER becomes 0 whatever it was before.
  for (const Case& c : {Case{7, "SUMMA/KOD=2/1", 7}, Case{0, "SUMMA/KOD=2/1", 1}, Case{7, "SUMMA/KOD=9/1", 0}}) {
    SCOPED_TRACE(c.line);
    open_goods();
    make_public("KODER", Value::integer(c.before));
    run_n01("00000001\n01\n0\n" + c.line + "\n");
    EXPECT_EQ(number("KODER"), c.after);
    rdd::Tables::get().close_all();
  }
}

TEST_F(BulkReplaceTest, OnASharedTableEachRecordIsLockedAndAllIsReleasedAtTheEnd) {
  open_goods(true);
  run_n01("00000001\n01\n0\nSUMMA/.T./KOD\n");
  EXPECT_EQ(column("SUMMA"), (std::vector<double>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(rdd::Tables::get().area(1)->locked_records().empty());
}

TEST_F(BulkReplaceTest, TheProgressWindowShowsInModesZeroAndTwoOnly) {
  // The last entry has seven characters and so no mode digit; it behaves like mode 0 and shows the
  // window.
  for (const char* first : {"00000000", "00000002", "00000001", "0000000"}) {
    SCOPED_TRACE(first);
    open_goods();
    session_->keys(term::KeyScript());
    run_n01(std::string(first) + "\n01\n0\nSUMMA/.T./1\n");
    const bool shown = session_->screen().find("Обработка") != std::string::npos;
    EXPECT_EQ(shown, std::string(first) != "00000001");
    rdd::Tables::get().close_all();
    // The screen is cleared so that the window of one mode is not found again in the next.
    eval("SCROLL()");
  }
}

TEST_F(BulkReplaceTest, ALineWithoutSeparatorEndsTheProgramBeforeAnyChange) {
  open_goods();
  session_->keys(term::KeyScript().shot().key(key::Enter));
  bool quit = false;
  try {
    // The faulty line comes second on purpose: SUMMA must still be 0 afterwards, which shows that
    // the block is checked as a whole before the first line is applied.
    run_n01("00000001\n01\n0\nSUMMA/.T./1\nSUMMA 5\n");
  } catch (const QuitException&) {
    quit = true;
  }
  EXPECT_TRUE(quit);
  ASSERT_EQ(shots().size(), 1u);
  EXPECT_NE(shots()[0].find("Ошибка настройки procs09.Не хватает символа '/'"), std::string::npos);
  EXPECT_EQ(rdd::Tables::get().area(1), nullptr);  // every table closed
  // The quit closed the table, so it is opened again for column to read.
  eval("DBUSEAREA(.F.,,\"C:\\GOODS.DBF\",\"GOODS\",.F.)");
  EXPECT_EQ(column("SUMMA"), (std::vector<double>{0, 0, 0, 0, 0}));
}

TEST_F(BulkReplaceTest, AMissingFieldGoesToTheErrorHandler) {
  open_goods();
  Value seen;
  // The handler keeps the error object and answers .F., after which the run goes on: the SUMMA
  // line still reaches all five records.
  ctx().error_block = make_block([&](std::span<const Value> a) -> Value {
    seen = a[0];
    return Value::logical(false);
  });
  run_n01("00000001\n01\n0\nNOSUCH/.T./1\nSUMMA/.T./2\n");
  EXPECT_TRUE(seen.is_object());
  EXPECT_EQ(column("SUMMA"), (std::vector<double>{2, 2, 2, 2, 2}));
}

}  // namespace
