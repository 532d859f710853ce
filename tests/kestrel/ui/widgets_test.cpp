// The pick list, the menu prompts, the alert box and the scroll bar with key scripts.
#include <gtest/gtest.h>

#include "fake_console.h"
#include "kestrel/core/set.h"
#include "kestrel/ui/scrollbar.h"
#include "kestrel/ui/widgets.h"

using namespace kestrel;
using namespace kestrel::ui;
using kestrel::ui::uitest::UiFixtureBase;
using kestrel::ui::uitest::FakeConsole;

namespace {

// Runs the widgets against a fake console: a test queues keys with type(), calls the widget, then
// checks the answer and the cells and cursor left on the console. A key listed in con->hot runs
// its block while the widget waits, so a test can look at the screen in mid-run or push further
// keys. Keys pushed to the front are read before the rest of the script. A wait that finds the
// script used up ends in NoMoreKeys, so a script must carry its widget to an end.
struct WidgetTest : ::testing::Test, UiFixtureBase {
  Value items(std::initializer_list<const char*> texts) {
    std::vector<Value> v;
    for (auto t : texts) v.push_back(Value::string(utf8_to_cp866(t)));
    return Value::array(std::move(v));
  }
  // A hot key that types another key.
  void hot_key_types(int key, int typed) {
    // The block takes a copy of the console pointer, so it does not hold the fixture itself.
    FakeConsole* c = con;
    con->hot[key] = make_block([c, typed](std::span<const Value>) {
      c->keys.push_front(typed);
      return Value();
    });
  }
};



}  // namespace

TEST_F(WidgetTest, PickListSkipsUnselectableItemsAndStopsAtItsEnds) {
  // Five items in the four rows 5 to 8, so the last one comes into view by scrolling. Item 2 is
  // the unselectable one.
  AchoiceArgs a{5, 10, 8, 20, items({"Один", "Два", "Три", "Четыре", "Пять"}),
                Value::array({Value::logical(true), Value::logical(false), Value::logical(true),
                              Value::logical(true), Value::logical(true)})};
  // Down goes from item 1 over item 2 to item 3, which stands on row 5 + 2 = 7.
  type({key::Down, key::Enter});
  EXPECT_EQ(achoice(a), 3);
  EXPECT_EQ(con->row(), 7);  // the cursor stays on the chosen row
  EXPECT_EQ(con->col(), 10);
  EXPECT_EQ(con->color_at(6, 10), "W+/N");  // unselectable: the fifth colour
  // The list scrolls but does not wrap; Esc answers 0; letters jump.
  type({key::Up, key::Up, key::Down, key::Down, key::Down, key::Down, key::Down, key::Down, key::Enter});
  EXPECT_EQ(achoice(a), 5);
  // With item 5 on the bottom row the window holds items 2 to 5, so the top row shows the second
  // text, padded with blanks.
  EXPECT_EQ(con->text(5, 10, 6), "Два   ");
  type({key::Esc});
  EXPECT_EQ(achoice(a), 0);
  // The letter moves to item 4 and leaves the list open; Enter is still needed to choose. The text
  // is turned into CP866 first because a key is one byte.
  type({static_cast<unsigned char>(utf8_to_cp866("ч")[0]), key::Enter});
  EXPECT_EQ(achoice(a), 4);
  type({key::CtrlPgDn, key::Enter});
  EXPECT_EQ(achoice(a), 5);
  a.initial = 4;
  type({key::CtrlPgUp, key::Enter});
  EXPECT_EQ(achoice(a), 1);
  a.selectable = Value::logical(false);
  // No keys are queued here: with nothing selectable and no user function the list must answer 0
  // without waiting for one.
  EXPECT_EQ(achoice(a), 0);
}

