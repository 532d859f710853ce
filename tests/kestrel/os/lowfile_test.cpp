/*
 * Checks file access through numbered handles as a DOS program sees it: open, create, read, seek,
 * write and close, with failures reported by a return value plus error(). The tests make files on
 * the host, work on them through one LowFiles table, and compare positions, byte counts, DOS codes
 * and the contents left on disk. Sharing is tested by opening one file twice from the same table.
 */
#include "kestrel/os/lowfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kestrel/os/doserr.h"
#include "tests/kestrel/os/temp_drives.h"

namespace kestrel::os {
namespace {

using testing::TempDrives;

class LowFilesTest : public TempDrives {
 protected:
  // Makes the table at the first call and returns the same one after that, so handles and the last
  // error carry over between the calls of a test.
  LowFiles& files() {
    if (!files_) files_.emplace(names());
    return *files_;
  }
  std::optional<LowFiles> files_;
};

TEST_F(LowFilesTest, ReadSeekAndShortReadsOnCrLfLines) {
  make_dir("Data");
  make_file("Data/lines.txt", "AB\r\nCD\r\n");
  int h = files().open("\\DATA\\LINES.TXT");
  ASSERT_GE(h, 0) << files().error();
  // The last argument is the origin: 0 the start, 1 the current position, 2 the end. The file is 8
  // bytes, two letters and CR LF twice.
  EXPECT_EQ(files().seek(h, 0, 2), 8);  // the size
  EXPECT_EQ(files().seek(h, 0, 0), 0);
  char buf[16];
  EXPECT_EQ(files().read(h, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "AB\r\n");
  EXPECT_EQ(files().seek(h, -2, 1), 2);  // back over the line end
  // From position 2 only 6 of the 8 bytes are left. At the end a read gives 0 with error() still
  // 0, so a count below the request is no sign of failure.
  EXPECT_EQ(files().read(h, buf, 16), 6);  // short: the end of the file, not an error
  EXPECT_EQ(files().error(), 0);
  EXPECT_EQ(files().read(h, buf, 16), 0);
  EXPECT_EQ(files().error(), 0);
  EXPECT_EQ(files().seek(h, -1, 0), -1);
  EXPECT_EQ(files().error(), kDosSeekError);
  // The target would be 8 - 100 = -92. Unlike the -1 above, the result is the kept position, which
  // looks like a success, so error() has to be asked.
  EXPECT_EQ(files().seek(h, -100, 2), 8);  // refused: the position stays
  EXPECT_EQ(files().error(), kDosSeekError);
  EXPECT_TRUE(files().close(h));
  EXPECT_FALSE(files().close(h));
  EXPECT_EQ(files().error(), kDosInvalidHandle);
}

TEST_F(LowFilesTest, ReadStringStopsAtNul) {
  // The explicit length 18 keeps the embedded NULs; built from the bare literal, the string would
  // end after "first line".
  make_file("ctl", std::string("first line\0second\0", 18));
  int h = files().open("CTL");
  ASSERT_GE(h, 0);
  EXPECT_EQ(files().read_string(h, 256), "first line");
  // Offset 11 is just past the 10 letters and the NUL.
  EXPECT_EQ(files().seek(h, 11, 0), 11);
  // Here the count of 3 ends the string before any NUL does.
  EXPECT_EQ(files().read_string(h, 3), "sec");
  EXPECT_EQ(files().read_string(h, 0), "");
  files().close(h);
}

TEST_F(LowFilesTest, ErrorsAreDosCodes) {
  make_dir("Data");
  make_file("Data/a.txt", "a");
  EXPECT_EQ(files().open("\\DATA\\NONE.TXT"), -1);
  EXPECT_EQ(files().error(), kDosFileNotFound);
  EXPECT_EQ(files().open("\\NODIR\\A.TXT"), -1);
  EXPECT_EQ(files().error(), kDosPathNotFound);
  EXPECT_EQ(files().open("Q:\\A.TXT"), -1);
  EXPECT_EQ(files().error(), kDosInvalidDrive);
  EXPECT_EQ(files().open("\\DATA"), -1);
  EXPECT_EQ(files().error(), kDosAccessDenied);
  EXPECT_EQ(files().create("\\NODIR\\NEW.TXT"), -1);
  EXPECT_EQ(files().error(), kDosPathNotFound);

  // Only handles opened here count: the standard devices and unknown numbers are refused.
  char c;
  for (int wrong : {0, 1, 2, 99, -1}) {
    // A refused write returns 0, not -1, so the reason is found only in error().
    EXPECT_EQ(files().write(wrong, "x"), 0) << wrong;
    EXPECT_EQ(files().error(), kDosInvalidHandle) << wrong;
  }

  int r = files().open("\\data\\a.txt", kOpenRead);
  // The failed opens above used up no handle numbers.
  EXPECT_EQ(r, LowFiles::kFirstHandle);
  EXPECT_EQ(files().write(r, "x"), 0);
  EXPECT_EQ(files().error(), kDosAccessDenied);
  // The reading handle is still open; with no share mode given, the two opens do not conflict.
  int w = files().open("\\data\\a.txt", kOpenWrite);
  EXPECT_EQ(files().read(w, &c, 1), 0);
  EXPECT_EQ(files().error(), kDosAccessDenied);
  EXPECT_EQ(files().write(w, "b"), 1);
  files().close(w);
  files().close(r);
  EXPECT_EQ(contents("Data/a.txt"), "b");
}

TEST_F(LowFilesTest, CreateEmptiesOrMakesAndFindsTheDirectoryInAnyCase) {
  make_dir("Print");
  make_file("Print/Forma.out", "old contents");
  int h = files().create("\\PRINT\\FORMA.OUT");
  ASSERT_GE(h, 0) << files().error();
  EXPECT_EQ(files().write(h, "new"), 3);
  EXPECT_EQ(files().seek(h, 0, 0), 0);
  char buf[8];
  // Asks for 8 and gets 3: had the 12 old bytes not been emptied, more would come back.
  EXPECT_EQ(files().read(h, buf, 8), 3);  // created read-write
  EXPECT_TRUE(files().close(h));
  EXPECT_EQ(contents("Print/Forma.out"), "new");

  h = files().create("\\print\\ro.TXT", kCreateReadOnly);
  ASSERT_GE(h, 0);
  EXPECT_EQ(files().write(h, "r"), 1);  // the handle writes; the file is read-only after
  files().close(h);
  EXPECT_EQ(contents("Print/ro.TXT"), "r");
  EXPECT_EQ(files().erase("\\PRINT\\RO.TXT"), -1);
  EXPECT_EQ(files().error(), kDosAccessDenied);
  // The target exists, so the rename is refused; the next one, to a free name, succeeds and sets
  // error() back to 0.
  EXPECT_EQ(files().rename("\\PRINT\\FORMA.OUT", "\\PRINT\\RO.TXT"), -1);
  EXPECT_EQ(files().rename("\\PRINT\\FORMA.OUT", "\\PRINT\\F.OUT"), 0);
  EXPECT_EQ(files().error(), 0);
}

// The mode is an access plus a share value. The second open fails when either open denies the
// access the other has: read with deny-write followed by read-write fails because the second wants
// to write, and in the opposite order because the first already may. Two deny-write readers get
// along.
TEST_F(LowFilesTest, ShareModesConflictLikeTwoWorkstations) {
  make_file("t.dbf", "data");
  struct Case {
    int first, second;
    bool second_opens;
  } cases[] = {
      {kOpenReadWrite + kShareExclusive, kOpenRead + kShareDenyNone, false},
      {kOpenRead + kShareDenyNone, kOpenReadWrite + kShareExclusive, false},
      {kOpenRead + kShareDenyNone, kOpenRead + kShareDenyNone, true},
      {kOpenReadWrite + kShareDenyNone, kOpenReadWrite + kShareDenyNone, true},
      {kOpenRead + kShareDenyWrite, kOpenRead + kShareDenyWrite, true},
      {kOpenRead + kShareDenyWrite, kOpenReadWrite + kShareDenyNone, false},
      {kOpenReadWrite + kShareDenyNone, kOpenRead + kShareDenyWrite, false},
      {kOpenWrite + kShareDenyRead, kOpenRead, false},
      {kOpenWrite + kShareDenyRead, kOpenWrite + kShareDenyNone, true},
      {kOpenRead + kShareCompatible, kOpenReadWrite + kShareCompatible, true},
      {kOpenRead + kShareExclusive, kOpenWrite, false},
  };
  for (const auto& c : cases) {
    int a = files().open("\\T.DBF", c.first);
    ASSERT_GE(a, 0) << c.first;
    int b = files().open("\\T.DBF", c.second);
    EXPECT_EQ(b >= 0, c.second_opens) << c.first << " then " << c.second;
    if (b < 0) {
      EXPECT_EQ(files().error(), kDosSharingViolation);
    } else {
      files().close(b);
    }
    files().close(a);
    // Repeats the second mode with nothing else open, which shows that the conflict came from the
    // first open and that a refused open leaves no claim behind.
    int again = files().open("\\T.DBF", c.second);  // the first open's close frees the file
    EXPECT_GE(again, 0) << c.second;
    files().close(again);
  }
}

TEST_F(LowFilesTest, CreateRefusedByAShareModeKeepsTheContents) {
  make_file("t.dbf", "precious");
  int a = files().open("\\T.DBF", kOpenRead + kShareExclusive);
  ASSERT_GE(a, 0);
  // Create also empties a file, so the share check must come first; truncating as part of the open
  // would lose the contents before the refusal.
  EXPECT_EQ(files().create("\\T.DBF"), -1);
  EXPECT_EQ(files().error(), kDosSharingViolation);
  EXPECT_EQ(contents("t.dbf"), "precious");
  files().close(a);
}

}  // namespace
}  // namespace kestrel::os
