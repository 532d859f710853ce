#include <gtest/gtest.h>

#include <string>

#include "common/proci02.h"
#include "net_fixture.h"

using namespace kestrel;
using namespace lodka;
using lodka::testing::cp;
using lodka::testing::NetTest;

namespace {

class SignatureTest : public NetTest {
 protected:
  // SPR_SIGN in DATA, indexed on its code KOD C(3), and kontr beside it for the caller's area.
  SignatureTest() {
    make_table("DATA\\kontr", 2);
    run("DBCREATE('DATA\\SPR_SIGN', {{'KOD','C',3,0}, {'STR1','C',20,0}, {'STR2','C',20,0}, "
        "{'STR3','C',20,0}, {'STR4','C',20,0}, {'STR5','C',20,0}})");
    run("DBUSEAREA(.T., , 'DATA\\SPR_SIGN', 'MAKE', .F.)");
    add("001", {"Директор", "", "  Главбух   "});
    add("002", {"", "", "", "", "Кассир"});
    add("003", {});
    add("01", {"Бухгалтер"});
    add("100", {"Первый", "Второй", "Третий", "Четвёртый", "Пятый"});
    run("DBCREATEINDEX('DATA\\SPR_SIGN', 'KOD')");
    run("DBCLOSEAREA()");
    make_setup({{"spr_sign", "DATA", 1, ""}, {"kontr", "DATA", 1, ""}});
  }

  void add(const std::string& code, const std::vector<std::string>& lines) {
    std::string s = "DBAPPEND(), FIELDPUT(1, '" + code + "')";
    for (std::size_t i = 0; i < lines.size(); ++i)
      s += ", FIELDPUT(" + std::to_string(i + 2) + ", '" + lines[i] + "')";
    run(s);
  }

  std::string signature(const std::string& code_expression) {
    return std::string(run("SIGNATURE(" + code_expression + ")").str());
  }
};

TEST_F(SignatureTest, GivesTheLinesDownToTheLastFilledOneEachEndedByCrLf) {
  struct Case {
    const char* code;
    const char* utf8;
  } cases[] = {
      // Empty lines between are kept, empty lines below dropped, trailing blanks cut.
      {"'001'", "Директор\r\n\r\n  Главбух\r\n"},
      {"'002'", "\r\n\r\n\r\n\r\nКассир\r\n"},
      {"'100'", "Первый\r\nВторой\r\nТретий\r\nЧетвёртый\r\nПятый\r\n"},
      {"'003'", ""},  // all five lines empty
      {"'999'", ""},  // no record
      // The stored key's trailing blanks do not count; a partial code is not the code.
      {"'01'", "Бухгалтер\r\n"},
      {"'0'", ""},
      {"'10'", ""},
  };
  run("DBSELECTAREA(1), NET_USE('kontr')");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(signature(c.code), cp(c.utf8));
    // The table it opened is closed again and the caller's area selected.
    EXPECT_EQ(tables().find_alias("SPR_SIGN"), 0);
    EXPECT_EQ(tables().current(), 1);
    ASSERT_NE(tables().selected(), nullptr);
    EXPECT_EQ(tables().selected()->alias(), "KONTR");
  }
}

TEST_F(SignatureTest, AnOpenTableStaysOpenOnTheFoundRecordAndTheCallerIsSelectedAgain) {
  run("DBSELECTAREA(3), NET_USE('SPR_SIGN/SPR_SIGN'), DBGOTOP()");
  run("DBSELECTAREA(1), NET_USE('kontr'), DBGOTO(2)");
  EXPECT_EQ(signature("'002'"), cp("\r\n\r\n\r\n\r\nКассир\r\n"));
  EXPECT_EQ(tables().find_alias("SPR_SIGN"), 3);
  ASSERT_NE(area(3), nullptr);
  EXPECT_EQ(area(3)->recno(), 2u);  // moved by the seek
  EXPECT_EQ(tables().current(), 1);
  EXPECT_EQ(area(1)->recno(), 2u);
  // Called with SPR_SIGN itself selected, it stays selected.
  run("DBSELECTAREA(3)");
  EXPECT_EQ(signature("'01'"), cp("Бухгалтер\r\n"));
  EXPECT_EQ(tables().current(), 3);
}

TEST_F(SignatureTest, AnAreaWithoutATableIsNotSelectedAgain) {
  // Not open: it is opened in the lowest unused area, which stays selected after the close.
  run("DBSELECTAREA(1), NET_USE('kontr'), DBSELECTAREA(7)");
  EXPECT_EQ(signature("'001'"), cp("Директор\r\n\r\n  Главбух\r\n"));
  EXPECT_EQ(tables().current(), 2);
  EXPECT_EQ(area(2), nullptr);
  // Open in area 4: that area stays selected.
  run("DBSELECTAREA(4), NET_USE('SPR_SIGN/SPR_SIGN'), DBSELECTAREA(9)");
  EXPECT_EQ(signature("'100'").substr(0, 6), cp("Первый"));
  EXPECT_EQ(tables().current(), 4);
  EXPECT_NE(area(4), nullptr);
}

TEST_F(SignatureTest, ABreakInsideLeavesTheTablesAsTheyWere) {
  // A code of the wrong type fails the seek; the error block breaks out of it.
  run("DBSELECTAREA(1), NET_USE('kontr')");
  ctx().error_block = lang::evaluate("{|e| BREAK(e)}");
  bool broke = false;
  begin_sequence([&] { signature("12"); }, [&](const Value&) { broke = true; });
  EXPECT_TRUE(broke);
  EXPECT_EQ(tables().find_alias("SPR_SIGN"), 0);
  EXPECT_EQ(tables().current(), 1);
}

}  // namespace
