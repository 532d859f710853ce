/*
 * Checks DOS-style file and directory work against real host files: mask matching as a pure
 * function first, then listing, entry lookup, erase, rename, copy and disk figures. The fixture
 * tests that need files build them through host paths in exact case, then call the functions with
 * DOS paths resolved by names(), often spelled in another case, so case-blind lookup is exercised
 * throughout. Results are read back both from the returned DOS code or entry and from the host
 * side with contents() and host_exists().
 */
#include "kestrel/os/dosdir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kestrel/core/cp866.h"
#include "kestrel/os/doserr.h"
#include "tests/kestrel/os/temp_drives.h"

namespace kestrel::os {
namespace {

using testing::TempDrives;
using namespace kestrel::literals;

TEST(DosMask, MatchesAsDosDoes) {
  struct Case {
    std::string_view mask, name;
    bool match;
  } cases[] = {
      {"*.*", "README", true},  // no dot needed
      {"*.*", "A.TXT", true},
      {"*", "A.B.C", true},
      {"*.", "README", true},  // only names without a dot
      {"*.", "A.TXT", false},
      {"A*.*", "ABC", true},
      {"*.DBF", "setup.dbf", true},
      {"*.DBF", "setup.dbf.bak", false},
      {"*.TXT", "A.B.TXT", true},
      {"S*", "setup.dbf", true},
      {"A?.TXT", "AB.TXT", true},
      {"A?.TXT", "A.TXT", true},  // "?" may stand for nothing before the dot
      {"A?.TXT", "ABC.TXT", false},
      {"FILE????.TXT", "FILE.TXT", true},
      {"???", "ABCD", false},
      {"???", "AB", true},
      {"SETUP.DBF", "Setup.Dbf", true},
      {"SETUP.DBF", "SETUP.DBT", false},
      {"ОТЧ*.*"_cp, "отчёт.txt"_cp, true},
      {"ЁЛКА"_cp, "ёлка"_cp, true},
      {"*.NTX", "setup.dbf", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dos_mask_match(c.mask, c.name), c.match) << c.mask << " / " << c.name;
}

class DosDirTest : public TempDrives {
 protected:
  // Reduces a listing to its names, so one comparison covers the content, the count and the order.
  static std::vector<std::string> names_of(const std::vector<DirEntry>& entries) {
    std::vector<std::string> out;
    for (auto& e : entries) out.push_back(e.name);
    return out;
  }
};

TEST_F(DosDirTest, ListingHonoursMasksAttributesAndCase) {
  make_dir("Data/Arc");
  make_file("Data/setup.dbf", "12345");
  make_file("Data/SETUP.NTX", "1");
  make_file("Data/readme", "");
  make_file("Data/.hidden", "h");
  make_file("Data/Отчёт.txt", "abc");
  // Mode 0444 is what puts the R into the attributes "RA" checked below.
  chmod(host("Data/readme").c_str(), 0444);

  // Starts at -1 so that a 0 afterwards proves the call stored its result on success too.
  int error = -1;
  auto all = list_directory(names(), "c:\\DATA\\*.*", kListFiles, &error);
  EXPECT_EQ(error, 0);
  // The order ignores case: in plain byte order SETUP.NTX would come before readme. Arc and
  // .hidden are left out because neither directories nor hidden files were asked for, and names
  // come back in CP866, hence the _cp literal.
  EXPECT_EQ(names_of(all), (std::vector<std::string>{"readme", "setup.dbf", "SETUP.NTX", std::string("Отчёт.txt"_cp)}));
  EXPECT_EQ(all[0].attributes, "RA");
  EXPECT_EQ(all[1].attributes, "A");
  EXPECT_EQ(all[1].size, 5);

  // A path that ends in a backslash has no mask and lists the whole directory; "d" adds
  // directories to the ordinary files.
  auto with_dirs = list_directory(names(), "\\data\\", list_flags_from_text("d"));
  EXPECT_EQ(names_of(with_dirs),
            (std::vector<std::string>{".", "..", "Arc", "readme", "setup.dbf", "SETUP.NTX", std::string("Отчёт.txt"_cp)}));
  EXPECT_EQ(with_dirs[2].attributes, "D");
  EXPECT_TRUE(with_dirs[0].is_directory());
  EXPECT_EQ(with_dirs[2].size, 0);

  // The hidden flag widens the choice but the mask still decides: .hidden contains a dot, so "*."
  // drops it, while ".*" below takes it with nothing before the dot.
  EXPECT_EQ(names_of(list_directory(names(), "\\DATA\\*.", kListHidden)),
            (std::vector<std::string>{"readme"}));
  EXPECT_EQ(names_of(list_directory(names(), "\\DATA\\.*", kListHidden)),
            (std::vector<std::string>{".hidden"}));
  EXPECT_EQ(names_of(list_directory(names(), "\\DATA\\s*.dbf")), (std::vector<std::string>{"setup.dbf"}));
  EXPECT_EQ(names_of(list_directory(names(), "\\DATA\\ОТЧЁТ.TXT"_cp)), (std::vector<std::string>{std::string("Отчёт.txt"_cp)}));

  // The root has no "." and ".." entries.
  EXPECT_EQ(names_of(list_directory(names(), "C:\\*.*", kListDirectories)), (std::vector<std::string>{"Data"}));

  list_directory(names(), "\\NODIR\\*.*", kListFiles, &error);
  EXPECT_EQ(error, kDosPathNotFound);
  // No backslash follows the colon here, yet the unmapped drive is still what gets reported.
  list_directory(names(), "Q:*.*", kListFiles, &error);
  EXPECT_EQ(error, kDosInvalidDrive);
}

TEST_F(DosDirTest, EntryStampsAndFileTests) {
  make_dir("Data");
  make_file("Data/a.txt", "abc");
  FileStamp stamp{2023, 4, 5, 6, 7, 8};
  ASSERT_EQ(set_file_stamp(names(), "\\DATA\\A.TXT", stamp), 0);
  int error = -1;
  // The entry carries the spelling found on disk, a.txt, not the one asked for.
  auto e = file_entry(names(), "\\data\\A.txt", &error);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, "a.txt");
  EXPECT_EQ(e->written, stamp);
  EXPECT_EQ(e->written.time_text(), "06:07:08");
  EXPECT_EQ(list_directory(names(), "\\DATA\\*.TXT")[0].written, stamp);
  EXPECT_FALSE(file_entry(names(), "\\data\\b.txt", &error));
  EXPECT_EQ(error, kDosFileNotFound);
  EXPECT_EQ(set_file_stamp(names(), "\\data\\b.txt", stamp), kDosFileNotFound);

  EXPECT_TRUE(file_exists(names(), "\\DATA\\A.TXT"));
  // A mask is accepted as well as a plain name, and one matching file is enough.
  EXPECT_TRUE(file_exists(names(), "\\DATA\\?.T*"));
  EXPECT_FALSE(file_exists(names(), "\\DATA\\*.DBF"));
  EXPECT_FALSE(file_exists(names(), "\\DATA"));  // a directory is not a file
  EXPECT_TRUE(directory_exists(names(), "\\DATA"));
  EXPECT_FALSE(directory_exists(names(), "\\DATA\\A.TXT"));
}

TEST_F(DosDirTest, EraseRenameAndDirectoriesRefuseWhatDosRefuses) {
  make_dir("Data");
  make_file("Data/a.txt", "a");
  make_file("Data/b.txt", "b");
  make_file("Data/ro.txt", "r");
  chmod(host("Data/ro.txt").c_str(), 0444);

  EXPECT_EQ(rename_file(names(), "\\DATA\\A.TXT", "\\DATA\\B.TXT"), kDosAccessDenied);  // never replaces
  // The refused rename must leave the target as it was, not just return a code.
  EXPECT_EQ(contents("Data/b.txt"), "b");
  // The new name finds the very file being renamed, so this case has to be told apart from the
  // refusal to replace another file above.
  EXPECT_EQ(rename_file(names(), "\\DATA\\a.txt", "\\DATA\\A.TXT"), 0);  // a change of case
  EXPECT_TRUE(host_exists("Data/A.TXT"));
  EXPECT_FALSE(host_exists("Data/a.txt"));
  // C and D have separate host roots, so this rename moves the file from one tree to the other.
  EXPECT_EQ(rename_file(names(), "\\DATA\\A.TXT", "D:\\moved.txt"), 0);
  EXPECT_TRUE(std::filesystem::exists(d_root() + "/moved.txt"));
  // A missing source file and a missing target directory give different codes.
  EXPECT_EQ(rename_file(names(), "\\DATA\\missing", "\\x"), kDosFileNotFound);
  EXPECT_EQ(rename_file(names(), "\\DATA\\b.txt", "\\NODIR\\x"), kDosPathNotFound);

  // The host would allow this, since unlinking depends on the directory's permissions and not the
  // file's; the refusal has to come from a check of the read-only mode.
  EXPECT_EQ(erase_file(names(), "\\DATA\\RO.TXT"), kDosAccessDenied);
  EXPECT_EQ(erase_file(names(), "\\DATA"), kDosAccessDenied);
  EXPECT_EQ(erase_file(names(), "\\DATA\\B.TXT"), 0);
  EXPECT_FALSE(host_exists("Data/b.txt"));
  EXPECT_EQ(erase_file(names(), "\\DATA\\B.TXT"), kDosFileNotFound);

  EXPECT_EQ(make_directory(names(), "\\DATA\\NEW"), 0);
  EXPECT_TRUE(host_exists("Data/NEW"));
  EXPECT_EQ(make_directory(names(), "\\data\\new"), kDosAccessDenied);  // exists in another case
  EXPECT_EQ(make_directory(names(), "\\NODIR\\NEW"), kDosPathNotFound);
  EXPECT_EQ(remove_directory(names(), "\\DATA"), kDosAccessDenied);  // not empty
  // Works where the call before failed because NEW is empty, and finds it under another case.
  EXPECT_EQ(remove_directory(names(), "\\DATA\\new"), 0);
  EXPECT_FALSE(host_exists("Data/NEW"));
}

TEST_F(DosDirTest, CopyWritesBlocksAndKeepsFileTimes) {
  std::string big(20000, '\0');
  // The factor 7 shares no divisor with 256, so the bytes run through all 256 values, NUL
  // included, before they repeat; i = 37 gives 259, stored as 3. A copy that stopped at NUL or
  // altered line ends would show.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  make_file("src.bin", big);
  // The odd second matters: a copy that rounded times to the two-second steps of FAT would fail
  // the comparison below.
  FileStamp stamp{2020, 1, 2, 3, 4, 5};
  ASSERT_EQ(set_file_stamp(names(), "\\SRC.BIN", stamp), 0);
  // Longer than the 20000-byte source, so without emptying, 10000 old bytes would remain at the
  // end.
  make_file("old.bin", std::string(30000, 'o'));

  auto copied = copy_file(names(), "\\src.bin", "\\OLD.BIN");
  ASSERT_TRUE(copied) << copied.error;
  EXPECT_EQ(contents("old.bin"), big);  // the longer old file is emptied first
  EXPECT_EQ(file_entry(names(), "\\OLD.BIN")->written, stamp);

  // The failed field names the step that went wrong, which the DOS code alone does not tell.
  auto missing = copy_file(names(), "\\nothing", "\\x");
  EXPECT_EQ(missing.failed, CopyOutcome::open_source);
  EXPECT_EQ(missing.error, kDosFileNotFound);
  auto no_dir = copy_file(names(), "\\src.bin", "\\NODIR\\x");
  EXPECT_EQ(no_dir.failed, CopyOutcome::create_target);
  EXPECT_EQ(no_dir.error, kDosPathNotFound);
  // Onto itself: refused, and the file keeps its contents.
  auto self = copy_file(names(), "\\src.bin", "\\SRC.BIN");
  // The two spellings lead to one file, so emptying the target first would destroy the source
  // before it was read.
  EXPECT_EQ(self.failed, CopyOutcome::create_target);
  EXPECT_EQ(contents("src.bin"), big);
}

TEST_F(DosDirTest, DiskFiguresForMappedDrivesOnly) {
  auto f = disk_figures(names());
  ASSERT_TRUE(f);
  // Real sizes depend on the machine running the test, so only bounds can be checked.
  EXPECT_GT(f->total, 0);
  EXPECT_LE(f->free, f->total);
  EXPECT_TRUE(disk_figures(names(), 'D'));
  EXPECT_FALSE(disk_figures(names(), 'Q'));
}

}  // namespace
}  // namespace kestrel::os