TEST_F(WidgetTest, PickListUserFunctionSeesModesAndDecides) {
  std::vector<std::pair<int, int>> calls;  // mode, item
  FakeConsole* c = con;
  AchoiceArgs a{2, 0, 4, 10, items({"a", "b", "c"})};
  // FA-style: wrap by typing 30/31 at the ends; Esc aborts; Enter selects; other keys go on.
  a.user = make_block([&calls, c](std::span<const Value> args) -> Value {
    int mode = static_cast<int>(args[0].as_int());
    calls.emplace_back(mode, static_cast<int>(args[1].as_int()));
    // The list itself does not wrap. The function gets the wrap by queueing a jump to the other
    // end ahead of the waiting keys.
    if (mode == kAcHitTop) c->keys.push_front(key::CtrlPgDn);
    if (mode == kAcHitBottom) c->keys.push_front(key::CtrlPgUp);
    if (mode == kAcExcept) {
      int k = c->last_key();
      if (k == key::Esc) return Value::integer(kAcAbort);
      if (k == key::Enter) return Value::integer(kAcSelect);
      if (k == key::Home) c->keys.push_front(key::CtrlPgUp);
      // A letter is handed to the function first, and kAcGoto tells the list to search for it: 'c'
      // lands on item 3.
      if (k >= 'a' && k <= 'z') return Value::integer(kAcGoto);
    }
    return Value::integer(kAcCont);
  });
  // Up on item 1 reports the top, the pushed CtrlPgDn moves to item 3 without a call, and Enter
  // then reports an exception there. That makes two calls.
  type({key::Up, key::Enter});
  EXPECT_EQ(achoice(a), 3);
  // No idle call while keys are waiting.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], std::make_pair(int(kAcHitTop), 1));
  EXPECT_EQ(calls[1], std::make_pair(int(kAcExcept), 3));
  a.initial = 3;
  type({key::Down, key::Enter});
  EXPECT_EQ(achoice(a), 1);
  a.initial = 1;
  type({'c', key::Enter});
  EXPECT_EQ(achoice(a), 3);
  type({key::Down, key::Home, key::Enter});
  EXPECT_EQ(achoice(a), 1);
  type({key::Esc});
  EXPECT_EQ(achoice(a), 0);
}

namespace {
// Calls counted by mode, which is the index. The counts outlive a test, so a test clears them
// before use.
int g_modes[8];
Value test_user_function(Args& args) {
  // The mode is argument 1 here, while a block finds it at index 0 of its span.
  ++g_modes[args[1].as_int()];
  return Value::integer(kAcCont);
}
}  // namespace

TEST_F(WidgetTest, PickListCallsItsUserFunctionWhenIdle) {
  FakeConsole* c = con;
  std::vector<int> modes;
  AchoiceArgs a{2, 0, 4, 10, items({"a", "b"})};
  a.user = make_block([&modes, c](std::span<const Value> args) -> Value {
    int mode = static_cast<int>(args[0].as_int());
    modes.push_back(mode);
    // The script starts empty, so the first call is an idle one. It queues Down, which moves to
    // item 2 without a call, and the next idle call selects that item.
    if (mode == kAcIdle && modes.size() == 1) c->keys.push_back(key::Down);
    if (mode == kAcIdle && modes.size() > 1) return Value::integer(kAcSelect);
    return Value::integer(kAcCont);
  });
  EXPECT_EQ(achoice(a), 2);
  EXPECT_EQ(modes, (std::vector<int>{kAcIdle, kAcIdle}));
}

TEST_F(WidgetTest, PickListUserFunctionByNameAndAllUnselectable) {
  ctx().register_function("AncUserTest", test_user_function);
  std::fill(std::begin(g_modes), std::end(g_modes), 0);
  // No item can be chosen: mode 4 until the function ends the list; here a hot key does.
  AchoiceArgs a{2, 0, 4, 10, items({"a", "b"}), Value::logical(false), Value::string("ancusertest")};
  int calls = 0;
  ctx().register_function("AncUserStop", [](Args&) { return Value::integer(kAcAbort); });
  a.user = Value::string("AncUserStop");
  EXPECT_EQ(achoice(a), 0);
  a.user = Value::string("ancusertest");
  // Strings in the selectable array are evaluated as conditions: the first gives true and the
  // second false, which leaves "a" as the one selectable item.
  a.selectable = Value::array({Value::string(".T."), Value::string("1 > 2")});
  type({key::Down, key::Down, key::Enter});
  EXPECT_THROW(achoice(a), uitest::NoMoreKeys);  // Enter goes to the function, which goes on
  EXPECT_EQ(g_modes[kAcHitBottom], 2);             // "b" is not selectable
  EXPECT_EQ(g_modes[kAcExcept], 1);
  (void)calls;
}

TEST_F(WidgetTest, PickListStartsOnItsInitialItemAtTheRowAsked) {
  AchoiceArgs a{2, 0, 4, 10, items({"a", "b", "c", "d", "e", "f"})};
  a.initial = 4;
  // window_row counts from 0 at the top of the window: row 0 puts item 4 on screen row 2. With row
  // 2 below, item 4 stands on screen row 4 and item 2, "b", is at the top.
  a.window_row = 0;
  type({key::Enter});
  EXPECT_EQ(achoice(a), 4);
  EXPECT_EQ(con->text(2, 0, 1), "d");
  EXPECT_EQ(con->row(), 2);
  a.window_row = 2;
  type({key::Enter});
  EXPECT_EQ(achoice(a), 4);
  EXPECT_EQ(con->text(2, 0, 1), "b");
  // Without a row the item keeps its own place when it fits, else the window ends on it.
  a.window_row = -1;
  a.initial = 2;
  type({key::Enter});
  EXPECT_EQ(achoice(a), 2);
  EXPECT_EQ(con->text(2, 0, 1), "a");
  a.initial = 6;
  type({key::Enter});
  EXPECT_EQ(achoice(a), 6);
  EXPECT_EQ(con->text(4, 0, 1), "f");
}

