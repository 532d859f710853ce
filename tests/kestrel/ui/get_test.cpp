// The GET object's editing model, driven the way a reader drives it: key by key through its
// messages.
#include <gtest/gtest.h>

#include "fake_console.h"
#include "kestrel/core/object.h"
#include "kestrel/core/set.h"
#include "kestrel/ui/get.h"
#include "kestrel/ui/widgets.h"

using namespace kestrel;
using namespace kestrel::ui;
using kestrel::ui::uitest::UiFixtureBase;

namespace {

// The fixture base sets up the context and console first; the constructor then fixes the settings
// that the expected buffers depend on. Tests that need overwriting switch Insert off themselves.
struct GetTest : ::testing::Test, UiFixtureBase {
  Value var;  // the variable the GET edits
  GetTest() {
    ctx().sets.set_text(Set::DateFormat, "dd/mm/yy");
    ctx().sets.set_number(Set::Epoch, 1920);
    ctx().sets.set_logical(Set::Insert, true);
  }
  // Called with a value the block stores it, called without one or with NIL it only reads; either
  // way it returns the variable's present value.
  Value bind() {
    Value* v = &var;
    return make_block([v](std::span<const Value> a) -> Value {
      if (!a.empty() && !a[0].is_nil()) *v = a[0];
      return *v;
    });
  }
  // The variable must be set before set_focus(), which fills the edit buffer from it. All GETs
  // made here share var, so a second call in one test also changes what the first one is bound to.
  // The field starts at row 3, column 10, in W/B, and N/W while it has the focus.
  Ref<GetObject> get(Value initial, const char* picture = nullptr) {
    var = std::move(initial);
    auto g = make_get(3, 10, bind(), Value::string("X"), picture ? Value::string(picture) : Value(),
                      Value::string("W/B,N/W"));
    g->set_focus();
    return g;
  }
  // The few keys a reader maps to GET actions.
  static void feed(GetObject& g, std::string_view keys) {
    // In a numeric field both point and comma jump to the decimal position instead of being typed,
    // and the Insert setting is looked up anew for each character.
    for (unsigned char c : keys) {
      if (c == '<') g.left();
      else if (c == '>') g.right();
      else if (c == '~') g.backspace();
      else if (c == '^') g.home();
      else if (g.type == 'N' && (c == '.' || c == ',')) g.to_dec_pos();
      else g.put_char(c, ctx().sets.logical(Set::Insert));
    }
  }
};

}  // namespace

TEST_F(GetTest, CharacterFieldsInsertUpperCaseAndClearOnTheFirstKey) {
  auto g = get(Value::string("abc   "), "@!");
  // Inserting pushes the text right within the fixed width of six, so one trailing blank drops
  // out. The next two letters overwrite "ab".
  feed(*g, "x");
  EXPECT_EQ(g->buffer, "Xabc  ");
  ctx().sets.set_logical(Set::Insert, false);
  feed(*g, "yz");
  EXPECT_EQ(g->buffer, "XYZc  ");
  EXPECT_TRUE(g->changed);
  g->assign();
  EXPECT_EQ(var.str(), "XYZc  ");
  ctx().sets.set_logical(Set::Insert, true);

  auto k = get(Value::string("old text  "), "@K");
  // With @K the first character typed wipes the old text, as long as no cursor move came before
  // it.
  EXPECT_TRUE(k->clear);
  feed(*k, "new");
  EXPECT_EQ(k->buffer, "new       ");
  // A cursor move first keeps the text.
  auto m = get(Value::string("old"), "@K");
  // The move to position 2 cancels the clearing; "x" is then inserted there and pushes "d" out of
  // the three-character field.
  feed(*m, ">");
  feed(*m, "x");
  EXPECT_EQ(m->buffer, "oxl");
}

