// The library as control-file expressions reach it: by name, through the expression compiler.
#include "kestrel/lang/lang.h"
#include "tests/kestrel/rtl/rtl_fixture.h"

namespace kestrel::rtl_test {
namespace {

using FromExpressions = RtlTest;

TEST_F(FromExpressions, FunctionsByNameInsideExpressionsAndBlocks) {
  sets().set_text(Set::DateFormat, "dd/mm/yy");
  sets().set_number(Set::Epoch, 1920);
  struct Case { const char* expr; std::string_view text; };
  const Case cases[] = {
      {"STR(10/4)", "         2.50"},
      {"STR(2+2)", "         4"},
      {"TRANSFORM(1234, '999,999')", "  1,234"},
      {"ALLTRIM(STR(123456*123456))", "15241383936"},
      {"DTOC(CTOD('15/03/12') + 20)", "04/04/12"},
      {"DTOS(CTOD('15/03/12'))", "20120315"},
      {"UPPER('ёлка')", "ЁЛКА"},
      {"PADL(ALLTRIM(STR(5)), 3, '0')", "005"},
      {"STR(LEN(ASORT({3, 1, 2}, , , {|x, y| x > y})))", "         3"},
      {"STR(ASCAN({1, 5, 9}, {|x| x > 4}))", "         2"},
      {"TYPE('NOSUCHVAR')", "U"},
      {"SUBSTR('abcdef', 2, 3) + RIGHT('xyz', 1)", "bcdz"},
      {"STR(-2.5)", "-2.5"},
      {"STR(-12)", "       -12"},
  };
  for (const auto& c : cases) {
    Value v = lang::evaluate(utf8_to_cp866(c.expr));
    ASSERT_TRUE(v.is_string()) << c.expr;
    EXPECT_EQ(cp866_to_utf8(v.str()), c.text) << c.expr;
  }
}

}  // namespace
}  // namespace kestrel::rtl_test
