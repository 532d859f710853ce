// Procedure l03 run by the interpreter from control files, and the single-table operations
// beside it: purge and pack with memo files and indexes read back by the independent readers,
// the display modes, and marking and restoring a record with DELPACK.
#include "common/procl03.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/engine.h"
#include "common/main.h"
#include "common/procf04.h"
#include "common/scrio.h"
#include "engine_fixture.h"
#include "kestrel/core/core.h"
#include "kestrel/rdd/tables.h"
#include "kestrel/term/keys.h"
#include "tests/support/peer_tables.h"

using namespace kestrel;
using namespace lodka;
using lodka::testing::ProcedureScreenTest;
namespace key = kestrel::key;

namespace {

// A memo long enough to run over three blocks, so that a moved chain is checked whole.
const std::string kLongNote = std::string(1100, 'x') + "end";

class PurgePackTest : public ProcedureScreenTest {
 protected:
  // Area 1: DOCS (KOD, P_U, STATUS, NOTE memo), six records with notes, index DOCS.NTX on KOD
  // in control. P_U 1 in records 2 and 4, record 5 deleted; record 3 has no note.
  void open_docs(bool shared = false) {
    eval("DBCREATE(\"C:\\DOCS.DBF\",{{\"KOD\",\"N\",5,0},{\"P_U\",\"N\",1,0},{\"STATUS\",\"C\",10,0},"
         "{\"NOTE\",\"M\",10,0}})");
    eval("DBSELECTAREA(1)");
    eval(std::string("DBUSEAREA(.F.,,\"C:\\DOCS.DBF\",\"DOCS\",") + (shared ? ".T." : ".F.") + ")");
    for (int i = 1; i <= 6; ++i) {
      const std::string note = i == 3 ? "" : i == 6 ? kLongNote : "note " + std::to_string(i);
      eval("(DBAPPEND(), FIELDPUT(1," + std::to_string(i * 10) + "), FIELDPUT(2," + (i % 2 == 0 && i < 6 ? "1" : "0") +
           "), FIELDPUT(4,\"" + note + "\"))");
      if (i == 5) eval("DBDELETE()");
    }
    // The notes of records 1 and 6 are written twice: the memo file holds dead chains.
    eval("DBGOTO(1), FIELDPUT(4,\"note 1, second text\"), DBGOTO(6), FIELDPUT(4,\"" + kLongNote + "!\")");
    eval("DBCREATEINDEX(\"C:\\DOCS.NTX\",\"KOD\",{|| KOD})");
    eval("DBCOMMIT(), DBUNLOCK(), DBGOTOP()");
  }
  void run_l03(const std::string& lines) {
    build_pair("@1\nl03002\n@2\n" + lines);
    start_pass();
    MANAGER(0);
  }
  std::vector<std::string> kods_and_notes() {
    std::vector<std::string> out;
    for (eval("DBGOTOP()"); !eval("EOF()").as_bool(); eval("DBSKIP()"))
      out.push_back(std::to_string(eval("KOD").as_int()) + ":" + std::string(eval("NOTE").str()));
    return out;
  }
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(root_)) {
      const std::string name = e.path().filename().string();
      if (name.find('~') != std::string::npos || name.find("_temp") != std::string::npos) out.push_back(name);
    }
    return out;
  }
};

TEST_F(PurgePackTest, MarkedAndDeletedRecordsGoAndTheKeptOnesKeepTheirMemos) {
  open_docs();
  const auto memo_before = std::filesystem::file_size(host("DOCS.DBT"));
  run_l03("00000001\n1\n");
  const std::vector<std::string> kept = {"10:note 1, second text", "30:", "60:" + kLongNote + "!"};
  EXPECT_EQ(kods_and_notes(), kept);
  EXPECT_EQ(eval("LASTREC()").as_int(), 3);
  EXPECT_EQ(eval("INDEXORD()").as_int(), 1);  // the order comes back
  EXPECT_TRUE(eval("DBSEEK(30)").as_bool());
  EXPECT_EQ(eval("RECNO()").as_int(), 2);
  // Only the chains of the kept memos are left: block 1 for record 1, 2-4 for record 6, whose
  // text and end mark end the file.
  EXPECT_EQ(std::filesystem::file_size(host("DOCS.DBT")), 2u * 512 + kLongNote.size() + 1 + 2);
  EXPECT_LT(std::filesystem::file_size(host("DOCS.DBT")), memo_before);
  EXPECT_TRUE(leftovers().empty());

  rdd::Tables::get().close_all();
  const std::string rows = "0|10|0|-|note 1, second text\n0|30|0|-|-\n0|60|0|-|1104:xend!\n";
  if (lodka::testing::have_python_dbf()) {
    EXPECT_EQ(lodka::testing::python_rows(host("DOCS.DBF")), rows);
  }
  if (lodka::testing::have_perl_xbase()) {
    EXPECT_EQ(lodka::testing::perl_rows(host("DOCS.DBF")), rows);
    EXPECT_EQ(lodka::testing::perl_index_recnos(host("DOCS.NTX"), "N"), "1\n2\n3\n");
  }
}