TEST_F(WidgetTest, HotKeysRunInsidePickListWaits) {
  hot_key_types(-9, key::Esc);  // F10 types Esc
  AchoiceArgs a{2, 0, 4, 10, items({"a", "b"})};
  // F10 is read inside the list's wait; its block pushes Esc, and that ends the list with 0
  // although item 2 was current.
  type({key::Down, -9});
  EXPECT_EQ(achoice(a), 0);
}

TEST_F(WidgetTest, MenuPromptsWrapChooseByLetterAndEndOnPageKeys) {
  ctx().sets.set_logical(Set::Wrap, true);
  // Puts up a fresh set of three prompts for each menu_to below. They are drawn at once, before
  // the menu runs.
  auto prompts = [&] {
    at_prompt(10, 5, utf8_to_cp866(" Да "));
    at_prompt(10, 15, utf8_to_cp866(" Нет "));
    at_prompt(10, 25, utf8_to_cp866(" Отмена "), Value::string("msg"));
  };
  prompts();
  EXPECT_EQ(con->text(10, 5, 4), " Да ");
  // With wrap on, Up from the first prompt goes to the third; three Downs in the next case come
  // round to the first.
  type({key::Up, key::Enter});
  EXPECT_EQ(menu_to(1), 3);
  prompts();
  type({key::Down, key::Down, key::Down, key::Enter});
  EXPECT_EQ(menu_to(1), 1);
  prompts();
  // Unlike in the pick list, a letter ends the menu without Enter. The match passes over the
  // prompt's leading blank and its case.
  type({static_cast<unsigned char>(utf8_to_cp866("н")[0])});
  EXPECT_EQ(menu_to(1), 2);
  prompts();
  // PgDn ends the menu with the current prompt, here the second, as Enter would.
  type({key::Right, key::PgDn});
  EXPECT_EQ(menu_to(1), 2);
  prompts();
  type({key::Esc});
  EXPECT_EQ(menu_to(2), 0);
  ctx().sets.set_logical(Set::Wrap, false);
  prompts();
  type({key::Up, key::Enter});
  EXPECT_EQ(menu_to(1), 1);
  // The current prompt is drawn in the enhanced colour; a message shows on the message row.
  ctx().sets.set_number(Set::Message, 24);
  prompts();
  FakeConsole* c = con;
  std::string seen_color, seen_msg;
  // The colour and the message are read while the menu still waits; the block then pushes Enter to
  // end it.
  con->hot[-1] = make_block([&, c](std::span<const Value>) {
    seen_color = c->color_at(10, 25);
    seen_msg = c->text(24, 0, 3);
    c->keys.push_front(key::Enter);
    return Value();
  });
  type({key::End, -1});
  EXPECT_EQ(menu_to(1), 3);
  EXPECT_EQ(seen_color, "N/W");
  EXPECT_EQ(seen_msg, "msg");
}

TEST_F(WidgetTest, MenuToThroughItsFunctionsStoresTheChoice) {
  Value var = Value::integer(2);
  Value* v = &var;
  // A get/set block for the variable: without a value, or with nil, it reads; otherwise it stores.
  // It keeps a pointer, so var must outlive it.
  Value block = make_block([v](std::span<const Value> a) -> Value {
    if (!a.empty() && !a[0].is_nil()) *v = a[0];
    return *v;
  });
  std::vector<Value> p1{Value::integer(1), Value::integer(1), Value::string("One")};
  std::vector<Value> p2{Value::integer(2), Value::integer(1), Value::string("Two")};
  ctx().call("__ATPROMPT", p1);
  ctx().call("__ATPROMPT", p2);
  // Enter alone gives 2 because the menu starts on the prompt that the variable names.
  type({key::Enter});
  std::vector<Value> m{block, Value::string("VAR")};
  EXPECT_EQ(ctx().call("__MENUTO", m).as_int(), 2);
  EXPECT_EQ(var.as_int(), 2);
}

