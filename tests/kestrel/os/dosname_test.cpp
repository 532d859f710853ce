/*
 * Checks how DOS paths become host paths. A DriveTable maps drive letters to host roots, and
 * DosNames adds a current drive and a current directory for each drive, first making a path
 * absolute and then finding its components on disk without regard to case. The tests follow that
 * order: parsing the table, the textual absolute form, lookup of existing and new names, changes
 * of directory, and the starting state taken from the process.
 */
#include "kestrel/os/dosname.h"

#include <gtest/gtest.h>

#include "kestrel/core/cp866.h"
#include "kestrel/os/doserr.h"
#include "tests/kestrel/os/temp_drives.h"

namespace kestrel::os {
namespace {

using testing::TempDrives;
using namespace kestrel::literals;

TEST(DriveTable, ParsesSettingAndRejectsMalformedOnes) {
  // Semicolons and newlines both separate entries, blanks are ignored and letters may be in either
  // case. A trailing slash is dropped, "/srv/c/" giving "/srv/c", but the bare root "/" stays.
  auto t = DriveTable::parse(" c=/srv/c/ ; D: = /mnt/share\nq=/ ");
  ASSERT_TRUE(t);
  EXPECT_EQ(*t->root('C'), "/srv/c");
  EXPECT_EQ(*t->root('d'), "/mnt/share");
  EXPECT_EQ(*t->root('Q'), "/");
  EXPECT_EQ(t->root('E'), nullptr);
  EXPECT_EQ(t->first_letter(), 'C');

  // In turn: no equals sign, two letters, a relative root, a digit for a drive, an empty root. The
  // reason must be filled in for all of them.
  for (const char* bad : {"C", "CC=/x", "C=relative/dir", "1=/x", "C="}) {
    std::string why;
    EXPECT_FALSE(DriveTable::parse(bad, &why)) << bad;
    EXPECT_FALSE(why.empty()) << bad;
  }
  // A blank setting is not an error; it gives a table with C at the host root.
  auto empty = DriveTable::parse("  ");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty->root('C'), "/");
}

TEST(DriveTable, ComesFromTheEnvironmentWhenSet) {
  const char* saved = std::getenv("KESTREL_DRIVES");
  // Copied before setenv, which may invalidate the pointer from getenv; afterwards saved serves
  // only to tell whether the variable was set.
  std::string keep = saved ? saved : "";
  setenv("KESTREL_DRIVES", "D=/srv/d", 1);
  auto t = DriveTable::from_environment();
  EXPECT_EQ(t.first_letter(), 'D');
  EXPECT_EQ(t.root('C'), nullptr);
  setenv("KESTREL_DRIVES", "malformed", 1);
  std::string why;
  EXPECT_EQ(*DriveTable::from_environment(&why).root('C'), "/");  // a bad setting: the standard table
  EXPECT_NE(why.find("KESTREL_DRIVES"), std::string::npos);
  if (saved) setenv("KESTREL_DRIVES", keep.c_str(), 1); else unsetenv("KESTREL_DRIVES");
}

class DosNamesTest : public TempDrives {};

TEST_F(DosNamesTest, AbsoluteFormsFollowDosRules) {
  make_dir("WORK/SUB");
  make_dir("X");
  // Relative cases below start from here: "..\PRINT\SPOOL\" goes up from SUB to WORK and then
  // down. PRINT does not exist, so the absolute form is worked out from text alone.
  ASSERT_EQ(names().change_dir("C:\\WORK\\SUB"), 0);
  std::filesystem::create_directories(d_root() + "/TOOLS");
  ASSERT_EQ(names().change_dir("D:\\TOOLS"), 0);  // D keeps its own directory

  struct Case {
    const char* dos;
    const char* full;  // "" = no absolute form
    int error;
  } cases[] = {
      {"C:\\DATA\\SETUP.DBF", "C:\\DATA\\SETUP.DBF", 0},
      {"setup.dbf", "C:\\WORK\\SUB\\setup.dbf", 0},
      {"..\\PRINT\\SPOOL\\", "C:\\WORK\\PRINT\\SPOOL", 0},
      {"..\\..\\..\\..\\x", "C:\\x", 0},  // ".." stops at the root
      {"\\a/b\\\\c", "C:\\a\\b\\c", 0},
      {".\\a\\.\\b", "C:\\WORK\\SUB\\a\\b", 0},
      {"setup.dbf   ", "C:\\WORK\\SUB\\setup.dbf", 0},  // a name padded from a field
      {"NAME.", "C:\\WORK\\SUB\\NAME", 0},
      {"D:X", "D:\\TOOLS\\X", 0},
      {"d:\\", "D:\\", 0},
      {"", "C:\\WORK\\SUB", 0},
      {"C:", "C:\\WORK\\SUB", 0},
      {"Q:\\X", "", kDosInvalidDrive},
      {"\\\\server\\share\\x", "", kDosPathNotFound},
  };
  for (const auto& c : cases) {
    // Reset for each case, so a success has to store its 0.
    int error = -1;
    auto p = names().absolute(c.dos, &error);
    EXPECT_EQ(error, c.error) << c.dos;
    EXPECT_EQ(p ? p->text() : "", c.full) << c.dos;
  }
}

TEST_F(DosNamesTest, ComponentsAreFoundWithoutRegardToCase) {
  make_dir("Data/Sub");
  make_file("Data/Sub/Setup.Dbf", "s");
  make_dir("Данные");
  make_file("Данные/Отчёт.txt", "r");

  auto h = names().existing("c:\\DATA\\sub\\SETUP.DBF");
  ASSERT_TRUE(h) << h.error;
  EXPECT_EQ(h.path, host("Data/Sub/Setup.Dbf"));

  // CP866 names become UTF-8 on disk; Cyrillic case folds too.
  auto r = names().existing("\\ДАННЫЕ\\ОТЧЁТ.TXT"_cp);
  ASSERT_TRUE(r) << r.error;
  EXPECT_EQ(r.path, host("Данные/Отчёт.txt"));

  // A missing last component is "file not found"; a missing directory before it, or a file
  // standing where a directory is needed, is "path not found".
  EXPECT_EQ(names().existing("\\DATA\\SUB\\MISSING.DBF").error, kDosFileNotFound);
  EXPECT_EQ(names().existing("\\NODIR\\SETUP.DBF").error, kDosPathNotFound);
  EXPECT_EQ(names().existing("\\DATA\\SUB\\SETUP.DBF\\X").error, kDosPathNotFound);
  EXPECT_EQ(names().directory("\\DATA\\SUB\\SETUP.DBF").error, kDosPathNotFound);
  EXPECT_TRUE(names().directory("\\data\\SUB\\"));
}

TEST_F(DosNamesTest, ExactSpellingWinsOverOtherCases) {
  make_file("a.txt", "lower");
  make_file("A.TXT", "upper");
  EXPECT_EQ(names().existing("\\A.TXT").path, host("A.TXT"));
  EXPECT_EQ(names().existing("\\a.txt").path, host("a.txt"));
  // Neither spelled so: the first in byte order.
  EXPECT_EQ(names().existing("\\a.TXT").path, host("A.TXT"));
}

TEST_F(DosNamesTest, CreateKeepsTheNewNameAndReusesAnExistingOne) {
  make_dir("Print");
  make_file("Print/Forma.out");
  EXPECT_EQ(names().for_create("\\PRINT\\new.TXT").path, host("Print/new.TXT"));
  // Returning the spelling on disk keeps a create from leaving a second file that differs only in
  // case.
  EXPECT_EQ(names().for_create("\\PRINT\\FORMA.OUT").path, host("Print/Forma.out"));
  EXPECT_EQ(names().for_create("\\ПЕЧАТЬ\\x.txt"_cp).error, kDosPathNotFound);
  EXPECT_EQ(names().for_create("Z:\\x.txt").error, kDosInvalidDrive);
  EXPECT_EQ(names().for_create("\\ОТЧЁТ.TXT"_cp).path, host("ОТЧЁТ.TXT"));
}

TEST_F(DosNamesTest, EachDriveKeepsItsCurrentDirectory) {
  make_dir("Data");
  std::filesystem::create_directories(d_root() + "/Tools");
  EXPECT_EQ(names().current_drive(), 'C');
  EXPECT_EQ(names().current_dir(), "");
  EXPECT_EQ(names().current_dos_dir(), "C:\\");

  EXPECT_EQ(names().change_dir("data"), 0);
  // The directory is remembered as typed, without drive or leading backslash, while the host path
  // below has the spelling on disk.
  EXPECT_EQ(names().current_dir(), "data");
  EXPECT_EQ(names().current_dos_dir(), "C:\\data");
  EXPECT_EQ(names().host_current_dir(), host("Data"));

  EXPECT_EQ(names().change_dir("D:\\TOOLS"), 0);
  EXPECT_EQ(names().current_drive(), 'C');
  EXPECT_EQ(names().current_dir('D'), "TOOLS");
  EXPECT_EQ(names().change_drive('d'), 0);
  EXPECT_EQ(names().current_dos_dir(), "D:\\TOOLS");
  EXPECT_EQ(names().host_current_dir(), d_root() + "/Tools");
  // A bare drive means that drive's current directory, here C's, although D is now current.
  EXPECT_EQ(names().existing("C:").path, host("Data"));

  EXPECT_EQ(names().change_dir("\\MISSING"), kDosPathNotFound);
  EXPECT_EQ(names().change_dir("Q:\\"), kDosInvalidDrive);
  EXPECT_EQ(names().change_drive('Q'), kDosInvalidDrive);
  // The three refused changes above must leave drive and directory untouched.
  EXPECT_EQ(names().current_dos_dir(), "D:\\TOOLS");
}

TEST(DosNamesStart, CurrentDirectoryComesFromTheProcess) {
  char tmpl[] = "/tmp/kestrel-cwd-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string base = tmpl;
  // Under root "/" the DOS path has no leading slash, so "/tmp/x" is expected as "tmp\x".
  std::string base_dos = base.substr(1);
  for (auto& c : base_dos)
    if (c == '/') c = '\\';
  std::filesystem::create_directories(base + "/Work/Sub");
  auto saved = std::filesystem::current_path();
  std::filesystem::current_path(base + "/Work/Sub");
  DriveTable table;
  table.map('C', "/");
  table.map('E', base);
  DosNames names(table);
  // The working directory belongs to the whole process, so it is put back before any check can
  // fail. The checks then rely on what DosNames took in its constructor, as the tree is gone.
  std::filesystem::current_path(saved);
  std::filesystem::remove_all(base);
  EXPECT_EQ(names.current_drive(), 'E');  // the longest root that holds the directory
  EXPECT_EQ(names.current_dir(), "Work\\Sub");
  // Every drive that holds the directory starts there.
  EXPECT_EQ(names.current_dir('C'), base_dos + "\\Work\\Sub");
}

}  // namespace
}  // namespace kestrel::os
