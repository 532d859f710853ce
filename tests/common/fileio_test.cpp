// File functions on real files: line reading and skipping at piece boundaries, copies,
// appends and renames that fail (a read-only directory, a file-size limit) and the trees.
#include "common/fileio.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kestrel/core/core.h"
#include "kestrel/lang/lang.h"
#include "kestrel/os/dosdir.h"
#include "kestrel/os/fileservice.h"
#include "services_fixture.h"

using namespace kestrel;
using namespace kestrel::literals;

namespace lodka {
namespace {

// Most tests here check a return value and then the bytes on disk, because a file function can
// report one thing and leave another behind.
class FileIoTest : public testing::DriveCTest {
 protected:
  int open(const std::string& rel) { return os::low_files().open(rel, os::kOpenReadWrite); }
  // root ignores permissions: the read-only cases say so and are skipped.
  bool permissions_hold() const { return geteuid() != 0; }
};

// The second argument is a number of lines, and their texts come back joined without line ends:
// "AB" and "CD" give "ABCD", with the position at 6 because the CR LF was consumed too.
TEST_F(FileIoTest, ReadingLinesInPiecesOfTheMaximumLength) {
  write("a.txt", "AB\r\nCD");
  int h = open("a.txt");
  EXPECT_EQ(FREADLN(h, 2), "ABCD");
  EXPECT_EQ(FILEPOS(h), 6);
  EXPECT_EQ(FREADLN(h), "");
  write("b.txt", "ABCDE\r\n");
  h = open("b.txt");
  // The third argument caps one piece. "ABCDE" with a cap of 4 gives "ABCD", then "E" with its
  // line end swallowed.
  EXPECT_EQ(FREADLN(h, 1, 4), "ABCD");
  EXPECT_EQ(FREADLN(h, 1, 4), "E");
  FILETOP(h);
  EXPECT_EQ(FREADLN(h, 1, 3), "ABC");
  // With a cap of 3 the second piece ends between CR and LF. Neither piece then holds the whole
  // pair, so both characters come back as data and the seven bytes take three reads.
  EXPECT_EQ(FREADLN(h, 1, 3), "DE\r");
  EXPECT_EQ(FREADLN(h, 1, 3), "\n");
  EXPECT_EQ(FILESIZE(h), 7);
  EXPECT_EQ(FILEPOS(h), 7);
  EXPECT_EQ(FILEBOTTOM(h), 7);
}

// The 127 letters put CR at byte 128 and LF at byte 129, so a 128-byte piece ends between them. A
// search that looked at each piece alone would miss this line end and run on to the one after
// "second".
TEST_F(FileIoTest, SkippingLinesFindsALineEndSplitBetweenPieces) {
  std::string text(127, 'x');
  text += "\r\nsecond\r\nthird\r\n";
  write("s.txt", text);
  int h = open("s.txt");
  EXPECT_EQ(FSKIPLN(h), 1);
  EXPECT_EQ(FILEPOS(h), 129);
  EXPECT_EQ(FREADLN(h), "second");
  FILETOP(h);
  // The result is the number of lines really skipped. Asking for 5 in a file of 3 gives 3 and
  // leaves the position at the end.
  EXPECT_EQ(FSKIPLN(h, 5), 3);
  EXPECT_EQ(FILEPOS(h), static_cast<std::int64_t>(text.size()));
  write("u.txt", "one\r\ntwo");  // an unfinished last line is not counted
  h = open("u.txt");
  // Pieces of 3 split the text as "one", CR LF "t", "wo". One line end is found, yet the position
  // still moves to 8, past the unfinished line.
  EXPECT_EQ(FSKIPLN(h, 5, "\r\n", 3), 1);
  EXPECT_EQ(FILEPOS(h), 8);
}

// Copying runs from the source's current position to the target's current position. Seeking to 4
// drops "0123", and seeking to the end of the target keeps "ab".
TEST_F(FileIoTest, CopyingTheRestOfAFile) {
  write("src.txt", "0123456789");
  write("dst.txt", "ab");
  int s = open("src.txt"), d = open("dst.txt");
  os::low_files().seek(s, 4);
  os::low_files().seek(d, 0, 2);
  FCPYFROMPOS(s, d);
  os::low_files().close(d);
  EXPECT_EQ(read("dst.txt"), "ab456789");
}

// The codes are 0 for equal entries, -1 when the first file is missing (also when both are), -2
// when only the second is missing, 1 when the first is newer and 2 when the second is. Stamps are
// set by hand so that the result does not depend on when the files were written; one second is
// enough to tell them apart.
TEST_F(FileIoTest, CompareByEntry) {
  write("a.txt", "same");
  write("b.txt", "same");
  os::FileStamp t{2024, 3, 1, 10, 0, 0};
  os::set_file_stamp(os::dos_names(), "a.txt", t);
  os::set_file_stamp(os::dos_names(), "b.txt", t);
  EXPECT_EQ(FILECOMP("a.txt", "b.txt"), 0);
  EXPECT_EQ(FILECOMP("none.txt", "none2.txt"), -1);
  EXPECT_EQ(FILECOMP("a.txt", "none.txt"), -2);
  os::set_file_stamp(os::dos_names(), "a.txt", {2024, 3, 1, 10, 0, 1});
  EXPECT_EQ(FILECOMP("a.txt", "b.txt"), 1);
  EXPECT_EQ(FILECOMP("b.txt", "a.txt"), 2);
  EXPECT_EQ(FILECOMP("?.txt", "b.txt"), 1);  // a mask takes its first match
}

TEST_F(FileIoTest, CopyKeepsTheDateOnRequestAndLeavesEqualFilesAlone) {
  write("a.txt", "new text");
  os::set_file_stamp(os::dos_names(), "a.txt", {2023, 5, 6, 7, 8, 9});
  EXPECT_TRUE(FILECOPY("a.txt", "b.txt", true));
  EXPECT_EQ(read("b.txt"), "new text");
  // Equal size and the carried-over date make the entries equal, which the next copy relies on to
  // skip its work.
  EXPECT_EQ(FILECOMP("a.txt", "b.txt"), 0);
  // Equal by entry: nothing is written.
  chmod(dir_.host("b.txt").c_str(), 0444);
  EXPECT_TRUE(FILECOPY("a.txt", "b.txt", true));
  chmod(dir_.host("b.txt").c_str(), 0644);
  // A missing source must fail before the target is created, or an empty c.txt would remain.
  EXPECT_FALSE(FILECOPY("missing.txt", "c.txt"));
  EXPECT_FALSE(exists("c.txt"));
}

// The same file is reached by another letter case, by a detour through a directory name and by a
// hard link. The link has a name of its own, so comparing resolved names is not enough to
// recognise it. Emptying the target before reading would destroy the source in each case.
TEST_F(FileIoTest, AFileCopiedOntoItselfStaysWhole) {
  write("data.txt", "precious");
  EXPECT_TRUE(FILECOPY("data.txt", "DATA.TXT"));
  EXPECT_TRUE(FILECOPY("data.txt", ".\\sub\\..\\data.txt"));
  EXPECT_EQ(read("data.txt"), "precious");
  std::filesystem::create_hard_link(dir_.host("data.txt"), dir_.host("link.txt"));
  EXPECT_TRUE(FILECOPY("data.txt", "link.txt"));
  EXPECT_EQ(read("data.txt"), "precious");
}

TEST_F(FileIoTest, AFailedCopyLeavesTheOldTarget) {
  write("big.txt", std::string(200000, 'b'));
  write("target.txt", "old target");
  // Both start as true, so the checks below pass only if each call really reports its failure.
  bool copied = true, appended = true;
  {
    testing::FileSizeLimit full(65536);  // every write past 64 KB fails
    ctx().error_block = Value();         // no handler: the write error is thrown, not retried
    try {
      copied = FILECOPY("big.txt", "target.txt");
    } catch (const ErrorException&) {
      // A failed copy may surface as an error or as a false result; the test accepts either.
      copied = false;
    }
    // The target holds 10 bytes, so part of the source fits under the limit before a write fails.
    // The target must still read "old target" afterwards, so a partly done append has to be taken
    // back.
    appended = FILEAPPEND("big.txt", "target.txt");
  }
  EXPECT_FALSE(copied);
  EXPECT_FALSE(appended);
  EXPECT_EQ(read("target.txt"), "old target");
  // Names containing ".kestrel-" mark working files, and a failed copy may not leave one in the
  // directory.
  for (auto& e : std::filesystem::directory_iterator(dir_.path()))
    EXPECT_EQ(e.path().filename().string().find(".kestrel-"), std::string::npos) << "left behind: " << e.path();
}

TEST_F(FileIoTest, AppendReportsWhatHappened) {
  write("a.txt", "one");
  write("b.txt", "two");
  // The first file is added to the end of the second, hence "twoone".
  EXPECT_TRUE(FILEAPPEND("a.txt", "b.txt"));
  EXPECT_EQ(read("b.txt"), "twoone");
  EXPECT_TRUE(FILEAPPEND("a.txt", "new.txt"));  // created
  EXPECT_EQ(read("new.txt"), "one");
  EXPECT_FALSE(FILEAPPEND("missing.txt", "b.txt"));
  EXPECT_FALSE(FILEAPPEND("a.txt", "A.TXT"));  // onto itself: refused, not grown for ever
  EXPECT_EQ(read("a.txt"), "one");
  EXPECT_FALSE(FILEAPPEND("a.txt", "no\\such\\dir\\x.txt"));
}

TEST_F(FileIoTest, RenameReportsItsOwnOutcome) {
  write("a.txt", "a");
  write("b.txt", "b");
  // Trailing blanks are trimmed from both names, as callers may pass padded fields.
  EXPECT_TRUE(FILERENAME("a.txt  ", "c.txt  "));
  EXPECT_EQ(read("c.txt"), "a");
  EXPECT_FALSE(FILERENAME("c.txt", "b.txt"));  // the target exists
  EXPECT_EQ(read("b.txt"), "b");
  EXPECT_FALSE(FILERENAME("none.txt", "d.txt"));
  FILEDELETE("c.txt");
  EXPECT_FALSE(exists("c.txt"));
  FILEDELETE("c.txt");  // a missing file is fine
}

TEST_F(FileIoTest, ReadOnlyDirectoryKeepsItsFiles) {
  if (!permissions_hold()) GTEST_SKIP() << "running as root: a read-only directory does not refuse";
  write("ro/target.txt", "old");
  write("src.txt", "new");
  // Only the directory's mode changes, so the refusals come from the directory and not from
  // target.txt. The mode is put back before the file is read.
  chmod(dir_.host("ro").c_str(), 0555);
  EXPECT_FALSE(FILECOPY("src.txt", "ro\\target.txt"));
  EXPECT_FALSE(FILERENAME("ro\\target.txt", "ro\\other.txt"));
  chmod(dir_.host("ro").c_str(), 0755);
  EXPECT_EQ(read("ro/target.txt"), "old");
}

TEST_F(FileIoTest, DirectoryTrees) {
  write("data/a.txt", "aa");
  write("data/sub/b.dat", "bbb");
  write("data/sub/deeper/c.txt", "c");
  // The sum takes in every level: 2 + 3 + 1 bytes.
  EXPECT_EQ(DIRSIZE("data"), 6);

  EXPECT_TRUE(DIRCOPY("data", "copy"));
  EXPECT_EQ(read("copy/a.txt"), "aa");
  EXPECT_EQ(read("copy/sub/b.dat"), "bbb");
  EXPECT_EQ(read("copy/sub/deeper/c.txt"), "c");
  // The mask chooses at the top only (a directory must match it too).
  write("data/sub.txt/d.dat", "d");
  // "sub" does not match the mask and is left out with all it holds. "sub.txt" matches, and d.dat
  // inside it is copied although its own name does not.
  EXPECT_TRUE(DIRCOPY("data", "masked", 13, "*.txt"));
  EXPECT_EQ(read("masked/a.txt"), "aa");
  EXPECT_EQ(read("masked/sub.txt/d.dat"), "d");
  EXPECT_FALSE(exists("masked/sub"));
  // Source and target are compared as directories, not as text: the later pair differs in letter
  // case and a trailing backslash and is refused as well.
  EXPECT_FALSE(DIRCOPY(".", "."));
  EXPECT_FALSE(DIRCOPY("..\\", ".\\"));
  // Into its own subdirectory: refused before anything is made.
  EXPECT_FALSE(DIRCOPY("data", "data\\sub\\again"));
  EXPECT_FALSE(exists("data/sub/again"));
  EXPECT_FALSE(DIRCOPY("DATA\\", "data"));
  // A failed single copy is reported.
  EXPECT_FALSE(DIRCOPY("data", "no\\such\\parent"));
}

TEST_F(FileIoTest, PostOfficeSplitsIntoPlainNamesOfTheCurrentDirectory) {
  // A line starting with the mark names the file for the lines after it. Text before the first
  // such line is dropped, and blanks inside a name are removed, so "# b .txt" becomes b.txt.
  write("in.txt", "dropped\r\n#a.txt\r\none\r\n# b .txt\r\ntwo\r\n\r\nthree\r\n");
  POSTOFFICE("in.txt", '#');
  EXPECT_EQ(read("a.txt"), "one\r\n");
  EXPECT_EQ(read("b.txt"), "two\r\n\r\nthree\r\n");  // an empty line does not end the run
  POSTOFFICE("in.txt", '#');
  EXPECT_EQ(read("a.txt"), "one\r\none\r\n");  // appended

  write("sub/keep.txt", "keep");
  // Names with a parent step, a subdirectory, a drive or a root are refused, and the lines under
  // them are dropped. The run still goes on to ok.txt.
  write("evil.txt", "#..\\x.txt\r\nlost\r\n#sub\\keep.txt\r\nover\r\n#C:\\y.txt\r\nlost\r\n#/tmp/z\r\nlost\r\n#ok.txt\r\nfine\r\n");
  POSTOFFICE("evil.txt", '#');
  EXPECT_EQ(read("sub/keep.txt"), "keep");
  EXPECT_FALSE(exists("../x.txt"));
  EXPECT_FALSE(exists("y.txt"));
  EXPECT_EQ(read("ok.txt"), "fine\r\n");
  EXPECT_NE(screen().find("Ошибка создания файла"), std::string::npos);

  POSTOFFICE("none.txt", '#');
  EXPECT_NE(screen().find("Ошибка открытия файла none.txt"), std::string::npos);
}

TEST_F(FileIoTest, RegisteredForExpressions) {
  write("a.txt", "x");
  // With .T. the copy keeps the date, which is why the comparison on the next line gives 0.
  EXPECT_TRUE(lang::evaluate("FILECOPY('a.txt', 'b.txt', .T.)").as_bool());
  EXPECT_EQ(lang::evaluate("FILECOMP('a.txt', 'b.txt')").as_int(), 0);
  EXPECT_TRUE(lang::evaluate("FILEAPPEND('a.txt', 'b.txt')").as_bool());
  EXPECT_EQ(read("b.txt"), "xx");
  EXPECT_FALSE(lang::evaluate("FILERENAME('none.txt', 'c.txt')").as_bool());
  for (const char* name : {"FILECOPY", "FILEAPPEND", "FILERENAME", "FILECOMP", "FILEDELETE", "DIRCOPY", "DIRSIZE",
                           "POSTOFFICE", "FREADLN", "FSKIPLN", "FILETOP", "FILEBOTTOM", "FILEPOS", "FILESIZE",
                           "FCPYFROMPOS"})
    EXPECT_TRUE(ctx().function_exists(name)) << name;
}

}  // namespace
}  // namespace lodka
