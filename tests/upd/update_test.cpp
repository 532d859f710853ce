// The update installer: masks and the choice of the archive, names, messages, and whole runs
// that extract real zip archives with unzip into the program directories of a copy of an
// installation, record them in SETTING, and leave the installation as it was when the archive
// is damaged or the archiver hangs.
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestrel/os/clock.h"
#include "kestrel/os/dosdir.h"
#include "kestrel/rtl/strings.h"
#include "tests/common/net_fixture.h"
#include "tests/support/command_output.h"
#include "upd/update.h"

using namespace kestrel;
using namespace lodka;
using lodka::testing::NetTest;
using lodka::testing::cp;
using lodka::testing::command_output;

namespace {

// A file that cannot be opened yields an empty string, so comparing the result with expected text
// also fails when the file is missing. Where absence itself matters, the tests ask
// std::filesystem::exists.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// Truncates an existing file. The temporary stream is closed at the end of the statement, so the
// bytes are out before a caller sets the file's date or starts zip.
void spit(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// ---- Masks, names and messages --------------------------------------------------------------

TEST(UpdateMasks, KindsAndTheirParts) {
  // date and version give the kind of the mask; yymm and ver give what is taken from the name,
  // empty when the name does not fit. PS05_21A.ZIP under PS##_##@.ZIP gives 05.21A, with a dot
  // where the name has an underscore. PSYY_MM.ZIP still counts as a date mask although nothing can
  // be taken through it.
  struct Case {
    const char* name;
    const char* mask;
    bool date, version;
    const char* yymm;
    const char* ver;
  } cases[] = {
      {"PS0905.ZIP", "PSYYMM.ZIP", true, false, "0905", ""},
      {"PS09X5.ZIP", "PSYYMM.ZIP", true, false, "", ""},
      {"PS09.ZIP", "PSYYMM.ZIP", true, false, "", ""},         // fewer than four characters
      {"PS0905.ZIP", "PSYY_MM.ZIP", true, false, "", ""},      // no contiguous YYMM
      {"PS05_21A.ZIP", "PS##_##@.ZIP", false, true, "", "05.21A"},
      {"PS05_21.ZIP", "PS##_##.ZIP", false, true, "", "05.21"},
      {"PS0A_21.ZIP", "PS##_##.ZIP", false, true, "", ""},
      {"UPD1.ZIP", "UPD*.ZIP", false, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.mask);
    EXPECT_EQ(LMASKD(c.mask), c.date);
    EXPECT_EQ(LMASKV(c.mask), c.version);
    EXPECT_EQ(CMASKD(c.name, c.mask), c.yymm);
    EXPECT_EQ(CMASKV(c.name, c.mask), c.ver);
  }
}

TEST(UpdateMasks, AWildcardFitsOnlyTheWholeNameAndItsOtherCharactersStandForThemselves) {
  struct Case {
    const char* wildcard;
    const char* name;
    bool fits;
  } cases[] = {
      {"UPD*.ZIP", "UPD1.ZIP", true},
      {"UPD*.ZIP", "upd1.zip", true},
      {"UPD*.ZIP", "XUPDATE.ZIP", false},
      {"UPD*.ZIP", "UPD1.ZIP.OLD", false},  // the whole name, not a part of it
      {"UPD*.ZIP", "UPD1XZIP", false},      // the dot is a dot
      {"PS????.ZIP", "PS0905.ZIP", true},
      {"PS????.ZIP", "PS09051.ZIP", false},
      {"*.ZIP", "A.ZIP", true},
      {"*.ZIP", ".ZIP", false},             // a leading star stands for at least one character
      {"U+D.ZIP", "U+D.ZIP", true},         // characters of expressions are only themselves
      {"U+D.ZIP", "UUD.ZIP", false},
      {"A(1)|B.ZIP", "A(1)|B.ZIP", true},
      {"A(1)|B.ZIP", "B.ZIP", false},
      {"[AB].ZIP", "A.ZIP", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.wildcard) + " " + c.name);
    EXPECT_EQ(mask_fits(c.wildcard, c.name), c.fits);
  }
}

// The letters passed in are Cyrillic. Only a string of a single letter is converted: the pair in
// the fourth check comes back unchanged although both letters have Latin twins. A letter without a
// twin also stays, and a value that is not a string gives nil.
TEST(UpdateNames, TranslitTurnsLookAlikeLettersLatin) {
  EXPECT_EQ(TRANSLIT(Value::string(cp("Р"))).str(), "P");
  EXPECT_EQ(TRANSLIT(Value::string(cp("а"))).str(), "a");
  EXPECT_EQ(TRANSLIT(Value::string(cp("Б"))).str(), cp("Б"));
  EXPECT_EQ(TRANSLIT(Value::string(cp("РС"))).str(), cp("РС"));
  EXPECT_TRUE(TRANSLIT(Value::integer(1)).is_nil());
}

TEST(UpdateMessages, ACommandLineIsBrokenAtBlanksAndEveryLinePaddedToTheLongest) {
  // The running length in each word makes the words differ, so a lost or swapped word shows up in
  // the comparison below. The loop stops at 103 characters and the resize cuts that to 100, more
  // than one line can hold at either width.
  std::string command;
  while (command.size() < 100) command += "word" + std::to_string(command.size()) + " ";
  command.resize(100, 'x');
  UpdateResult r{.done = true,
                 .code = 10,
                 .message = cp("Произошла ошибка при работе архиватора"),
                 .detail = cp("При исполнении команды #") + command + cp("# возникла ошибка с кодом 9")};
  // Both layouts must keep the same order of lines; only the limit for the command part differs,
  // 72 characters when wide and 67 otherwise.
  for (bool wide : {true, false}) {
    SCOPED_TRACE(wide);
    const std::vector<std::string> lines = AERRMSG(r, wide);
    // Six is the least possible: number, message, the text before the first # of the detail, two
    // or more pieces of the command, and the text after the second #.
    ASSERT_GE(lines.size(), 6u);
    const std::size_t width = lines[0].size();
    for (const std::string& l : lines) EXPECT_EQ(l.size(), width);
    EXPECT_EQ(std::string(rtl::alltrim_view(lines[0])), cp("Номер ошибки - 10"));
    EXPECT_EQ(std::string(rtl::alltrim_view(lines[1])), r.message);
    EXPECT_EQ(std::string(rtl::alltrim_view(lines[2])), cp("При исполнении команды"));
    std::string joined;
    for (std::size_t i = 3; i + 1 < lines.size(); ++i) {
      EXPECT_LE(rtl::alltrim_view(lines[i]).size(), wide ? 72u : 67u);
      joined += std::string(rtl::alltrim_view(lines[i])) + " ";
    }
    EXPECT_EQ(std::string(rtl::alltrim_view(joined)), std::string(rtl::alltrim_view(command)));
    EXPECT_EQ(std::string(rtl::alltrim_view(lines.back())), cp("возникла ошибка с кодом 9"));
  }
  // A success has no number line and no detail lines.
  EXPECT_EQ(AERRMSG(UpdateResult{.done = true, .code = 0, .message = "ok", .detail = ""}, true),
            std::vector<std::string>{"ok"});
}

// ---- Tables, directories and whole runs -------------------------------------------------------

class UpdateTest : public NetTest {
 protected:
  // Sets up a drive C with the ledger, the updates directory and the program directories, which
  // every test then fills. The timeout variable is cleared here and in the destructor because the
  // environment belongs to the whole process, and a value left by one test would shorten the
  // archiver runs of the next.
  UpdateTest() {
    kestrel::os::dos_names().change_dir("C:\\");
    for (const char* d : {"LEDGER", "UPD", "PROG1", "PROG2", "PROG3", "OTHER"}) std::filesystem::create_directory(dir_.host(d));
    // The host's programs on drive U, so that the archiver has a DOS name.
    kestrel::os::DriveTable drives = kestrel::os::dos_names().drives();
    drives.map('U', "/usr/bin");
    drives.map('C', dir_.path());
    kestrel::os::file_service().names = kestrel::os::DosNames(drives);
    // Repeated after the DosNames object has been replaced, so that relative names such as
    // LEDGER\CFG start from the root of C.
    kestrel::os::dos_names().change_dir("C:\\");
    make_setup({{"ps", "LEDGER", 0, ""}, {"setting", "LEDGER", 0, ""}});
    ::unsetenv("LODKA_UPDATE_TIMEOUT");
  }
  ~UpdateTest() override { ::unsetenv("LODKA_UPDATE_TIMEOUT"); }