TEST_F(PurgePackTest, EveryLineNamesAnAreaAndAnAreaWithoutATableIsPassedOver) {
  open_docs();
  eval("DBCREATE(\"C:\\PLAIN.DBF\",{{\"P_U\",\"N\",1,0}})");
  eval("DBSELECTAREA(3), DBUSEAREA(.F.,,\"C:\\PLAIN.DBF\",\"PLAIN\",.F.)");
  eval("DBAPPEND(), FIELDPUT(1,1), DBAPPEND(), FIELDPUT(1,0), DBAPPEND(), FIELDPUT(1,1), DBCOMMIT()");
  make_public("CAREA", Value::string("PLAIN"));
  run_l03("00000001\n1\n7\ncArea\n");
  EXPECT_EQ(eval("DOCS->(LASTREC())").as_int(), 3);
  EXPECT_EQ(eval("PLAIN->(LASTREC())").as_int(), 1);
  EXPECT_EQ(rdd::Tables::get().current(), 3);  // the last line's area stays selected
}

TEST_F(PurgePackTest, AllMarkedLeavesAnEmptyTableAndAnEmptyMemoFile) {
  open_docs();
  eval("DBEVAL({|| FIELDPUT(2,1)})");
  run_l03("0000000\n1\n");
  EXPECT_EQ(eval("LASTREC()").as_int(), 0);
  EXPECT_TRUE(eval("EOF()").as_bool());
  EXPECT_EQ(std::filesystem::file_size(host("DOCS.DBT")), 512u);
}

TEST_F(PurgePackTest, TheDisplayModeDecidesWhatTheScreenShows) {
  struct Case {
    std::string first_line;
    bool window;
    bool cleared;
  } cases[] = {{"0000000", true, true}, {"00000000", true, true}, {"00000001", false, false},
               {"00000002", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_line);
    open_docs();
    eval("SCROLL(), DEVPOS(0,0), DEVOUT(\"screen before\")");
    run_l03(c.first_line + "\n1\n");
    const std::string screen = session_->screen();
    EXPECT_EQ(screen.find("Реорганизация информации") != std::string::npos, c.window);
    EXPECT_EQ(screen.find("screen before") == std::string::npos, c.cleared);
    EXPECT_EQ(eval("LASTREC()").as_int(), 3);
    rdd::Tables::get().close_all();
  }
}

TEST_F(PurgePackTest, TheSingleTableOperationsWorkOnTheAreaTheyAreGiven) {
  open_docs();
  eval("DBCREATE(\"C:\\OTHER.DBF\",{{\"N\",\"N\",3,0}})");
  eval("DBSELECTAREA(2), DBUSEAREA(.F.,,\"C:\\OTHER.DBF\",\"OTHER\",.F.), DBAPPEND(), DBCOMMIT()");
  const auto memo_before = std::filesystem::file_size(host("DOCS.DBT"));

  // F_PACK without the purge flag removes only the deleted record and keeps the memo file.
  EXPECT_TRUE(eval("F_PACK(1)").as_bool());
  EXPECT_EQ(eval("DOCS->(LASTREC())").as_int(), 5);
  EXPECT_EQ(std::filesystem::file_size(host("DOCS.DBT")), memo_before);
  EXPECT_EQ(rdd::Tables::get().current(), 2);
  // With it, the marked records go too, the progress window counting them.
  EXPECT_TRUE(eval("F_PACK(1, .T., .T.)").as_bool());
  EXPECT_EQ(eval("DOCS->(LASTREC())").as_int(), 3);
  EXPECT_EQ(rdd::Tables::get().current(), 2);
  // PACK_DBT compacts the memo file of the area given and leaves the selection alone.
  eval("PACK_DBT(\"DOCS\")");
  EXPECT_LT(std::filesystem::file_size(host("DOCS.DBT")), memo_before);
  EXPECT_EQ(eval("OTHER->(LASTREC())").as_int(), 1);
  EXPECT_EQ(rdd::Tables::get().current(), 2);
  eval("DBSELECTAREA(1)");
  EXPECT_EQ(kods_and_notes(), (std::vector<std::string>{"10:note 1, second text", "30:", "60:" + kLongNote + "!"}));

  // FZAP: the selected table without arguments; a given area with the selection restored.
  eval("FZAP(2, .T.)");
  EXPECT_EQ(eval("OTHER->(LASTREC())").as_int(), 0);
  EXPECT_EQ(rdd::Tables::get().current(), 1);
  EXPECT_NE(session_->screen().find("Очищается база OTHER"), std::string::npos);
  eval("FZAP()");
  EXPECT_EQ(eval("DOCS->(LASTREC())").as_int(), 0);
  EXPECT_EQ(rdd::Tables::get().current(), 1);
  EXPECT_TRUE(leftovers().empty());
}

