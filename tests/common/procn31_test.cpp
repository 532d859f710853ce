#include <gtest/gtest.h>

#include <string>

#include "common/engine.h"
#include "common/main.h"
#include "common/procn31.h"
#include "engine_fixture.h"
#include "kestrel/core/core.h"
#include "kestrel/rdd/tables.h"
#include "kestrel/term/keys.h"

using namespace kestrel;
using namespace lodka;
using lodka::testing::ProcedureScreenTest;
namespace key = kestrel::key;

namespace {

// Line 1 of a form: a return step, the box 5,10 - 15,60, colours 2 and 53, then the "keep on
// the screen" character and the area.
std::string form_head(const std::string& keep = "0", const std::string& area = "  ") {
  return "0000000" "05" "10" "15" "60" "02" "53" + keep + " " + area;
}

class FormTest : public ProcedureScreenTest {
 protected:
  void run(const std::string& lines, const term::KeyScript& keys) {
    build_pair("@1\nn31002\n@2\n" + lines);
    session_->keys(keys);
    start_pass();
    MANAGER(0);
  }
  std::string text(std::string_view name) { return std::string(var(name).str()); }
  // A table T in area 2 with KOD 1, 2, 3 and NAME.
  void open_table() {
    eval("DBCREATE(\"C:\\T.DBF\",{{\"KOD\",\"N\",3,0},{\"NAME\",\"C\",8,0}})");
    eval("DBSELECTAREA(2)");
    eval("DBUSEAREA(.F.,,\"C:\\T.DBF\",\"T\",.T.)");
    for (int k : {1, 2, 3}) eval("(DBAPPEND(), FIELDPUT(1," + std::to_string(k) + "), DBCOMMIT(), DBUNLOCK())");
    eval("DBGOTOP()");
    eval("DBSELECTAREA(1)");
  }
};

TEST_F(FormTest, AFalseWhenIsPassedOverInTheDirectionOfTravel) {
  make_public("LOG", Value::string(""));
  for (const char* n : {"A", "B", "C"}) make_public(n, Value::string("   "));
  run(form_head() + "\n"
      "G;1;2;;A;;;;LOG:=LOG+STR(IGET,1)\n"
      "G;2;2;;B;;.F.;;LOG:=LOG+STR(IGET,1)\n"
      "G;3;2;;C;;;;LOG:=LOG+STR(IGET,1)\n",
      term::KeyScript().key(key::Down).wait(0.5).key(key::Up).wait(0.5).key(key::Esc));
  // Down from the first passes the second to the third; Up from the third passes it to the first.
  EXPECT_EQ(text("LOG"), "12321");
}

TEST_F(FormTest, TheLastFalseWhenTurnsTheDirection) {
  make_public("LOG", Value::string(""));
  for (const char* n : {"A", "B"}) make_public(n, Value::string("   "));
  run(form_head() + "\nG;1;2;;A;;;;LOG:=LOG+STR(IGET,1)\nG;2;2;;B;;.F.;;LOG:=LOG+STR(IGET,1)\n",
      term::KeyScript().key(key::Down).wait(0.5).key(key::Esc));
  // Past the last GET, IGET stays on it for one more pass with the direction turned, then moves
  // back to the first.
  EXPECT_EQ(text("LOG"), "1221");
}

TEST_F(FormTest, AFormWhoseGetsAllHaveAFalseWhenWaitsForKeys) {
  make_public("RUNS", Value::integer(0));
  make_public("A", Value::string("   "));
  // Without a GET to enter it would poll for keys without end; it waits instead.
  run(form_head() + "\nG;1;2;;A;;.F.;;RUNS:=RUNS+1\n", term::KeyScript().wait(0.5).key(key::Esc));
  EXPECT_LE(number("RUNS"), 5);
}

TEST_F(FormTest, TypingEditsAMemoryVariable) {
  make_public("NAME", Value::string("     "));
  run(form_head() + "\n*;0;2;;\"Имя:\"\nG;1;2;;M->NAME;@!;;;\n",
      term::KeyScript().text("abc").key(key::Enter).shot().key(key::Esc));
  EXPECT_EQ(text("NAME"), "ABC  ");
  ASSERT_EQ(shots().size(), 1u);
  EXPECT_NE(shots()[0].find("Имя:"), std::string::npos);
  EXPECT_NE(shots()[0].find("ABC"), std::string::npos);
}

TEST_F(FormTest, EscWhileEditingKeepsTheValueAndASecondEscLeaves) {
  make_public("NAME", Value::string("old  "));
  make_public("AFTER", Value::integer(0));
  run(form_head() + "\nG;1;2;;NAME;;;;AFTER:=AFTER+1\n", term::KeyScript().text("x").key(key::Esc).key(key::Esc));
  EXPECT_EQ(text("NAME"), "old  ");
  EXPECT_GE(number("AFTER"), 2);  // the form went on after the first Esc
}

TEST_F(FormTest, F10WhileEditingWritesAndLeaves) {
  make_public("NAME", Value::string("     "));
  run(form_head() + "\nG;1;2;;NAME;;;;\n", term::KeyScript().text("zz").key(key::F10));
  EXPECT_EQ(text("NAME"), "zz   ");
}

TEST_F(FormTest, AFieldOfAnotherAreaIsEditedUnderItsRecordLock) {
  open_table();
  run(form_head() + "\nG;1;2;;2->NAME;;;;\n", term::KeyScript().text("Анна").key(key::Enter).key(key::Esc));
  EXPECT_EQ(std::string(eval("T->NAME").str()), std::string("Анна"_cp) + "    ");
  EXPECT_EQ(rdd::Tables::get().current(), 1);
  // Another station's lock on the record: typing changes nothing.
  eval("DBSELECTAREA(3)");
  eval("DBUSEAREA(.F.,,\"C:\\T.DBF\",\"T3\",.T.)");
  ASSERT_TRUE(eval("DBRLOCK(1)").as_bool());
  eval("DBSELECTAREA(1)");
  run(form_head() + "\nG;1;2;;2->NAME;;;;\n", term::KeyScript().text("Оля").key(key::Enter).key(key::Esc));
  EXPECT_EQ(std::string(eval("T->NAME").str()), std::string("Анна"_cp) + "    ");
}

TEST_F(FormTest, RecordKeysPageTheAreaAndRebuildTheForm) {
  open_table();
  // The form's area is 2; an "S" text shows the code of the current record.
  run(form_head("0", "2 ") + "\nS;0;2;;STR(KOD,3);;\nG;1;2;;NAME;;;;\n",
      term::KeyScript().key(key::PgDn).shot().key(key::PgDn).key(key::PgDn).shot().key(key::Esc));
  EXPECT_EQ(eval("RECNO()").as_int(), 3);  // PgDn on the last record stays on it
  EXPECT_EQ(rdd::Tables::get().current(), 2);  // the form's area stays selected
  ASSERT_EQ(shots().size(), 2u);
  EXPECT_NE(shots()[0].find("  2"), std::string::npos);
  EXPECT_NE(shots()[1].find("  3"), std::string::npos);
}

TEST_F(FormTest, TheFormStaysOnTheScreenOnlyWhenAsked) {
  make_public("NAME", Value::string("     "));
  run(form_head("1") + "\n*;0;2;;\"Остаюсь\"\nG;1;2;;NAME;;;;\n", term::KeyScript().key(key::Esc));
  EXPECT_NE(session_->screen().find("Остаюсь"), std::string::npos);
  run(form_head("0") + "\n*;0;2;;\"Ухожу\"\nG;1;2;;NAME;;;;\n", term::KeyScript().key(key::Esc));
  EXPECT_EQ(session_->screen().find("Ухожу"), std::string::npos);
}

TEST_F(FormTest, IdleSecondsRebuildTheFormWithCurrentData) {
  make_public("SHOWN", Value::string("до"_cp));
  make_public("NAME", Value::string("     "));
  // F2 changes the value the leading text shows; only a rebuild, after 5 idle seconds, shows it.
  eval("SETKEY(-1, {|| SHOWN:=\"после\"})");
  run(form_head() + "\nS;0;2;;SHOWN;;\nG;1;2;;NAME;;;;\n",
      term::KeyScript().key(key::F2).shot().wait(6).shot().key(key::Esc));
  ASSERT_EQ(shots().size(), 2u);
  EXPECT_NE(shots()[0].find("до"), std::string::npos);
  EXPECT_NE(shots()[1].find("после"), std::string::npos);
}

}  // namespace
