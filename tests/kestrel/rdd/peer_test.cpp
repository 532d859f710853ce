// Tables written here must read the same in independent readers (Debian's python3-dbf and
// Perl's XBase), and tables they write must read here.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

#include "tests/support/command_output.h"
#include "tests/support/peer_tables.h"
#include "tests/kestrel/rdd/rdd_fixture.h"

namespace kestrel::rdd {
namespace {

using testing::RddTest;

// The shell runs the string, so a missing interpreter gives a non-zero status just as a failed
// import does.
bool have(const char* check) { return std::system(check) == 0; }

// Both peers are probed before each test, and a missing one skips the test rather than failing it.
// The three readers give one line per record, the deleted flag first and then the fields after
// bars, so their results can be compared as plain strings.
class PeerTest : public RddTest {
 protected:
  void SetUp() override {
    if (!have("/usr/bin/python3 -c 'import dbf' 2>/dev/null")) GTEST_SKIP() << "python3-dbf missing";
    if (!have("perl -MXBase -e 1 2>/dev/null")) GTEST_SKIP() << "libdbd-xbase-perl missing";
  }
  std::string python(const std::string& table) { return lodka::testing::python_rows(file(table)); }
  std::string perl(const std::string& table) { return lodka::testing::perl_rows(file(table)); }

  // Our own reading, in the readers' line form.
  std::string ours(const std::string& table) {
    // Opens exclusively in the selected area and closes again at the end, so callers must have
    // closed the table first and a peer can read it afterwards.
    use(table);
    std::string out;
    for (call("DBGOTOP"); !call("EOF").as_bool(); call("DBSKIP")) {
      out += call("DELETED").as_bool() ? "1" : "0";
      for (int i = 1; i <= call("FCOUNT").as_int(); ++i) {
        Value v = call("FIELDGET", {num(i)});
        // FIELDGET counts fields from 1, raw() from 0.
        std::string raw(area().raw(i - 1));
        out += "|";
        // The stored bytes decide what is blank, because FIELDGET turns a blank number into 0 and
        // a blank logical into false. Memos are left to the string branch, where an empty text
        // also gives "-".
        if (raw.find_first_not_of(' ') == std::string::npos && !v.is_memo()) {
          out += "-";
        } else if (v.is_string()) {
          std::string s(v.str());
          while (!s.empty() && s.back() == ' ') s.pop_back();
          // Long texts shrink to their length and last five bytes, which still shows a lost or
          // misplaced block: 1500 x's and the five bytes of "Конец" give "1505:Конец".
          out += s.size() > 100 ? std::to_string(s.size()) + ":" + s.substr(s.size() - 5) : (s.empty() ? "-" : s);
        } else if (v.is_numeric()) {
          char buf[64];
          // Trailing zeros go, so 0.5 stored with two decimals prints as "0.5"; ten significant
          // digits are enough for 9999999.99, which has nine.
          std::snprintf(buf, sizeof buf, "%.10g", v.as_double());
          out += buf;
        } else if (v.is_date()) {
          out += v.as_date().dtos();
        } else if (v.is_logical()) {
          out += v.as_bool() ? "1" : "0";
        }
      }
      out += "\n";
    }
    call("DBCLOSEAREA");
    return out;
  }
};

TEST_F(PeerTest, TablesWrittenHereReadTheSameThere) {
  create("OURS", {{"NAME", 'C', 12, 0}, {"AGE", 'N', 3, 0}, {"SUM", 'N', 10, 2}, {"BORN", 'D', 8, 0},
                  {"OK", 'L', 1, 0}, {"NOTE", 'M', 10, 0}});
  use("OURS");
  std::string memo = std::string(1500, 'x') + std::string("Конец"_cp);  // three blocks
  struct Row {
    const char* name;
    int age;
    double sum;
    int y, m, d;
    bool ok;
    std::string note;
    bool deleted;
  } rows[] = {
      {"Иванов", 42, -1234.57, 2026, 12, 21, true, memo, false},
      {"Smith", 0, 0.5, 1999, 1, 31, false, "short", true},
      {"Ёлка", 999, 9999999.99, 2000, 2, 29, true, "", false},
  };
  for (const Row& r : rows) {
    call("DBAPPEND");
    // Names are UTF-8 in the source and must become cp866 before they are stored. The memo text
    // needs no such step, since its Cyrillic part was built with _cp.
    call("FIELDPUT", {num(1), str(utf8_to_cp866(r.name))});
    call("FIELDPUT", {num(2), num(r.age)});
    call("FIELDPUT", {num(3), num(r.sum)});
    call("FIELDPUT", {num(4), Value::date(Date::from_ymd(r.y, r.m, r.d))});
    call("FIELDPUT", {num(5), Value::logical(r.ok)});
    call("FIELDPUT", {num(6), str(r.note)});
    if (r.deleted) call("DBDELETE");
  }
  call("DBAPPEND");  // a blank record: every field empty
  // The exclusive use has to end before the readers open the file.
  call("DBCLOSEAREA");
  ASSERT_TRUE(errors.empty());

  // A suffix on one of several adjacent literals applies to the joined literal, so the three lines
  // are converted together.
  std::string expected(
      "0|Иванов|42|-1234.57|20261221|1|1505:Конец\n"
      "1|Smith|0|0.5|19990131|0|short\n"
      "0|Ёлка|999|9999999.99|20000229|1|-\n"_cp);
  EXPECT_EQ(ours("OURS"), expected + "0|-|-|-|-|-|-\n");
  // The peers read an unset logical as "no value" and blank numbers as none.
  EXPECT_EQ(python("OURS.DBF"), expected + "0|-|-|-|-|-|-\n");
  EXPECT_EQ(perl("OURS.DBF"), expected + "0|-|-|-|-|-|-\n");
}

TEST_F(PeerTest, TablesWrittenThereReadTheSameHere) {
  std::string py = R"(
import dbf, datetime
t = dbf.Table(')" + file("PY.DBF") + R"(', 'NAME C(12); AGE N(3,0); SUM N(10,2); BORN D; OK L; NOTE M', dbf_type='db3', codepage='cp866')
t.open(dbf.READ_WRITE)
t.append(('Петров', 7, -12.5, datetime.date(1999,1,31), True, 'x'*1000 + 'Конец'))
t.append(('Del', 1, 2.25, datetime.date(2026,12,21), False, 'short'))
dbf.delete(t[1])
t.close()
)";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // script before the interpreter starts.
  std::ofstream(file("write.py")) << py;
  ASSERT_EQ(std::system(("/usr/bin/python3 " + file("write.py")).c_str()), 0);
  std::string from_python = ours("PY");
  // The memo is 1000 + 5 = 1005 bytes. Python's t[1] is the second record, hence the flag 1 on
  // "Del".
  EXPECT_EQ(from_python, std::string("0|Петров|7|-12.5|19990131|1|1005:Конец\n1|Del|1|2.25|20261221|0|short\n"_cp));
  EXPECT_EQ(python("PY.DBF"), from_python);

