// The re-indexing utility over a small list table: indexes created and rebuilt, read back in
// order by our reader and by Perl's XBase::Index, the log and the usage box.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/indu.h"
#include "tests/common/net_fixture.h"

using namespace kestrel;
using namespace lodka;
using lodka::testing::NetTest;
using lodka::testing::cp;

namespace {

class InduTest : public NetTest {
 protected:
  // Relative names such as REIND and INDU.LOG resolve against the current DOS directory, so it is
  // set to the root before each test.
  InduTest() { kestrel::os::dos_names().change_dir("C:\\"); }

  // One row of the list. An empty key means the index must already exist and supply its own
  // expression; an empty pathntx leaves the index in the directory of its table.
  struct ListRow {
    std::string dbf, ntx, key, pathntx;
  };
  void make_list(const std::vector<ListRow>& rows) {
    run("DBCREATE('REIND', {{'DBF','C',8,0}, {'NTX','C',8,0}, {'KEY','C',60,0}, {'PATHNTX','C',40,0}})");
    run("DBUSEAREA(.T., , 'REIND', 'MAKE', .F.)");
    // The key is wrapped in double quotes, unlike the other fields, so a key given here may hold
    // single quotes but no double ones.
    for (const ListRow& r : rows)
      run("DBAPPEND(), FIELDPUT(1, '" + r.dbf + "'), FIELDPUT(2, '" + r.ntx + "'), FIELDPUT(3, \"" + r.key +
          "\"), FIELDPUT(4, '" + r.pathntx + "')");
    // The table was opened exclusively (the last argument .F.), so it has to be closed before INDU
    // can use it.
    run("DBCLOSEAREA()");
  }
  // A host file by its DOS name below drive C, found without regard to case.
  std::string host_file(const std::string& rel) {
    std::filesystem::path p = dir_.path();
    std::string part;
    std::string rest = rel;
    // Takes one path part per round: "DATA\kontr.ntx" first matches DATA, then kontr.ntx inside
    // it. The host file system may tell upper from lower case, hence the directory search at each
    // level.
    while (!rest.empty()) {
      auto cut = rest.find('\\');
      part = rest.substr(0, cut);
      rest = cut == std::string::npos ? "" : rest.substr(cut + 1);
      std::filesystem::path found;
      for (const auto& e : std::filesystem::directory_iterator(p))
        if (strcasecmp(e.path().filename().c_str(), part.c_str()) == 0) found = e.path();
      // An empty result means that some part is missing; the tests compare with "" to check that a
      // file was not created.
      if (found.empty()) return {};
      p = found;
    }
    return p.string();
  }
  // KOD of the records in the order of the index, through our reader.
  std::vector<long> kods_in_order(const std::string& table, const std::string& index) {
    run("DBUSEAREA(.T., , '" + table + "', 'CHK', .F.)");
    // The only index added becomes the controlling order, so the DBGOTOP and DBSKIP below walk by
    // key and not by record number.
    run("ORDLISTADD('" + index + "')");
    std::vector<long> out;
    for (run("DBGOTOP()"); !run("EOF()").as_bool(); run("DBSKIP()")) out.push_back(run("CHK->KOD").as_int());
    run("DBCLOSEAREA()");
    return out;
  }
  std::string key_of(const std::string& table, const std::string& index) {
    run("DBUSEAREA(.T., , '" + table + "', 'CHK', .F.)");
    run("ORDLISTADD('" + index + "')");
    // INDEXKEY(0) returns the expression of the controlling order, here the one stored in the
    // index just opened.
    std::string k(run("INDEXKEY(0)").str());
    run("DBCLOSEAREA()");
    return k;
  }
  // Record numbers in index order as Perl's XBase::Index lists them.
  std::vector<long> perl_recnos(const std::string& host) {
    std::vector<long> out;
    // Type "N" has the keys read as numbers, which suits KOD. Only the value of each pair is
    // printed, and that is the record number.
    const std::string cmd = "perl -MXBase::Index -e 'my $i = XBase::Index->new($ARGV[0], type => \"N\") or die; "
                            "$i->prepare_select; while (my ($k, $v) = $i->fetch) { print \"$v\\n\" }' '" + host + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    char line[512];
    while (p && std::fgets(line, sizeof line, p)) out.push_back(std::stol(line));
    // A failed Perl run would otherwise look like an empty index, so its exit status is checked as
    // well.
    if (p) {
      EXPECT_EQ(::pclose(p), 0) << cmd;
    }
    return out;
  }
  // Value i goes to record i + 1. No index is opened with the table, so an existing one is not
  // updated and falls out of step with the data, which is what the rebuild test needs.
  void set_kods(const std::string& table, const std::vector<int>& kods) {
    run("DBUSEAREA(.T., , '" + table + "', 'SET', .F.)");
    for (std::size_t i = 0; i < kods.size(); ++i)
      run("DBGOTO(" + std::to_string(i + 1) + "), FIELDPUT(1, " + std::to_string(kods[i]) + ")");
    run("DBCLOSEAREA()");
  }
  // Formatted by the engine itself, so the expected log heading follows whatever date format is
  // set.
  std::string today() { return std::string(run("DTOC(DATE())").str()); }
  std::string text_var(std::string_view n) { return std::string(ctx().memvars.find(n)->str()); }

