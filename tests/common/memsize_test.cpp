// The memory and disk window: its units, its figures against the host's own, and the closing
// key that goes no further.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "common/addition.h"
#include "common/scrio.h"
#include "kestrel/term/headless.h"
#include "tests/common/engine_fixture.h"

namespace lodka::testing {
namespace {

namespace term = kestrel::term;

TEST(MemsizeScaleTest, EachFigureTakesTheLargestUnitWithAWholeNumber) {
  struct Case {
    std::int64_t value;
    bool disk;
    std::int64_t number;
    const char* unit;
  } cases[] = {
      {2097152, false, 2, "gB"},    // 2 GB in kilobytes
      {1536, false, 1, "mB"},       // 1.5 MB: the whole part
      {900, false, 900, "kB"},
      {1024, false, 1, "mB"},       // the boundary belongs to the larger unit
      {1023, false, 1023, "kB"},
      {500000, true, 488, "kB"},    // 500 000 / 1024 = 488.28
      {1048576, true, 1, "mB"},
      {3LL * 1073741824 + 5, true, 3, "gB"},
      {1023, true, 0, "kB"},        // less than a kilobyte of disk shows 0 kB
  };
  for (const Case& c : cases) {
    const ScaledFigure f = c.disk ? memsize_disk(c.value) : memsize_memory(c.value);
    EXPECT_EQ(f.number, c.number) << c.value;
    EXPECT_EQ(f.unit, c.unit) << c.value;
  }
}

// MemAvailable of /proc/meminfo in kilobytes, read here on its own.
std::int64_t host_available_kb() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::int64_t value = 0;
  std::string unit;
  while (in >> key >> value >> unit)
    if (key == "MemAvailable:") return value;
  return -1;
}

class MemsizeWindowTest : public ProcedureScreenTest {
 protected:
  // The number and unit shown on a row of the window (80 columns: number at 67, unit at 73).
  std::pair<long, std::string> figure(const std::string& shot_row) {
    // After the label's colon: the number and the unit, up to the right frame.
    std::string unit;
    const auto bar = shot_row.rfind("│");
    std::string inner = shot_row.substr(0, bar);
    std::istringstream in(inner.substr(inner.rfind(':') + 1));
    long n = -1;
    in >> n >> unit;
    return {n, unit};
  }
};

TEST_F(MemsizeWindowTest, ShowsTheHostFiguresAndSwallowsTheClosingKey) {
  write_text(2, 50, "BELOW", "W/N");
  session_->keys(term::KeyScript().shot().key('x').key('y'));
  MEMSIZE();
  ASSERT_EQ(shots().size(), 1u);
  std::vector<std::string> rows(1);
  for (char c : shots()[0]) {
    if (c == '\n') rows.emplace_back();
    else rows.back() += c;
  }
  // The frame from column 48 to 76 (last column - 31, - 3) on rows 1 to 8, the texts where the window puts them.
  EXPECT_NE(rows[2].find("ОПЕРАТИВНАЯ ПАМЯТЬ"), std::string::npos);
  EXPECT_EQ(kestrel::utf8_to_cp866(rows[2]).find("\x8E\x8F\x85\x90"), 52u);  // "ОПЕР" at right - 24
  EXPECT_EQ(kestrel::utf8_to_cp866(rows[3]).find(':'), 65u);                 // "Доступный объем:" at 50
  EXPECT_EQ(kestrel::utf8_to_cp866(rows[5]).find("RUN"), 58u);
  EXPECT_EQ(kestrel::utf8_to_cp866(rows[6]).find("\x84\x88\x91"), 52u);      // "ДИС"
  EXPECT_EQ(kestrel::utf8_to_cp866(rows[1]).find('\xDA'), 48u);
  EXPECT_EQ(kestrel::utf8_to_cp866(rows[8]).find('\xD9'), 76u);

  // Memory: the host's available memory, all three figures (within what changes meanwhile).
  const std::int64_t kb = host_available_kb();
  ASSERT_GT(kb, 0);
  const ScaledFigure want = memsize_memory(kb);
  for (int row : {3, 4, 5}) {
    auto [n, unit] = figure(rows[row]);
    EXPECT_EQ(unit, want.unit) << rows[row];
    EXPECT_NEAR(n, want.number, std::max<double>(2, want.number * 0.05)) << rows[row];
    EXPECT_EQ(kestrel::utf8_to_cp866(rows[row]).substr(67, 5).find_first_not_of(" 0123456789"), std::string::npos);
  }
  // Disk: the free space of the current drive, C, mapped to the test's directory.
  struct statvfs st {};
  ASSERT_EQ(statvfs(root_.c_str(), &st), 0);
  const ScaledFigure disk = memsize_disk(static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize));
  auto [dn, dunit] = figure(rows[7]);
  EXPECT_EQ(dunit, disk.unit);
  EXPECT_NEAR(dn, disk.number, std::max<double>(2, disk.number * 0.05));
  EXPECT_EQ(kestrel::utf8_to_cp866(rows[7]).substr(73, 2), std::string(disk.unit));

  // The screen is back and the closing key went no further.
  EXPECT_EQ(session_->row(2).substr(50, 5), "BELOW");
  EXPECT_EQ(app_console().last_key(), 0);
  EXPECT_EQ(app_console().inkey(), 'y');
}

}  // namespace
}  // namespace lodka::testing