TEST_F(GetTest, TypingPastTheEndSetsTypeOutAndBackspaceComesBack) {
  auto g = get(Value::string("ab"));
  ctx().sets.set_logical(Set::Insert, false);
  feed(*g, "xy");
  EXPECT_TRUE(g->type_out);
  // Position 3 is one past the two-character buffer. Further characters are refused there, and
  // backspace goes back over the "y".
  EXPECT_EQ(g->pos, 3);
  feed(*g, "z");
  EXPECT_TRUE(g->rejected);
  EXPECT_EQ(g->buffer, "xy");
  feed(*g, "~");
  EXPECT_EQ(g->buffer, "x ");
  EXPECT_FALSE(g->type_out);
}

TEST_F(GetTest, NumbersStartAfreshTakeTheDecimalPointAndTheMinus) {
  struct Case { Value initial; const char* pic; const char* keys; const char* buffer; double value; bool minus; };
  // A first digit or minus clears the old number and digits fill from the left; the decimal point
  // then moves the whole part up against it, so "42.75" gives " 42.75". With no point typed "3"
  // stays on the left and still reads as 3. A move first keeps the number: ">9" overwrites the
  // second place of "  123". A refused "x" clears nothing.
  const Case cases[] = {
      {Value::number(12.5, 6, 2), "999.99", "42.75", " 42.75", 42.75, false},
      {Value::number(12.5, 6, 2), "999.99", "7,5", "  7.5 ", 7.5, false},
      {Value::number(12.5, 6, 2), nullptr, "3", "3  .  ", 3, false},
      {Value::integer(0, 5), nullptr, "-5", "-5   ", -5, true},
      {Value::integer(123, 5), "99999", ">9", " 9123", 9123, false},
      {Value::number(5, 6, 2), "999.99", "x", "  5.00", 5, false},
  };
  for (const auto& c : cases) {
    auto g = get(c.initial, c.pic);
    // Set after the GET is made and undone at the end of the loop, so each case starts with the
    // same settings.
    ctx().sets.set_logical(Set::Insert, false);
    feed(*g, c.keys);
    EXPECT_EQ(g->buffer, c.buffer) << c.keys;
    EXPECT_DOUBLE_EQ(g->untransform().as_double(), c.value) << c.keys;
    EXPECT_EQ(g->minus, c.minus) << c.keys;
    ctx().sets.set_logical(Set::Insert, true);
  }
}

TEST_F(GetTest, NumberKeepsItsWidthAndDecimalsWhenWrittenBack) {
  auto g = get(Value::number(1.5, 10, 2));
  EXPECT_EQ(g->buffer, "      1.50");
  // Positions count from 1: in a width of 10 with two decimals the point is at 10 - 2 = 8.
  EXPECT_EQ(g->dec_pos(), 8);
  feed(*g, "25");
  g->assign();
  // Width and decimals come from the value the GET started with, not from the two digits typed.
  EXPECT_EQ(var.width(), 10);
  EXPECT_EQ(var.decimals(), 2);
  EXPECT_DOUBLE_EQ(var.as_double(), 25);
}

TEST_F(GetTest, DatesEditOverTheSeparatorsAndReportABadDate) {
  auto g = get(Value::date({}));
  EXPECT_EQ(g->buffer, "  /  /  ");
  ctx().sets.set_logical(Set::Insert, false);
  // Six digits are enough, as the cursor steps over the slashes at positions 3 and 6.
  feed(*g, "211226");
  EXPECT_EQ(g->buffer, "21/12/26");
  EXPECT_FALSE(g->bad_date());
  // With the epoch at 1920, years 20 to 99 fall in the 1900s and 00 to 19 in the 2000s, so 26 is
  // 1926.
  EXPECT_EQ(g->untransform().as_date(), Date::from_ymd(1926, 12, 21));  // epoch 1920
  // The impossible 31 February stays in the buffer as typed; only bad_date() reports it.
  feed(*g, "^310226");
  EXPECT_EQ(g->buffer, "31/02/26");
  EXPECT_TRUE(g->bad_date());
  EXPECT_TRUE(send(Value::object(g), "badDate").as_bool());
  feed(*g, "^x");
  EXPECT_TRUE(g->rejected);
}

