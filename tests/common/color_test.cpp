// The colour table: palette choice from the workstation settings file and the console.
#include <fstream>
#include <sys/stat.h>

#include "tests/common/services_fixture.h"

namespace lodka::testing {
namespace {

using kestrel::ctx;
using kestrel::Value;

// A COLOR= key in any letter case outranks the first byte, and the first such key wins, so
// "COLOR=0" followed by "COLOR=1" gives '0'. Empty text gives '1', while a key with nothing after
// it gives '\0' instead of falling back to the first byte.
TEST(PaletteFlag, KeyAnywhereInAnyCaseElseTheFirstByte) {
  struct Case {
    const char* text;
    char flag;
  };
  const Case cases[] = {
      {"", '1'},
      {"0 other settings", '0'},
      {"1", '1'},
      {"1xx color=0 yy", '0'},
      {"0xx CoLoR=1", '1'},
      {"i20_Printer=LPT1\r\nCOLOR=0\r\nCOLOR=1", '0'},
      {"xCOLOR=", '\0'},
  };
  for (const auto& c : cases) EXPECT_EQ(palette_flag(c.text), c.flag) << c.text;
}

class ColorTableTest : public ServicesTest {
 protected:
  // The temporary stream closes at the end of its statement, so the text is on disk before COLOR()
  // runs. Call this first, because COLOR() finds the file through CFGFILE.
  void settings(const std::string& text) {
    std::ofstream(dir_.host("flagco.txt"), std::ios::binary) << text;
    ctx().memvars.assign("CFGFILE", Value::string(dir_.dos("flagco.txt")));
  }
  TempDir dir_;
};

TEST_F(ColorTableTest, SettingsFileChoosesThePalette) {
  struct Case {
    const char* text;
    bool color;
  };
  const Case cases[] = {
      {"1xx COLOR=0", false}, {"0xx color=1", true}, {"0 no key", false}, {"1 no key", true}, {"", true},
  };
  for (const auto& c : cases) {
    settings(c.text);
    COLOR();
    // Entry 13 differs between the palettes and so reveals the choice; entry 86 is the same in
    // both.
    EXPECT_EQ(colr(13), c.color ? "W+/R" : "W+/W") << c.text;
    EXPECT_EQ(colr(86), "N/N*");
  }
}

TEST_F(ColorTableTest, MissingFileGivesColourAndAReadOnlyFileStillCounts) {
  ctx().memvars.assign("CFGFILE", Value::string(dir_.dos("absent.txt")));
  COLOR();
  EXPECT_EQ(colr(13), "W+/R");

  settings("0");
  // Expecting the "0" palette here proves the read-only file was read, since an absent file gives
  // colour.
  chmod(dir_.host("flagco.txt").c_str(), 0444);
  COLOR();
  EXPECT_EQ(colr(13), "W+/W");
}

TEST_F(ColorTableTest, MonochromeConsoleIgnoresTheFile) {
  device_->set_color(false);
  settings("COLOR=1");
  COLOR();
  EXPECT_EQ(colr(3), "W+/N");
  const Value* c = ctx().memvars.find("COLR");
  ASSERT_TRUE(c && c->is_array());
  EXPECT_EQ(c->array_ptr()->size(), 89u);
}

TEST(Palettes, EveryEntryIsAColourPair) {
  for (const auto* p : {&color_palette(), &mono_palette()})
    for (auto c : *p) EXPECT_TRUE(kestrel::term::parse_color_pair(c).has_value()) << c;
}

}  // namespace
}  // namespace lodka::testing
