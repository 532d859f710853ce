// Two workstations on one table: two real lodka processes in tmux panes, each with its own
// control file, over the sample application's tables. One holds a table or a record; the other
// meets the hold through the runtime's real locks and shows the busy dialogs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/office.h"
#include "tests/support/tmux_pane.h"
#include "tools/lib/ctlsource.h"

namespace {

using lodka::testing::have_tmux;

// The dialog of ASK_LOCK empties the type-ahead before each choice: keys for the next screen
// wait until the program has drawn it.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(400)); }

using lodka::testing::Office;

// The sample application's tables, with the control files of the test written beside them.
struct NetOffice : Office {
  NetOffice() : Office("net-e2e", {"flagco.txt", "Setup.DBF", "Setup.ntx", "kontr.DBF", "kontr.ntx", "tovar.DBF"}) {}
};

// One workstation: lodka on the office's directory with the control files of `ext`.
class Station : public lodka::testing::TmuxPane {
 public:
  Station(const Office& office, const std::string& ext)
      : lodka::testing::TmuxPane("lodka-net", 80, 25, lodka::testing::lodka_in(office, ext)) {}
};

// Holds tovar exclusively (f00 with the mode digit 1) until Esc.
const char* const kHoldsTovar =
    "@1\nf00002\n"
    "@2\n1n100031\n01tovar\n"
    "@3\n0\nCLALERT({\"Держу tovar\"})\n";

TEST(TwoStations, BusyFileDialogGivesUpToLabelOneAndContinuesOnceTheTableIsFree) {
  ASSERT_TRUE(have_tmux());
  NetOffice office;
  ASSERT_TRUE(office.program("1", kHoldsTovar));
  // Label 1 greets, then f00 opens tovar shared, then the table is reported open.
  ASSERT_TRUE(office.program("2",
                             "@1\nn10002\n"
                             "@2\n1f00003\nCLALERT({\"Начало работы\"})\n"
                             "@3\n1n10004\n02tovar\n"
                             "@4\n0\nCLALERT({\"Таблица \" + LOWER(ALIAS(2)) + \" открыта\"})\n"));
  Station first(office, "1");
  ASSERT_TRUE(first.wait_for("Держу tovar")) << first.screen();

  Station second(office, "2");
  ASSERT_TRUE(second.wait_for("Начало работы")) << second.screen();
  second.keys("Enter");
  ASSERT_TRUE(second.wait_for("Файл tovar.dbf захвачен другим пользователем")) << second.screen();
  EXPECT_TRUE(second.wait_for("Продолжать попытки ?"));
  // "Отказаться" breaks out to the restart loop: label 1 greets again.
  second.keys("Right");
  second.keys("Enter");
  ASSERT_TRUE(second.wait_for("Начало работы")) << second.screen();
  EXPECT_EQ(second.screen().find("захвачен"), std::string::npos) << second.screen();
  second.keys("Enter");
  ASSERT_TRUE(second.wait_for("Файл tovar.dbf захвачен другим пользователем")) << second.screen();
  // "Продолжать" for 60 seconds; the first station lets go meanwhile.
  second.keys("Enter");
  second.keys("6");
  second.keys("0");
  second.keys("Enter");
  first.keys("Escape");
  ASSERT_TRUE(first.wait_for("exit=0")) << first.screen();
  ASSERT_TRUE(second.wait_for("Таблица tovar открыта")) << second.screen();
  second.keys("Escape");
  ASSERT_TRUE(second.wait_for("exit=0")) << second.screen();
}

TEST(TwoStations, BusyRecordDialogOfAskLockGetsTheRecordOnceItIsReleased) {
  ASSERT_TRUE(have_tmux());
  NetOffice office;
  ASSERT_TRUE(office.program("3",
                             "@1\nn10002\n"
                             "@2\n0\nNET_USE('klient'), DBGOTO(1), R_LOCK(1, 0)\nCLALERT({\"Держу запись 1\"})\n"));
  ASSERT_TRUE(office.program("4",
                             "@1\nn10002\n"
                             "@2\n0\nNET_USE('klient'), DBGOTO(1)\nlGot := ASK_LOCK(1)\n"
                             "CLALERT({IF(lGot, \"Запись получена\", \"Запись не получена\")})\n"));
  Station first(office, "3");
  ASSERT_TRUE(first.wait_for("Держу запись 1")) << first.screen();
  Station second(office, "4");
  ASSERT_TRUE(second.wait_for("Запись в файле kontr.dbf захвачена другим пользователем")) << second.screen();
  // Esc offers the choice again; then a period of 60 seconds.
  second.keys("Escape");
  settle();
  second.keys("Enter");
  settle();
  second.keys("6");
  second.keys("0");
  second.keys("Enter");
  first.keys("Escape");
  ASSERT_TRUE(first.wait_for("exit=0")) << first.screen();
  ASSERT_TRUE(second.wait_for("Запись получена")) << second.screen();
  second.keys("Escape");
  ASSERT_TRUE(second.wait_for("exit=0")) << second.screen();
}

TEST(TwoStations, EndingInTheOpenDialogOfDbOpenExitsWithCodeFive) {
  ASSERT_TRUE(have_tmux());
  NetOffice office;
  ASSERT_TRUE(office.program("1", kHoldsTovar));
  ASSERT_TRUE(office.program("5", "@1\nn10002\n@2\n0\nDBOPEN(1, 'tovar')\nCLALERT({\"Открыто\"})\n"));
  Station first(office, "1");
  ASSERT_TRUE(first.wait_for("Держу tovar")) << first.screen();
  Station second(office, "5");
  ASSERT_TRUE(second.wait_for("Продолжать попытки открыть файл ?")) << second.screen();
  EXPECT_NE(second.screen().find("Файл tovar.dbf захвачен другим пользователем"), std::string::npos)
      << second.screen();
  second.keys("Right");
  second.keys("Right");
  second.keys("Enter");
  ASSERT_TRUE(second.wait_for("exit=5")) << second.screen();
  first.keys("Escape");
  ASSERT_TRUE(first.wait_for("exit=0")) << first.screen();
}

}  // namespace
