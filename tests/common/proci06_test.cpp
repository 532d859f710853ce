// Procedure i06 run by the interpreter from control files: fixed-position text import into a
// small table, with CR LF and LF line ends, lines longer and shorter than the layout, skip
// conditions, transforms and the conversions by field type.
#include "common/proci06.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/engine.h"
#include "common/main.h"
#include "engine_fixture.h"
#include "tests/support/command_output.h"
#include "kestrel/core/core.h"
#include "kestrel/rdd/tables.h"
#include "kestrel/rtl/strings.h"
#include "kestrel/term/keys.h"

using namespace kestrel;
using namespace lodka;
using lodka::testing::ProcedureScreenTest;
namespace key = kestrel::key;

namespace {

class TextImportTest : public ProcedureScreenTest {
 protected:
  // Area 1: GOODS (KOD N5, NAME C10, DAT D, OK L) empty, exclusive; area 2 selected.
  void open_goods() {
    eval("DBCREATE(\"C:\\GOODS.DBF\",{{\"KOD\",\"N\",5,0},{\"NAME\",\"C\",10,0},{\"DAT\",\"D\",8,0},"
         "{\"OK\",\"L\",1,0}})");
    eval("DBSELECTAREA(1)");
    eval("DBUSEAREA(.F.,,\"C:\\GOODS.DBF\",\"GOODS\",.F.)");
    eval("DBSELECTAREA(2)");
  }
  void write_text(const std::string& bytes) { std::ofstream(host("IN.TXT"), std::ios::binary) << bytes; }
  // Label 1 steps into i06 at label 2 with `lines` as its block (line 1 returns).
  void run_i06(const std::string& lines) {
    build_pair("@1\ni06002\n@2\n" + lines);
    start_pass();
    MANAGER(0);
  }
  // The usual layout: KOD from 1 for 3, NAME from 4 for 5, length L.
  static std::string layout(const std::string& skip, int length) {
    char l[4];
    std::snprintf(l, sizeof l, "%3d", length);
    return "0000001" + skip + "\n01" + l + "C:\\IN.TXT\n001003KOD\n004005NAME\n";
  }
  // "KOD:NAME" of every record, in record order.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    rdd::WorkArea* a = rdd::Tables::get().area(1);
    for (std::uint32_t r = 1; r <= a->record_count(); ++r) {
      a->go_to(r);
      out.push_back(std::to_string(a->get(0).as_int()) + ":" + std::string(rtl::rtrim_view(a->get(1).str())));
    }
    return out;
  }
  // Every record as python3-dbf reads the file ("" when it is missing).
  std::string peer_rows() {
    if (std::system("/usr/bin/python3 -c 'import dbf' 2>/dev/null") != 0) return "";
    rdd::Tables::get().close_all();
    const std::string cmd = "/usr/bin/python3 -c \"import dbf,sys; t=dbf.Table(sys.argv[1]); t.open(dbf.READ_ONLY); "
                            "print(';'.join('%s,%s,%s,%s' % (r['kod'], r['name'].strip(), r['dat'], r['ok']) "
                            "for r in t))\" " + host("GOODS.DBF");
    return lodka::testing::command_output(cmd);
  }
};

TEST_F(TextImportTest, EachLineIsOneRecordWhateverItsLineEndAndLength) {
  struct Case {
    std::string name, text;
    int length;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> three = {"1:aaaaa", "2:bb", "3:c"};
  const Case cases[] = {
      {"CR LF lines shorter than L", "001aaaaa\r\n002bb\r\n003c\r\n", 20, three},
      {"LF lines", "001aaaaa\n002bb\n003c\n", 20, three},
      {"mixed, last line without an end", "001aaaaa\r\n002bb\n003c", 20, three},
      {"lines exactly L long", "001aaaaa\r\n002bbbbb\n", 8, {"1:aaaaa", "2:bbbbb"}},
      {"lines longer than L", "001aaaaaXXXXXXX\r\n002bbbbbYY\n003c\n", 8, {"1:aaaaa", "2:bbbbb", "3:c"}},
      {"no line ends: records of L", "001aaaaa002bbbbb003c", 8, {"1:aaaaa", "2:bbbbb", "3:c"}},
      {"an empty file", "", 8, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_goods();
    write_text(c.text);
    run_i06(layout("", c.length));
    EXPECT_EQ(rows(), c.expected);
    EXPECT_EQ(number("KODER"), 0);
    EXPECT_EQ(rdd::Tables::get().current(), 2);  // the caller's area again
    rdd::Tables::get().close_all();
  }
}

TEST_F(TextImportTest, SkipConditionAndTransformSeeTheirPieces) {
  open_goods();
  write_text("  7ab\r\n\r\n 12cd\r\n999zz\r\n");
  run_i06("0000001EMPTY(buf_txt).OR.LEFT(buf_txt,3)=\"999\"\n01 40C:\\IN.TXT\n001003KOD\n*STRTRAN(per_buf,\" \",\"1\")\n"
          "004005NAME\n*UPPER(per_buf)\n");
  EXPECT_EQ(rows(), (std::vector<std::string>{"117:AB", "112:CD"}));
}

TEST_F(TextImportTest, DatesAndLogicalsAreConvertedByFieldTypeAsAnotherReaderSees) {
  open_goods();
  ctx().sets.set_text(Set::DateFormat, "dd/mm/yy");  // the program's format and epoch
  ctx().sets.set_number(Set::Epoch, 1920);
  write_text("001n1   15/03/12T\n002n2   01/01/99N\n003n3   31/12/19y\n");
  run_i06("0000001\n01 40C:\\IN.TXT\n001003KOD\n004005NAME\n009008DAT\n017001OK\n");
  ASSERT_EQ(rdd::Tables::get().area(1)->record_count(), 3u);
  const std::string peer = peer_rows();
  if (peer.empty()) GTEST_SKIP() << "python3-dbf is not installed";
  EXPECT_EQ(peer, "1,n1,2012-03-15,True;2,n2,1999-01-01,False;3,n3,2019-12-31,True\n");
}

TEST_F(TextImportTest, AFileThatCannotBeOpenedSetsKoder99AndAppendsNothing) {
  open_goods();
  make_public("KODER", Value::integer(5));
  session_->keys(term::KeyScript().shot().key(key::Enter));
  run_i06("0000001\n01 40C:\\MISSING.TXT\n001003KOD\n");
  ASSERT_EQ(shots().size(), 1u);
  EXPECT_NE(shots()[0].find("Ошибка открытия файла C:\\MISSING.TXT"), std::string::npos);
  EXPECT_EQ(number("KODER"), 99);
  EXPECT_EQ(rdd::Tables::get().area(1)->record_count(), 0u);
  EXPECT_EQ(rdd::Tables::get().current(), 2);
}

}  // namespace
