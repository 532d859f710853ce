/*
 * Runs report blocks of procedure i02 and compares the print files they write, down to line ends
 * and form feeds. A block names the table area, the bands to print, the sums to keep and the
 * output file; the rows come from a small grouped table or, with area 00, from no table at all.
 * KODER tells whether the report ran to its end, and UPRVIV holds the output as an F followed by
 * the file name really used, which is how the tests find the file.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/engine.h"
#include "common/main.h"
#include "common/proci02.h"
#include "engine_fixture.h"
#include "kestrel/core/core.h"
#include "kestrel/lang/lang.h"

using namespace kestrel;
using namespace lodka;
using lodka::testing::ProcedureScreenTest;

namespace {

// The tables and print files belong to one test, but cases looped inside a test share them, so a
// later case meets the files written by an earlier one.
class ReportTest : public ProcedureScreenTest {
 protected:
  // Area 1: SALES with GRP, NAME, AMT and an index on GRP; two documents, A (3 records) and B.
  void open_sales() {
    // AMT has two decimals and NAME is eight characters wide, which fixes the printed columns:
    // 10.5 appears as 10.50, and Иванов is followed by two spaces.
    eval("DBCREATE(\"C:\\SALES.DBF\",{{\"GRP\",\"C\",2,0},{\"NAME\",\"C\",8,0},{\"AMT\",\"N\",6,2}})");
    eval("DBSELECTAREA(1)");
    eval("DBUSEAREA(.F.,,\"C:\\SALES.DBF\",\"SALES\",.T.)");
    struct Row {
      const char* grp;
      const char* name;
      const char* amt;
    } rows[] = {{"A", "Иванов", "10.5"}, {"A", "Петров", "20"}, {"A", "Сидоров", "30"}, {"B", "Кузнецов", "5.25"}};
    // Amounts are kept as text because they are pasted into the expression, where 5.25 has to
    // appear as a plain numeric literal.
    for (const Row& r : rows)
      eval(std::string("(DBAPPEND(), FIELDPUT(1,\"") + r.grp + "\"), FIELDPUT(2,\"" + r.name + "\"), FIELDPUT(3," + r.amt + "))");
    eval("DBCREATEINDEX(\"C:\\SALESG.NTX\",\"GRP\",{|| GRP})");
    eval("DBCOMMIT()");
    // Index order puts the three records of A before the one of B, and the expected output begins
    // with the first of them.
    eval("DBGOTOP()");
  }
  // Runs a report block at label 2 (its step returns).
  void run_i02(const std::string& block) {
    build_pair("@1\ni02002\n@2\n" + block);
    start_pass();
    make_public("LOG", Value::string("N"));
    MANAGER(0);
  }
  std::string uprviv() { return std::string(var("UPRVIV").str()); }
};

// Group by GRP, no rows after a record, one after a page break, three records a page; sums of
// AMT per page and per document; a carry line at every break.
const std::string kBands = "01  01001 3\n"
                           "x01999.99\n"
                           "h01000  &\"Группа \"+KLTH\n"
                           "t01000  &\"Лист \"+STR(LIST,1)\n"
                           "p01002  &NAME\n"
                           "s0101201&AMT\n"
                           "z.T.\n"
                           "zAMT>0\n"
                           "e01000  &\"Итого листа \"+TRANSFORM(SUM1[1],\"999.99\")\n"
                           "f01000  &\"Итого \"+TRANSFORM(SMS[1],\"999.99\")\n"
                           "l-- перенос --\n"
                           "uкомментарий\n"
                           "Печатать одну группу?\n"
                           "Группа:\n";

// Joins rows as the print file holds them, with CR LF between rows and none after the last. A form
// feed row followed by an empty row therefore gives the form feed, two line ends and then the next
// page's first row.
std::string lines(std::initializer_list<std::string_view> rows) {
  std::string out;
  for (const std::string_view* r = rows.begin(); r != rows.end(); ++r) {
    if (r != rows.begin()) out += "\r\n";
    out += *r;
  }
  return out;
}

// The sums can be followed by hand: page 1 of A has 10.50 + 20.00 = 30.50, page 2 starts again
// from zero and has 30.00, and the document total is 60.50. Document B begins with clean sums and
// with page number 1, so both of its totals are 5.25.
TEST_F(ReportTest, BandsGroupsPageBreaksAndSumsByteForByte) {
  open_sales();
  run_i02("0\n\n" + kBands + "Fout.txt\n");
  // Page 1 of A ends after two records (the third line of the page is full); the page-end band
  // sees that page's sums, the document end the document's; B starts with its header.
  const std::string want = lines({
      "Группа A "_cp,
      "Лист 1"_cp,
      "  Иванов     10.50"_cp,
      "  Петров     20.00"_cp,
      "Итого листа  30.50"_cp,
      "-- перенос --"_cp,
      std::string_view("\f"),
      std::string_view(""),
      "Лист 2"_cp,
      "  Сидоров    30.00"_cp,
      "Итого листа  30.00"_cp,
      "Итого  60.50"_cp,
      "-- перенос --"_cp,
      std::string_view("\f"),
      std::string_view(""),
      "Группа B "_cp,
      "Лист 1"_cp,
      "  Кузнецов    5.25"_cp,
      "Итого листа   5.25"_cp,
      "Итого   5.25"_cp,
      "-- перенос --"_cp,
      std::string_view("\f"),
  });
  // The name may reach the disk in capitals or in small letters, so the comparison takes whichever
  // file has content.
  EXPECT_EQ(read_file("OUT.TXT").empty() ? read_file("out.txt") : read_file("OUT.TXT"), want);
  EXPECT_EQ(uprviv(), "Fout.txt");
  EXPECT_EQ(number("KODER"), 1);
}

// Area 00 in the control line means no table, so the bands run a single time in the order header,
// page top, row, page end, document end. The .T. at the end of the second control line is the skip
// condition: nothing is printed, and the report still counts as completed.
TEST_F(ReportTest, WithoutATableTheBandsPrintOnceWithoutFormFeeds) {
  const std::string bands = "h01000  Шапка\nt01000  Верх\np01000  Строка\ne01000  Низ\nf01000  Конец\nВопрос\nКлюч\nFform.out\n";
  struct Case {
    const char* name;
    const char* control;
    std::string want;
  } cases[] = {
      {"every band once", "00  00000 0", lines({"Шапка"_cp, "Верх"_cp, "Строка"_cp, "Низ"_cp, "Конец"_cp})},
      {"a true skip condition", "00  00000 0.T.", ""},
  };
  for (const Case& c : cases) {
    run_i02(std::string("0\n\n") + c.control + "\n" + bands);
    // Both cases ask for form.out, and an existing file is not overwritten, so the name is taken
    // from UPRVIV, without its leading F, and not assumed.
    EXPECT_EQ(read_file(uprviv().substr(1)), c.want) << c.name;
    EXPECT_EQ(number("KODER"), 1) << c.name;
  }
}

// When the file exists, the number at the end of its name goes up by one: keep01.txt is taken, so
// the report goes to keep02.txt. A name given as an expression is evaluated first, so
// "save"+"01.txt" becomes save01.txt and then save02.txt.
TEST_F(ReportTest, AnExistingPrintFileIsNeverOverwritten) {
  open_sales();
  struct Case {
    const char* name;
    const char* output;
    const char* existing;
    const char* want_uprviv;
  } cases[] = {
      {"a plain name", "Fkeep01.txt", "keep01.txt", "Fkeep02.txt"},
      {"an evaluated name", "F&\"save\"+\"01.txt\"", "save01.txt", "Fsave02.txt"},
  };
  for (const Case& c : cases) {
    write_file(c.existing, "precious");
    // The previous case's report has moved through the table, so the pointer is put back on the
    // first record.
    eval("DBGOTOP()");
    run_i02("0\n\n" + kBands + c.output + "\n");
    EXPECT_EQ(read_file(c.existing), "precious") << c.name;
    EXPECT_EQ(uprviv(), c.want_uprviv) << c.name;
    // The first six bytes are the six letters of the group heading, one byte each, which shows
    // that the report itself went into the new file.
    EXPECT_EQ(read_file(uprviv().substr(1)).substr(0, 6), "Группа"_cp) << c.name;
  }
}

TEST_F(ReportTest, AReportCutShortByBreakIsMarkedIncomplete) {
  open_sales();
  // INTPECH is given a value beforehand so that the last check can show it is emptied even when a
  // break ends the report.
  make_public("INTPECH", Value::string("RECNO"));
  // The row expression prints NAME for record 1 and raises a break at record 2, so the file ends
  // after Иванов and KODER stays 0.
  std::string block = "0\n\n01  01001 3\nh01000  Шапка\np01000  &IIF(RECNO()=2,BREAK(1),NAME)\nВопрос\nКлюч\nFcut.out\n";
  run_i02(block);
  EXPECT_EQ(number("KODER"), 0);
  EXPECT_EQ(read_file("cut.out"), lines({"Шапка"_cp, "Иванов  "_cp}));  // what was written stays
  EXPECT_EQ(std::string(var("INTPECH").str()), "");
}

}  // namespace
