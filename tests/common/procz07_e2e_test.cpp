// The one-login lock between two real lodka processes in tmux panes: the second login under
// the same code is refused while the first process holds its record, and allowed once the
// first process is gone, even killed without a chance to unlock.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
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
using lodka::testing::run_shell;

// The login empties the type-ahead after drawing its window: keys wait until it reads.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(400)); }

using lodka::testing::Office;

// One workstation; the lodka process writes its process id to pid.<name> before it starts.
class Station : public lodka::testing::TmuxPane {
 public:
  Station(const Office& office, const std::string& ext, const std::string& name)
      : lodka::testing::TmuxPane("lodka-login", 80, 25,
                                 "cd " + office.path() + " && sh -c 'echo \\$\\$ > pid." + name +
                                     "; exec env TERM=tmux-256color LANG=C.UTF-8 " + std::string(LODKA_BINARY_DIR) +
                                     "/lodka ext=" + ext + " cpath=. spath=. cfg=flagco.txt'; echo exit=\\$?; sleep 60"),
        pid_file_(office.path() + "/pid." + name) {}
  pid_t pid() const {
    for (int i = 0; i < 100; ++i) {
      std::ifstream in(pid_file_);
      long p = 0;
      if (in >> p && p > 0) return static_cast<pid_t>(p);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
  }

 private:
  std::string pid_file_;
};

// The users table: user 5 without a password, user 6 disabled.
const char* const kMakeUsers =
    "@1\nn10002\n"
    "@2\n0\n"
    "DBCREATE('sly', {{'KOD_POLZ','N',3,0}, {'NAME_POLZ','C',20,0}, {'PAROLE','C',10,0}, {'KOD_DOST','N',2,0}, "
    "{'PR_DOL','N',2,0}, {'P_U','N',1,0}})\n"
    "DBUSEAREA(.T., , 'sly', 'S', .F.)\n"
    "DBAPPEND(), FIELDPUT(1, 5), FIELDPUT(2, 'Ivanova'), FIELDPUT(3, SPACE(10)), FIELDPUT(6, 0)\n"
    "DBAPPEND(), FIELDPUT(1, 6), FIELDPUT(2, 'Old'), FIELDPUT(6, 1)\n"
    "DBCLOSEAREA()\n";

// Label 1 logs in; then the user is greeted until Esc.
const char* const kLogin =
    "@1\nz07002\n"
    "@2\n1n10003\n01sly\nВход в систему\n"
    "@3\n0\nCLALERT({\"Работает \" + NAME_ISP})\n";

TEST(OneLogin, ASecondProcessIsRefusedUntilTheFirstIsKilled) {
  ASSERT_TRUE(have_tmux());
  Office office{"login-e2e", {"flagco.txt", "Setup.DBF", "Setup.ntx"}};
  ASSERT_TRUE(office.program("9", kMakeUsers));
  ASSERT_TRUE(office.program("1", kLogin));
  {
    Station maker(office, "9", "maker");
    ASSERT_TRUE(maker.wait_for("exit=0")) << maker.screen();
  }
  ASSERT_TRUE(std::filesystem::exists(office.path() + "/sly.DBF")) << run_shell("ls " + office.path());

  Station first(office, "1", "first");
  ASSERT_TRUE(first.wait_for("Введите код исполнителя:")) << first.screen();
  settle();
  first.keys("5");
  first.keys("Enter");
  ASSERT_TRUE(first.wait_for("Работает Ivanova")) << first.screen();

  Station second(office, "1", "second");
  ASSERT_TRUE(second.wait_for("Введите код исполнителя:")) << second.screen();
  settle();
  second.keys("5");
  second.keys("Enter");
  ASSERT_TRUE(second.wait_for("уже работает в сети")) << second.screen();
  // Enter restarts the control file: the login again, not the end of the program.
  second.keys("Enter");
  ASSERT_TRUE(second.wait_for("Введите код исполнителя:")) << second.screen();
  EXPECT_EQ(second.screen().find("exit="), std::string::npos) << second.screen();

  // The first process dies without unlocking; its lock goes with it.
  const pid_t p = first.pid();
  ASSERT_GT(p, 0);
  ASSERT_EQ(kill(p, SIGKILL), 0);
  ASSERT_TRUE(first.wait_for("exit=137")) << first.screen();

  settle();
  second.keys("5");
  second.keys("Enter");
  ASSERT_TRUE(second.wait_for("Работает Ivanova")) << second.screen();
  second.keys("Escape");
  ASSERT_TRUE(second.wait_for("exit=0")) << second.screen();
}

}  // namespace