TEST_F(GetTest, LogicalsTakeYesAndNoLetters) {
  auto g = get(Value::logical(false));
  feed(*g, "y");
  // Without a picture any accepted letter is shown as T or F; with the picture "Y" it is shown as
  // Y or N, so an "f" becomes "N".
  EXPECT_EQ(g->buffer, "T");
  EXPECT_TRUE(g->untransform().as_bool());
  auto yn = get(Value::logical(true), "Y");
  EXPECT_EQ(yn->buffer, "Y");
  feed(*yn, "f");
  EXPECT_EQ(yn->buffer, "N");
  // Home comes first because the one-character field is already full: otherwise "q" could be
  // refused for its place and not for its letter.
  feed(*yn, "^q");
  EXPECT_TRUE(yn->rejected);
}

TEST_F(GetTest, PasswordInputIsShownAsStars) {
  auto g = get(Value::string("    "), "@P");
  EXPECT_TRUE(g->hide_input);
  feed(*g, "ab");
  EXPECT_EQ(g->buffer, "ab  ");
  // Only the screen is masked, and only where something was typed: the buffer keeps the letters
  // and blanks stay blank.
  EXPECT_EQ(con->text(3, 10, 4), "**  ");
}

TEST_F(GetTest, ScrollingFieldShowsAWindowAroundTheCursor) {
  auto g = get(Value::string(std::string(10, ' ')), "@S5");
  EXPECT_EQ(con->text(3, 10, 6), "      ");
  feed(*g, "abcdefg");
  EXPECT_EQ(g->buffer, "abcdefg   ");
  // After seven letters the cursor is at position 8. The five-cell window shows positions 4 to 8,
  // which puts the cursor in its last cell, column 10 + 4 = 14.
  EXPECT_EQ(con->text(3, 10, 5), "defg ");
  EXPECT_EQ(con->col(), 14);
  feed(*g, "^");
  EXPECT_EQ(con->text(3, 10, 5), "abcde");
  g->assign();
  // Losing the focus draws the window again in the standard colour, W/B instead of N/W.
  g->kill_focus();
  EXPECT_EQ(con->text(3, 10, 6), "abcde ");
  EXPECT_EQ(con->color_at(3, 10), "W/B");
}

TEST_F(GetTest, TemplateLiteralsAreSkippedAndRemovedWithR) {
  auto g = get(Value::string("12345"), "@R 999-99");
  EXPECT_EQ(g->buffer, "123-45");
  ctx().sets.set_logical(Set::Insert, false);
  feed(*g, "987");
  EXPECT_EQ(g->buffer, "987-45");
  // The third digit fills position 3 and the cursor skips the "-" at 4. With @R the literal is in
  // the buffer but not in the value, which is "98745".
  EXPECT_EQ(g->pos, 5);
  EXPECT_EQ(g->untransform().str(), "98745");
  feed(*g, "x");
  EXPECT_TRUE(g->rejected);
}

TEST_F(GetTest, BindsToAMemoryVariableAnArrayElementAndAField) {
  // A memory variable through MEMVARBLOCK.
  ctx().memvars.declare_public("MV");
  ctx().memvars.assign("MV", Value::string("aa"));
  std::vector<Value> name{Value::string("MV")};
  Value mvblock = ctx().call("MEMVARBLOCK", name);
  auto g = make_get(0, 0, mvblock, Value::string("MV"));
  g->set_focus();
  ctx().sets.set_logical(Set::Insert, false);
  feed(*g, "zz");
  g->assign();
  EXPECT_EQ(ctx().memvars.find("MV")->str(), "zz");

  // An array element: the block gives the array, the subscript picks the element.
  Value arr = Value::array({Value::integer(1), Value::integer(2), Value::integer(3)});
  // This block ignores its argument and hands out the array, so assign() must store through the
  // subscript. The change shows up in arr because both refer to the same array.
  auto e = make_get(0, 0, make_block([arr](std::span<const Value>) { return arr; }), Value::string("A"));
  e->subscript = Value::array({Value::integer(3)});
  e->set_focus();
  EXPECT_EQ(e->buffer, "         3");
  feed(*e, "7");
  e->assign();
  EXPECT_EQ(arr.array_ptr()->at1(3).as_int(), 7);

  // A field: any get/set block.
  std::string field = "old ";
  // Insert is still off from the first part, so "new" overwrites "old" and the trailing blank
  // stays.
  auto f = make_get(0, 0, make_block([&field](std::span<const Value> a) -> Value {
                      if (!a.empty() && a[0].is_string()) field = std::string(a[0].str());
                      return Value::string(field);
                    }),
                    Value::string("NAME"));
  f->set_focus();
  feed(*f, "new");
  f->assign();
  EXPECT_EQ(field, "new ");
}

