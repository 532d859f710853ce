#include <gtest/gtest.h>

#include <string>

#include "common/engine.h"
#include "common/proci20.h"
#include "engine_fixture.h"
#include "kestrel/core/core.h"

using namespace kestrel;
using namespace lodka;
using lodka::testing::EngineTest;

namespace {

// Lines "0001 xxxxx...\r\n" of 20 bytes each.
std::string numbered_lines(int n) {
  std::string out;
  for (int i = 1; i <= n; ++i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d .............\r\n", i);
    out += buf;
  }
  return out;
}

// A segment of 1000 bytes (chunks of 200) and an overlap of 300.
const SegmentSizes kSmall{1000, 300};

TEST(ViewerText, ShortFilesLoadAsOneSegmentLongerOnesOverlap) {
  struct Case {
    int lines;           // 20 bytes each
    std::size_t segments;
  } cases[] = {{10, 1}, {50, 1}, {64, 1}, {65, 2}, {200, 4}};
  for (const Case& c : cases) {
    const std::string bytes = numbered_lines(c.lines);
    ViewerText t = load_segments(bytes, kSmall, true);
    ASSERT_EQ(t.segments.size(), c.segments) << c.lines;
    long total = t.lines_before_last() + t.lines.back();
    EXPECT_EQ(total, c.lines) << c.lines;  // every line counted once, the overlaps not
    for (std::size_t i = 1; i < t.segments.size(); ++i)  // each begins with its predecessor's last V bytes
      EXPECT_EQ(t.segments[i].substr(0, 300), t.segments[i - 1].substr(t.segments[i - 1].size() - 300)) << c.lines;
    EXPECT_EQ(t.copies, t.segments);
  }
}

TEST(ViewerText, CodePageGuessCountsFourLetters) {
  EXPECT_EQ(guess_code_page({"\xA0\xA5"}), "866");             // а е
  EXPECT_EQ(guess_code_page({"\xA0", "\xAE"}), "866");         // across segments
  EXPECT_EQ(guess_code_page({"\xA0 text"}), "1251");           // one only
  EXPECT_EQ(guess_code_page({"\xE0\xE5\xE8\xEE"}), "1251");    // а е и о in CP1251
}

TEST(ViewerText, PageBreakLineIsInsertedAndRemoved) {
  ViewerText t = load_segments("one\r\ntwo\r\nthree", kSmall, false);
  ASSERT_EQ(t.lines[0], 3);
  EXPECT_TRUE(toggle_page_break(t, 0, 2));
  EXPECT_EQ(t.segments[0], "one\r\n\f\r\ntwo\r\nthree");
  EXPECT_EQ(t.lines[0], 4);
  EXPECT_FALSE(toggle_page_break(t, 0, 2));  // on the break line itself: removed
  EXPECT_EQ(t.segments[0], "one\r\ntwo\r\nthree");
  EXPECT_EQ(t.lines[0], 3);
}

TEST(ViewerText, SearchGoesOnInLaterSegmentsBehindTheirOverlap) {
  std::string bytes = numbered_lines(200);
  ViewerText t = load_segments(bytes, kSmall, false);
  ASSERT_EQ(t.segments.size(), 4u);
  std::optional<FoundText> f = find_in_text(t, 0, 0, "0002 ");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->segment, 0u);
  EXPECT_EQ(f->line, 2);
  EXPECT_EQ(f->column, 0);
  f = find_in_text(t, 0, 0, "0150 ...   ");  // trailing blanks are not sought
  ASSERT_TRUE(f);
  EXPECT_EQ(f->segment, 2u);
  EXPECT_EQ(t.segments[2].substr(viewer_line_start(t.segments[2], f->line), 4), "0150");
  EXPECT_FALSE(find_in_text(t, 0, 0, "0201"));
  EXPECT_FALSE(find_in_text(t, 0, 0, "   "));
}

class ViewerFileTest : public EngineTest {};

TEST_F(ViewerFileTest, SaveWritesTheTextOnceInTheSaveCodePage) {
  const std::string bytes = numbered_lines(200) + "\xA0\xA5 end";
  ViewerText t = load_segments(bytes, kSmall, true);
  ASSERT_TRUE(FSAVE(t, "copy.txt", "866", "866"));
  EXPECT_EQ(read_file("copy.txt"), bytes);
  ASSERT_TRUE(FSAVE(t, "win.txt", "866", "1251"));
  EXPECT_EQ(read_file("win.txt"), numbered_lines(200) + "\xE0\xE5 end");
  EXPECT_EQ(t.copies, t.segments);
  // A save into a missing directory fails and says so.
  EXPECT_FALSE(FSAVE(t, "NODIR\\x.txt", "1251", "1251"));
}

TEST_F(ViewerFileTest, TheDeleteModeKeepsAFileTheUserSaved) {
  write_file("forma.out", "report");
  make_public("UPRVIV", Value::string("Fforma.out"));
  EXPECT_FALSE(delete_viewed_file({"C:\\FORMA.OUT"}));  // saved under the offered name
  EXPECT_EQ(read_file("forma.out"), "report");
  EXPECT_TRUE(delete_viewed_file({"other.txt"}));
  EXPECT_FALSE(std::filesystem::exists(host("forma.out")));
}

}  // namespace
