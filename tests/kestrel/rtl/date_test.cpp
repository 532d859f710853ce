#include "kestrel/rtl/date.h"

#include "tests/kestrel/rtl/rtl_fixture.h"

namespace kestrel::rtl_test {
namespace {

class DateText : public RtlTest {
 protected:
  void russian_office() {  // the settings the application starts with
    sets().set_text(Set::DateFormat, "dd/mm/yy");
    sets().set_number(Set::Epoch, 1920);
  }
};

TEST_F(DateText, TwoDigitYearsFallInTheHundredYearsFromTheEpoch) {
  russian_office();
  struct Case { const char* text; int y, m, d; };
  const Case cases[] = {
      {"15/03/12", 2012, 3, 15}, {"15/03/25", 1925, 3, 15}, {"01/01/19", 2019, 1, 1},
      {"01/01/20", 1920, 1, 1},  {"31/12/99", 1999, 12, 31}, {"5/3/12", 2012, 3, 5},
      {"15.03.12", 2012, 3, 15}, {"15/03/1912", 1912, 3, 15}, {" 15 / 03 / 12 ", 2012, 3, 15},
  };
  for (const auto& c : cases) EXPECT_EQ(fn("CTOD", c.text).as_date(), ymd(c.y, c.m, c.d)) << c.text;
  // Every day of the epoch's hundred years reads back as it was written.
  for (int jd = ymd(1920, 1, 1).jd; jd <= ymd(2019, 12, 31).jd; jd += 17) {
    std::string t = rtl::dtoc(Date{jd});
    ASSERT_EQ(rtl::ctod(t), Date{jd}) << t;
  }
}

TEST_F(DateText, CenturyWidensTheYear) {
  russian_office();
  Date d = ymd(2012, 3, 15);
  EXPECT_EQ(str("DTOC", d), "15/03/12");
  sets().set_logical(Set::Century, true);
  EXPECT_EQ(rtl::date_format(), "dd/mm/yyyy");
  EXPECT_EQ(str("DTOC", d), "15/03/2012");
  EXPECT_EQ(str("DTOC", Date{}), "  /  /    ");
  EXPECT_EQ(fn("CTOD", "15/03/1912").as_date(), ymd(1912, 3, 15));
  EXPECT_EQ(fn("CTOD", "15/03/12").as_date(), d);
  EXPECT_TRUE(fn("__SETCENTURY", false).as_bool());
  EXPECT_EQ(str("DTOC", d), "15/03/12");
  // SET CENTURY ON/OFF rewrites the year of the format too; a four-letter year shows four digits.
  EXPECT_FALSE(fn("__SETCENTURY", true).as_bool());
  EXPECT_EQ(sets().text(Set::DateFormat), "dd/mm/yyyy");
  fn("__SETCENTURY", false);
  EXPECT_EQ(sets().text(Set::DateFormat), "dd/mm/yy");
  sets().set_text(Set::DateFormat, "dd.mm.yyyy");
  EXPECT_EQ(str("DTOC", d), "15.03.2012");
}

TEST_F(DateText, OtherFormatsAndBadText) {
  // The runtime's own defaults: American order, epoch 1900.
  EXPECT_EQ(fn("CTOD", "03/15/12").as_date(), ymd(1912, 3, 15));
  EXPECT_EQ(str("DTOC", ymd(2012, 3, 15)), "03/15/12");
  sets().set_text(Set::DateFormat, "yyyy.mm.dd");
  EXPECT_EQ(str("DTOC", ymd(2012, 3, 5)), "2012.03.05");
  EXPECT_EQ(fn("CTOD", "2012.03.05").as_date(), ymd(2012, 3, 5));
  EXPECT_EQ(str("DTOC", Date{}), "    .  .  ");
  sets().set_text(Set::DateFormat, "dd/mm/yy");
  for (const char* bad : {"31/02/12", "", "  /  /  ", "15/13/12", "15/03", "abc", "00/00/00"})
    EXPECT_TRUE(fn("CTOD", bad).as_date().empty()) << bad;
  EXPECT_EQ(str("DTOC", Date{}), "  /  /  ");
  EXPECT_TRUE(rtl::date_text_blank("  /  /  "));
  EXPECT_FALSE(rtl::date_text_blank("1 /  /  "));
}

TEST_F(DateText, PartsNamesAndSortableText) {
  Date d = ymd(2012, 3, 5);
  EXPECT_EQ(str("DTOS", d), "20120305");
  EXPECT_EQ(str("DTOS", Date{}), "        ");
  EXPECT_EQ(fn("STOD", "20120305").as_date(), d);
  EXPECT_TRUE(fn("STOD", "        ").as_date().empty());
  EXPECT_EQ(fn("DAY", d).as_int(), 5);
  EXPECT_EQ(fn("MONTH", d).as_int(), 3);
  EXPECT_EQ(fn("YEAR", d).as_int(), 2012);
  EXPECT_EQ(str("STR", fn("DAY", d)), "  5");
  EXPECT_EQ(str("STR", fn("YEAR", d)), " 2012");
  EXPECT_EQ(fn("DOW", d).as_int(), 2);
  EXPECT_EQ(fn("YEAR", Date{}).as_int(), 0);
  EXPECT_EQ(fn("DOW", Date{}).as_int(), 0);
  EXPECT_EQ(str("CDOW", d), "Monday");
  EXPECT_EQ(str("CMONTH", d), "March");
  EXPECT_EQ(str("CDOW", Date{}), "");
  sets().set_text(Set::Language, "RU866");
  EXPECT_EQ(str("CDOW", d), "Понедельник"_cp);
  EXPECT_EQ(str("CMONTH", d), "Март"_cp);
}

TEST_F(DateText, BadArgumentsRaiseBaseErrors) {
  expect_arg_error("DTOC", {V("15/03/12")}, 1118);
  expect_arg_error("CTOD", {V(5)}, 1119);
  expect_arg_error("DTOS", {Nil()}, 1120);
  expect_arg_error("YEAR", {V("2012")}, 1112);
  expect_arg_error("CMONTH", {V(3)}, 1116);
}

}  // namespace
}  // namespace kestrel::rtl_test