  // One program directory. kod ties it to the SETTING row with the same kp, and several rows may
  // share a kod, each naming a further directory for the same archive. A row whose tag is 01 is
  // passed over by the installer.
  struct CfgRow {
    std::string kod, tag, path, name;
  };
  // The values are pasted between apostrophes into statements, so they must not contain one. The
  // index on KOD is built once the rows are in, and the area is closed so that the installer can
  // open the table itself.
  void make_cfg(const std::vector<CfgRow>& rows) {
    run("DBCREATE('LEDGER\\CFG', {{'KOD','C',3,0}, {'TAG','C',4,0}, {'PATH','C',40,0}, {'NAME','C',20,0}})");
    run("DBUSEAREA(.T., , 'LEDGER\\CFG', 'MAKE', .F.)");
    for (const CfgRow& r : rows)
      run("DBAPPEND(), FIELDPUT(1, '" + r.kod + "'), FIELDPUT(2, '" + r.tag + "'), FIELDPUT(3, '" + r.path +
          "'), FIELDPUT(4, '" + r.name + "')");
    run("DBCREATEINDEX('LEDGER\\CFG', 'KOD')");
    run("DBCLOSEAREA()");
  }
  // One application to update: p_u of 1 disables the row, zip1 and zip2 are the archive masks of
  // its first two slots. ldt1 is an expression, not a date text, because it is pasted unquoted;
  // the default is the empty date, meaning nothing installed yet.
  struct SettingRow {
    std::string kp;
    int p_u;
    std::string path, name, zip1, zip2;
    std::string ldt1 = "CTOD('')";
  };
  // Besides the table this creates the two memory variables the installer works with, so it has to
  // run before install() and akpr(). Fields not put here, such as VERS, ZIP3 and SIZE1, stay blank
  // or zero, which lets the tests see what the installer wrote.
  void make_setting(const std::vector<SettingRow>& rows) {
    run("DBCREATE('LEDGER\\SETTING', {{'KP','C',3,0}, {'P_U','N',1,0}, {'PATH','C',40,0}, {'NAME','C',20,0}, "
        "{'VERS','C',6,0}, {'ZIP1','C',20,0}, {'ZIP2','C',20,0}, {'ZIP3','C',20,0}, {'LDT1','D',8,0}, "
        "{'LDT2','D',8,0}, {'LDT3','D',8,0}, {'SIZE1','N',10,0}, {'SIZE2','N',10,0}, {'SIZE3','N',10,0}})");
    run("DBUSEAREA(.T., , 'LEDGER\\SETTING', 'MAKE', .F.)");
    for (const SettingRow& r : rows)
      run("DBAPPEND(), FIELDPUT(1, '" + r.kp + "'), FIELDPUT(2, " + std::to_string(r.p_u) + "), FIELDPUT(3, '" +
          r.path + "'), FIELDPUT(4, '" + r.name + "'), FIELDPUT(6, '" + r.zip1 + "'), FIELDPUT(7, '" + r.zip2 +
          "'), FIELDPUT(9, " + r.ldt1 + ")");
    run("DBCLOSEAREA()");
    // AKP holds one .T. per row: two rows give {.T.,.T.}.
    std::string akp = "{";
    for (std::size_t i = 0; i < rows.size(); ++i) akp += std::string(i ? "," : "") + ".T.";
    run("AKP := " + akp + "}");
    // AKPR holds one result per row in the order done, code, message, detail. The code -1 is never
    // a result of a run, so a row that still has it afterwards was skipped.
    std::string akpr = "{";
    for (std::size_t i = 0; i < rows.size(); ++i) akpr += std::string(i ? "," : "") + "{.F., -1, '', ''}";
    run("AKPR := " + akpr + "}");
  }
  // A real zip archive of the given files (name -> contents) in UPD, with the file date given.
  void make_archive(const std::string& archive, const std::vector<std::pair<std::string, std::string>>& files,
                    int year = 2009, int month = 5, int day = 12) {
    const std::string work = dir_.host("zipwork");
    std::filesystem::create_directory(work);
    std::string list;
    for (const auto& [name, text] : files) {
      spit(work + "/" + name, text);
      list += " '" + name + "'";
    }
    const std::string target = dir_.host("UPD/" + archive);
    // zip runs inside the work directory so that the entries carry bare file names and unpack
    // directly into the program directory. If the archive already exists, zip replaces the entries
    // of the same name in it.
    command_output("cd '" + work + "' && zip -q '" + target + "'" + list);
    std::filesystem::remove_all(work);
    // Comes last because writing the archive sets its modification time to now, and the installer
    // both chooses by that date and records it.
    set_date(target, year, month, day);
  }
  static void set_date(const std::string& path, int year, int month, int day) {
    std::tm t{};
    // The tm structure counts years from 1900 and months from 0: 20 May 2009 becomes 109, 4, 20.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    // Noon keeps the calendar day the same if daylight saving shifts the time by an hour; the -1
    // below lets mktime decide whether it applies.
    t.tm_hour = 12;
    t.tm_isdst = -1;
    const std::time_t when = std::mktime(&t);
    utimbuf times{when, when};
    ::utime(path.c_str(), &times);
  }
  // Opens the table afresh, shared and read-only, so the value comes from what was stored and not
  // from an area the installer used. recno counts from 1 in the order of the rows given to
  // make_setting. Character fields come back padded to their full width.
  Value setting_field(int recno, const std::string& field) {
    run("DBUSEAREA(.T., , 'LEDGER\\SETTING', 'CHK', .T., .T.)");
    run("DBGOTO(" + std::to_string(recno) + ")");
    Value v = run("FIELDGET(FIELDPOS('" + field + "'))");
    run("DBCLOSEAREA()");
    return v;
  }
  // The switches matter: -o makes unzip overwrite without asking, where it would otherwise wait
  // for an answer about the old LEDGER.EXE, and -qq keeps it quiet.
  UpdateResult install(const std::string& archiver = "U:\\unzip", const std::string& switches = "-o -qq") {
    return LUPDAPPS(Value::string("C:\\UPD\\"), archiver, switches, true);
  }
  // The result of a single SETTING row, while LUPDAPPS returns only the result of the whole run.
  // Needs the AKPR that make_setting creates.
  UpdateResult akpr(int recno) {
    Value* v = ctx().memvars.find("AKPR");
    return UpdateResult::from_value(v->array_ptr()->at1(recno)).value();
  }
};

TEST_F(UpdateTest, TheArchiveIsChosenByTheKindOfItsMask) {
  for (const char* n : {"PS0903.ZIP", "PS0905.ZIP", "PS0812.ZIP", "PS05_21A.ZIP", "PS05_20B.ZIP", "UPD 1.ZIP",
                        "UPD2.ZIP", "UPD3.ZIP", "XUPDATE.ZIP"}) {
    // The contents need not be a zip archive, since the choice looks only at names and file dates.
    // All files start with the same old date, so only those redated below can win by date.
    spit(dir_.host(std::string("UPD/") + n), "x");
    set_date(dir_.host(std::string("UPD/") + n), 2009, 1, 1);
  }
  set_date(dir_.host("UPD/UPD2.ZIP"), 2009, 4, 1);
  set_date(dir_.host("UPD/UPD3.ZIP"), 2009, 3, 1);
  set_date(dir_.host("UPD/UPD 1.ZIP"), 2010, 1, 1);  // newest, but a blank in its name
  set_date(dir_.host("UPD/XUPDATE.ZIP"), 2010, 1, 1);
  // last is an expression giving the date of the last installed archive, version the installed
  // version. The result is the name of the first entry, or empty when no archive qualifies.
  auto chosen = [&](const std::string& mask, const std::string& last, const std::string& version) {
    Value e = AMASKZIP("C:\\UPD\\", mask, run(last), version);
    return e.array_ptr()->size() ? std::string(e.array_ptr()->at1(1).str()) : std::string();
  };
  // Of the months 0812, 0903 and 0905 only the last lies after March 2009. With May already
  // installed, the next check finds nothing, because the same month is not newer.
  EXPECT_EQ(chosen("PSYYMM.ZIP", "STOD('20090315')", ""), "PS0905.ZIP");
  EXPECT_EQ(chosen("PSYYMM.ZIP", "STOD('20090515')", ""), "");
  EXPECT_EQ(chosen("PSYYMM.ZIP", "CTOD('')", ""), "PS0905.ZIP");
  EXPECT_EQ(chosen("PS##_##@.ZIP", "CTOD('')", "05.21A"), "PS05_21A.ZIP");  // the installed one again
  // The highest version present, 05.21A, is below the installed 05.21B, so there is nothing to
  // install; an equal version, as in the check before, is still accepted.
  EXPECT_EQ(chosen("PS##_##@.ZIP", "CTOD('')", "05.21B"), "");
  EXPECT_EQ(chosen("PS##_##.ZIP", "CTOD('')", ""), "");  // every name has a letter more
  // For a plain wildcard the file date decides: UPD2.ZIP of 1 April beats UPD3.ZIP of 1 March. The
  // date must be strictly later than the last one, so 1 April itself gives nothing in the next
  // check.
  EXPECT_EQ(chosen("UPD*.ZIP", "STOD('20090201')", ""), "UPD2.ZIP");
  EXPECT_EQ(chosen("UPD*.ZIP", "STOD('20090401')", ""), "");
  // UPD 1.ZIP has the same date and also fits the mask, but the blank in its name rules it out.
  EXPECT_EQ(chosen("*.ZIP", "STOD('20091231')", ""), "XUPDATE.ZIP");
}

TEST_F(UpdateTest, DirectoryNamesBecomeAbsolute) {
  kestrel::os::dos_names().change_dir("C:\\PROG1");
  EXPECT_EQ(DFULLNAME("C:"), "C:\\");  // a drive alone is its root
  EXPECT_EQ(DFULLNAME("C:\\"), "C:\\");
  EXPECT_EQ(DFULLNAME("..\\PROG2\\"), "C:\\PROG2");
  EXPECT_EQ(DFULLNAME("C:\\NOSUCH"), "");
  // Resolving a name must not leave the program in another directory.
  EXPECT_EQ(kestrel::os::dos_names().current_dos_dir(), "C:\\PROG1");
  spit(dir_.host("PROG2/A.EXE"), "x");
  EXPECT_EQ(FFULLNAME("..\\PROG2\\A.EXE"), "C:\\PROG2\\A.EXE");
  EXPECT_EQ(FFULLNAME("..\\PROG2\\B.EXE"), "");
  kestrel::os::dos_names().change_dir("C:\\PROG2");
  EXPECT_EQ(FFULLNAME("A.EXE"), "C:\\PROG2\\A.EXE");
}

// Each row spoils one precondition and expects the code that belongs to it. No archive is ever
// unpacked here, so a file holding a single x is enough.
TEST_F(UpdateTest, ChecksBeforeAnythingIsInstalled) {
  struct Case {
    const char* what;
    Value dir;
    std::string archiver;
    bool with_cfg;
    bool with_file;
    int code;
  } cases[] = {
      {"no archiver", Value::string("C:\\UPD\\"), "U:\\nosuchzip", true, true, 7},
      {"no directory given", Value(), "U:\\unzip", true, true, 2},
      {"no such directory", Value::string("C:\\NOSUCH\\"), "U:\\unzip", true, true, 3},
      {"empty directory", Value::string("C:\\UPD\\"), "U:\\unzip", true, false, 5},
      {"no ledger", Value::string("C:\\UPD\\"), "U:\\unzip", false, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous row left, both the table and its index, whatever the letter case of
    // their names. Otherwise the row without a ledger would find the CFG of the row before it.
    for (const auto& e : std::filesystem::directory_iterator(dir_.host("LEDGER")))
      if (strncasecmp(e.path().filename().c_str(), "cfg.", 4) == 0) std::filesystem::remove(e.path());
    std::filesystem::remove(dir_.host("UPD/PS0905.ZIP"));
    if (c.with_cfg) make_cfg({{"PS", "", "C:\\PROG1", "ledger"}});
    if (c.with_file) spit(dir_.host("UPD/PS0905.ZIP"), "x");
    UpdateResult r = LUPDAPPS(c.dir, c.archiver, "-o", true);
    EXPECT_EQ(r.code, c.code);
    // done is set even though the installation was refused: it says that the call came to an end,
    // and the code says how.
    EXPECT_TRUE(r.done);
    EXPECT_FALSE(std::filesystem::exists(dir_.host("UPD/upd.tmp")));
  }
}

TEST_F(UpdateTest, AnUpdateIsExtractedIntoEveryProgramDirectoryAndRecorded) {
  // PS has two live directories, one written with a trailing backslash and one without, and a
  // third that its tag switches off. ZP shows that a second application is handled in the same
  // run.
  make_cfg({{"PS", "", "C:\\PROG1\\", "ledger"}, {"PS", "01", "C:\\PROG3", "off"}, {"PS", "", "C:\\PROG2", "ledger 2"},
            {"ZP", "", "C:\\OTHER", "wages"}});
  // The three rows cover a date mask, a version mask and a disabled row. The disabled one has a
  // mask that would fit every archive, so only P_U keeps it from being installed.
  make_setting({{"PS", 0, "", "", "PSYYMM.ZIP", "", "STOD('20090315')"},
                {"ZP", 0, "", "", "ZP##_##@.ZIP", ""},
                {"XX", 1, "C:\\PROG3", "skipped", "*.ZIP", ""}});
  spit(dir_.host("PROG1/LEDGER.EXE"), "old");
  spit(dir_.host("PROG2/LEDGER.EXE"), "old");
  spit(dir_.host("PROG3/LEDGER.EXE"), "old");
  make_archive("PS0905.ZIP", {{"LEDGER.EXE", "new ledger"}, {"README.TXT", "notes"}}, 2009, 5, 20);
  make_archive("PS0903.ZIP", {{"LEDGER.EXE", "older"}}, 2009, 3, 2);
  make_archive("ZP05_21A.ZIP", {{"WAGES.EXE", "new wages"}}, 2010, 2, 3);

  UpdateResult r = install();
  EXPECT_EQ(r.code, 0) << akpr(1).code << akpr(1).detail << slurp(dir_.host("PROG1/update.log"));
  EXPECT_EQ(r.message, cp("Обновление прошло успешно"));
  for (const char* d : {"PROG1", "PROG2"}) {
    SCOPED_TRACE(d);
    EXPECT_EQ(slurp(dir_.host(std::string(d) + "/LEDGER.EXE")), "new ledger");
    EXPECT_EQ(slurp(dir_.host(std::string(d) + "/README.TXT")), "notes");
    EXPECT_TRUE(std::filesystem::exists(dir_.host(std::string(d) + "/update.bat")));
    EXPECT_TRUE(std::filesystem::exists(dir_.host(std::string(d) + "/update.log")));
    // The batch file writes the archiver's exit code to errorlvl.log; that file and upd.tmp must
    // be gone afterwards, while update.bat and update.log stay.
    EXPECT_FALSE(std::filesystem::exists(dir_.host(std::string(d) + "/errorlvl.log")));
    EXPECT_FALSE(std::filesystem::exists(dir_.host(std::string(d) + "/upd.tmp")));
  }
  EXPECT_EQ(slurp(dir_.host("PROG3/LEDGER.EXE")), "old");  // its row is not updated
  EXPECT_EQ(slurp(dir_.host("OTHER/WAGES.EXE")), "new wages");
  const std::string bat = slurp(dir_.host("PROG1/update.bat"));
  // Compared byte for byte, line ends included. The archiver and the archive are quoted
  // separately, with the switches between them, and the output goes to a log in the program
  // directory.
  EXPECT_EQ(bat, "@echo off\r\n\"U:\\unzip\" -o -qq \"C:\\UPD\\PS0905.ZIP\" > update.log 2>&1\r\n"
                 "echo %ERRORLEVEL% > errorlvl.log\r\nexit\r\n")
      << bat;

  // The month of the file date agrees with 0905 in the name, so the exact day, the 20th, is
  // recorded.
  EXPECT_EQ(setting_field(1, "LDT1").as_date().dtos(), "20090520");
  EXPECT_EQ(setting_field(1, "SIZE1").as_int(), static_cast<long>(std::filesystem::file_size(dir_.host("UPD/PS0905.ZIP"))));
  // An archive chosen by a date mask carries no version, so VERS keeps its six blanks.
  EXPECT_EQ(std::string(setting_field(1, "VERS").str()), "      ");
  EXPECT_EQ(std::string(setting_field(2, "VERS").str()), "05.21A");
  EXPECT_EQ(setting_field(2, "LDT1").as_date().dtos(), "20100203");
  EXPECT_TRUE(setting_field(3, "LDT1").as_date().empty());
  EXPECT_EQ(akpr(1).code, 0);
  EXPECT_EQ(akpr(2).code, 0);
  EXPECT_EQ(akpr(3).code, -1);
  // The caller's state: SETTING closed again, the drive and directory as before.
  EXPECT_EQ(tables().find_alias("SETTING"), 0);
  EXPECT_EQ(tables().find_alias("CFG"), 0);
  EXPECT_EQ(kestrel::os::dos_names().current_dos_dir(), "C:\\");

  // The version archive stays in the directory and is installed again; the date one is not.
  make_archive("ZP05_21A.ZIP", {{"WAGES.EXE", "again"}}, 2010, 2, 4);
  // Row 1 now holds 20 May 2009, and 0905 is not a later month. Row 2 holds 05.21A, and an equal
  // version passes.
  EXPECT_EQ(install().code, 0);
  EXPECT_EQ(slurp(dir_.host("OTHER/WAGES.EXE")), "again");
  EXPECT_EQ(slurp(dir_.host("PROG1/LEDGER.EXE")), "new ledger");
}

TEST_F(UpdateTest, TheDateOfADateMaskComesFromTheNameWhenTheFileDateIsAnotherMonth) {
  make_cfg({{"PS", "", "C:\\PROG1", "ledger"}});
  make_setting({{"PS", 0, "", "", "PSYYMM.ZIP", "", "STOD('20090315')"}});
  // The name says May 2009 but the file is dated July.
  make_archive("PS0905.ZIP", {{"LEDGER.EXE", "new"}}, 2009, 7, 9);
  // With this epoch the two-digit year 09 is read as 2009; with an epoch of 1900 it would become
  // 1909.
  ctx().sets.set_number(Set::Epoch, 1920);  // as the program starts
  EXPECT_EQ(install().code, 0);
  // The name gives no day, so the first of its month is recorded.
  EXPECT_EQ(setting_field(1, "LDT1").as_date().dtos(), "20090501");
  EXPECT_EQ(slurp(dir_.host("PROG1/LEDGER.EXE")), "new");
}

TEST_F(UpdateTest, ADamagedArchiveLeavesTheInstallationAsItWasAndNothingRecorded) {
  make_cfg({{"PS", "", "C:\\PROG1", "ledger"}, {"PS", "", "C:\\PROG2", "ledger"}});
  make_setting({{"PS", 0, "", "", "PSYYMM.ZIP", "ZIP2*.ZIP", "STOD('20090315')"}});
  spit(dir_.host("PROG1/LEDGER.EXE"), "old");
  make_archive("PS0905.ZIP", {{"LEDGER.EXE", "new ledger"}});
  std::string bytes = slurp(dir_.host("UPD/PS0905.ZIP"));
  // A zip archive keeps its directory of entries at the end, so unzip cannot list or extract
  // anything from the first half.
  bytes.resize(bytes.size() / 2);  // cut short: no central directory
  spit(dir_.host("UPD/PS0905.ZIP"), bytes);
  // This archive is intact and fits the second mask, so an empty LDT2 at the end can only come
  // from stopping after the first failure.
  make_archive("ZIP2X.ZIP", {{"LEDGER.EXE", "slot two"}});

  UpdateResult r = install();
  // The run as a whole reports 6 with no message of its own; the cause, code 10 with the command
  // and its exit code, is kept in the row's entry of AKPR.
  EXPECT_EQ(r.code, 6);
  EXPECT_TRUE(r.message.empty());
  UpdateResult slot = akpr(1);
  EXPECT_EQ(slot.code, 10);
  EXPECT_NE(slot.detail.find(cp("При исполнении команды #")), std::string::npos);
  EXPECT_NE(slot.detail.find(cp("# возникла ошибка с кодом ")), std::string::npos);
  EXPECT_EQ(slurp(dir_.host("PROG1/LEDGER.EXE")), "old");
  // PROG2 had no file before, so it must have none now.
  EXPECT_FALSE(std::filesystem::exists(dir_.host("PROG2/LEDGER.EXE")));
  EXPECT_EQ(setting_field(1, "LDT1").as_date().dtos(), "20090315");
  EXPECT_EQ(setting_field(1, "SIZE1").as_int(), 0);
  // A failed slot ends the record: the second slot is not tried.
  EXPECT_TRUE(setting_field(1, "LDT2").as_date().empty());
}

TEST_F(UpdateTest, AnArchiverThatHangsIsEndedAfterTheBound) {
  make_cfg({{"PS", "", "C:\\PROG1", "ledger"}});
  make_setting({{"PS", 0, "", "", "PSYYMM.ZIP", ""}});
  make_archive("PS0905.ZIP", {{"LEDGER.EXE", "new"}});
  // An archiver that never finishes.
  spit(dir_.host("HANG"), "#!/bin/sh\nsleep 300\n");
  ::chmod(dir_.host("HANG").c_str(), 0755);
  ::setenv("LODKA_UPDATE_TIMEOUT", "1", 1);
  const auto started = std::chrono::steady_clock::now();
  UpdateResult r = LUPDAPPS(Value::string("C:\\UPD\\"), "C:\\HANG", "", true);
  // Far above the bound of 1 yet far below the 300 seconds of the script, so a slow machine passes
  // and an archiver that is waited for does not.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_EQ(r.code, 6);
  EXPECT_EQ(akpr(1).code, 10);
  // 137 is 128 plus 9, the exit code by which a shell reports a process ended by SIGKILL.
  EXPECT_NE(akpr(1).detail.find("137"), std::string::npos) << akpr(1).detail;
  EXPECT_TRUE(setting_field(1, "LDT1").as_date().empty());
}

TEST_F(UpdateTest, ARelativeUpdatesDirectoryNamesOneDirectoryForEveryProgramDirectory) {
  make_cfg({{"PS", "", "C:\\PROG1", "ledger"}, {"PS", "", "C:\\PROG2", "ledger"}});
  make_setting({{"PS", 0, "", "", "PSYYMM.ZIP", ""}});
  make_archive("PS0905.ZIP", {{"LEDGER.EXE", "new"}});
  // The batch file works in the program directory, so an archive path left relative would be
  // looked for under C:\PROG1\UPD. The name has to be made absolute first.
  EXPECT_EQ(LUPDAPPS(Value::string("UPD\\"), "U:\\unzip", "-o -qq", true).code, 0);
  EXPECT_EQ(slurp(dir_.host("PROG1/LEDGER.EXE")), "new");
  EXPECT_EQ(slurp(dir_.host("PROG2/LEDGER.EXE")), "new");
}

}  // namespace