TEST_F(WidgetTest, AlertAnswersAndPutsTheScreenBack) {
  con->write(12, 30, "under", "W/N");
  std::vector<std::string> opts{utf8_to_cp866("Да"), utf8_to_cp866("Нет")};
  FakeConsole* c = con;
  std::vector<std::string> screen;
  con->hot[-1] = make_block([&, c](std::span<const Value>) {
    // Rows 10 to 14 are copied while the box is up, so screen[0] is the first message line and
    // screen[3] the row of answers.
    for (int r = 10; r <= 14; ++r) screen.push_back(c->text(r, 30, 20));
    return Value();
  });
  // The hot key comes first, so the box is copied before Right moves to the second answer.
  type({-1, key::Right, key::Enter});
  EXPECT_EQ(alert(utf8_to_cp866("Первая строка;Вторая"), opts), 2);
  EXPECT_EQ(con->text(12, 30, 5), "under");
  ASSERT_EQ(screen.size(), 5u);
  EXPECT_NE(screen[0].find("Первая строка"), std::string::npos);
  EXPECT_NE(screen[1].find("Вторая"), std::string::npos);
  EXPECT_NE(screen[3].find(" Да "), std::string::npos);
  type({key::Esc});
  EXPECT_EQ(alert("x", opts), 0);
  // The first letter of an answer chooses it without Enter.
  type({static_cast<unsigned char>(utf8_to_cp866("Н")[0])});
  EXPECT_EQ(alert("x", opts), 2);
  type({key::Left, key::Enter});
  EXPECT_EQ(alert("x", opts), 2);  // wraps from the first to the last
  type({key::Enter});
  EXPECT_EQ(alert("x", {}), 1);  // a default "Ok"
}

TEST_F(WidgetTest, ScrollBarPlacesTheThumbByItsRules) {
  // The arrows take rows 2 and 22, which leaves a track of 19 cells on rows 3 to 21.
  auto bar = make_scrollbar(2, 22, 5, {}, 1);
  bar->color_spec = "W/N,W+/N";
  EXPECT_EQ(bar->total, 100);
  bar->set_total(1);
  EXPECT_EQ(bar->total, 100);  // a total below 2 is refused
  bar->set_total(190);
  bar->set_current(95);
  // 95 of 190 is the middle of the track: position 10, drawn on row 2 + 10 = 12.
  EXPECT_EQ(bar->thumb_pos(), 10);
  bar->set_current(500);
  EXPECT_EQ(bar->current, 95);  // beyond the total: refused
  // The cursor is parked at a known place to show that display() leaves it on its row.
  con->set_pos(0, 0);
  bar->display();
  EXPECT_EQ(con->text(2, 5, 1), "\u25b2");
  EXPECT_EQ(con->text(12, 5, 1), "\u2593");
  EXPECT_EQ(con->text(11, 5, 1), "\u2591");
  EXPECT_EQ(con->text(22, 5, 1), "\u25bc");
  EXPECT_EQ(con->color_at(12, 5), "W+/N");
  EXPECT_EQ(con->row(), 0);
  bar->set_current(1);
  int writes = con->writes;
  bar->update();
  EXPECT_EQ(con->writes - writes, 2);  // the old thumb cell and the new one
  EXPECT_EQ(con->text(3, 5, 1), "\u2593");
  EXPECT_EQ(con->text(12, 5, 1), "\u2591");
  // A track shorter than 2 cells is never drawn.
  auto tiny = make_scrollbar(0, 2, 40, {}, 2);
  writes = con->writes;
  tiny->display();
  EXPECT_EQ(con->writes, writes);
  std::vector<Value> args{Value::integer(0), Value::integer(10), Value::integer(3), Value(), Value::integer(2)};
  Value o = ctx().call("SCROLLBAR", args);
  EXPECT_EQ(send(o, "orient").as_int(), 2);
  EXPECT_EQ(send(o, "thumbPos").as_int(), 1);
}

TEST_F(WidgetTest, TextLineStartsEmptyAndHard) {
  Value line = ctx().call("HBTEXTLINE");
  EXPECT_EQ(send(line, "cText").str(), "");
  EXPECT_FALSE(send(line, "lSoftCR").as_bool());
  std::vector<Value> a{Value::string("word"), Value::logical(true)};
  Value soft = ctx().call("HBTEXTLINE", a);
  EXPECT_EQ(send(soft, "cText").str(), "word");
  EXPECT_TRUE(send(soft, "lSoftCR").as_bool());
  std::vector<Value> t{Value::string("x")};
  // A message name with a leading underscore assigns the field, and the same object shows the new
  // text afterwards.
  send(soft, "_cText", t);
  EXPECT_EQ(send(soft, "cText").str(), "x");
}
