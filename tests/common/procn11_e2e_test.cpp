// Memo editing between two workstations: two real lodka processes in tmux panes over one shared
// table with a memo file. The first edits a memo in the database browse and holds the record
// from reading the memo to storing it; the second meets that hold in the busy-record dialog,
// gets the record once the text is stored and reads the stored text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/command_output.h"
#include "tests/support/office.h"
#include "tests/support/tmux_pane.h"

namespace {

using lodka::testing::have_tmux;

void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(400)); }

bool have_python_dbf() { return std::system("/usr/bin/python3 -c 'import dbf' 2>/dev/null") == 0; }

using lodka::testing::Office;

// A python3-dbf script run in the office's directory; what it prints.
std::string python(const Office& office, const std::string& script) {
  std::ofstream(office.path() + "/step.py") << "import dbf\nimport os\nos.chdir('" + office.path() + "')\n" + script;
  return lodka::testing::command_output("/usr/bin/python3 " + office.path() + "/step.py");
}

class Station : public lodka::testing::TmuxPane {
 public:
  Station(const Office& office, const std::string& ext)
      : lodka::testing::TmuxPane("lodka-memo", 80, 25, lodka::testing::lodka_in(office, ext)) {}
};

TEST(TwoStations, AMemoBeingEditedHoldsItsRecordUntilTheTextIsStored) {
  ASSERT_TRUE(have_tmux());
  if (!have_python_dbf()) GTEST_SKIP() << "python3-dbf missing";
  Office office("memo-e2e", {"flagco.txt"});
  python(office, 
      "t = dbf.Table('notes.dbf', 'NAME C(10); PRIM M', dbf_type='db3', codepage='cp866')\n"
      "t.open(dbf.READ_WRITE)\nt.append(('first', 'old text'))\nt.close()\n");
  // The first station browses NOTES; the second waits for record 1 and shows its memo.
  ASSERT_TRUE(office.program("6",
                             "@1\nn10002\n"
                             "@2\n1n11003\nDBUSEAREA(.T., , 'notes', 'NOTES', .T.)\n"
                             "@3\n0;n11;1;1;0;10;50;0;0;1;0;0;0;0;0;1\n\n02;03;04;05;06\nF;Прим;PRIM\n"));
  ASSERT_TRUE(office.program("7",
                             "@1\nn10002\n"
                             "@2\n0\nDBUSEAREA(.T., , 'notes', 'NOTES', .T.), DBGOTO(1)\nlGot := ASK_LOCK(1)\n"
                             "CLALERT({IF(lGot, \"Получена: \" + TRIM(PRIM), \"Не получена\")})\n"));
  Station first(office, "6");
  ASSERT_TRUE(first.wait_for("Текст")) << first.screen();
  first.keys("Enter");
  ASSERT_TRUE(first.wait_for("Прим  ")) << first.screen();
  ASSERT_TRUE(first.wait_for("old text")) << first.screen();

  Station second(office, "7");
  ASSERT_TRUE(second.wait_for("Запись в файле notes.dbf захвачена другим пользователем")) << second.screen();
  // "Продолжать" for 60 seconds while the first station stores its text.
  settle();
  second.keys("Enter");
  settle();
  second.keys("6");
  second.keys("0");
  second.keys("Enter");
  first.keys("n");
  first.keys("e");
  first.keys("w");
  first.keys("Space");
  first.keys("F2");
  ASSERT_TRUE(second.wait_for("Получена: new old text")) << second.screen();
  second.keys("Escape");
  ASSERT_TRUE(second.wait_for("exit=0")) << second.screen();
  first.keys("Escape");
  ASSERT_TRUE(first.wait_for("exit=0")) << first.screen();
  EXPECT_EQ(python(office, "t = dbf.Table('notes.dbf', codepage='cp866')\nt.open(dbf.READ_ONLY)\n"
                          "print(t[0].name.strip() + '|' + t[0].prim)\nt.close()\n"),
            "first|new old text\n");
}

}  // namespace
