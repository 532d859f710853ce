/*
 * Checks amounts in words, shortest number texts, the splitting of text into lines of one width,
 * and the search for free temporary file names. The text functions are called through the
 * expression evaluator, as a program would call them; MODIF is called directly and works on files
 * in the fixture's directory. Tables of cases hold the expected results, and the error tests catch
 * the exception and note that it came.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <string>
#include <vector>

#include "common/addition.h"
#include "engine_fixture.h"
#include "kestrel/core/core.h"
#include "kestrel/lang/lang.h"

using namespace kestrel;
using namespace lodka;
using lodka::testing::EngineTest;

namespace {

class AdditionTest : public EngineTest {
 protected:
  // The expression's text result in UTF-8.
  std::string text(const std::string& expr) { return cp866_to_utf8(lang::evaluate(utf8_to_cp866(expr)).str()); }
  // The expression goes in without conversion, so it should stay plain ASCII. The result must be
  // an array of texts.
  std::vector<std::string> lines(const std::string& expr) {
    std::vector<std::string> out;
    Value v = lang::evaluate(expr);
    for (auto& e : v.array_ptr()->items) out.emplace_back(e.str());
    return out;
  }
};

// A whole number gets no kopecks and ends in a space, while 0.00 shows "00 копеек": the decimals
// of the number count, not only its value. Thousands are feminine and roubles masculine, as
// 1001.01 shows. Further decimals are dropped: 1.234 gives 23 kopecks.
TEST_F(AdditionTest, AmountsInWords) {
  struct Case {
    const char* expr;
    const char* want;
  } cases[] = {
      {"PEREVOD(0)", "Ноль рублей "},
      {"PEREVOD(0.00)", "Ноль рублей 00 копеек"},
      {"PEREVOD(1001.01)", "Одна тысяча один рубль 01 копейка"},
      {"PEREVOD(2000)", "Две тысячи рублей "},
      {"PEREVOD(21000)", "Двадцать одна тысяча рублей "},
      {"PEREVOD(1000000)", "Один миллион рублей "},
      {"PEREVOD(5000001)", "Пять миллионов один рубль "},
      {"PEREVOD(-2.5)", "Минус два рубля 50 копеек"},
      {"PEREVOD(11000)", "Одиннадцать тысяч рублей "},
      {"PEREVOD(12000)", "Двенадцать тысяч рублей "},
      {"PEREVOD(222222)", "Двести двадцать две тысячи двести двадцать два рубля "},
      {"PEREVOD(905)", "Девятьсот пять рублей "},
      {"PEREVOD(310)", "Триста десять рублей "},
      {"PEREVOD(4000000000)", "Четыре миллиарда рублей "},
      {"PEREVOD(999999999999999)",
       "Девятьсот девяносто девять триллионов девятьсот девяносто девять миллиардов девятьсот девяносто девять "
       "миллионов девятьсот девяносто девять тысяч девятьсот девяносто девять рублей "},
      {"PEREVOD(1.234)", "Один рубль 23 копейки"},
      {"PEREVOD_VAL(123.45)", "Сто двадцать три и 0.45"},
      {"PEREVOD_VAL(7)", "Семь и 0.00"},
      {"PEREVOD(7, 1)", "Семь и 0.00"},
      {"PEREVOD_VAL(-0.5)", "Минус ноль и 0.50"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.expr), c.want) << c.expr;
}

// 11 and 14 take "копеек" although their last digits alone would choose another ending; 21, 22 and
// 94 go by the last digit.
TEST_F(AdditionTest, KopeckEndings) {
  struct Case {
    const char* kopecks;
    const char* ending;
  } cases[] = {{"01", "копейка"}, {"02", "копейки"}, {"05", "копеек"}, {"11", "копеек"},
               {"21", "копейка"}, {"22", "копейки"}, {"10", "копеек"}, {"14", "копеек"}, {"94", "копейки"}};
  for (const auto& c : cases)
    EXPECT_EQ(text(std::string("PEREVOD(3.") + c.kopecks + ")"), std::string("Три рубля ") + c.kopecks + " " + c.ending)
        << c.kopecks;
}

TEST_F(AdditionTest, AmountsBeyondTheTrillionsAreAnErrorNotACrash) {
  // Without the flag, a call that raises nothing would skip the catch block and the test would
  // pass.
  bool raised = false;
  try {
    text("PEREVOD(1000000000000000)");
  } catch (const ErrorException& e) {
    raised = true;
    EXPECT_EQ(e.error()->slot(ERR_OPERATION).str(), "PEREVOD");
  }
  EXPECT_TRUE(raised);
  // A handler that substitutes gets its text back.
  ctx().error_block = make_block([](std::span<const Value>) { return Value::string("?"); });
  // A negative amount beyond the limit raises the error too, and the block's answer becomes the
  // result of the expression.
  EXPECT_EQ(text("PEREVOD(-12345678901234567)"), "?");
}

TEST_F(AdditionTest, ShortestNumberText) {
  struct Case {
    const char* expr;
    const char* want;
  } cases[] = {{"CUT0(2.50)", "2.5"}, {"CUT0(3.00)", "3"}, {"CUT0(12345678901)", "12345678901"},
               {"CUT0(-7)", "-7"}, {"CUT0(-0.250)", "-0.25"}, {"CUT0(10/4)", "2.5"}, {"CUT0(100)", "100"}};
  for (const auto& c : cases) EXPECT_EQ(text(c.expr), c.want) << c.expr;
}

// Lines break at spaces and are padded to the width; a word longer than the width is cut. The
// third argument fixes the number of lines: blank ones are added, or the rest is dropped, and the
// last line is then filled up to the width, as in "three fou". A width of 0 or less gives no
// lines, whatever the count.
TEST_F(AdditionTest, LinesOfOneWidth) {
  using V = std::vector<std::string>;
  struct Case {
    const char* expr;
    V want;
  } cases[] = {
      {"CTOT('abc def ghi', 5)", {"abc  ", "def  ", "ghi  "}},
      {"CTOT('abcdefgh', 3)", {"abc", "def", "gh "}},
      {"CTOT('a b c', 3, 1)", {"a b"}},
      {"CTOT('ab', 4, 3)", {"ab  ", "    ", "    "}},
      {"CTOT('one two three four', 9, 2)", {"one two  ", "three fou"}},
      {"CTOT('', 3)", {"   "}},
      {"CTOT('abc', 0)", {}},
      {"CTOT('abc', -2, 4)", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(lines(c.expr), c.want) << c.expr;
}

TEST_F(AdditionTest, TemporaryNamesAreFreeAndReserved) {
  EXPECT_EQ(MODIF("tmp00.dbf"), "tmp00.dbf");
  EXPECT_FALSE(read_file("tmp00.dbf").size());
  EXPECT_TRUE(std::filesystem::exists(host("tmp00.dbf")));  // reserved
  write_file("tmp01.dbf", "x");
  // 00 was reserved by the first call and 01 has just been written, so the search ends at 02.
  EXPECT_EQ(MODIF("tmp00.dbf"), "tmp02.dbf");
  // Each call reserves its own name, so a second caller never gets the first one's.
  EXPECT_EQ(MODIF("tmp00.dbf"), "tmp03.dbf");
  std::filesystem::create_directory(host("sub"));
  write_file("sub/Double05.tmp", "");
  // The DOS path is looked up in the fixture's directory, but the answer keeps the caller's form;
  // only the counter changes.
  EXPECT_EQ(MODIF("C:\\sub\\Double05.tmp"), "C:\\sub\\Double06.tmp");
  // Letters as the counter count as 0.
  EXPECT_EQ(MODIF("tmpxx.cvt"), "tmpxx.cvt");
  // The name with letters is now taken, so counting goes on from 0 to 01. The existing tmp01.dbf
  // does not matter, as its extension differs.
  EXPECT_EQ(MODIF("tmpxx.cvt"), "tmp01.cvt");
}

TEST_F(AdditionTest, NoFreeTemporaryNameIsAnError) {
  for (int i = 95; i <= 99; ++i) write_file("t" + std::to_string(i) + ".tmp", "");
  bool raised = false;
  try {
    MODIF("t95.tmp");
  } catch (const ErrorException& e) {
    raised = true;
  }
  EXPECT_TRUE(raised);
  // The search stops at 99 and does not wrap round to 00, even though that name is free.
  EXPECT_FALSE(std::filesystem::exists(host("t00.tmp")));
}

// Both processes start from the same name in the same directory, so they collide unless finding a
// name and reserving it are one step.
TEST_F(AdditionTest, TwoProcessesNeverGetTheSameName) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  if (child == 0) {
    std::string got;
    // Twenty names of ten bytes make 200 bytes, which fit in the pipe, so the child can write them
    // before the parent starts to read.
    for (int i = 0; i < 20; ++i) got += MODIF("tmp00.dbf") + "\n";
    (void)!write(fds[1], got.data(), got.size());
    // Leaves without destructors or exit handlers, so the child does not run the fixture's
    // teardown or the remaining tests.
    _exit(0);
  }
  std::vector<std::string> mine;
  for (int i = 0; i < 20; ++i) mine.push_back(MODIF("tmp00.dbf"));
  // The parent's write end has to be closed before the loop, or read would never report the end of
  // the data.
  close(fds[1]);
  std::string theirs;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) theirs.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  for (const auto& name : mine) EXPECT_EQ(theirs.find(name + "\n"), std::string::npos) << name;
  // Shows that the child delivered all its names; with an empty answer the loop above would pass
  // without comparing anything.
  EXPECT_EQ(std::count(theirs.begin(), theirs.end(), '\n'), 20);
}

}  // namespace