  std::string pl = R"(
use XBase;
my $t = XBase->create(name => ')" + file("pl") + R"(', field_names => ['NAME','AGE','SUM','BORN','OK','NOTE'],
  field_types => ['C','N','N','D','L','M'], field_lengths => [12,3,10,8,1,10], field_decimals => [0,0,2,0,0,0])
  or die XBase->errstr;
$t->set_record(0, "Perl", 5, -3.25, "20261221", 1, ("y" x 700) . "fin.!");
$t->set_record(1, "Del", 2, 1.5, "19991231", 0, "two");
$t->set_record(2, "\x8f\xa5\xe0\xab", 3, 0, "20000101", 0, "");
$t->delete_record(1);
$t->close;
)";
  std::ofstream(file("write.pl")) << pl;
  ASSERT_EQ(std::system(("perl " + file("write.pl")).c_str()), 0);
  // The script created the table under the lower-case name "pl", so this open also needs "PL" to
  // find pl.dbf.
  std::string from_perl = ours("PL");
  // The third SUM prints as "0" and not "-" because a zero was stored there, not blanks.
  EXPECT_EQ(from_perl, std::string("0|Perl|5|-3.25|20261221|1|705:fin.!\n1|Del|2|1.5|19991231|0|two\n0|Перл|3|0|20000101|0|-\n"_cp));
  EXPECT_EQ(perl("pl.dbf"), from_perl);

  // Written here after a peer wrote: appending to their files keeps them readable there.
  use("PL");
  // The table is in exclusive use, so neither the append nor the later write to record 1 needs a
  // lock.
  call("DBAPPEND");
  call("FIELDPUT", {num(1), str("added")});
  call("FIELDPUT", {num(6), str(std::string(600, 'z') + "tail!")});
  call("DBGOTO", {num(1)});
  // Replaces a memo of 705 bytes with one of 9; the peers must see the new text and no rest of the
  // old one.
  call("FIELDPUT", {num(6), str("rewritten")});
  call("DBCLOSEAREA");
  // The fields of the appended record that were not written stay blank and read as "-"; its memo
  // is 600 + 5 bytes. The flag on "Del" must survive the append.
  std::string after(
      "0|Perl|5|-3.25|20261221|1|rewritten\n1|Del|2|1.5|19991231|0|two\n0|Перл|3|0|20000101|0|-\n"
      "0|added|-|-|-|-|605:tail!\n"_cp);
  EXPECT_EQ(ours("PL"), after);
  EXPECT_EQ(perl("pl.dbf"), after);
  EXPECT_EQ(python("pl.dbf"), after);
}

}  // namespace
}  // namespace kestrel::rdd
