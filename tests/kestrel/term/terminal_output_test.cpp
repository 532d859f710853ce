// What the terminal device writes: the glyphs in UTF-8, colours as the terminal description
// spells them, and after the first screen only the cells that changed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kestrel/core/cp866.h"
#include "kestrel/term/terminal.h"

namespace kestrel::term {
namespace {

using namespace kestrel::literals;

class TerminalOutput : public ::testing::Test {
 protected:
  TerminalOutput() {
    out_ = std::tmpfile();
    std::string error;
    dev_ = TerminalBackend::open_output("xterm-256color", out_, 25, 80, error);
    EXPECT_TRUE(dev_) << error;
    taken();  // the start-up strings
  }
  ~TerminalOutput() override {
    dev_.reset();
    std::fclose(out_);
  }
  // What was written since the last call.
  std::string taken() {
    std::fflush(out_);
    const long end = std::ftell(out_);
    std::string s(static_cast<std::size_t>(end - pos_), '\0');
    std::fseek(out_, pos_, SEEK_SET);
    s.resize(std::fread(s.data(), 1, s.size(), out_));
    pos_ = end;
    std::fseek(out_, end, SEEK_SET);
    return s;
  }

  FILE* out_ = nullptr;
  long pos_ = 0;
  std::unique_ptr<TerminalBackend> dev_;
};

TEST_F(TerminalOutput, DrawsGlyphsAndColoursThenOnlyWhatChanged) {
  ASSERT_TRUE(dev_);
  ScreenBuffer s(25, 80);
  s.write(2, 3, std::string("Ж"_cp) + "\x07\xB1", 0x1F);  // bright white on blue
  s.write(3, 0, "x", 0xC0);               // black on bright red ("*" with blink off)
  ShowState st;
  dev_->show(s, st);
  std::string first = taken();
  EXPECT_NE(first.find("\x1b[97m\x1b[44mЖ•▒"), std::string::npos);
  EXPECT_NE(first.find("\x1b[30m\x1b[101mx"), std::string::npos);
  EXPECT_EQ(first.find('\x07'), std::string::npos);  // a control byte never reaches the terminal

  s.put(10, 40, 'Q', 0x07);
  dev_->show(s, st);
  std::string second = taken();
  EXPECT_NE(second.find("\x1b[11;41H"), std::string::npos);  // straight to the changed cell
  EXPECT_NE(second.find('Q'), std::string::npos);
  EXPECT_EQ(second.find("Ж"), std::string::npos);
  EXPECT_LT(second.size(), 40u);

  dev_->show(s, st);  // nothing changed: only the cursor's place
  EXPECT_LT(taken().size(), 12u);

  st.blink = true;  // bit 7 now blinks over the dark background
  dev_->show(s, st);
  const std::string blink = taken();
  EXPECT_NE(blink.find("\x1b[41m"), std::string::npos);
  EXPECT_NE(blink.find("\x1b[5m"), std::string::npos);
}

}  // namespace
}  // namespace kestrel::term
