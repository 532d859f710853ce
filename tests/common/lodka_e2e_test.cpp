// End to end: the built lodka and lodka16 on the sample application in a tmux pane.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/tmux_pane.h"

namespace {

// A directory with a copy of the sample application (or nothing), removed afterwards.
class AppDir {
 public:
  explicit AppDir(bool with_demo) {
    char tmpl[] = "/tmp/lodka-e2e-XXXXXX";
    path_ = mkdtemp(tmpl) ? tmpl : "";
    std::string demo = std::string(LODKA_SOURCE_DIR) + "/examples/demo/";
    if (with_demo)
      for (const char* f : {"control.0", "offset.0", "flagco.txt", "Setup.DBF", "Setup.ntx", "kontr.DBF", "kontr.ntx",
                            "tovar.DBF", "klienty.DBF", "klienty.ntx"})
        std::filesystem::copy_file(demo + f, path_ + "/" + f);
    if (with_demo) std::filesystem::copy(demo + "help", path_ + "/help");
  }
  ~AppDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The program started in a directory; the pane reports its exit code.
class TmuxPane : public lodka::testing::TmuxPane {
 public:
  TmuxPane(const std::string& dir, const std::string& program)
      : lodka::testing::TmuxPane("lodka-e2e", 80, 25,
                                 "cd " + dir + " && env TERM=tmux-256color LANG=C.UTF-8 " + program +
                                     "; echo exit=\\$?; sleep 60") {}
};

using lodka::testing::have_tmux;
using lodka::testing::screen_text;

// The road of one request: the menu bar, a pull-down item that opens the client table (f00)
// and browses it (n11), Esc back to the menu on the same item, the greeting of the other
// pull-down, Esc on the bar to the end.
TEST(LodkaEndToEnd, SampleApplicationFromTheMenuToTheBrowseAndBack) {
  ASSERT_TRUE(have_tmux()) << "scripts/setup.sh installs tmux";
  for (const char* program : {"lodka", "lodka16"}) {
    SCOPED_TRACE(program);
    AppDir dir(true);
    TmuxPane pane(dir.path(), std::string(LODKA_BINARY_DIR) + "/" + program + " ext=0 cpath=. spath=. cfg=flagco.txt");
    ASSERT_TRUE(pane.wait_for("Справка")) << pane.screen();
    EXPECT_EQ(screen_text(pane.screen(), 0, 0, 32), "   Клиенты     Справка     Выход") << pane.screen();
    pane.keys("Enter");
    ASSERT_TRUE(pane.wait_for("Все клиенты")) << pane.screen();
    pane.keys("Enter");
    ASSERT_TRUE(pane.wait_for("Михайлова О.Р.")) << pane.screen();
    std::string s = pane.screen();
    // The double frame from row 1, headings, their separator, the first record; the frozen
    // code column; the footing separators on the frame's bottom line; the scroll bar below.
    EXPECT_EQ(screen_text(s, 1, 0, 3), "╔══") << s;
    EXPECT_EQ(screen_text(s, 2, 0, 18), "║Код     Клиент   ") << s;
    EXPECT_EQ(screen_text(s, 3, 0, 8), "║──────┬") << s;
    EXPECT_EQ(screen_text(s, 4, 0, 42), "║    1 │ Михайлова О.Р.           │ Казань") << s;
    EXPECT_EQ(screen_text(s, 22, 0, 8), "╚══════╧") << s;
    EXPECT_EQ(screen_text(s, 23, 0, 3), "<▓░") << s;
    for (int i = 0; i < 5; ++i) pane.keys("Right");
    ASSERT_TRUE(pane.wait_for("Сумма прописью")) << pane.screen();
    ASSERT_TRUE(pane.wait_for("░▓>")) << pane.screen();
    s = pane.screen();
    EXPECT_EQ(screen_text(s, 4, 0, 53), "║    1 │ Одна тысяча тридцать девять рублей 47 копеек") << s;
    EXPECT_EQ(s.find("Михайлова"), std::string::npos) << s;
    pane.keys("Escape");
    ASSERT_TRUE(pane.wait_for("Клиенты с кодами 100-199")) << pane.screen();
    s = pane.screen();
    EXPECT_EQ(s.find("Одна тысяча"), std::string::npos) << s;  // the browse's screen is restored
    EXPECT_EQ(screen_text(s, 2, 2, 29), "│  Все клиенты               ") << s;
    // The second item: the scope of codes 100-199, its end by Ctrl+PgDn.
    pane.keys("Down");
    pane.keys("Enter");
    ASSERT_TRUE(pane.wait_for("  100 │")) << pane.screen();
    s = pane.screen();
    EXPECT_EQ(screen_text(s, 6, 10, 8), "│  100 │") << s;
    EXPECT_EQ(screen_text(s, 20, 10, 3), "<▓░") << s;
    pane.keys("C-NPage");
    ASSERT_TRUE(pane.wait_for("  199 │")) << pane.screen();
    EXPECT_EQ(pane.screen().find("  200 │"), std::string::npos) << pane.screen();
    pane.keys("Escape");
    ASSERT_TRUE(pane.wait_for("Клиенты с кодами 100-199")) << pane.screen();
    EXPECT_EQ(pane.screen().find("  199 │"), std::string::npos) << pane.screen();
    // To the neighbouring pull-down and its only item.
    pane.keys("Right");
    ASSERT_TRUE(pane.wait_for("О программе")) << pane.screen();
    pane.keys("Enter");
    ASSERT_TRUE(pane.wait_for("Добро пожаловать в lodka!")) << pane.screen();
    s = pane.screen();
    EXPECT_EQ(screen_text(s, 7, 22, 1), "┌") << s;
    EXPECT_EQ(screen_text(s, 8, 28, 25), "Добро пожаловать в lodka!") << s;
    // Counted in the tables that f00 opened through the setup table.
    EXPECT_EQ(screen_text(s, 11, 26, 28), "Контрагентов: 3, товаров: 3.") << s;
    EXPECT_EQ(screen_text(s, 15, 22, 1), "└") << s;
    pane.keys("Escape");
    ASSERT_TRUE(pane.wait_for("│  О программе  │")) << pane.screen();
    pane.keys("Escape");
    pane.keys("Escape");
    ASSERT_TRUE(pane.wait_for("exit=0")) << pane.screen();
    EXPECT_EQ(pane.screen().find("Справка"), std::string::npos) << pane.screen();
  }
}

// A report of the client table (f00, i02) into the print file, shown in the print viewer (i20):
// the first page, the last line by Ctrl+PgDn, a search from the top, and Esc back to the menu,
// which deletes the print file.
TEST(LodkaEndToEnd, AReportOfTheClientsInThePrintViewer) {
  ASSERT_TRUE(have_tmux()) << "scripts/setup.sh installs tmux";
  for (const char* program : {"lodka", "lodka16"}) {
    SCOPED_TRACE(program);
    AppDir dir(true);
    TmuxPane pane(dir.path(), std::string(LODKA_BINARY_DIR) + "/" + program + " ext=0 cpath=. spath=. cfg=flagco.txt");
    ASSERT_TRUE(pane.wait_for("Отчёт")) << pane.screen();
    pane.keys("Right");
    pane.keys("Right");
    pane.keys("Right");
    pane.keys("Enter");
    ASSERT_TRUE(pane.wait_for("Список клиентов  │")) << pane.screen();
    pane.keys("Enter");
    ASSERT_TRUE(pane.wait_for("Михайлова О.Р.")) << pane.screen();
    std::string s = pane.screen();
    EXPECT_EQ(screen_text(s, 1, 2, 6), "┌─DOS─") << s;
    EXPECT_NE(screen_text(s, 1, 2, 76).find("Список клиентов"), std::string::npos) << s;
    EXPECT_EQ(screen_text(s, 2, 3, 15), "Список клиентов") << s;
    EXPECT_EQ(screen_text(s, 3, 3, 62), "    1  Михайлова О.Р.           Казань                 1039.47") << s;
    EXPECT_EQ(screen_text(s, 22, 2, 8), "└─ 1:0 ─") << s;
    EXPECT_NE(screen_text(s, 24, 0, 80).find("7Поиск"), std::string::npos) << s;
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/klienty.out"));
    pane.keys("C-NPage");
    ASSERT_TRUE(pane.wait_for("Итого:")) << pane.screen();
    s = pane.screen();
    EXPECT_EQ(screen_text(s, 21, 3, 6), "Итого:") << s;
    EXPECT_EQ(screen_text(s, 21, 54, 11), "14683573.68") << s;
    EXPECT_EQ(screen_text(s, 22, 2, 10), "└─ 302:62 ") << s;
    pane.keys("C-PPage");
    ASSERT_TRUE(pane.wait_for("└─ 1:0 ─")) << pane.screen();
    pane.keys("F7");
    ASSERT_TRUE(pane.wait_for("Текст:")) << pane.screen();
    pane.keys("Тула");
    pane.keys("Enter");
    ASSERT_TRUE(pane.wait_for("└─ 8:32 ─")) << pane.screen();
    pane.keys("Escape");
    ASSERT_TRUE(pane.wait_for("│  Список клиентов  │")) << pane.screen();
    EXPECT_EQ(pane.screen().find("Михайлова"), std::string::npos) << pane.screen();
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/klienty.out"));
    pane.keys("Escape");
    pane.keys("Escape");
    ASSERT_TRUE(pane.wait_for("exit=0")) << pane.screen();
  }
}

// F1 is the help of the place: on the menu bar the menu's text, in the client browse the
// browse's, each found in the help table by the topic code of the step; a link followed and
// back, the key list, and the browse again as it was.
TEST(LodkaEndToEnd, TheHelpOfTheMenuAndOfTheBrowse) {
  ASSERT_TRUE(have_tmux()) << "scripts/setup.sh installs tmux";
  for (const char* program : {"lodka", "lodka16"}) {
    SCOPED_TRACE(program);
    AppDir dir(true);
    TmuxPane pane(dir.path(), std::string(LODKA_BINARY_DIR) + "/" + program + " ext=0 cpath=. spath=. cfg=flagco.txt");
    ASSERT_TRUE(pane.wait_for("Справка")) << pane.screen();
    pane.keys("F1");
    ASSERT_TRUE(pane.wait_for("Демонстрационное приложение")) << pane.screen();
    std::string s = pane.screen();
    EXPECT_EQ(screen_text(s, 3, 1, 20), "Клиенты - список кли") << s;
    EXPECT_EQ(screen_text(s, 24, 1, 7), "1Инфо  ") << s;  // column 0: the activity mark
    pane.keys("Enter");
    ASSERT_TRUE(pane.wait_for("┌┤←BackSpace├")) << pane.screen();
    EXPECT_NE(screen_text(pane.screen(), 0, 0, 80).find("Список клиентов"), std::string::npos) << pane.screen();
    pane.keys("BSpace");
    ASSERT_TRUE(pane.wait_for("Демонстрационное приложение")) << pane.screen();
    pane.keys("Escape");
    ASSERT_TRUE(pane.wait_for("   Клиенты     Справка")) << pane.screen();
    EXPECT_EQ(pane.screen().find("Демонстрационное"), std::string::npos) << pane.screen();
    pane.keys("Enter");
    ASSERT_TRUE(pane.wait_for("Все клиенты")) << pane.screen();
    pane.keys("Enter");
    ASSERT_TRUE(pane.wait_for("Михайлова О.Р.")) << pane.screen();
    pane.keys("F1");
    ASSERT_TRUE(pane.wait_for("Сумма прописью пишет")) << pane.screen();
    pane.keys("F1");
    ASSERT_TRUE(pane.wait_for("Файл помощи")) << pane.screen();
    s = pane.screen();
    EXPECT_EQ(screen_text(s, 6, 12, 18), "Приложение    - DM") << s;
    EXPECT_EQ(screen_text(s, 7, 12, 27), "Файл помощи   - clients.txt") << s;
    pane.keys("Space");
    pane.keys("Escape");
    ASSERT_TRUE(pane.wait_for("Михайлова О.Р.")) << pane.screen();
    EXPECT_EQ(pane.screen().find("Сумма прописью пишет"), std::string::npos) << pane.screen();
    pane.keys("Escape");
    ASSERT_TRUE(pane.wait_for("Клиенты с кодами 100-199")) << pane.screen();
    pane.keys("Escape");
    pane.keys("Escape");
    ASSERT_TRUE(pane.wait_for("exit=0")) << pane.screen();
  }
}

TEST(LodkaEndToEnd, MissingControlFilesEndWithExitCodeOne) {
  ASSERT_TRUE(have_tmux());
  AppDir dir(false);
  TmuxPane pane(dir.path(), std::string(LODKA_BINARY_DIR) + "/lodka");
  ASSERT_TRUE(pane.wait_for("Ошибка при открытии файла смещения")) << pane.screen();
  const std::string s = pane.screen();
  EXPECT_EQ(screen_text(s, 9, 23, 34), "Ошибка при открытии файла смещения") << s;
  EXPECT_EQ(screen_text(s, 10, 36, 8), "OFFSET.0") << s;
  EXPECT_EQ(screen_text(s, 11, 33, 15), "(код ошибки  2)") << s;
  pane.keys("Escape");
  ASSERT_TRUE(pane.wait_for("exit=1")) << pane.screen();
}

}  // namespace