class DelPackTest : public PurgePackTest {
 protected:
  // DOCS with its search key on KOD (procedure f04), the records' keys 10 .. 60.
  void with_search_key() {
    open_docs();
    build_pair("@1\nf04002\n@2\n0\n01MKOD\n*Код/MKOD/KOD\n");
    start_pass();
    MANAGER(0);
    eval("DBSELECTAREA(1)");
  }
  std::string shot(std::size_t i = 0) { return i < shots().size() ? shots()[i] : std::string(); }
  int waiting_key() { return app_console().inkey(); }
};

TEST_F(DelPackTest, MarkingARecordLeavesThePointerAtOrAfterItsKey) {
  with_search_key();
  eval("DBGOTO(3)");
  session_->keys(term::KeyScript().shot().key(key::Enter));
  DELPACK(false);
  EXPECT_NE(shot().find(" Удалить информацию ? "), std::string::npos);
  eval("DBGOTO(3)");
  EXPECT_EQ(eval("P_U").as_int(), 1);
  EXPECT_EQ(std::string(eval("STATUS").str()), std::string("Удалено   "_cp));
  // "  Нет  " changes nothing and leaves one Esc waiting.
  eval("DBGOTO(1)");
  session_->keys(term::KeyScript().key(key::Right).key(key::Enter));
  DELPACK(false);
  EXPECT_EQ(eval("P_U").as_int(), 0);
  EXPECT_EQ(waiting_key(), key::Esc);
}

TEST_F(DelPackTest, ARestoreOfTheOnlyRecordWithItsKeyAsksNoMoreThanTheQuestion) {
  with_search_key();
  eval("DBGOTO(2)");  // KOD 20, marked; no other record has 20
  session_->keys(term::KeyScript().shot().key(key::Enter));
  DELPACK(true);  // strict: the record's own key must not refuse it
  EXPECT_NE(shot().find(" Восстановить информацию ?"), std::string::npos);
  EXPECT_EQ(shot().find("уже существует"), std::string::npos);
  EXPECT_EQ(eval("RECNO()").as_int(), 2);
  EXPECT_EQ(eval("P_U").as_int(), 0);
  EXPECT_EQ(std::string(eval("STATUS").str()), std::string(10, ' '));
  EXPECT_EQ(waiting_key(), key::Esc);
}

TEST_F(DelPackTest, ARestoreThatWouldDuplicateAKeyIsRefusedOrWarned) {
  with_search_key();
  eval("DBGOTO(1), FIELDPUT(1,20), DBCOMMIT()");  // record 1 in use now carries record 2's key
  eval("DBGOTO(2)");
  session_->keys(term::KeyScript().shot().key(key::Enter));
  DELPACK(true);
  EXPECT_NE(shot().find("Восстановление не допускается"), std::string::npos);
  EXPECT_EQ(eval("RECNO()").as_int(), 2);
  EXPECT_EQ(eval("P_U").as_int(), 1);

  session_->keys(term::KeyScript().shot().key(key::Enter));
  DELPACK(false);
  EXPECT_NE(shot(1).find("Восстановить ?"), std::string::npos);
  EXPECT_EQ(eval("P_U").as_int(), 0);
}

}  // namespace
