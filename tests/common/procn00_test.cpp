// Procedure n00 run by the interpreter from control files: copies of files, structures and
// records into the directories of logical names, the record scopes and formats, and targets
// that must not be written (a live table).
#include "common/procn00.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestrel/core/core.h"
#include "kestrel/rdd/tables.h"
#include "tests/common/net_fixture.h"
#include "tests/support/peer_tables.h"

using namespace kestrel;
using namespace lodka;

namespace {

class CopyExportTest : public lodka::testing::NetTest {
 protected:
  CopyExportTest() {
    // Errors are recorded and given up (the default), so that a refused target shows here.
    ctx().error_block = make_block([this](std::span<const Value> a) -> Value {
      if (!a.empty())
        if (Object* o = a[0].object_ptr()) errors.push_back(std::string(o->slot(ERR_DESCRIPTION).str()));
      return Value::logical(false);
    });
    make_table("DATA\\goods", 5);
    make_table("DATA\\klient", 3);
    make_setup({{"goods", "DATA", 1, ""}, {"klient", "DATA", 1, ""}, {"arch", "ARCH", 1, ""}});
    std::filesystem::create_directory(dir_.host("ARCH"));
    // Area 1: goods (KOD 1..5) at record 2.
    run("DBSELECTAREA(1), DBUSEAREA(.F., , 'DATA\\goods', 'GOODS', .F.), DBGOTO(2)");
  }
  // Label 1 runs n00 at label 2, whose line 1 returns.
  void run_n00(const std::string& lines, const std::string& first = "0;n00;000") {
    run_control("@1\nn00002\n@2\n" + first + "\n" + lines);
  }
  // The KOD of every record of a table (host name relative to the directory).
  std::vector<int> kods(const std::string& table) {
    std::vector<int> out;
    run("DBUSEAREA(.T., , '" + table + "', 'SEEN', .F.)");
    for (run("DBGOTOP()"); !run("EOF()").as_bool(); run("DBSKIP()")) out.push_back(static_cast<int>(run("KOD").as_int()));
    run("DBCLOSEAREA()");
    return out;
  }
  std::string text_of(const std::string& rel) {
    std::ifstream in(dir_.host(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool exists(const std::string& rel) { return std::filesystem::exists(dir_.host(rel)); }

  std::vector<std::string> errors;
};

TEST_F(CopyExportTest, TheScopeAndConditionsPickTheRecords) {
  struct Case {
    std::string line;
    std::vector<int> kods;
  } cases[] = {
      {"R;1;;OUT", {1, 2, 3, 4, 5}},
      {"R;1;;OUT;;KOD%2=1", {1, 3, 5}},
      {"R;1;;OUT;KOD<4", {2, 3}},           // WHILE starts at the current record
      {"R;1;;OUT;;;;x;2", {2, 3, 4, 5}},    // rest wins over next
      {"r;GOODS;;OUT;;;;;2", {2, 3}},        // next 2; the area by its alias, the letter in either case
      {"R;1;;OUT;;;;;nCount", {2, 3, 4}},   // next from a variable a "#" line sets
      {"R;1;;OUT;;KOD>nCount", {4, 5}},     // a "#" line's variable in a FOR text
      {"R;1;;OUT;;;;;;4", {4}},             // record 4
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    run("GOODS->(DBGOTO(2))");
    run_n00(c.line + "\n#;nCount:=3\n");
    EXPECT_EQ(kods("OUT"), c.kods);
    EXPECT_TRUE(errors.empty());
  }
}

TEST_F(CopyExportTest, RecordsGoToATableOrToText) {
  run("GOODS->(DBGOTO(2))");
  run_n00("R;1;{'KOD','NAME'};T0;KOD<3\n"
          "R;1;{'KOD','NAME'};T1.TXT;;;1\n"
          "R;1;{'KOD','NAME'};T2.TXT;;;2\n"
          "R;1;{'KOD'};T3.TXT;;;|\n");
  EXPECT_EQ(kods("T0"), (std::vector<int>{2}));  // WHILE from record 2
  EXPECT_EQ(text_of("T1.TXT").substr(0, 27), "    1rec1                \r\n");
  EXPECT_EQ(text_of("T2.TXT").substr(0, 9), "1,\"rec1\"\r");
  EXPECT_EQ(text_of("T3.TXT").substr(0, 3), "1\r\n");
  if (lodka::testing::have_python_dbf()) {
    EXPECT_EQ(lodka::testing::python_rows(dir_.host("T0.DBF")), "0|2|rec2\n");
  }
}

TEST_F(CopyExportTest, StructuresAndFilesGoToTheDirectoriesOfTheirLogicalNames) {
  run_n00("F;1;{'NAME'};EMPTY;arch\n"
          "S;GOODS;STRU;arch\n"
          "D;klient.dbf;copy.dbf;klient;arch\n");
  EXPECT_EQ(run("SELECT()").as_int(), 1);  // the caller's area again
  ASSERT_TRUE(exists("ARCH/EMPTY.DBF"));
  ASSERT_TRUE(exists("ARCH/STRU.DBF"));
  ASSERT_TRUE(exists("ARCH/copy.dbf"));
  EXPECT_EQ(kods("ARCH\\copy"), (std::vector<int>{1, 2, 3}));
  run("DBUSEAREA(.T., , 'ARCH\\EMPTY', 'E', .F.)");
  EXPECT_EQ(run("FCOUNT()").as_int(), 1);
  EXPECT_EQ(run("LASTREC()").as_int(), 0);
  run("DBCLOSEAREA()");
  if (lodka::testing::have_perl_xbase()) {
    EXPECT_EQ(lodka::testing::perl_rows(dir_.host("ARCH/STRU.DBF")), "0|KOD|N|5|0\n0|NAME|C|20|0\n0|P_U|N|1|0\n");
  }
  EXPECT_TRUE(errors.empty());
}

// A target without a logical name is the file it names: the live table KLIENT in the logical
// name's directory stays as it is.
TEST_F(CopyExportTest, ATargetWithoutALogicalNameIsTheFileItNames) {
  run_n00("R;1;;klient\nF;1;;klient2\n");
  EXPECT_EQ(kods("klient"), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(exists("klient2.DBF"));
  EXPECT_FALSE(exists("DATA/klient2.DBF"));
  EXPECT_EQ(kods("DATA\\klient"), (std::vector<int>{1, 2, 3}));
}

TEST_F(CopyExportTest, ATableInUseIsNotWrittenOver) {
  run("DBSELECTAREA(2), DBUSEAREA(.F., , 'DATA\\klient', 'KLIENT', .T.), DBSELECTAREA(1)");
  run_n00("R;1;;klient;;;;;;;klient\n"
          "D;goods.dbf;klient.dbf;goods;klient\n"
          "S;1;goods;goods\n"
          "R;1;;done\n");
  EXPECT_EQ(errors.size(), 3u);
  EXPECT_EQ(run("KLIENT->(LASTREC())").as_int(), 3);
  EXPECT_EQ(run("GOODS->(LASTREC())").as_int(), 5);
  // The refusals stop nothing after them.
  EXPECT_EQ(kods("done"), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST_F(CopyExportTest, AFourthElementOfLineOneKeepsTheScreen) {
  for (const std::string first : {"0;n00;000", "0;n00;000;"}) {
    SCOPED_TRACE(first);
    run("SCROLL()");
    run_n00("#;DEVPOS(3,0), DEVOUT('drawn by the block')\n", first);
    EXPECT_EQ(on_screen("drawn by the block"), first.size() == 9);
  }
}

TEST_F(CopyExportTest, AMissingSourceOrAFieldListThatIsNoArrayIsAnError) {
  run_n00("D;nothing.dbf;x.dbf\nR;1;'KOD';OUT\nR;1;;AFTER\n");
  EXPECT_EQ(errors.size(), 2u);
  EXPECT_FALSE(exists("x.dbf"));
  EXPECT_FALSE(exists("OUT.DBF"));
  EXPECT_EQ(kods("AFTER"), (std::vector<int>{1, 2, 3, 4, 5}));
}

}  // namespace
