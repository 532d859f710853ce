// End to end: the built lodka runs the backup utility from a statement script in a tmux pane;
// the batch file's banner shows on the terminal handed over to it, its PAUSE waits for a key,
// and the program ends with the utility's exit code beside a real zip archive.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/command_output.h"
#include "tests/support/office.h"
#include "tests/support/tmux_pane.h"

namespace {

using lodka::testing::Office;
using lodka::testing::have_tmux;

class Pane : public lodka::testing::TmuxPane {
 public:
  Pane(const Office& office, const std::string& ext)
      : lodka::testing::TmuxPane("lodka-bekap", 80, 25, lodka::testing::lodka_in(office, ext)) {}
};

TEST(BekapEndToEnd, ACopyMadeFromAScriptShowsItsBannerAndEndsWith56) {
  ASSERT_TRUE(have_tmux());
  Office office("bekap-e2e", {"flagco.txt"});
  std::filesystem::create_directories(office.path() + "/DATA");
  std::filesystem::create_directories(office.path() + "/DEV");
  std::ofstream(office.path() + "/DATA/TOVAR.DBF") << "table bytes";
  std::ofstream(office.path() + "/DATA/TOVAR.NTX") << "index bytes";
  // CONCEK 1: the copy directory without the device dialog, and the batch file pauses.
  std::ofstream(office.path() + "/BEKAP.CFG") << "CPATHD=DATA\r\nCPATHK=DEV\r\nCIDENT=COPY\r\nCONCEK=1\r\n";
  ASSERT_TRUE(office.program("0", "@1\nn10002\n@2\n0\nBEKAP('BEKAP.CFG', 1)\n"));

  Pane pane(office, "0");
  ASSERT_TRUE(pane.wait_for("Копирование прошло УСПЕШНО")) << pane.screen();
  EXPECT_NE(pane.screen().find("Нажмите любую клавишу..."), std::string::npos) << pane.screen();
  EXPECT_EQ(pane.screen().find("exit="), std::string::npos);  // PAUSE holds the program
  pane.keys("Space");
  ASSERT_TRUE(pane.wait_for("exit=56")) << pane.screen();

  const std::string listed = lodka::testing::command_output("unzip -Z1 " + office.path() + "/DEV/COPY.zip");
  EXPECT_EQ(listed, "TOVAR.DBF\nTOVAR.NTX\n");
  EXPECT_FALSE(std::filesystem::exists(office.path() + "/$$$.bat"));
}

}  // namespace
