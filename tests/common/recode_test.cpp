// Code-page conversion: the tables against the runtime's own CP866 table, and RECODE on files
// with characters split between reads, marks, and failures half-way.
#include "common/recode.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kestrel/core/core.h"
#include "kestrel/os/fileservice.h"
#include "services_fixture.h"

using namespace kestrel;
using namespace kestrel::literals;

namespace lodka {
namespace {

std::string all_bytes() {
  std::string s;
  for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
  return s;
}

TEST(CodePages, LettersAndTheRoundTrips) {
  EXPECT_EQ(DOS2WIN("Ёлка"_cp), "\xA8\xEB\xEA\xE0");
  EXPECT_EQ(WIN2DOS("\xA8\xEB\xEA\xE0"), std::string("Ёлка"_cp));
  EXPECT_EQ(WIN2DOS(DOS2WIN(all_bytes())), all_bytes());
  EXPECT_EQ(DOS2WIN(WIN2DOS(all_bytes())), all_bytes());
  EXPECT_EQ(DOS2WIN(""), "");
  EXPECT_EQ(DOS2WIN(" \t\r\n"), " \t\r\n");
}

TEST(CodePages, Utf8AgreesWithTheRuntimesCp866TableWhereBothPagesHaveTheCharacter) {
  // The letters and the thirteen shared characters: the same text either way.
  int shared = 0;
  for (int b = 0x80; b < 256; ++b) {
    std::string win(1, static_cast<char>(b));
    std::string via_dos = cp866_to_utf8(WIN2DOS(win));
    if (b >= 0xC0 || via_dos == WIN2UTF8(win)) {
      EXPECT_EQ(WIN2UTF8(win), via_dos) << b;
      EXPECT_EQ(UTF82WIN(via_dos), win) << b;
      ++shared;
    }
  }
  EXPECT_EQ(shared, 64 + 13);
  // Every CP1251 byte comes back from its UTF-8 form.
  EXPECT_EQ(UTF82WIN(WIN2UTF8(all_bytes())), all_bytes());
}

TEST(CodePages, TheEdgesOfUtf8) {
  EXPECT_EQ(WIN2UTF8("\x98"), "\xE2\x80\x8B");
  EXPECT_EQ(UTF82WIN("\xE2\x80\x8B"), "\x98");
  EXPECT_EQ(UTF82WIN("\xE4\xB8\xAD"), "?");  // a Chinese character
  EXPECT_EQ(WIN2UTF8("", true), "");
  EXPECT_EQ(WIN2UTF8("a", true), "\xEF\xBB\xBF" "a");
  EXPECT_EQ(UTF82WIN("\xEF\xBB\xBF"), "");
  EXPECT_EQ(UTF82WIN("\xEF\xBB\xBF\xD0\x90"), "\xC0");
  EXPECT_EQ(UTF82WIN("a\x80z"), "a?z");       // a lone continuation byte
  EXPECT_EQ(UTF82WIN("\xC0\x80"), "?");        // an overlong form
  EXPECT_EQ(UTF82WIN("x\xD0"), "x?");          // unfinished at the end
}

class RecodeTest : public testing::DriveCTest {
 protected:
  std::size_t files_in_directory() {
    std::size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(dir_.path())) n += e.is_regular_file();
    return n;
  }
};

TEST_F(RecodeTest, ToUtf8WithAMarkPutsItInFrontOnce) {
  std::string text;
  while (text.size() < 300000) text += "Привет, мир! Ёлка.\r\n"_cp;
  write("DATA.TXT", text);
  EXPECT_TRUE(RECODE("DATA.TXT", "dos", "utf8b"));
  const std::string out = read("DATA.TXT");
  EXPECT_EQ(out, "\xEF\xBB\xBF" + cp866_to_utf8(text));
  EXPECT_EQ(files_in_directory(), 1u);  // no temporary file left, none made elsewhere
  EXPECT_TRUE(RECODE("data.txt", "UTF8B", "DOS"));
  EXPECT_EQ(read("DATA.TXT"), text);
}

TEST_F(RecodeTest, ACharacterSplitBetweenReadsConvertsWhole) {
  for (std::size_t at : {std::size_t{255}, std::size_t{256}, std::size_t{65535}, std::size_t{65536}}) {
    std::string text(at - 1, 'a');
    text += "\xD0\x96";        // Ж across the boundary
    text += "\xE2\x80\x94";    // a dash, three bytes
    text += "z";
    write("u.txt", text);
    ASSERT_TRUE(RECODE("u.txt", "utf8", "win")) << at;
    EXPECT_EQ(read("u.txt"), std::string(at - 1, 'a') + "\xC6\x97z") << at;
  }
}

TEST_F(RecodeTest, AMarkIsOnlyDroppedAtTheStartOfTheFile) {
  std::string text = "\xEF\xBB\xBF" + std::string(65533, 'a');  // the second read starts at a mark
  text += "\xEF\xBB\xBF" "b";
  write("m.txt", text);
  EXPECT_TRUE(RECODE("m.txt", "utf8", "win"));
  EXPECT_EQ(read("m.txt"), std::string(65533, 'a') + "?b");  // U+FEFF inside is no mark
}

TEST_F(RecodeTest, TheCasesThatDoNothing) {
  write("u.txt", "text");
  EXPECT_FALSE(RECODE("u.txt", "utf8", "utf8b"));
  EXPECT_FALSE(RECODE("u.txt", "dos", "dos"));
  EXPECT_FALSE(RECODE("u.txt", "win", "nonsense"));  // "win" to the default "win"
  EXPECT_FALSE(RECODE("none.txt"));
  EXPECT_FALSE(RECODE(""));
  write("empty.txt", "");
  EXPECT_FALSE(RECODE("empty.txt"));
  write("bom.txt", "\xEF\xBB\xBF");
  EXPECT_FALSE(RECODE("bom.txt", "utf8", "dos"));
  EXPECT_EQ(read("bom.txt"), "\xEF\xBB\xBF");
  EXPECT_EQ(read("u.txt"), "text");
  // Blanks and line ends alone convert to themselves.
  write("blank.txt", std::string(128, ' ') + std::string(128, '\n'));
  EXPECT_TRUE(RECODE("blank.txt", "dos", "win"));
  EXPECT_EQ(read("blank.txt"), std::string(128, ' ') + std::string(128, '\n'));
  // An unfinished last character ends in "?".
  write("end.txt", "ok\xD0");
  EXPECT_TRUE(RECODE("end.txt", "utf8", "win"));
  EXPECT_EQ(read("end.txt"), "ok?");
}

TEST_F(RecodeTest, TheKeepFlagKeepsTheUnconvertedText) {
  write("DATA.TXT", "Ёлка"_cp);
  EXPECT_TRUE(RECODE("DATA.TXT", "dos", "win", true));
  EXPECT_EQ(read("DATA.TXT"), "\xA8\xEB\xEA\xE0");
  EXPECT_EQ(read("DATA.TXT.dos"), std::string("Ёлка"_cp));
}

TEST_F(RecodeTest, AFailedWriteLeavesTheOriginal) {
  std::string text(200000, '\x80');  // CP866 А: two bytes each in UTF-8
  write("big.txt", text);
  bool ok = true;
  {
    testing::FileSizeLimit full(65536);  // a file may not grow past 64 KB: the disk is "full"
    ok = RECODE("big.txt", "dos", "utf8");
  }
  EXPECT_FALSE(ok);
  EXPECT_EQ(read("big.txt"), text);
  EXPECT_EQ(files_in_directory(), 1u);
}

TEST_F(RecodeTest, AFileInUseElsewhereIsNotConverted) {
  write("busy.txt", "Ёлка"_cp);
  int h = os::low_files().open("busy.txt", os::kOpenReadWrite + os::kShareExclusive);
  ASSERT_GE(h, 0);
  EXPECT_FALSE(RECODE("busy.txt"));
  os::low_files().close(h);
  EXPECT_EQ(read("busy.txt"), std::string("Ёлка"_cp));
}

}  // namespace
}  // namespace lodka
