// The backup utility: its settings, copy names and switch set-up, and real copies created,
// restored and deleted on a temporary device directory through the batch file, the command
// interpreter and the host's zip and unzip.
#include "common/bekap.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/term/keys.h"
#include "tests/common/engine_fixture.h"
#include "tests/common/services_fixture.h"
#include "tests/support/screen_text.h"

using namespace kestrel;
using namespace lodka;

namespace {

std::string cp(std::string_view utf8) { return utf8_to_cp866(utf8); }
std::string utf(std::string_view cp866) { return cp866_to_utf8(cp866); }

// ---- Settings, names and switches -------------------------------------------------------------

TEST(BekapSettings, KeysValuesFirstLineWinsAndDefaults) {
  const BekapSettings s = bekap_settings(
      cp("  cpathd  =  c:\\data  \r\nCPATHD=D:\\OTHER\r\nnothing here\r\nCIDENT = кпддммгг\r\n"
         "DPATHK = a:\\old copies \r\nCKEYSK = -rp -sPass\r\nUIDENT=КПДДММГГ\r\nTHEREW = > log file.txt\r\n"),
      "\r\n");
  struct Case {
    const char* key;
    std::string value;
  } cases[] = {
      {"CPATHD", "C:\\DATA"},          // key without blanks and upper-cased, value trimmed and upper
      {"CIDENT", cp("КПДДММГГ")},      // Cyrillic date letters upper-cased too
      {"DPATHK", "A:\\OLD COPIES"},    // upper keeps inner blanks
      {"CKEYSK", "-rp -sPass"},        // as written
      {"CEXTEN", "zip"},               // defaults after normalisation
      {"CARCHK", "pkzip.exe"},
      {"UARCHK", "pkunzip.exe"},
      {"UREADK", cp("КПДДММГГ")},      // the name mask when no search mask is set
      {"UPATHK", ""},
      {"NOSUCH", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(bekap_setting(s, c.key), c.value) << c.key;
  EXPECT_EQ(bekap_redirection(s), " >logfile.txt");
  EXPECT_EQ(bekap_redirection(bekap_settings("CPATHD=X", "\r\n")), " >nul");
  // Another line end splits differently.
  EXPECT_EQ(bekap_setting(bekap_settings("CEXTEN=arj\nCPATHD=x", "\n"), "CEXTEN"), "ARJ");
}

class BekapNames : public lodka::testing::ProcedureScreenTest {};

TEST_F(BekapNames, CopyNamesDateTextsAndListEntries) {
  const CopyDate march5{5, 3, 9};
  const std::string mask = cp("КПДДММГГ");
  EXPECT_EQ(copy_name(mask, march5), cp("КП050309"));
  EXPECT_EQ(copy_date_text(mask, march5), cp("за 5 марта 09 г."));
  EXPECT_EQ(copy_name(cp("ДДМММГГ"), march5), "05MAR09");
  EXPECT_EQ(copy_date_text(cp("ММГГ"), march5), cp("за  март 09 г."));  // the nominative without a day
  EXPECT_EQ(copy_name("BACKUP", march5), "BACKUP");
  EXPECT_EQ(copy_date_text("BACKUP", march5), cp("за "));
  EXPECT_EQ(copy_search_mask(mask), cp("КП??????"));

  struct Entry {
    std::string file, mask, shown;
  } entries[] = {
      {cp("КП050309.ZIP"), mask, cp("КП050309.ZIP  (за05 марта    09г.)")},
      {"05MAR09.ZIP", cp("ДДМММГГ"), cp("05MAR09.ZIP   (за05 марта    09г.)")},
      {cp("КП051309.ZIP"), mask, cp("КП051309.ZIP")},  // month 13: the name alone
      {cp("КП320309.ZIP"), mask, cp("КП320309.ZIP")},  // day 32
      {"BACKUP.ZIP", "BACKUP", "BACKUP.ZIP"},          // no date group
  };
  for (const Entry& e : entries) EXPECT_EQ(utf(copy_list_entry(e.file, e.mask)), utf(e.shown)) << utf(e.file);

  // Year, month, day, then the literal positions: 2008 before 2009, "99" after "05".
  auto key = [&](std::string_view f) { return copy_sort_key(cp(f), mask); };
  EXPECT_LT(key("КП301208.ZIP"), key("КП010109.ZIP"));
  EXPECT_LT(key("КП010105.ZIP"), key("КП010199.ZIP"));
  EXPECT_LT(copy_sort_key("01JAN09.ZIP", cp("ДДМММГГ")), copy_sort_key("01FEB09.ZIP", cp("ДДМММГГ")));
  // Behind a short mask the file name's own characters count.
  EXPECT_LT(copy_sort_key(cp("К0109A.ZIP"), cp("КММГГ")), copy_sort_key(cp("К0109B.ZIP"), cp("КММГГ")));
}

TEST(BekapWords, EndingsOfCopies) {
  struct Case {
    long n;
    const char* ending;
  } cases[] = {{0, "й"}, {1, "ю"}, {2, "и"}, {3, "и"}, {4, "и"}, {5, "й"}, {11, "й"},
               {12, "й"}, {14, "й"}, {21, "ю"}, {22, "и"}, {25, "й"}, {111, "й"}};
  for (const Case& c : cases) EXPECT_EQ(utf(CEND(c.n)), c.ending) << c.n;
}

TEST(BekapArchiver, PkzipNamesBecomeTheLongSwitches) {
  struct Case {
    bool restore;
    std::string program, additional, switches;
    ArchiverCommand expected;
  } cases[] = {
      {false, "C:\\UTIL\\PKZIP.EXE", "", "", {"C:\\UTIL\\pkzip32.exe", "-add -204", ""}},
      {false, "pkzip.exe", "", "-rp -sSecret", {"pkzip32.exe", "-add -204", "-rec -path=specify -pass=Secret"}},
      {false, "pkzip.exe", "", "-a -xtmp", {"pkzip32.exe", "-add -204", "-excl=tmp"}},
      {false, "pkzip.exe", "-a", "-r", {"pkzip32.exe", "-add -204", "-rec"}},
      {false, "lead text -p", "", "", {"lead text -p", "", ""}},  // not PKZIP: as it is
      {false, "PKZIP32.EXE", "-x", "", {"PKZIP32.EXE", "-x", ""}},
      {true, "pkunzip.exe", "", "", {"pkzip32.exe", "-extr -over=all -204", ""}},
      {true, "pkunzip.exe", "-do", "", {"pkzip32.exe", "-extr -dir -over=all -204", ""}},
      {true, "pkunzip.exe", "", "-e -sPw", {"pkzip32.exe", "-extr -over=all -204", "-pass=Pw"}},
      {true, "unzip", "-o", "", {"unzip", "-o", ""}},
  };
  for (const Case& c : cases) {
    ArchiverCommand got = c.restore ? restore_archiver(c.program, c.additional, c.switches)
                                    : creation_archiver(c.program, c.additional, c.switches);
    EXPECT_EQ(got.program, c.expected.program) << c.program << " " << c.switches;
    EXPECT_EQ(got.additional, c.expected.additional) << c.program << " " << c.switches;
    EXPECT_EQ(got.switches, c.expected.switches) << c.program << " " << c.switches;
  }
}

TEST(BekapPaths, WhatMayGoIntoABatchLine) {
  for (const char* ok : {"", "A:\\", "C:\\DATA\\COPIES\\", "..\\OLD COPIES\\", "E:\\"})
    EXPECT_TRUE(batch_safe_path(ok)) << ok;
  for (const char* bad : {"C:\\X & del *.*", "C:\\X|more", "C:\\X>nul", "C:\\\"X", "C:\\%PATH%", "C:\\X\r\ndel *.*", "C:\\X^&"})
    EXPECT_FALSE(batch_safe_path(bad)) << bad;
  for (const char* ok : {"E", "a"}) EXPECT_TRUE(valid_drive_letter(ok)) << ok;
  for (const char* bad : {"", "EF", "1", ":", "\\"}) EXPECT_FALSE(valid_drive_letter(bad)) << bad;
}

// ---- Real copies ---------------------------------------------------------------------------------

// Standard input from /dev/null for the scope: the batch file's closing PAUSE reads it.
class InputFromNull {
 public:
  InputFromNull() : saved_(::dup(0)) {
    const int n = ::open("/dev/null", O_RDONLY);
    ::dup2(n, 0);
    ::close(n);
  }
  ~InputFromNull() {
    ::dup2(saved_, 0);
    ::close(saved_);
  }

 private:
  int saved_;
};

class BekapRun : public lodka::testing::ProcedureScreenTest {
 protected:
  void SetUp() override {
    ProcedureScreenTest::SetUp();
    std::filesystem::create_directories(host("DATA"));
    std::filesystem::create_directories(host("DEV"));
    // Tables of the runtime's own, so that their bytes are real DBF, DBT and NTX files.
    eval("DBCREATE('DATA\\CLIENT', {{'KOD','N',5,0}, {'NAME','C',20,0}, {'NOTE','M',10,0}})");
    eval("DBUSEAREA(.T., , 'DATA\\CLIENT', 'MAKE', .F.)");
    for (int i = 1; i <= 30; ++i)
      eval("DBAPPEND(), FIELDPUT(1, " + std::to_string(i) + "), FIELDPUT(2, 'клиент " + std::to_string(i) +
           "'), FIELDPUT(3, 'заметка " + std::to_string(i) + "')");
    eval("DBCREATEINDEX('DATA\\CLIENT.NTX', 'KOD')");
    eval("DBCLOSEAREA()");
    originals_ = {{"CLIENT.DBF", read_file("DATA/CLIENT.DBF")},
                  {"CLIENT.DBT", read_file("DATA/CLIENT.DBT")},
                  {"CLIENT.NTX", read_file("DATA/CLIENT.NTX")}};
    ASSERT_FALSE(originals_[0].second.empty());
    ASSERT_FALSE(originals_[1].second.empty());
    ASSERT_FALSE(originals_[2].second.empty());
  }
  void settings(const std::string& utf8_lines) { write_file("BEKAP.CFG", cp(utf8_lines)); }
  void keys(const term::KeyScript& s) { session_->device().add(s); }
  int bekap(int mode) {
    ctx().error_level = 0;
    InputFromNull quiet;
    BEKAP("", Value::integer(mode), false);
    return ctx().error_level;
  }
  std::string copy_name_today() {
    CopyDate d{static_cast<int>(eval("DAY(DATE())").as_int()), static_cast<int>(eval("MONTH(DATE())").as_int()),
               static_cast<int>(eval("YEAR(DATE())").as_int() % 100)};
    return utf(copy_name(cp("КПДДММГГ"), d));
  }
  std::string output_of(const std::vector<std::string>& argv) {
    std::string cmd;
    for (const auto& a : argv) cmd += "'" + a + "' ";
    FILE* p = ::popen((cmd + "2>&1").c_str(), "r");
    std::string out;
    char buf[512];
    while (p && std::fgets(buf, sizeof buf, p)) out += buf;
    if (p) ::pclose(p);
    return out;
  }
  std::string row(int r) const { return term::screen_row_text(app_console().screen(), r); }
  bool shot_has(std::size_t i, std::string_view utf8) const {
    return i < shots().size() && shots()[i].find(utf8) != std::string::npos;
  }
  bool data_as_original() {
    for (const auto& [name, bytes] : originals_)
      if (read_file("DATA/" + name) != bytes) return false;
    return true;
  }
  static constexpr const char* kCreate =
      "CPATHD=DATA\r\nCPATHK=DEV\r\nCIDENT=КПДДММГГ\r\nCONCEK=2\r\n"
      "UPATHD=DATA\r\nUPATHK=DEV\r\nUIDENT=КПДДММГГ\r\nUONCEK=1\r\nUFIDEL=1\r\n"
      "DIDENT=КПДДММГГ\r\nDPATHK=DEV\r\n";
  std::vector<std::pair<std::string, std::string>> originals_;
};

TEST_F(BekapRun, ACopyIsARealZipOfTheDataAndRestoresByteForByte) {
  settings(kCreate);
  ASSERT_EQ(bekap(1), 56);
  const std::string zip = host("DEV/" + copy_name_today() + ".zip");
  ASSERT_TRUE(std::filesystem::exists(zip));
  EXPECT_FALSE(std::filesystem::exists(host("$$$.bat")));
  EXPECT_FALSE(std::filesystem::exists(host("errorlvl.log")));
  EXPECT_FALSE(std::filesystem::exists(host("DEV/$$$.$$$")));  // the readiness probe is gone
  const std::string listed = output_of({"unzip", "-l", zip});
  for (const char* n : {"CLIENT.DBF", "CLIENT.DBT", "CLIENT.NTX"}) EXPECT_NE(listed.find(n), std::string::npos) << listed;
  EXPECT_EQ(output_of({"/usr/bin/python3", "-c",
                       "import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); print(z.testzip(), sorted(z.namelist()))",
                       zip}),
            "None ['CLIENT.DBF', 'CLIENT.DBT', 'CLIENT.NTX']\n");

  // The data change and lose a file; the restore (one copy: Enter picks it, Enter confirms)
  // brings the tables back as they were, and leaves no extraction directory behind.
  write_file("DATA/CLIENT.DBF", "changed");
  std::filesystem::remove(host("DATA/CLIENT.NTX"));
  write_file("DATA/EXTRA.DBF", "a table the copy does not hold");  // UFIDEL 1: deleted
  write_file("DATA/README.TXT", "kept");
  keys(term::KeyScript().shot().key(key::Enter).shot().key(key::Enter));
  ASSERT_EQ(bekap(2), 57);
  EXPECT_TRUE(shot_has(0, "Выберите копию для восстановления"));
  EXPECT_TRUE(shot_has(1, " Восстановление копии "));
  EXPECT_TRUE(data_as_original());
  EXPECT_FALSE(std::filesystem::exists(host("DATA/EXTRA.DBF")));
  EXPECT_EQ(read_file("DATA/README.TXT"), "kept");
  for (const auto& e : std::filesystem::directory_iterator(host("DATA")))
    EXPECT_TRUE(e.is_regular_file()) << e.path();
  // Another reader of the tables reads the restored one.
  EXPECT_EQ(output_of({"/usr/bin/python3", "-c",
                       "import sys, dbf; t = dbf.Table(sys.argv[1]); t.open(); print(len(t))", host("DATA/CLIENT.DBF")}),
            "30\n");
}

TEST_F(BekapRun, DateSourcesNameTheCopy) {
  eval("DBCREATE('DATA\\DATES', {{'D','D',8,0}, {'M','N',2,0}})");
  eval("DBUSEAREA(.T., , 'DATA\\DATES', 'MAKE', .F.)");
  eval("DBAPPEND(), FIELDPUT(1, STOD('20090305')), FIELDPUT(2, 11)");
  eval("DBCLOSEAREA()");
  // The whole date from D, then the month from M; a source whose table is missing is today.
  settings(std::string(kCreate) + "CDATEA = dates->d\r\nCDATEM=DATES->M\r\nCDATEY=NOSUCH->X\r\n");
  ASSERT_EQ(bekap(1), 56);
  const int year = static_cast<int>(eval("YEAR(DATE())").as_int() % 100);
  const std::string yy = std::string(1, static_cast<char>('0' + year / 10)) + static_cast<char>('0' + year % 10);
  EXPECT_TRUE(std::filesystem::exists(host("DEV/КП0511" + yy + ".zip")));
  EXPECT_EQ(eval("SELECT('bekap')").as_int(), 0);  // the date table is closed again
}

TEST_F(BekapRun, ReplacingACopyKeepsTheOldOneUntilTheNewOneIsSound) {
  settings(kCreate);
  const std::string name = copy_name_today() + ".zip";
  write_file("DEV/" + name, "old copy bytes");
  // "  Нет  " is the default: Left reaches "  Да  ".
  keys(term::KeyScript().shot().key(key::Left).key(key::Enter));
  ASSERT_EQ(bekap(1), 56);
  EXPECT_TRUE(shot_has(0, "уже существует"));
  EXPECT_NE(read_file("DEV/" + name), "old copy bytes");
  EXPECT_EQ(output_of({"unzip", "-tqq", host("DEV/" + name)}), "");
  EXPECT_FALSE(std::filesystem::exists(host("DEV/" + copy_name_today() + ".$$$")));

  // A full device: the archiver fails, the old copy and the data stay as they were.
  write_file("DEV/" + name, "old copy bytes");
  // Bytes that do not compress, so that the archive cannot fit.
  std::string noise(300000, ' ');
  unsigned x = 12345;
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  write_file("DATA/BIG.DBF", noise);
  const std::string big = read_file("DATA/BIG.DBF");
  keys(term::KeyScript().key(key::Left).key(key::Enter));
  int code;
  {
    lodka::testing::FileSizeLimit full(64 * 1024);
    code = bekap(1);
  }
  EXPECT_EQ(code, 1);
  EXPECT_EQ(read_file("DEV/" + name), "old copy bytes");
  EXPECT_EQ(read_file("DATA/BIG.DBF"), big);
  EXPECT_TRUE(data_as_original());
  EXPECT_FALSE(std::filesystem::exists(host("DEV/" + copy_name_today() + ".$$$")));
}

TEST_F(BekapRun, AMissingArchiverOrSettingsFileEndsWithOne) {
  settings(std::string(kCreate) + "CARCHK=C:\\UTIL\\NOSUCH.EXE\r\n");
  keys(term::KeyScript().shot().key(key::Enter));
  EXPECT_EQ(bekap(1), 1);
  EXPECT_TRUE(shot_has(0, "Нет найден архиватор"));
  EXPECT_TRUE(shot_has(0, "C:\\UTIL\\NOSUCH.EXE"));

  // Without zip on the path the DOS archiver is missing too.
  settings(kCreate);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", host("DEV").c_str(), 1);
  keys(term::KeyScript().shot().key(key::Enter));
  const int code = bekap(1);
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(shot_has(1, "pkzip32.exe"));
  EXPECT_TRUE(data_as_original());

  std::filesystem::remove(host("BEKAP.CFG"));
  keys(term::KeyScript().shot().key(key::Enter));
  EXPECT_EQ(bekap(1), 1);
  EXPECT_TRUE(shot_has(2, "Не найден файл конфигурации"));
  // Mode 4 does nothing at all, also when a control-file expression calls it.
  ctx().error_level = 7;
  BEKAP("", Value::integer(4), false);
  EXPECT_EQ(ctx().error_level, 7);
  eval("BEKAP('BEKAP.CFG', 4)");
  EXPECT_EQ(ctx().error_level, 7);
}

TEST_F(BekapRun, ADamagedCopyIsNotRestoredAndTheDataStay) {
  settings(kCreate);
  ASSERT_EQ(bekap(1), 56);
  const std::string name = copy_name_today() + ".zip";
  const std::string bytes = read_file("DEV/" + name);
  write_file("DEV/" + name, bytes.substr(0, bytes.size() / 2));
  keys(term::KeyScript().key(key::Enter).key(key::Enter));
  EXPECT_EQ(bekap(2), 1);
  EXPECT_TRUE(data_as_original());
  for (const auto& e : std::filesystem::directory_iterator(host("DATA")))
    EXPECT_TRUE(e.is_regular_file()) << e.path();
}

TEST_F(BekapRun, ABatchFileThatCannotBeWrittenEndsTheProgramWithOne) {
  settings(kCreate);
  std::filesystem::create_directory(host("$$$.bat"));  // in the way of the batch file
  keys(term::KeyScript().shot().key(key::Enter));
  ctx().error_level = 0;
  InputFromNull quiet;
  EXPECT_THROW(BEKAP("", Value::integer(1), false), QuitException);
  EXPECT_EQ(ctx().error_level, 1);
  EXPECT_TRUE(shot_has(0, "Не удалось выполнить командный файл"));
}

TEST_F(BekapRun, TheTitleTheChoiceAndTheAccessPassword) {
  settings(std::string(kCreate) + "UPASSW = secret\r\n");
  // Without a mode: the utility's title, the choice of the operation, then Esc at the device.
  keys(term::KeyScript().shot().key(key::Down).key(key::Down).key(key::Enter).shot().key(key::Esc));
  ctx().error_level = 0;
  BEKAP("", Value(), false);
  EXPECT_EQ(ctx().error_level, 1);
  ASSERT_EQ(shots().size(), 2u);
  EXPECT_EQ(lodka::testing::screen_text(shots()[0], 0, 0, 39), " Утилита работы с копиями (версия 7.0) ");
  EXPECT_TRUE(shot_has(0, "Выберите:"));
  EXPECT_TRUE(shot_has(0, " Удаление старых копий "));
  EXPECT_EQ(lodka::testing::screen_text(shots()[1], 0, 38, 22), ": удаление копий      ");
  EXPECT_TRUE(shot_has(1, " Просмотр копий на устройстве "));

  // A wrong password ends the restore; it is never shown, only its stars.
  keys(term::KeyScript().text("wrong").shot().key(key::Enter).shot());
  EXPECT_EQ(bekap(2), 1);
  EXPECT_TRUE(shot_has(2, "Введите пароль  *****     "));
  EXPECT_FALSE(shot_has(2, "wrong"));
  EXPECT_TRUE(shot_has(3, "Пароль неверен !"));
  // The right one in another case, the restore goes on to the copies (none: Завершить).
  keys(term::KeyScript().text("SeCrEt  ").key(key::Enter).shot().key(key::Right).key(key::Right).key(key::Enter));
  EXPECT_EQ(bekap(2), 1);
  EXPECT_TRUE(shot_has(4, "Копии не найдены"));
}

TEST_F(BekapRun, StandAloneTheModeIsAnExpressionAndTheScreenIsClearedAtTheEnd) {
  settings(kCreate);
  keys(term::KeyScript().shot().key(key::F10));  // F10 is Esc in the utility's dialogs
  ctx().error_level = 0;
  BEKAP("", Value::string("1 + 2"), true);
  EXPECT_EQ(ctx().error_level, 1);
  EXPECT_TRUE(shot_has(0, " Утилита работы с копиями (версия 7.0): удаление копий"));
  EXPECT_TRUE(shot_has(0, " Просмотр копий на устройстве "));
  for (int r = 0; r <= 24; ++r) EXPECT_EQ(row(r).find_first_not_of(' '), std::string::npos) << r;
}

TEST_F(BekapRun, TheArchiverIsLookedForWhereItsNameSaysThenOnThePath) {
  std::filesystem::create_directories(host("UTIL"));
  for (const char* f : {"UTIL/ARJ.EXE", "PLANTED.EXE"}) {
    write_file(f, "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(host(f), std::filesystem::perms::owner_all);
  }
  struct Case {
    const char* program;
    bool restore, present;
  } cases[] = {
      {"C:\\UTIL\\ARJ.EXE", false, true},   // where the settings name it
      {"C:\\UTIL\\NOSUCH.EXE", false, false},
      {"PLANTED.EXE", false, false},          // the current directory is not searched
      {"ARJ", false, true},                   // no extension: not looked for
      {"zip.exe", false, true},               // the host's zip along PATH
      {"pkzip32.exe", false, true},           // the DOS archiver: zip for a copy
      {"C:\\UTIL\\pkzip32.exe", true, true},  // and unzip for a restore
  };
  for (const Case& c : cases) EXPECT_EQ(archiver_present(c.program, c.restore), c.present) << c.program;
}

TEST_F(BekapRun, ASingleCopyIsChosenWithItsOwnButton) {
  write_file("DEV/КП010109.ZIP", "copy");
  settings(kCreate);
  keys(term::KeyScript()
           .key(key::Right).key(key::Right).key(key::Enter).key(key::Enter)
           .shot().key(key::Enter)
           .key(key::Enter)
           .shot().key(key::Enter));
  EXPECT_EQ(bekap(3), 58);
  EXPECT_TRUE(shot_has(0, "выберите копию для удаления,"));
  EXPECT_TRUE(shot_has(0, "КП010109.ZIP  (за01 января   09г.)"));
  EXPECT_TRUE(shot_has(1, " Удалили 1 копию из 1 "));
  EXPECT_FALSE(std::filesystem::exists(host("DEV/КП010109.ZIP")));
}

// The archiver is a recorder here (a setting maps the DOS name to it): it keeps the batch
// file it was run from and reports success without writing anything.
class BekapBatch : public BekapRun {
 protected:
  void SetUp() override {
    BekapRun::SetUp();
    const std::string script = host("recorder.sh");
    write_file("recorder.sh", "#!/bin/sh\ncat '$$$.bat' >> '" + host("seen.bat") + "'\nexit 0\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const char* old = std::getenv("KESTREL_PROGRAMS");
    saved_ = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("KESTREL_PROGRAMS", ("PKZIP32=" + script).c_str(), 1);
  }
  void TearDown() override {
    if (saved_) ::setenv("KESTREL_PROGRAMS", saved_->c_str(), 1);
    else ::unsetenv("KESTREL_PROGRAMS");
    BekapRun::TearDown();
  }
  static std::string banner(std::string_view frame) { return "Echo               " + std::string(frame) + "\r\n"; }
  std::optional<std::string> saved_;
};

TEST_F(BekapBatch, TheCreationBatchFileAndAnArchiverThatLeavesNoCopy) {
  settings(kCreate);
  // The archiver said 0 but left no copy: that is no copy made.
  EXPECT_EQ(bekap(1), 1);
  const std::string copy = "DEV\\" + copy_name_today() + ".zip";
  const std::string expected =
      "@echo off\r\n"
      "pkzip32.exe -add -204  \"" + copy + "\" \"DATA\\*.db?\" \"DATA\\*.ntx\" >nul\r\n"
      "echo %ERRORLEVEL% > errorlvl.log\r\n"
      "cls\r\n" +
      banner("█▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀█─┐") +
      "if not exist \"" + copy + "\" goto error\r\n"
      "if errorlevel 1 goto error\r\n"
      "if errorlevel 0 goto usp\r\n"
      ":error\r\n" +
      banner("█   В Н И М А Н И Е  !!     О Ш И Б К А  !!   █ │") +
      banner("█─────────────────────────────────────────────█ │") +
      banner("█   Копия не создана. Повторите копирование   █ │") +
      "goto exit\r\n"
      ":usp\r\n" +
      banner("█          Копирование прошло УСПЕШНО         █ │") +
      ":exit\r\n" +
      banner("█▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄█ │") +
      banner(" └──────────────────────────────────────────────┘") +
      banner("            Нажмите любую клавишу...");  // CONCEK 2: no PAUSE
  EXPECT_EQ(utf(read_file("seen.bat")), expected);
}

TEST_F(BekapBatch, TheRestoreBatchFileTestsExtractsAsideAndDeletesOnlyWhatMatched) {
  write_file("DEV/КП010109.ZIP", "copy");
  std::filesystem::remove(host("DATA/CLIENT.DBT"));  // no "del" line for *.dbt then
  settings(kCreate);
  keys(term::KeyScript().key(key::Enter).key(key::Enter));
  // The recorder extracts nothing: the data files stay and the restore fails.
  EXPECT_EQ(bekap(2), 1);
  const std::string batch = utf(read_file("seen.bat"));
  const std::string head =
      "@echo off\r\n"
      "pkzip32.exe -test -nofix \"DEV\\КП010109.ZIP\" >nul\r\n"
      "echo %ERRORLEVEL% > errorlvl.log\r\n"
      "if errorlevel 1 goto error1\r\n"
      "pkzip32.exe -extr -over=all -204 \"DEV\\КП010109.ZIP\"  \"DATA\\BEKAP000.$$$\\\" >nul\r\n"
      "echo %ERRORLEVEL% > errorlvl.log\r\n"
      "if errorlevel 1 goto error\r\n"
      "if not exist \"DATA\\BEKAP000.$$$\\*.*\" echo 1 > errorlvl.log\r\n"
      "if not exist \"DATA\\BEKAP000.$$$\\*.*\" goto error\r\n"
      "del \"DATA\\*.dbf\"\r\n"
      "del \"DATA\\*.ntx\"\r\n"
      "copy \"DATA\\BEKAP000.$$$\\*.*\" \"DATA\\\" >nul\r\n"
      "echo %ERRORLEVEL% > errorlvl.log\r\n"
      "if errorlevel 1 goto error\r\n"
      "if errorlevel 0 goto usp\r\n"
      ":error\r\n"
      "cls\r\n";
  // The recorder ran twice (test, extraction) and saw the same file.
  ASSERT_EQ(batch.size() % 2, 0u);
  const std::string once = batch.substr(0, batch.size() / 2);
  EXPECT_EQ(once.substr(0, head.size()), head);
  EXPECT_NE(once.find(banner("█ Копия ИСПОРЧЕНА ! Восстановление невозможно █ │")), std::string::npos);
  EXPECT_TRUE(once.ends_with(banner("            Нажмите любую клавишу...") + "Pause >NUL\r\n"));
  EXPECT_EQ(read_file("DATA/CLIENT.DBF"), originals_[0].second);
  EXPECT_EQ(read_file("DATA/CLIENT.NTX"), originals_[2].second);
  EXPECT_FALSE(std::filesystem::exists(host("DATA/BEKAP000.$$$")));
}

TEST_F(BekapRun, DeletingMarkedCopiesAndATypedPathThatIsRefused) {
  for (const char* n : {"КП010109.ZIP", "КП301208.ZIP", "КП150609.ZIP"}) write_file(std::string("DEV/") + n, "copy");
  settings(kCreate);
  // " По запросу " with the offered path, the list sorted by date: mark the first (2008) and
  // the third (June 2009), confirm, Ok.
  keys(term::KeyScript()
           .key(key::Right).key(key::Right).key(key::Enter)  // " По запросу "
           .key(key::Enter)                                   // the offered DEV
           .shot().key(key::Space).key(key::Down).key(key::Down).key(key::Space).key(key::Enter)
           .shot().key(key::Enter)
           .shot().key(key::Enter));
  EXPECT_EQ(bekap(3), 58);
  EXPECT_TRUE(shot_has(0, "КП301208.ZIP  (за30 декабря  08г.)"));
  EXPECT_TRUE(shot_has(1, " Вы выбрали 2 копии для удаления "));
  EXPECT_TRUE(shot_has(2, " Удалили 2 копии из 2 "));
  EXPECT_FALSE(std::filesystem::exists(host("DEV/КП301208.ZIP")));
  EXPECT_TRUE(std::filesystem::exists(host("DEV/КП010109.ZIP")));
  EXPECT_FALSE(std::filesystem::exists(host("DEV/КП150609.ZIP")));

  // A typed path with a command separator is refused and asked again; Esc there ends it.
  keys(term::KeyScript()
           .key(key::Right).key(key::Right).key(key::Enter)
           .text("DEV & del *.*").key(key::Enter)
           .shot().key(key::Enter)
           .key(key::Esc));
  EXPECT_EQ(bekap(3), 1);
  EXPECT_TRUE(shot_has(3, "Недопустимое имя устройства или пути"));
  EXPECT_TRUE(std::filesystem::exists(host("DEV/КП010109.ZIP")));

  // A drive is one letter: " Флэшка " with a digit is refused too.
  ctx().sets.set_logical(Set::Confirm, true);  // as the program runs
  keys(term::KeyScript().key(key::Right).key(key::Enter).shot().text("1").key(key::Enter).shot().key(key::Enter).key(key::Esc));
  EXPECT_EQ(bekap(3), 1);
  EXPECT_TRUE(shot_has(4, "Укажите имя флэшки: E"));
  EXPECT_TRUE(shot_has(5, "Недопустимое имя устройства или пути"));
}

}  // namespace