  // Only kontr starts with an index; tovar has none. The directory is given once with and once
  // without a closing backslash, and both forms have to work.
  void standard() {
    make_table("DATA\\kontr", 3, "DATA\\kontr");
    make_table("DATA\\tovar", 3);
    make_setup({{"kontr", "DATA\\", 1, ""}, {"tovar", "DATA", 0, ""}});
  }
};

TEST_F(InduTest, RebuildsAndCreatesTheListedIndexesAndLeavesNoLog) {
  standard();
  set_kods("DATA\\kontr", {30, 10, 20});  // the old index on KOD is now out of order
  set_kods("DATA\\tovar", {2, 3, 1});
  // Each row takes a different way: a new index, one rebuilt from its own key, the key for the
  // setup index, and a descending order.
  make_list({{"tovar", "tovkod", "KOD", ""},
             {"kontr", "kontr", "", ""},
             {"SETUP", "", "lower(NAMEF)", ""},
             {"tovar", "tovdesc", "-KOD", ""}});
  INDU({});
  EXPECT_EQ(kods_in_order("DATA\\kontr", "DATA\\kontr"), (std::vector<long>{10, 20, 30}));
  EXPECT_EQ(key_of("DATA\\kontr", "DATA\\kontr"), "KOD");  // rebuilt from its own key
  EXPECT_EQ(kods_in_order("DATA\\tovar", "DATA\\tovkod"), (std::vector<long>{1, 2, 3}));
  // The key is -KOD, so the values 2, 3, 1 sort as -3, -2, -1 and read back as 3, 2, 1.
  EXPECT_EQ(kods_in_order("DATA\\tovar", "DATA\\tovdesc"), (std::vector<long>{3, 2, 1}));
  EXPECT_EQ(key_of("Setup", "Setup"), "lower(NAMEF)");  // the list's SETUP row gives the key
  EXPECT_FALSE(std::filesystem::exists(dir_.host("INDU.LOG")));
  // The run leaves no index of the list table itself behind.
  EXPECT_EQ(host_file("REIND.NTX"), "");
  EXPECT_EQ(text_var("SET_UP"), "Setup");
  EXPECT_EQ(text_var("ISET_UP"), "Setup");
  // The outside check runs only where the Perl module is installed; elsewhere the test relies on
  // the reader above.
  if (std::system("perl -MXBase::Index -e 1 2>/dev/null") == 0) {
    // Record numbers: kontr KOD 30,10,20 -> 2,3,1; tovar KOD 2,3,1 -> 3,1,2.
    EXPECT_EQ(perl_recnos(host_file("DATA\\kontr.ntx")), (std::vector<long>{2, 3, 1}));
    EXPECT_EQ(perl_recnos(host_file("DATA\\tovkod.ntx")), (std::vector<long>{3, 1, 2}));
  }
}

TEST_F(InduTest, SetupIndexWithoutAListRowIsRebuiltOrCreatedWithTheBuiltInKey) {
  standard();
  make_list({{"tovar", "tovkod", "KOD", ""}});
  // With the file gone and no SETUP row in the list there is no key to take over, so the built-in
  // one must be used.
  std::filesystem::remove(host_file("Setup.ntx"));
  INDU({});
  EXPECT_EQ(key_of("Setup", "Setup"), "if(P_U=1,\"\",lower(NAMEF))");
  EXPECT_EQ(kods_in_order("DATA\\tovar", "DATA\\tovkod"), (std::vector<long>{1, 2, 3}));
}

TEST_F(InduTest, ProblemsAreLoggedAndTheRunGoesOn) {
  standard();
  // Sorted by table, nosuch comes first, then the three tovar rows in the order given here, then
  // zkontr.
  make_list({{"nosuch", "x", "KOD", ""}, {"tovar", "", "", ""}, {"tovar", "gone", "", ""}, {"zkontr", "", "", ""},
             {"tovar", "tovkod", "KOD", ""}});
  // Rows in the order of UPPER(DBF): " Продолжить " for nosuch, gone and zkontr (the missing
  // index name asks nothing), then Ok on the final message.
  keys(term::KeyScript().shot().key(key::Enter).shot().key(key::Enter).shot().key(key::Enter).shot().key(key::Enter));
  INDU({});
  const auto& shots = session_.device().shots;
  // Three problem boxes and the final message make four shots, while the log has four problems:
  // the missing index name is only logged.
  ASSERT_EQ(shots.size(), 4u);
  EXPECT_TRUE(in_shot(shots[0], "Не найден файл"));
  EXPECT_TRUE(in_shot(shots[0], "nosuch.DBF"));
  EXPECT_TRUE(in_shot(shots[1], "Нет информации о файле"));
  EXPECT_TRUE(in_shot(shots[2], "zkontr.DBF"));
  EXPECT_TRUE(in_shot(shots[3], "Ошибки при индексации. Смотри файл INDU.LOG"));
  // Binary mode keeps the CR LF pairs as written, for an exact comparison.
  std::ifstream in(dir_.host("INDU.LOG"), std::ios::binary);
  const std::string log(std::istreambuf_iterator<char>(in), {});
  // Every entry begins with its line break, so the log ends without one.
  EXPECT_EQ(log, "\r\n\r\n" + cp("               Список ошибок при индексации ") + today() + "\r\n" +
                     cp("\r\nНе найден файл nosuch.DBF") +
                     cp("\r\nНет наименования индексного файла базы tovar в базе REIND.DBF") +
                     cp("\r\nНе найден файл DATA\\gone.NTX и нет информации об индексном выражении в базе REIND.DBF") +
                     cp("\r\nНе найден файл zkontr.DBF"));
  // The good row stands after two faulty ones for the same table and is still processed.
  EXPECT_EQ(kods_in_order("DATA\\tovar", "DATA\\tovkod"), (std::vector<long>{1, 2, 3}));
}

TEST_F(InduTest, OnlyTheNamedTablesAndADialogSwitchMarksNone) {
  standard();
  make_list({{"tovar", "tovkod", "KOD", ""}, {"kontr", "kontr2", "KOD", ""}});
  // The names as they stand, then Esc in the row list: nothing is processed.
  keys(term::KeyScript().keys({key::Enter, key::Enter, key::Enter, key::Esc}));
  INDU({.options = "-d"});
  EXPECT_EQ(host_file("DATA\\tovkod.ntx"), "");
  EXPECT_EQ(host_file("DATA\\kontr2.ntx"), "");
  // A path with "-D" inside is no switch; the named table alone is processed.
  INDU({.list = Value::string("C:\\REIND"), .options = "C:\\OLD-DATA", .only = {" TOVAR "}});
  // The name was passed in capitals with blanks around it and still has to match tovar.
  EXPECT_NE(host_file("DATA\\tovkod.ntx"), "");
  EXPECT_EQ(host_file("DATA\\kontr2.ntx"), "");
}

TEST_F(InduTest, TheDialogAsksForTheNamesUntilTheyExistAndProcessesTheMarkedRows) {
  standard();
  make_list({{"tovar", "tovkod", "KOD", ""}, {"kontr", "kontr2", "KOD", ""}});
  const int kCtrlY = key::ctrl('Y');  // clears the rest of the field
  // The first round types into the list name without clearing it, so the text lands before REIND
  // and gives NOSUCHREIND.DBF. After the warning the dialog starts again from its first field,
  // where two Enters lead back to the list name.
  keys(term::KeyScript()
           .shot()
           .keys({key::Enter, key::Enter})
           .text("nosuch")
           .key(key::Enter)
           .shot()
           .key(key::Enter)  // " Вернуться "
           .keys({key::Enter, key::Enter, kCtrlY})
           .text("reind.dbf")
           .key(key::Enter)
           .shot()
           .key(key::Space)  // marks the first row: the rows stand in the order of their tables
           .key(key::Enter));
  INDU({.options = "/D"});
  const auto& shots = session_.device().shots;
  ASSERT_EQ(shots.size(), 3u);
  EXPECT_TRUE(in_shot(shots[0], "Полное (с путем) имя файла setup[.dbf]"));
  EXPECT_TRUE(in_shot(shots[0], "Имя индексного файла с тем же путем"));
  EXPECT_TRUE(in_shot(shots[1], "Не найден файл"));
  EXPECT_TRUE(in_shot(shots[1], "NOSUCHREIND.DBF"));
  EXPECT_TRUE(in_shot(shots[1], "Вернуться"));
  EXPECT_TRUE(in_shot(shots[2], "Файлы для переиндексации"));
  // The rows are sorted by table, so kontr is on top although tovar was added first; the Space in
  // the script therefore marks kontr2.
  EXPECT_TRUE(in_shot(shots[2], "[ ] kontr    -> kontr2"));
  EXPECT_TRUE(in_shot(shots[2], "[ ] tovar    -> tovkod"));
  EXPECT_TRUE(in_shot(shots[2], "пометить/снять"));
  // Only the marked row is processed, so tovkod must not appear.
  EXPECT_NE(host_file("DATA\\kontr2.ntx"), "");
  EXPECT_EQ(host_file("DATA\\tovkod.ntx"), "");
  EXPECT_EQ(text_var("SET_UP"), "SETUP");  // trimmed and upper-cased by the dialog
  EXPECT_EQ(text_var("ISET_UP"), "SETUP");
  // The Ins key of the dialog stays assigned and toggles the insert mode.
  ASSERT_TRUE(app_console().hotkey(key::Ins));
  // Insert is set first so that the toggle has a known starting point, whatever the dialog left
  // behind.
  ctx().sets.set_logical(Set::Insert, true);
  app_console().run_hotkey(key::Ins);
  EXPECT_FALSE(ctx().sets.logical(Set::Insert));
}

TEST_F(InduTest, TheDialogEndsWhenTheUserEndsItAtAMissingName) {
  standard();
  make_list({{"tovar", "tovkod", "KOD", ""}});
  // Typing x makes the list name a missing one. In the box Right moves from the first answer,
  // which returns to the fields, to the next, which ends the run.
  keys(term::KeyScript().keys({key::Enter, key::Enter}).text("x").key(key::Enter).key(key::Right).key(key::Enter));
  INDU({.options = "-d"});
  EXPECT_EQ(host_file("DATA\\tovkod.ntx"), "");
  EXPECT_EQ(host_file("REIND.NTX"), "");
}

TEST_F(InduTest, UsageBoxOnlyForAQuestionMark) {
  standard();
  make_list({{"tovar", "tovkod", "KOD", ""}});
  // The question mark is recognised even when it arrives in place of the setup name.
  INDU({.setup = Value::string("/?")});
  EXPECT_EQ(row(0).find_first_not_of(' '), std::string::npos);
  EXPECT_EQ(row(1).find_first_not_of(' '), std::string::npos);
  // Searching with rfind from position 0 matches only at the start of the row, so this checks the
  // left edge of the box as well as its text.
  EXPECT_EQ(row(2).rfind("  █▀▀▀", 0), 0u);
  EXPECT_EQ(row(3).rfind("  █   Утилита Индексации Файлов  v 6.06", 0), 0u);
  EXPECT_EQ(row(13).rfind("   └───", 0), 0u);
  // Showing the box ends the run: no index is built and no log is written.
  EXPECT_EQ(host_file("DATA\\tovkod.ntx"), "");
  EXPECT_FALSE(std::filesystem::exists(dir_.host("INDU.LOG")));
}

// The switch counts only as a word of its own, in either case and beside other words, as in "1
// /D". In "/dbf" and "-Dx" the word goes on, and in "C:\OLD-DATA" the match lies inside a path.
TEST(InduSwitch, OnlyAWholeOptionSelectsTheDialog) {
  struct Case {
    const char* text;
    bool dialog;
  } cases[] = {{"/d", true}, {"-D", true}, {"1 /D", true}, {"/D 1", true}, {"C:\\OLD-DATA", false},
               {"-Dx", false}, {"", false}, {"1", false}, {"/dbf", false}};
  for (const Case& c : cases) EXPECT_EQ(indu_dialog_switch(c.text), c.dialog) << c.text;
}

}  // namespace
