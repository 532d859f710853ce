// The printer device: positioned output as bytes, the targets by name, and the SET settings
// that drive it through the console.
#include "kestrel/os/printer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "kestrel/core/core.h"
#include "kestrel/os/fileservice.h"
#include "kestrel/term/term.h"
#include "temp_drives.h"
#include "tests/support/cups_server.h"

namespace kestrel::os {
namespace {

using testing::TempDrives;

class PrinterTest : public TempDrives {};

TEST_F(PrinterTest, PositionedOutputBecomesExactBytesInAFile) {
  PrinterDevice p(PrinterSettings{});
  ASSERT_EQ(p.set_target(names(), "C:\\OUT.PRN"), 0);
  p.move_to(0, 3);
  p.text("abc");      // row 0: three blanks, abc
  p.move_to(2, 1);    // two rows down, then one blank
  p.text("x");
  p.move_to(2, 0);    // left within the row: CR
  p.text("y");
  p.move_to(0, 2);    // an earlier row: form feed, CR, then the column
  p.text("z");
  EXPECT_EQ(p.row(), 0);
  EXPECT_EQ(p.col(), 3);
  p.write("\r\nraw\f");
  EXPECT_EQ(p.row(), 0);
  EXPECT_EQ(p.col(), 0);
  p.set_target(names(), "");
  EXPECT_EQ(contents("OUT.PRN"), "   abc\r\n\r\n x\ry\f\r  z\r\nraw\f");
}

TEST_F(PrinterTest, AFileTargetIsCreatedAfreshOrAppendedTo) {
  make_file("out.txt", "old");
  PrinterDevice p(PrinterSettings{});
  p.set_target(names(), "out.txt");
  p.text("new");
  p.set_target(names(), "out.txt", true);
  p.text("+more");
  p.set_target(names(), "");
  EXPECT_EQ(contents("out.txt"), "new+more");
  EXPECT_NE(p.set_target(names(), "C:\\NO\\SUCH\\DIR\\x.prn"), 0);
  EXPECT_EQ(p.kind(), PrinterDevice::Kind::none);
}

TEST_F(PrinterTest, AFileGetsEveryPieceByTheSwitchAwayADeviceEachAtOnce) {
  // 30,000 short pieces: several blocks of a file and a part block at the end.
  PrinterDevice p(PrinterSettings::parse("LPT2=" + host("lp0")));
  ASSERT_EQ(p.set_target(names(), "C:\\BIG.PRN"), 0);
  std::string want;
  for (int i = 0; i < 30000; ++i) {
    const std::string piece = std::to_string(i) + (i % 7 == 0 ? "\r\n" : " ");
    p.write(piece);
    want += piece;
  }
  p.set_target(names(), "");
  EXPECT_TRUE(contents("BIG.PRN") == want) << contents("BIG.PRN").size() << " of " << want.size() << " bytes";
  // A device prints as it is given: the piece is there before the target switches away.
  make_file("lp0", "");
  ASSERT_EQ(p.set_target(names(), "LPT2"), 0);
  p.text("first line");
  EXPECT_EQ(contents("lp0"), "first line");
  p.set_target(names(), "");
}

TEST_F(PrinterTest, PortsAndPrinterNamesMapThroughTheSetting) {
  lodka::testing::NoPrintServer no_server;  // the default printer then comes from the setting
  make_file("lp0", "");
  PrinterDevice p(PrinterSettings::parse("LPT2=" + host("lp0") + "; Office Laser=queue:office"));
  ASSERT_EQ(p.set_target(names(), "lpt2:"), 0);
  EXPECT_EQ(p.kind(), PrinterDevice::Kind::device);
  p.text("to the device");
  std::vector<PrintJob> submitted;
  p.submit = [&](const PrintJob& j) {
    submitted.push_back(j);
    return 0;
  };
  ASSERT_EQ(p.set_target(names(), "Office Laser"), 0);
  EXPECT_EQ(contents("lp0"), "to the device");
  EXPECT_EQ(p.kind(), PrinterDevice::Kind::queue);
  p.text("one ");
  p.move_to(1, 0);
  p.text("job");
  EXPECT_TRUE(submitted.empty());  // nothing goes before the target switches away
  p.set_target(names(), "LPT1");   // not in the setting: the default queue
  ASSERT_EQ(submitted.size(), 1u);
  EXPECT_EQ(submitted[0].queue, "office");
  EXPECT_EQ(submitted[0].bytes, "one \r\njob");
  EXPECT_EQ(p.default_printer(), "OFFICE LASER");
  p.submit = nullptr;
  p.text("waits");
  p.set_target(names(), "");
  ASSERT_EQ(p.pending_jobs().size(), 1u);
  EXPECT_EQ(p.pending_jobs()[0].queue, "");
  EXPECT_EQ(p.pending_jobs()[0].bytes, "waits");
}

TEST_F(PrinterTest, TheSetSettingsDriveItThroughTheConsole) {
  ContextScope scope;
  file_service().names = names();
  term::Console& con = term::console();
  SetTable& sets = ctx().sets;
  sets.set_text(Set::PrintFile, "C:\\REPORT.TXT");
  sets.set_text(Set::Device, "PRINTER");
  con.dev_pos(1, 2);
  con.dev_out("AB");
  sets.set_text(Set::Device, "SCREEN");
  con.dev_out("on screen");
  sets.set_logical(Set::Printer, true);
  con.set_console_on(false);
  con.console_out("\r\nCOPY");
  sets.set_logical(Set::Printer, false);
  EXPECT_EQ(ctx().call("PROW").as_int(), 2);
  EXPECT_EQ(ctx().call("PCOL").as_int(), 4);
  sets.set_text(Set::PrintFile, "");
  EXPECT_EQ(contents("REPORT.TXT"), "\r\n  AB\r\nCOPY");
}

}  // namespace
}  // namespace kestrel::os
