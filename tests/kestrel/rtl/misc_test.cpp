/*
 * Exercises the trace log, the clock, the random source and the system figures of the library,
 * largely through calls by name. A scratch directory is made for each test and removed afterwards;
 * the trace test writes its log there and reads it back byte for byte. Time comes from a virtual
 * clock put in place for the scope of the test, and random numbers from a seeded source, so both
 * give repeatable results.
 */
#include "kestrel/rtl/misc.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kestrel/core/version.h"
#include "kestrel/os/clock.h"
#include "tests/kestrel/rtl/rtl_fixture.h"

namespace kestrel::rtl_test {
namespace {

namespace fs = std::filesystem;

class Misc : public RtlTest {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "rtl-misc-XXXXXX").string();
    // mkdtemp overwrites the X run inside tmpl, so the buffer has to be writable and dir_ can be
    // set only after the call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string read(const fs::path& p) {
    // Binary mode keeps the CR LF ends that the trace test compares.
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  fs::path dir_;
};

TEST_F(Misc, TraceRecordsAppendWhileTracingIsOn) {
  fs::path file = dir_ / "trace.log";
  sets().set_text(Set::TraceFile, file.string());
  FrameGuard frame("EXECUTE", "swprun", 12);
  rtl::trace_record({V("Dir1"), V(2), V("C:\\TOOLS\\")});  // off at start: nothing
  EXPECT_FALSE(fs::exists(file));
  {
    // Tracing stays on until this block ends. The frame's line moves from 12 to 15 between the two
    // records, and each record shows the line that was current when it was written.
    rtl::TraceOn on;
    rtl::trace_record({V("Dir1"), V(2), V("C:\\TOOLS\\")});
    frame.line(15);
    fn("TRACELOG", "End parce", true, Nil());
  }
  EXPECT_FALSE(sets().logical(Set::Trace));  // put back
  rtl::trace_record({V("after")});
  EXPECT_EQ(read(file), "EXECUTE(12) Dir1 2 C:\\TOOLS\\\r\nEXECUTE(15) End parce .T. NIL\r\n");

  sets().set_text(Set::TraceFile, (dir_ / "missing" / "trace.log").string());
  rtl::TraceOn on;
  rtl::trace_record({V("lost")});  // an unwritable trace file does not stop anything
}

TEST_F(Misc, ClockFunctionsReadTheClockInterface) {
  os::VirtualClock vc({2012, 3, 15}, 3723.456);
  os::ClockScope scope(vc);
  EXPECT_EQ(fn("DATE").as_date(), ymd(2012, 3, 15));
  EXPECT_EQ(str("TIME"), "01:02:03");
  // Seconds are cut to hundredths, not rounded: 3723.456 gives 3723.45.
  EXPECT_DOUBLE_EQ(fn("SECONDS").as_double(), 3723.45);
  EXPECT_EQ(fn("SECONDS").decimals(), 2);
  vc.set({2012, 3, 15}, 86399.99);
  // 86399.99 + 0.02 passes 86400, so the date moves on and the time starts again at zero.
  vc.advance(0.02);
  EXPECT_EQ(fn("DATE").as_date(), ymd(2012, 3, 16));
  EXPECT_EQ(str("TIME"), "00:00:00");
}

TEST_F(Misc, SeededRandomSourceRepeatsAndStaysInRange) {
  fn("HB_RANDOMSEED", 42);
  std::vector<std::int64_t> first;
  for (int i = 0; i < 20; ++i) first.push_back(fn("HB_RANDOMINT", 1, 6).as_int());
  fn("HB_RANDOMSEED", 42);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(fn("HB_RANDOMINT", 1, 6).as_int(), first[static_cast<std::size_t>(i)]);
  rtl::RandomSource& r = rtl::random_source();
  bool seen_lo = false, seen_hi = false;
  for (int i = 0; i < 20000; ++i) {
    std::int64_t v = r.uniform_int(-32768, 32767);
    ASSERT_GE(v, -32768);
    ASSERT_LE(v, 32767);
    // About 768 of the 65536 possible values lie beyond each mark, so 20000 draws are expected to
    // hit either end some 234 times.
    seen_lo = seen_lo || v < -32000;
    seen_hi = seen_hi || v > 32000;
    double d = r.uniform();
    ASSERT_GE(d, 0.0);
    ASSERT_LT(d, 1.0);
  }
  EXPECT_TRUE(seen_lo && seen_hi);
  double x = fn("HB_RANDOM", 10).as_double();
  EXPECT_GE(x, 0.0);
  EXPECT_LT(x, 10.0);
}

TEST_F(Misc, SystemFigures) {
  EXPECT_GT(fn("MEMORY", 0).as_int(), 0);
  EXPECT_EQ(fn("MEMORY", 0).as_int() > 0, fn("MEMORY", 2).as_int() > 0);
  EXPECT_EQ(fn("MEMORY", 7).as_int(), 0);
  EXPECT_EQ(str("VERSION"), version_text());
  EXPECT_EQ(str("OS").rfind("Linux", 0), 0u);
  EXPECT_FALSE(str("NETNAME").empty());
  ::setenv("RTL_TEST_VAR", "значение", 1);
  EXPECT_EQ(str("GETENV", "RTL_TEST_VAR"), "значение"_cp);
  EXPECT_EQ(str("GETENV", "RTL_TEST_NO_SUCH_VAR"), "");
  ::unsetenv("RTL_TEST_VAR");
}

}  // namespace
}  // namespace kestrel::rtl_test
