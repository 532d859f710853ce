/*
 * Checks the service functions by direct C++ calls and as script expressions through eval. The
 * control tests share state in public variables: current_first_line lays out SPAR, SMP and PRSTK,
 * an expression changes them, and var and elem read the outcome. The directory and index tests
 * compare what scripts do on drive C with the host paths behind it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/engine.h"
#include "common/service.h"
#include "engine_fixture.h"
#include "kestrel/core/core.h"
#include "kestrel/lang/lang.h"

using namespace kestrel;
using namespace lodka;
using lodka::testing::EngineTest;

namespace {

class ServiceTest : public EngineTest {
 protected:
  // SPAR holding one line as the current block's first line.
  void current_first_line(std::string line) {
    // The line sits second, behind a decoy. No JUMP case expects the label 9 or the PRSTK of 1 set
    // here, so values left untouched would show up.
    make_public("SPAR", Value::array({Value::string("other"), Value::string(std::move(line))}));
    make_public("SMP", Value::array({Value::string("n11"), Value::integer(9), Value::integer(2), Value::integer(1),
                                     Value::integer(0), Value::integer(0)}));
    make_public("PRSTK", Value::integer(1));
  }
  Value eval(std::string_view text) { return lang::evaluate(text); }
};

TEST_F(ServiceTest, JumpReadsTheStepReferenceOfTheFirstLine) {
  // The first character is the new PRSTK, the next three the code, and the label follows: "2f00010
  // rest" gives 2, "f00" and 10. A blank first character counts as 0, and a short line gives what
  // it has, so "2f0" ends with label 0.
  struct Case {
    std::string line;
    std::int64_t prstk;
    std::string code;
    std::int64_t label;
  } cases[] = {
      {"2f00010 rest", 2, "f00", 10},
      {"0n11005", 0, "n11", 5},
      {" i00  7", 0, "i00", 7},
      {"5m01002", 5, "m01", 2},
      {"2f0", 2, "f0", 0},
      {"", 0, "", 0},
  };
  for (const auto& c : cases) {
    current_first_line(c.line);
    eval("JUMP()");
    EXPECT_EQ(var("PRSTK").as_int(), c.prstk) << c.line;
    EXPECT_EQ(elem("SMP", 1).str(), c.code) << c.line;
    EXPECT_EQ(elem("SMP", 2).as_int(), c.label) << c.line;
  }
}

TEST_F(ServiceTest, FbrkSetsTheGivenPartsAndBreaksOnlyWhenAsked) {
  current_first_line("x");
  eval("FBRK(0)");
  EXPECT_EQ(var("PRSTK").as_int(), 0);
  EXPECT_EQ(elem("SMP", 1).str(), "n11");
  EXPECT_EQ(elem("SMP", 2).as_int(), 9);
  eval("FBRK(2, 'f00', 10, 0)");
  EXPECT_EQ(elem("SMP", 1).str(), "f00");
  bool broke = false;
  // The 0 checked below replaces the 2 of the previous call, so PRSTK is set before the break
  // leaves the expression.
  begin_sequence([&] { eval("FBRK(0, , , 1)"); }, [&](const Value& v) {
    broke = true;
    EXPECT_TRUE(v.is_nil());
  });
  EXPECT_TRUE(broke);
  EXPECT_EQ(var("PRSTK").as_int(), 0);
}

// Each separator adds a piece, so "a;" ends in an empty one and "" gives one empty piece, not
// none. A longer separator is matched whole, and an empty one splits nothing.
TEST(Ctoa, SplitsAtEverySeparatorKeepingEmptyPieces) {
  struct Case {
    std::string text, sep;
    std::vector<std::string> want;
  } cases[] = {
      {"a;;b", ";", {"a", "", "b"}},
      {"", ";", {""}},
      {"a;", ";", {"a", ""}},
      {"x, y", ", ", {"x", "y"}},
      {"a b", "", {"a b"}},
      {" a ;b", ";", {" a ", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ctoa(c.text, c.sep), c.want) << c.text;
}

TEST_F(ServiceTest, CtoaAndFzeroFromExpressions) {
  Value a = eval("CTOA('a;;b')");
  ASSERT_TRUE(a.is_array());
  EXPECT_EQ(a.array_ptr()->size(), 3u);
  // Text is trimmed before zeros are added and without a width keeps its length, so ' 7' gives
  // "07"; a number without one gets 10 places. Zeros go before the sign, and a number too wide
  // becomes asterisks.
  struct Case {
    const char* expr;
    const char* want;
  } cases[] = {
      {"FZERO(5, 3)", "005"},    {"FZERO('12 ', 5)", "00012"}, {"FZERO(' 7')", "07"},
      {"FZERO(.T.)", ""},        {"FZERO(-5, 4)", "00-5"},     {"FZERO(5)", "0000000005"},
      {"FZERO(NIL, 2)", "00"},   {"FZERO(12345, 3)", "***"},   {"EVAL(BZERO, 42, 4)", "0042"},
  };
  make_public("COLR", Value::array(std::vector<Value>(89, Value::string("W/N"))));
  LOADVAR();
  for (const auto& c : cases) EXPECT_EQ(eval(c.expr).str(), c.want) << c.expr;
}

TEST_F(ServiceTest, FmacroEvaluatesOnlyNonEmptyText) {
  EXPECT_TRUE(fmacro(Value::string("")).is_nil());
  EXPECT_TRUE(fmacro(Value::string("   ")).is_nil());
  EXPECT_TRUE(fmacro(Value()).is_nil());
  EXPECT_EQ(fmacro(Value::string("1+1")).as_int(), 2);
  EXPECT_EQ(eval("FMACRO('2*3')").as_int(), 6);
}

TEST_F(ServiceTest, FileErrorTexts) {
  EXPECT_EQ(file_error_text(2), "Файл не найден"_cp);
  EXPECT_EQ(file_error_text(32), "Нарушение совместного использования"_cp);
  EXPECT_EQ(file_error_text(99), std::string("Ошибка N "_cp) + "99");
  os::low_files().open("C:\\NOSUCH.TXT");
  EXPECT_EQ(eval("CFERROR()").str(), "Файл не найден"_cp);
}

TEST_F(ServiceTest, RandomStaysInItsRanges) {
  bool negative = false;
  for (int i = 0; i < 5000; ++i) {
    int u = random_number(false);
    ASSERT_GE(u, 1);
    ASSERT_LE(u, 65535);
    int s = random_number(true);
    ASSERT_GE(s, -32768);
    ASSERT_LE(s, 32767);
    // The range checks alone would pass if signed numbers never fell below zero.
    negative = negative || s < 0;
  }
  EXPECT_TRUE(negative);
}

TEST_F(ServiceTest, ChangeAndReportTheCurrentDirectory) {
  std::filesystem::create_directory(host("SUB"));
  EXPECT_EQ(asm_pwd(), "C:\\");
  EXPECT_EQ(eval("ASM_CD('C:\\sub')").as_int(), 0);
  EXPECT_EQ(cp866_upper(eval("ASM_PWD()").str()), "C:\\SUB");
  EXPECT_EQ(asm_cd("\\missing"), 3);
  EXPECT_EQ(cp866_upper(asm_pwd()), "C:\\SUB");
}

}  // namespace

namespace {

TEST_F(ServiceTest, DbCreateIndIndexesTheCurrentAreaAsTheRuntimeDoes) {
  eval("DBCREATE('C:\\PEOPLE', {{'NAME', 'C', 10, 0}, {'P_U', 'N', 1, 0}})");
  eval("DBUSEAREA(.T., , 'C:\\PEOPLE', 'PEOPLE', .F., .F.)");
  for (const char* name : {"Petrov", "ivanov", "Sidorov"}) {
    eval("DBAPPEND()");
    eval(std::string("FIELD->NAME := '") + name + "'");
  }
  // By UPPER(NAME) the first record is ivanov; in record order or by plain NAME it would be
  // Petrov, as capitals sort before small letters.
  eval("DBCREATEIND('C:\\PNAME', 'UPPER(NAME)', {|| UPPER(NAME)})");
  EXPECT_EQ(eval("INDEXORD()").as_int(), 1);
  EXPECT_EQ(eval("INDEXKEY(0)").str(), "UPPER(NAME)");
  eval("DBGOTOP()");
  EXPECT_EQ(eval("TRIM(NAME)").str(), "ivanov");
  EXPECT_TRUE(std::filesystem::exists(host("PNAME.ntx")) || std::filesystem::exists(host("PNAME.NTX")));
  eval("DBCLOSEAREA()");
}

}  // namespace
