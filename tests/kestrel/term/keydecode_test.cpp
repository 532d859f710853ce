/*
 * Checks how KeyDecoder turns the bytes a terminal sends into the console's key codes. feed()
 * appends the keys it can already tell and keeps an unfinished sequence or character for the next
 * call; flush() ends the input and settles what is left. The last test checks the key:: helpers
 * against fixed code numbers.
 */
#include "kestrel/term/keydecode.h"

#include <gtest/gtest.h>

#include "kestrel/term/keys.h"

namespace kestrel::term {
namespace {

// Feeds everything in one piece and then flushes, so a lone Esc comes out as 27 and an unfinished
// sequence is dropped.
std::vector<int> decode(std::string_view bytes, bool backspace_is_del = true) {
  KeyDecoder d(backspace_is_del);
  std::vector<int> out;
  d.feed(bytes, out);
  d.flush(out);
  return out;
}

TEST(KeyDecoder, XtermSequencesGiveTheKeyTable) {
  struct Case {
    const char* bytes;
    int key;
  };
  // After the semicolon, 2 is Shift, 3 is Alt and 5 is Ctrl. In the mixed cases Ctrl+Shift (6)
  // gives the Ctrl code and Ctrl+Alt (7) the Alt code. Escapes followed by a digit are split into
  // two literals, because the digit would otherwise be read as part of the hex number.
  const Case cases[] = {
      {"\x1b[A", key::Up},           {"\x1bOB", key::Down},          {"\x1b[D", key::Left},
      {"\x1b[C", key::Right},        {"\x1b[H", key::Home},          {"\x1b[F", key::End},
      {"\x1b[1~", key::Home},        {"\x1b[4~", key::End},          {"\x1b[5~", key::PgUp},
      {"\x1b[6~", key::PgDn},        {"\x1b[2~", key::Ins},          {"\x1b[3~", key::Del},
      {"\x1b[1;5D", 26},             {"\x1b[1;5C", 2},               {"\x1b[1;5H", 29},
      {"\x1b[1;5F", 23},             {"\x1b[5;5~", 31},              {"\x1b[6;5~", 30},
      {"\x1b[1;2D", 424},            {"\x1b[1;2A", 425},             {"\x1b[1;2C", 426},
      {"\x1b[1;2B", 427},            {"\x1b[2;2~", 428},             {"\x1b[3;2~", 429},
      {"\x1b[1;2H", 430},            {"\x1b[1;2F", 431},             {"\x1b[Z", 271},
      {"\x1bOP", 28},                {"\x1bOQ", -1},                 {"\x1b[15~", -4},
      {"\x1b[21~", -9},              {"\x1b[1;2P", -10},             {"\x1b[21;2~", -19},
      {"\x1b[1;5P", -20},            {"\x1b[21;5~", -29},            {"\x1b[1;3P", -30},
      {"\x1b[21;3~", -39},           {"\x1b[23~", -40},              {"\x1b[24;3~", -47},
      {"\x1b[11~", 28},              {"\x1b[[A", 28},                {"\x1b[1;3A", 408},
      {"\x1b[27;5;13~", 10},         {"\x1b[13;5u", 10},             {"\x1b[119;5u", 535},
      {"\x1b[27;3;119~", 273},       {"\x1b[1;6D", 26},              {"\x1b[1;7A", 408},
      {"\r", 13},                    {"\n", 10},                     {"\t", 9},
      {"\x7f", 8},                   {"\x08", 127},                  {"\x01", 513},
      {"\x17", 535},                 {"\x1a", 538},                  {"\x1bw", 273},
      {"\x1bK", 293},                {"\x1b" "1", 376},              {"\x1b" "0", 385},
      {"\x1b\r", 284},               {"\x1b\x7f", 270},              {"\x1b", 27},
      {"\x1b\xd1\x86", 273},         // Alt+ц: the W key on the Russian layout
      {"\xd0\x96", 0x86},            // Ж
      {"\xd1\x91", 0xF1},            // ё
      {"a", 'a'},                    {"\xe2\x82\xac", 0},            // € has no CP866 form
  };
  for (const auto& c : cases) {
    const auto got = decode(c.bytes);
    // A key of 0 in the table means that no key at all may come out.
    const std::vector<int> want = c.key ? std::vector<int>{c.key} : std::vector<int>{};
    EXPECT_EQ(got, want) << "bytes: " << ::testing::PrintToString(std::string(c.bytes));
  }
  // The flag decides which byte is Backspace: with true, 0x7F gives 8 and 0x08 gives 127; with
  // false, 0x08 gives 8.
  EXPECT_EQ(decode("\x08", false), std::vector<int>{8});
}

TEST(KeyDecoder, SequencesSplitAcrossReadsWaitForTheirRest) {
  KeyDecoder d;
  std::vector<int> out;
  d.feed("ab\x1b[1;", out);
  EXPECT_EQ(out, (std::vector<int>{'a', 'b'}));
  EXPECT_TRUE(d.pending());
  d.feed("5", out);
  // D completes the sequence begun two reads earlier, Ctrl+Left with code 26. The 0xD0 is the
  // first half of a two-byte character and has to wait for the next read.
  d.feed("D\xd0", out);
  EXPECT_EQ(out, (std::vector<int>{'a', 'b', 26}));
  d.feed("\xbf", out);  // п
  EXPECT_EQ(out.back(), 0xAF);
  EXPECT_FALSE(d.pending());
  d.feed("\x1b", out);
  EXPECT_TRUE(d.pending());  // maybe the start of a sequence
  d.flush(out);
  EXPECT_EQ(out.back(), 27);  // no: the Esc key
}

TEST(KeyDecoder, GarbageIsDroppedNotFatal) {
  EXPECT_EQ(decode("\x1b[<0;10;5M"), std::vector<int>{});  // a mouse report
  // The unknown sequence is dropped as a whole, up to its final ~, and the x after it survives.
  EXPECT_EQ(decode("\x1b[99~x"), std::vector<int>{'x'});
  EXPECT_EQ(decode("\x80\xbfz"), std::vector<int>{'z'});
  EXPECT_EQ(decode("\x1b[1;5"), std::vector<int>{});
  EXPECT_EQ(decode("\x1c\x1d\x00", false), std::vector<int>{});
  // An Esc followed by another Esc is a key of its own, and the second one starts the arrow
  // sequence.
  EXPECT_EQ(decode("\x1b\x1b[A"), (std::vector<int>{27, key::Up}));
}

TEST(KeyCodes, HelpersMatchThePcCodes) {
  // Ctrl codes are 512 plus the letter's place in the alphabet, in either case: a gives 513 and Z
  // gives 538.
  EXPECT_EQ(key::ctrl('a'), 513);
  EXPECT_EQ(key::ctrl('Z'), 538);
  // Alt codes are 256 plus the key's PC scan code, so they follow the keyboard and not the
  // alphabet: q and w are 272 and 273.
  EXPECT_EQ(key::alt('w'), 273);
  EXPECT_EQ(key::alt('k'), 293);
  EXPECT_EQ(key::alt('c'), 302);
  EXPECT_EQ(key::alt('q'), 272);
  EXPECT_EQ(key::alt('m'), 306);
  // F1 stands apart at 28; F2 to F10 run from -1 to -9.
  EXPECT_EQ(key::f(1), 28);
  EXPECT_EQ(key::f(2), -1);
  EXPECT_EQ(key::f(10), -9);
  EXPECT_EQ(key::shift_f(1), -10);
  EXPECT_EQ(key::ctrl_f(10), -29);
  EXPECT_EQ(key::alt_f(10), -39);
  EXPECT_EQ(key::f(12), -41);
}

}  // namespace
}  // namespace kestrel::term