TEST_F(GetTest, UndoPutsBackTheValueOnEntry) {
  auto g = get(Value::string("keep"));
  feed(*g, "xx");
  g->assign();
  EXPECT_EQ(var.str(), "xxke");
  // The value had already been written to the variable, so undo() must restore both the variable
  // and the buffer to what they were when the GET got the focus.
  g->undo();
  EXPECT_EQ(var.str(), "keep");
  EXPECT_EQ(g->buffer, "keep");
  EXPECT_FALSE(g->changed);
}

TEST_F(GetTest, MessagesReachVariablesAndMethods) {
  auto g = get(Value::string("ab"));
  Value o = Value::object(g);
  EXPECT_EQ(send(o, "buffer").str(), "ab");
  EXPECT_EQ(send(o, "type").str(), "C");
  EXPECT_EQ(send(o, "pos").as_int(), 1);
  std::vector<Value> arg{Value::string("q")};
  send(o, "overStrike", arg);
  EXPECT_EQ(g->buffer, "qb");
  std::vector<Value> es{Value::integer(5)};
  send(o, "_exitState", es);
  EXPECT_EQ(send(o, "exitState").as_int(), 5);
  send(o, "killFocus");
  // The buffer exists only while the GET has the focus; without it the message answers NIL.
  EXPECT_TRUE(send(o, "buffer").is_nil());
  EXPECT_FALSE(send(o, "hasFocus").as_bool());
  EXPECT_TRUE(ctx().call("GETNEW").is_object());
}

TEST_F(GetTest, WordMovesAndDeletions) {
  // One action letter stands for one method call, and both the buffer and the final 1-based
  // position are checked. Deletions close the gap and pad with blanks, so the length never
  // changes: "t" removes "one " and adds four blanks at the end. In "eh" the cursor is on "c" at
  // 3, so backspace removes "b" and leaves it at 2.
  struct Case { const char* value; const char* actions; const char* buffer; int pos; };
  // Actions: w word right, b word left, t delete word right, y delete to end, d delete,
  // h backspace, e end, ^ home, > right.
  const Case cases[] = {
      {"one two three", "w", "one two three", 5},
      {"one two three", "ww", "one two three", 9},
      {"one two three", "wwb", "one two three", 5},
      {"one two three", "t", "two three    ", 1},
      {"one two three", "wy", "one          ", 5},
      {"one two three", "d", "ne two three ", 1},
      {"one two three", ">h", "ne two three ", 1},
      {"ab   ", "e", "ab   ", 3},
      {"abc", "eh", "ac ", 2},  // a full field: End stays on the last character
  };
  for (const auto& c : cases) {
    auto g = get(Value::string(c.value));
    for (const char* a = c.actions; *a; ++a) {
      switch (*a) {
        case 'w': g->word_right(); break;
        case 'b': g->word_left(); break;
        case 't': g->del_word_right(); break;
        case 'y': g->del_end(); break;
        case 'd': g->del(); break;
        case 'h': g->backspace(); break;
        case 'e': g->end(); break;
        case '^': g->home(); break;
        case '>': g->right(); break;
      }
    }
    EXPECT_EQ(g->buffer, c.buffer) << c.value << " " << c.actions;
    EXPECT_EQ(g->pos, c.pos) << c.value << " " << c.actions;
  }
  // Deleting in a templated field moves characters only up to the next literal.
  auto t = get(Value::string("12345"), "@R 999-99");
  t->del();
  // The "3" moves up to position 2 and a blank fills position 3; "45" behind the "-" stays where
  // it is.
  EXPECT_EQ(t->buffer, "23 -45");
}
