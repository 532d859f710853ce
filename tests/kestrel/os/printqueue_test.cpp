// Print queues through a real print server of the test's own: the bytes that reach the
// printer's port, the default queue, readiness of a stopped queue, and what happens without
// a server.
#include "kestrel/os/printqueue.h"

#include <gtest/gtest.h>

#include <string>

#include "kestrel/core/core.h"
#include "kestrel/os/printer.h"
#include "temp_drives.h"
#include "tests/support/cups_server.h"

namespace kestrel::os {
namespace {

using lodka::testing::CupsServer;
using lodka::testing::NoPrintServer;

class PrintQueueTest : public testing::TempDrives {};

// Every byte value, the printer's escape strings and form feeds among them.
std::string all_bytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s + "\x1b@\r\n\f";
}

TEST_F(PrintQueueTest, AJobReachesThePrinterByteForByteByPortByQueueNameAndAsDefault) {
  CupsServer server;
  if (!server.skip_reason().empty()) GTEST_SKIP() << server.skip_reason();

  EXPECT_EQ(print_queue::default_queue(), "office");
  EXPECT_TRUE(print_queue::exists("office"));
  EXPECT_FALSE(print_queue::exists("nosuch"));

  PrinterDevice p(PrinterSettings::parse("LPT2=queue:office"));
  EXPECT_EQ(p.default_printer(), "office");
  const std::string bytes = all_bytes();
  ASSERT_EQ(p.set_target(names(), "LPT2"), 0);
  EXPECT_EQ(p.kind(), PrinterDevice::Kind::queue);
  p.write(bytes);
  ASSERT_EQ(p.set_target(names(), "office"), 0);  // the queue's own name: a queue too
  EXPECT_EQ(p.kind(), PrinterDevice::Kind::queue);
  p.write("second");
  ASSERT_EQ(p.set_target(names(), "LPT1"), 0);  // no entry: the default queue
  p.write("third\r\n");
  p.set_target(names(), "");
  EXPECT_TRUE(p.pending_jobs().empty());

  std::vector<std::string> jobs = server.jobs(3);
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[0], bytes);
  EXPECT_EQ(jobs[1], "second");
  EXPECT_EQ(jobs[2], "third\r\n");
  EXPECT_FALSE(host_exists("office"));  // never taken for a file
}

TEST_F(PrintQueueTest, AStoppedQueueIsNotReadyAndAStartedOneIs) {
  CupsServer server;
  if (!server.skip_reason().empty()) GTEST_SKIP() << server.skip_reason();
  PrinterDevice p(PrinterSettings{});
  EXPECT_TRUE(print_queue::ready(""));
  EXPECT_TRUE(p.ready(names(), "LPT1"));
  ContextScope scope;
  auto isprinter = [](std::vector<Value> args) { return ctx().call("ISPRINTER", args).as_bool(); };
  EXPECT_TRUE(isprinter({Value::string("office")}));
  EXPECT_TRUE(isprinter({}));  // no target yet: LPT1, the default queue
  ASSERT_TRUE(server.pause());
  EXPECT_FALSE(isprinter({Value::string("office")}));
  EXPECT_FALSE(isprinter({}));
  EXPECT_FALSE(print_queue::ready("office"));
  EXPECT_FALSE(p.ready(names(), "LPT1"));
  EXPECT_FALSE(p.ready(names(), "office"));
  ASSERT_EQ(p.set_target(names(), "office"), 0);
  EXPECT_FALSE(p.ready());
  ASSERT_TRUE(server.resume());
  EXPECT_TRUE(p.ready());
  EXPECT_FALSE(print_queue::ready("nosuch"));
  p.set_target(names(), "");
}

TEST_F(PrintQueueTest, WithoutAServerNothingIsReadyAndTheJobWaits) {
  NoPrintServer none;
  EXPECT_EQ(print_queue::default_queue(), "");
  EXPECT_FALSE(print_queue::ready(""));
  EXPECT_FALSE(print_queue::submit_raw("", "t", "x").ok());
  PrinterDevice p(PrinterSettings{});
  EXPECT_EQ(p.default_printer(), "LPT1");
  EXPECT_FALSE(p.ready(names(), "LPT1"));
  EXPECT_TRUE(p.ready(names(), "C:\\OUT.PRN"));  // a file takes output whatever the server
  ASSERT_EQ(p.set_target(names(), "LPT1"), 0);
  p.write("kept");
  p.set_target(names(), "");
  ASSERT_EQ(p.pending_jobs().size(), 1u);
  EXPECT_EQ(p.pending_jobs()[0].bytes, "kept");
}

}  // namespace
}  // namespace kestrel::os
