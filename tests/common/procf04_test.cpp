/*
 * Runs control blocks of procedure f04 and checks the key searches and record additions that build
 * on them. A block fills arrays that describe, for each area it names, the key expression and the
 * caption, variable and field of each key part; GETINDST, GETIND and APPREC then work from that
 * description on the selected area. Outcomes are read from RETCODE and PRPOS, the record pointer
 * and the selected area. Tables, block, key variables and queued keystrokes have to be in place
 * before the call, since the dialogs take their input from the queue.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/engine.h"
#include "common/errorsys.h"
#include "common/main.h"
#include "common/obr.h"
#include "common/procf04.h"
#include "engine_fixture.h"
#include "tests/support/command_output.h"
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

// Descriptions written by one block stay until another block names the same area, so a test may
// run a second block and still search with the keys of the first.
class SearchKeyTest : public ProcedureScreenTest {
 protected:
  // Runs a block of procedure f04 at label 2 (its step returns), from label 1.
  void run_f04(const std::string& lines) {
    build_pair("@1\nf04002\n@2\n" + lines);
    start_pass();
    MANAGER(0);
  }
  // Area 1: CLIENT with KOD, NAME, P_U and an index on KOD; area 5: LOG with a TEXT field.
  void open_tables() {
    eval("DBCREATE(\"C:\\CLIENT.DBF\",{{\"KOD\",\"N\",5,0},{\"NAME\",\"C\",12,0},{\"P_U\",\"N\",1,0}})");
    eval("DBCREATE(\"C:\\LOG.DBF\",{{\"TEXT\",\"C\",10,0}})");
    eval("DBSELECTAREA(5)");
    eval("DBUSEAREA(.F.,,\"C:\\LOG.DBF\",\"LOG\",.T.)");
    // Area 1 is opened last because the appends, the index and later the searches work on
    // whichever area is selected.
    eval("DBSELECTAREA(1)");
    eval("DBUSEAREA(.F.,,\"C:\\CLIENT.DBF\",\"CLIENT\",.T.)");
    struct Row {
      int kod;
      const char* name;
      int pu;
    } rows[] = {{10, "Иванов", 1}, {20, "Петров", 0}, {30, "Сидоров", 0}};
    // Rows are added in ascending order of KOD, so codes 10, 20 and 30 are records 1, 2 and 3, and
    // the tests can name the record a search must reach.
    for (const Row& r : rows)
      eval("(DBAPPEND(), FIELDPUT(1," + std::to_string(r.kod) + "), FIELDPUT(2,\"" + r.name + "\"), FIELDPUT(3," +
           std::to_string(r.pu) + "))");
    // STR pads the code to five characters, so 20 is indexed as three spaces and 20. A block's key
    // expression must build the same width, as STR(MKOD,5) does, or the seek would not match.
    eval("DBCREATEINDEX(\"C:\\CLKOD.NTX\",\"STR(KOD,5)\",{|| STR(KOD,5)})");
    eval("DBCOMMIT()");
  }
  // Gives the record number of the selected area, so it speaks of CLIENT only while area 1 is
  // selected.
  long recno() { return static_cast<long>(eval("RECNO()").as_int()); }
  long area() { return rdd::Tables::get().current(); }
};

// The keys of area 1: a code typed into MKOD, sought as STR(MKOD,5).
const char* kClientKeys = "*Код клиента/MKOD/KOD\n";

// Each area has four key slots in the MNF04, MKF04 and MPF04 arrays: area 3 starts at (3 - 1) * 4
// + 1 = 9, so its second key is in slot 10. A key line gives caption, variable and field, in that
// order.
TEST_F(SearchKeyTest, AreaAndKeyLinesFillTheTable) {
  run_f04("0\n03STR(MA,5)+MB\n*Первый/MA/A\n*Второй/MB/B\n");
  EXPECT_EQ(elem("KOLK", 3).as_int(), 2);
  EXPECT_EQ(std::string(elem("KVIR", 3).str()), "STR(MA,5)+MB");
  EXPECT_EQ(std::string(elem("MNF04", 9).str()), "Первый"_cp);
  EXPECT_EQ(std::string(elem("MKF04", 10).str()), "MB");
  EXPECT_EQ(std::string(elem("MPF04", 10).str()), "B");
  // The block has two key lines, so the third slot of area 3 stays empty.
  EXPECT_TRUE(elem("MNF04", 11).is_nil());
  EXPECT_TRUE(elem("KOLK", 1).is_nil());  // areas the block does not name keep what they had
}

TEST_F(SearchKeyTest, SilentSearchFindsOrReportsTheKey) {
  open_tables();
  run_f04(std::string("0\n01STR(MKOD,5)\n") + kClientKeys);
  make_public("MKOD", Value::integer(20));
  // With false the search uses MKOD as it stands: 20 is found in record 2.
  GETINDST(false);
  EXPECT_EQ(number("RETCODE"), 1);
  EXPECT_EQ(number("PRPOS"), 1);
  EXPECT_EQ(recno(), 2);
  // Past the last key with no append area: not found, on the last record.
  make_public("MKOD", Value::integer(99));
  GETINDST(false);
  EXPECT_EQ(number("RETCODE"), 0);
  EXPECT_EQ(number("PRPOS"), 0);
  EXPECT_EQ(recno(), 3);
  // Initialising takes the key from the current record's field first.
  eval("DBGOTO(1)");
  make_public("MKOD", Value::integer(99));
  // With true the 99 is replaced by the KOD of record 1, and the search for 10 then succeeds.
  GETINDST(true);
  EXPECT_EQ(number("MKOD"), 10);
  EXPECT_EQ(number("RETCODE"), 1);
}

TEST_F(SearchKeyTest, AMissingKeyIsAppendedToTheAppendArea) {
  open_tables();
  struct Case {
    const char* name;
    int result_code;
    long want_area;
  } cases[] = {{"back on the searched area", 1, 1}, {"the new record stays current", 2, 5}};
  for (const Case& c : cases) {
    // Code 2 leaves the append area selected, so each case selects the searched area for itself.
    eval("DBSELECTAREA(1)");
    run_f04("0      05" + std::to_string(c.result_code) + "\"нет\"\n01STR(MKOD,5)\n" + kClientKeys);
    make_public("MKOD", Value::integer(77));
    GETINDST(false);
    EXPECT_EQ(number("RETCODE"), c.result_code) << c.name;
    EXPECT_EQ(area(), c.want_area) << c.name;
    if (c.result_code == 1) {
      EXPECT_EQ(recno(), 2) << c.name;  // record 1 has P_U 1
    }
  }
  // Each of the two cases added one record. TEXT is ten characters wide, so the three letters of
  // нет are followed by seven spaces.
  EXPECT_EQ(eval("LOG->(LASTREC())").as_int(), 2);
  EXPECT_EQ(std::string(eval("LOG->TEXT").str()), std::string("нет"_cp) + std::string(7, ' '));
}

TEST_F(SearchKeyTest, ARefusedAppendWritesNothingAndIsNoSuccess) {
  open_tables();
  run_f04("0      051\"нет\"\n01STR(MKOD,5)\n" + std::string(kClientKeys));
  ERRORSYS();  // the program's handler: a refused append lock sets NETERR
  // The old record stays current in LOG, so a write made despite the refused append would land on
  // it and show. The unlock releases the lock taken by the append; otherwise the FLOCK from the
  // second area would be refused.
  eval("LOG->(DBAPPEND(), FIELDPUT(1,\"старое\"), DBCOMMIT(), DBUNLOCK())");
  // Another area holds the whole log table locked, as another workstation would.
  eval("DBSELECTAREA(7)");
  eval("DBUSEAREA(.F.,,\"C:\\LOG.DBF\",\"LOG2\",.T.)");
  // Without this lock the append would succeed and the checks below would prove nothing, so the
  // test stops here if it is not granted.
  ASSERT_TRUE(eval("FLOCK()").as_bool());
  eval("DBSELECTAREA(1)");
  make_public("MKOD", Value::integer(77));
  GETINDST(false);
  EXPECT_EQ(number("RETCODE"), 0);
  EXPECT_EQ(area(), 1);
  EXPECT_EQ(eval("LOG->(LASTREC())").as_int(), 1);
  EXPECT_EQ(std::string(eval("LOG->TEXT").str()), std::string("старое"_cp) + std::string(4, ' '));  // not overwritten
  EXPECT_EQ(eval("CLIENT->(LASTREC())").as_int(), 3);
}

TEST_F(SearchKeyTest, LineOneOfSevenCharactersTurnsAppendingOff) {
  open_tables();
  run_f04("0      052\"нет\"\n01STR(MKOD,5)\n" + std::string(kClientKeys));
  eval("DBSELECTAREA(1)");
  // The short first line takes back append area 5 set by the run before. This block names no area,
  // so the key description of area 1 remains and the search still works.
  run_f04("0\n");
  make_public("MKOD", Value::integer(77));
  GETINDST(false);
  EXPECT_EQ(number("RETCODE"), 0);
  EXPECT_EQ(eval("LOG->(LASTREC())").as_int(), 0);
}

TEST_F(SearchKeyTest, TheSearchBoxSeeksWhatIsTyped) {
  open_tables();
  run_f04(std::string("0\n01STR(MKOD,5)\n") + kClientKeys);
  // The picture is taken before the first digit is typed, so it shows the box with its heading and
  // the key's caption.
  session_->keys(term::KeyScript().shot().text("30").key(key::Enter));
  GETIND(Value(), std::string("Поиск:"_cp));
  EXPECT_EQ(number("RETCODE"), 1);
  // PRPOS differs between the two searches: after GETIND it is 0 for a completed search and 1 when
  // the user leaves with Esc, whereas GETINDST sets it to 1 for a found key.
  EXPECT_EQ(number("PRPOS"), 0);
  EXPECT_EQ(recno(), 3);
  EXPECT_EQ(number("MKOD"), 30);
  EXPECT_EQ(elem("MZF04", 1).as_int(), 30);
  ASSERT_EQ(session_->device().shots.size(), 1u);
  const std::string& shot = session_->device().shots[0];
  EXPECT_NE(shot.find("Поиск:"), std::string::npos);
  EXPECT_NE(shot.find("Код клиента"), std::string::npos);
  EXPECT_EQ(session_->console().next_key(), key::Esc);  // left for the screen that called it
}

TEST_F(SearchKeyTest, EscInTheSecondKeyGivesUpAndKeepsTheFirst) {
  open_tables();
  run_f04("0\n01STR(MKOD,5)+MNAME\n*Код/MKOD/KOD\n*Имя/MNAME/NAME\n");
  eval("DBGOTO(2)");
  const long before = recno();
  // Code 10 belongs to record 1 while record 2 is current, so a seek on the first key alone would
  // show as a move of the pointer. The accepted 10 stays in MKOD although the search is given up.
  session_->keys(term::KeyScript().text("10").key(key::Enter).key(key::Esc));
  GETIND(Value(), std::string("Поиск:"_cp));
  EXPECT_EQ(number("PRPOS"), 1);
  EXPECT_EQ(number("RETCODE"), 0);
  EXPECT_EQ(number("MKOD"), 10);
  EXPECT_EQ(recno(), before);
}

TEST_F(SearchKeyTest, ANumericKeyTakesNoMinusSign) {
  open_tables();
  run_f04(std::string("0\n01STR(MKOD,5)\n") + kClientKeys);
  // The minus and the key after it vanish: "-12" becomes "2".
  session_->keys(term::KeyScript().text("-12").key(key::Enter).key(key::Enter));
  GETIND(Value(), std::string("Поиск:"_cp));
  EXPECT_EQ(number("MKOD"), 2);
}

TEST_F(SearchKeyTest, AMissingKeyIsReported) {
  open_tables();
  run_f04(std::string("0\n01STR(MKOD,5)\n") + kClientKeys);
  // Here the picture comes after the Enter that starts the search, so it shows the message; the
  // last Enter closes it.
  session_->keys(term::KeyScript().text("55").key(key::Enter).shot().key(key::Enter));
  GETIND(Value(), std::string("Поиск:"_cp));
  EXPECT_EQ(number("RETCODE"), 0);
  EXPECT_EQ(recno(), 3);  // the soft seek ran off the end: the last record
  ASSERT_EQ(session_->device().shots.size(), 1u);
  EXPECT_NE(session_->device().shots[0].find(" Отсутствует "), std::string::npos);
  // The message is built from the key's caption, with its first letter made small, and the value
  // typed.
  EXPECT_NE(session_->device().shots[0].find("код клиента со значением 55"), std::string::npos);
}

TEST_F(SearchKeyTest, StrictAddRefusesAnExistingKey) {
  open_tables();
  run_f04(std::string("0\n01STR(MKOD,5)\n") + kClientKeys);
  make_public("IND_ORD", Value::integer(1));
  eval("DBGOTO(1)");
  session_->keys(term::KeyScript().text("20").key(key::Enter).shot().key(key::Enter));
  APPREC(true);
  EXPECT_EQ(eval("LASTREC()").as_int(), 3);
  // Code 20 is in record 2, yet the pointer is back on record 1, where it stood before the refused
  // addition.
  EXPECT_EQ(recno(), 1);
  ASSERT_EQ(session_->device().shots.size(), 1u);
  EXPECT_NE(session_->device().shots[0].find("Добавление не допускается"), std::string::npos);
}

TEST_F(SearchKeyTest, AddFillsTheKeyFieldsFromTheSearchBox) {
  open_tables();
  run_f04(std::string("0\n01STR(MKOD,5)\n") + kClientKeys);
  make_public("IND_ORD", Value::integer(1));
  // A new code, then "  Да  " in the confirmation.
  session_->keys(term::KeyScript().text("40").key(key::Enter).key(key::Enter));
  APPREC(false);
  EXPECT_EQ(eval("LASTREC()").as_int(), 4);
  // The typed 40 went into MKOD and from there into KOD, the field that the key line pairs with
  // it.
  EXPECT_EQ(eval("KOD").as_int(), 40);
  EXPECT_EQ(recno(), 4);
  // Another reader of the file sees the added record.
  eval("DBCOMMITALL()");
  // Error output is merged into the result, so a failure of the outside reader appears in the
  // compared text instead of as an unexplained empty string.
  std::string codes = lodka::testing::command_output(
      "/usr/bin/python3 -c \"import dbf; t=dbf.Table('" + host("CLIENT.DBF") +
      "'); t.open(); print(','.join(str(int(r.kod)) for r in t))\" 2>&1");
  EXPECT_EQ(codes, "10,20,30,40\n");
}

TEST_F(SearchKeyTest, WithoutAnIndexOnlyTheConfirmationIsAsked) {
  open_tables();
  // With order 0 no index controls the area, so there is no key to ask for and no block of f04 is
  // needed. IND_ORD starts at 1 to show that APPREC itself sets it to 0.
  eval("DBSETORDER(0)");
  make_public("IND_ORD", Value::integer(1));
  session_->keys(term::KeyScript().shot().key(key::Right).key(key::Enter));  // "  Нет  "
  APPREC(false);
  EXPECT_EQ(number("IND_ORD"), 0);
  EXPECT_EQ(eval("LASTREC()").as_int(), 3);
  ASSERT_EQ(session_->device().shots.size(), 1u);
  EXPECT_NE(session_->device().shots[0].find("Подтвердите добавление информации"), std::string::npos);
}

}  // namespace
