// Printer profiles and workstation print settings: look-ups by whole names, the write rule,
// the start string, the printer start command and the output target.
#include "common/proci20.h"

#include <gtest/gtest.h>

#include <string>

#include "kestrel/core/core.h"
#include "kestrel/os/printer.h"
#include "services_fixture.h"

using namespace kestrel;
using namespace kestrel::literals;

namespace lodka {
namespace {

std::string cp(std::string_view utf8_literal_converted) { return std::string(utf8_literal_converted); }

class ProfilesTest : public testing::DriveCTest {
 protected:
  ProfilesTest() {
    ctx().memvars.declare_public("CFGFILE");
    ctx().memvars.assign("CFGFILE", Value::string("flagco.txt"));
  }
  // printer.cfg from lines joined by CR LF.
  void profiles(std::initializer_list<std::string_view> lines) {
    std::string text;
    for (auto l : lines) text += std::string(l) + "\r\n";
    write("printer.cfg", text);
  }
};

TEST_F(ProfilesTest, SectionsAreFoundByTheirWholeNumber) {
  const std::string cfg = "Profiles\r\n[12]\r\nRESET=twelve\r\n[1]\r\nRESET=one\r\n[0]\r\nRESET=zero";
  EXPECT_EQ(profile_key(profile_section(cfg, 1), "RESET"), "one");
  EXPECT_EQ(profile_key(profile_section(cfg, 12), "RESET"), "twelve");
  EXPECT_EQ(profile_section(cfg, 1), "1]\r\nRESET=one");
  // No such number: the text from the third character serves.
  EXPECT_EQ(profile_section("Hello\r\nRESET=top\r\n[1]\r\nx", 7), "llo\r\nRESET=top");
  // A header on the first line follows no line end: it cannot be found by number.
  EXPECT_EQ(profile_section("[3]\r\nRESET=a", 3), "]\r\nRESET=a");
  EXPECT_EQ(profile_key(profile_section("[3]\r\nRESET=a\r\n[4]\r\nRESET=b", 3), "RESET"), "a");
  // The printer start reads to the next "[" wherever it stands.
  EXPECT_EQ(profile_section("x\r\n[2]\r\nПУСК=net use [x]\r\n[3]"_cp, 2, true), cp("2]\r\nПУСК=net use "_cp));
}

TEST_F(ProfilesTest, KeysAreFoundByTheirWholeName) {
  const std::string section = cp(
      "1]\r\nИМЯ=Laser\r\nСЖАТИЕ=10;Мелко;\x1b(s20H;160;200\r\nСЖАТИЕ=1;Обычно~;\x1b(s10H;80;100\r\n"
      "ВсегдаГотов=да\r\nRESETX=wrong\r\nreset=\x1b" "E"_cp);
  EXPECT_EQ(profile_key(section, "СЖАТИЕ=1"_cp), cp("Обычно~;\x1b(s10H;80;100"_cp));
  EXPECT_EQ(profile_key(section, "СЖАТИЕ=10"_cp), cp("Мелко;\x1b(s20H;160;200"_cp));
  EXPECT_EQ(profile_key(section, "ВСЕГДАГОТОВ"_cp), cp("да"_cp));  // the value as written
  EXPECT_EQ(profile_key(section, "RESET"), "\x1b" "E");
  EXPECT_EQ(profile_key(section, "ВЫБРОС"_cp), "");
  EXPECT_EQ(profile_key(section, "ИМ"_cp), "");
}

TEST_F(ProfilesTest, TheWorkstationsProfileThroughPrinterCfg) {
  profiles({"Before the sections", "RESET=none", "[1]", "ИМЯ=First"_cp, "RESET=r1", "[2]", "RESET=r2"});
  write("flagco.txt", "1x\r\ni20_Printer= 2\r\n");
  EXPECT_EQ(PRINTERCFG("reset"), "r2");
  write("flagco.txt", "1x\r\n");
  EXPECT_EQ(PRINTERCFG("RESET"), "none");  // profile 0: the text before the first header
  std::vector<Value> arg{Value::string("RESET")};
  EXPECT_EQ(ctx().call("PRINTERCFG", arg).str(), "none");
  auto list = profile_list(read_profile_file());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].number, 1);
  EXPECT_EQ(list[0].name, "First");
  EXPECT_EQ(list[1].name, "         2");
}

TEST_F(ProfilesTest, TheWriteRule) {
  // An empty file starts as "1", then one line per changed key.
  EXPECT_EQ(apply_settings("", {{kI20Printer, 3, 0}, {kI20Orientation, 1, 0}, {kI20Mode, 0, 0}}),
            "1\r\ni20_Printer= 3\r\ni20_Orientation=1");
  // Only the digit changes; the line end stays.
  EXPECT_EQ(apply_settings("1\r\ni20_Orientation=0\r\nrest", {{kI20Orientation, 1, 0}}),
            "1\r\ni20_Orientation=1\r\nrest");
  // A short stored value: the CR after it is not overwritten.
  EXPECT_EQ(apply_settings("1\r\ni20_Printer=1\r\nCOLOR=2", {{kI20Printer, 12, 1}}),
            "1\r\ni20_Printer=12\r\nCOLOR=2");
  EXPECT_EQ(apply_settings("1\r\ni20_Margin=5", {{kI20Margin, 7, 5}}), "1\r\ni20_Margin= 7");
  EXPECT_EQ(workstation_setting("x i20_Mode=12\r\n", kI20Mode), 12);
  EXPECT_EQ(workstation_setting("x i20_Mode=\r\n", kI20Mode), 0);
  EXPECT_EQ(workstation_setting("x", kI20Mode), 0);

  write("flagco.txt", "old");
  ASSERT_TRUE(write_workstation_text("1\r\ni20_Printer= 4"));
  EXPECT_EQ(read("flagco.txt"), "1\r\ni20_Printer= 4");
}

TEST_F(ProfilesTest, TheStartStringOfAPrintRun) {
  const std::string profile =
      cp("1]\r\nRESET=<R>\r\nКНИГА=<P>\r\nАЛЬБОМ=<L>\r\nОТСТУП=<M#STR(MARGIN,2)#>\r\nСЖАТИЕ=2;Узко;<C2>;132;160"_cp);
  ctx().memvars.declare_public("ORNT");
  ctx().memvars.declare_public("MARGIN");
  ctx().memvars.declare_public("FUPR");
  ctx().memvars.assign("ORNT", Value::integer(1));
  ctx().memvars.assign("MARGIN", Value::integer(7));
  EXPECT_EQ(STARTPARAM(2, profile), "<R><L><M 7><C2>");
  EXPECT_EQ(ctx().memvars.find("FUPR")->as_int(), 1);
  ctx().memvars.assign("ORNT", Value::integer(0));
  EXPECT_EQ(STARTPARAM(9, profile), "<R><P><M 7>");
  EXPECT_EQ(margin_text("plain", 3), "plain");
  EXPECT_EQ(margin_text("a#REPLICATE('x',MARGIN)", 3), "axxx");
}

TEST_F(ProfilesTest, ThePrinterStartRecordsOnlyACommandThatRanWell) {
  write("flagco.txt", "1\r\ni20_PrInit= 0\r\n");
  std::string text = read("flagco.txt");
  EXPECT_TRUE(PRINIT(text, 3, cp("3]\r\nПУСК=true"_cp)));
  EXPECT_EQ(text, "1\r\ni20_PrInit= 3\r\n");
  EXPECT_EQ(read("flagco.txt"), text);

  for (const char* command : {"false", "no-such-printer-command"}) {
    keys(term::KeyScript().key(13));  // Ok on "не выполнена"
    std::string t = "1\r\ni20_PrInit= 0\r\n";
    write("flagco.txt", t);
    EXPECT_FALSE(PRINIT(t, 4, cp("4]\r\nПУСК="_cp) + command)) << command;
    EXPECT_EQ(read("flagco.txt"), "1\r\ni20_PrInit= 0\r\n") << command;
  }
  // With a question: Да runs the second part, Нет runs nothing.
  keys(term::KeyScript().key(13));
  std::string t = "1";
  EXPECT_TRUE(PRINIT(t, 5, cp("5]\r\nПУСК=Включить принтер?;true"_cp)));
  EXPECT_EQ(t, "1\r\ni20_PrInit= 5");
  keys(term::KeyScript().key(key::Esc));
  EXPECT_FALSE(PRINIT(t, 6, cp("6]\r\nПУСК=Включить принтер?;true"_cp)));
  EXPECT_EQ(t, "1\r\ni20_PrInit= 5");
  EXPECT_EQ(last_key(), 0);
}

TEST_F(ProfilesTest, FlashPrnSwitchesTheOutputTarget) {
  term::console();  // the console ties the settings to the printer device
  EXPECT_EQ(FLASH_PRN("C:\\out.prn"), "");
  os::printer().text("printed");
  EXPECT_EQ(FLASH_PRN(""), "C:\\out.prn");
  EXPECT_EQ(read("out.prn"), "printed");
}

}  // namespace
}  // namespace lodka
