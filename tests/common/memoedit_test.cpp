#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/classes/teditor.h"
#include "common/main.h"
#include "editor_fixture.h"
#include "engine_fixture.h"
#include "kestrel/core/core.h"
#include "kestrel/lang/lang.h"
#include "kestrel/term/session.h"
#include "kestrel/term/term.h"
#include "kestrel/ui/memoedit.h"

using namespace kestrel;
using namespace lodka;
using lodka::testing::EditorTest;

namespace {

constexpr int kCtrlW = key::ctrl('W'), kAltW = key::alt('w');

// A user function that writes down each call and answers as the test says.
struct UdfCall {
  int mode, line, col, last_key;
  bool got_editor;
};
std::vector<UdfCall> g_calls;
std::function<int(int mode, int last_key)> g_answer;

Value test_udf(Args& a) {
  const int mode = static_cast<int>(a.int_or(1, -1));
  const int last = term::console().last_key();
  g_calls.push_back({mode, static_cast<int>(a.int_or(2, -1)), static_cast<int>(a.int_or(3, -1)), last,
                     editor_of(a[4]) != nullptr});
  return Value::integer(g_answer ? g_answer(mode, last) : 0);
}

std::vector<int> modes() {
  std::vector<int> m;
  for (const auto& c : g_calls) m.push_back(c.mode);
  return m;
}

class MemoTest : public EditorTest {
 protected:
  MemoTest() {
    g_calls.clear();
    g_answer = nullptr;
    ctx().register_function("TUDF", test_udf);
  }
  // MEMOEDIT(text, 1, 1, 8, 40, .T., udf, line length).
  Value memo(std::string_view cp866, Value udf = {}, Value line_length = {}) {
    ui::MemoEditArgs a;
    a.text = Value::string(std::string(cp866));
    a.top = Value::integer(1);
    a.left = Value::integer(1);
    a.bottom = Value::integer(8);
    a.right = Value::integer(40);
    a.user_function = std::move(udf);
    a.line_length = std::move(line_length);
    return ui::memo_edit(a);
  }
  static Value udf() { return Value::string("tudf"); }
};

TEST_F(MemoTest, EscWithoutUserFunctionGivesBackTheTextAsPassed) {
  keys(term::KeyScript().key('x').key(key::Esc));
  EXPECT_EQ(memo("a\tb").str(), "a\tb");
}

TEST_F(MemoTest, SavedTextHasCrLfEndsExpandedTabsAndSoftMarks) {
  keys(term::KeyScript().key(kCtrlW));
  EXPECT_EQ(memo("a\tb\nline two is long enough", {}, Value::integer(10)).str(),
            "a   b\r\nline two \x8d\nis long \x8d\nenough");
}

TEST_F(MemoTest, TypedTextComesBackOnWriteAndLeave) {
  keys(term::KeyScript().key('X').key(kAltW));
  EXPECT_EQ(memo("ab").str(), "Xab");
  keys(term::KeyScript().key(key::CtrlEnd).key('Y').key(kCtrlW));  // Ctrl+End moves, it does not end
  EXPECT_EQ(memo("ab").str(), "abY");
  EXPECT_EQ(row(1).substr(1, 4), "abY ");
}

TEST_F(MemoTest, UserFunctionIsToldEachStep) {
  keys(term::KeyScript().key('x').key(key::Esc));
  EXPECT_EQ(memo("abc", udf()).str(), "abc");
  // Start-up (3) until 0, idle before the first key (0), after the typed key with none
  // waiting (0), Esc offered with the text changed (2); the 0 answer lets the editor leave.
  EXPECT_EQ(modes(), (std::vector<int>{3, 0, 0, 2}));
  EXPECT_EQ(g_calls[2].line, 1);
  EXPECT_EQ(g_calls[2].col, 1);  // from 0: the cursor is behind the "x"
  EXPECT_EQ(g_calls[3].last_key, key::Esc);
  for (const auto& c : g_calls) EXPECT_TRUE(c.got_editor);
}

TEST_F(MemoTest, StartUpCallsEndAfterABound) {
  g_answer = [](int mode, int) { return mode == 3 ? 110 : 0; };  // never 0 in mode 3
  keys(term::KeyScript().key(key::Esc));
  EXPECT_EQ(memo("abc", udf()).str(), "abc");
  const std::vector<int> m = modes();
  EXPECT_EQ(std::count(m.begin(), m.end(), 3), MemoEditor::kStartupCalls);
}

TEST_F(MemoTest, StartUpAnswerThatWritesAndLeavesEndsAtOnce) {
  g_answer = [](int mode, int) { return mode == 3 ? kAltW : 0; };
  // No keys: the editor must not wait for one.
  EXPECT_EQ(memo("abc\r\n", udf()).str(), "abc\r\n");
  EXPECT_EQ(modes(), (std::vector<int>{3}));
}

TEST_F(MemoTest, AnswersToEsc) {
  struct Case {
    int answer;
    std::string result;
  } cases[] = {
      {kAltW, "xabc"},  // write and leave
      {0, "abc"},       // the editor's own Esc: leave without writing
  };
  for (const auto& c : cases) {
    g_answer = [&](int, int last) { return last == key::Esc ? c.answer : 0; };
    keys(term::KeyScript().key('x').key(key::Esc));
    EXPECT_EQ(memo("abc", udf()).str(), c.result) << c.answer;
  }
  // 32: the key is dropped and editing goes on.
  g_answer = [](int, int last) { return last == key::Esc ? 32 : 0; };
  keys(term::KeyScript().key('x').key(key::Esc).key('y').key(kCtrlW));
  EXPECT_EQ(memo("abc", udf()).str(), "xyabc");
}

TEST_F(MemoTest, AnswersThatActOnTheEditor) {
  // A function key answered with a key code: the editor takes the code.
  g_answer = [](int, int last) { return last == key::F2 ? kCtrlW : 0; };
  keys(term::KeyScript().key('x').key(key::F2));
  EXPECT_EQ(memo("abc", udf()).str(), "xabc");
  // 101: to the last visible line and its end, after a key the editor handled.
  g_answer = [](int, int last) { return last == key::Home ? 101 : 0; };
  keys(term::KeyScript().key(key::Home).key('z').key(kCtrlW));
  EXPECT_EQ(memo("one\r\ntwo", udf()).str(), "one\r\ntwoz");
  // 34: word wrap off.
  g_calls.clear();
  g_answer = [](int mode, int) { return mode == 3 && g_calls.size() == 1 ? 34 : 0; };
  keys(term::KeyScript().key(kCtrlW));
  EXPECT_EQ(memo("aaa bbb ccc", udf(), Value::integer(8)).str(), "aaa bbb \r\nccc");
}

TEST_F(MemoTest, EscAnsweredWithZeroLeavesTheTextAsPassed) {
  keys(term::KeyScript().key(key::Esc));
  EXPECT_EQ(memo("a\tb", udf()).str(), "a\tb");
  EXPECT_EQ(modes(), (std::vector<int>{3, 0, 1}));  // Esc offered with the text unchanged
}

TEST_F(MemoTest, AnswersToAKeyTheEditorHandled) {
  // Right was handled already (the cursor is in column 2); the answer may move it further.
  struct Case {
    int answer;
    std::string result;
  } cases[] = {
      {33, "o!ne two\r\nthree"},    // the key again: not for a handled key
      {key::End, "o!ne two\r\nthree"},  // a key code: not for a handled key
      {35, "o!ne two\r\nthree"},    // vertical scrolling toggled, the cursor stays
      {100, "one !two\r\nthree"},   // to the next word
      {101, "one two\r\nthree!"},   // to the last visible line and its end
  };
  for (const auto& c : cases) {
    g_answer = [&](int, int last) { return last == key::Right ? c.answer : 0; };
    keys(term::KeyScript().key(key::Right).key('!').key(kCtrlW));
    EXPECT_EQ(memo("one two\r\nthree", udf()).str(), c.result) << c.answer;
  }
}

TEST_F(MemoTest, InsInViewModeWithUserFunctionIsDropped) {
  ui::MemoEditArgs a;
  a.text = Value::string("abc");
  a.edit_mode = Value::logical(false);
  a.user_function = udf();
  keys(term::KeyScript().key(key::Ins).key(kCtrlW));
  EXPECT_EQ(ui::memo_edit(a).str(), "abc");
  EXPECT_TRUE(ctx().sets.logical(Set::Insert));
  EXPECT_EQ(modes(), (std::vector<int>{3, 0, 1}));  // Ctrl+W is configurable: mode 1
}

TEST_F(MemoTest, HotKeyBlockRunsInsteadOfTheKeyAndItsStuffedKeyComesNext) {
  term::set_hotkey_block('q', lang::compile_block("{|p, l, v| HB_KEYPUT(65)}"));
  keys(term::KeyScript().key('q').key(kCtrlW));
  EXPECT_EQ(memo("").str(), "A");
}

TEST_F(MemoTest, F1AlwaysReachesTheUserFunction) {
  make_public("SEEN", Value::logical(false));
  term::set_hotkey_block(key::F1, lang::compile_block("{|p, l, v| SEEN := .T.}"));
  keys(term::KeyScript().key(key::F1).key('x').key(key::F1).key(key::Esc));
  EXPECT_EQ(memo("abc", udf()).str(), "abc");
  EXPECT_TRUE(ctx().memvars.find("SEEN")->as_bool());
  std::vector<int> f1_modes;
  for (const auto& c : g_calls)
    if (c.last_key == key::F1) f1_modes.push_back(c.mode);
  EXPECT_EQ(f1_modes, (std::vector<int>{1, 2}));  // unchanged, then changed
}

TEST_F(MemoTest, LogicalInPlaceOfTheUserFunctionOnlyShows) {
  EXPECT_EQ(memo("shown", Value::logical(true)).str(), "shown");
  EXPECT_EQ(row(1).substr(1, 6), "shown ");
  EXPECT_EQ(app_console().row(), 8);
  EXPECT_EQ(app_console().col(), 0);
}

TEST_F(MemoTest, ArgumentsOfTheWrongTypeAreNamed) {
  const Value bad = Value::array(std::vector<Value>{});
  struct Case {
    Value ui::MemoEditArgs::*field;
    const char* description;
  } cases[] = {
      {&ui::MemoEditArgs::text, "<cString> Argument type error"},
      {&ui::MemoEditArgs::top, "<nTop> Argument type error"},
      {&ui::MemoEditArgs::left, "<nLeft> Argument type error"},
      {&ui::MemoEditArgs::bottom, "<nBottom> Argument type error"},
      {&ui::MemoEditArgs::right, "<nRight> Argument type error"},
      {&ui::MemoEditArgs::edit_mode, "<lEditMode> Argument type error"},
      {&ui::MemoEditArgs::user_function, "<cUserFunction> Argument type error"},
      {&ui::MemoEditArgs::line_length, "<nLineLength> Argument type error"},
      {&ui::MemoEditArgs::tab_size, "<nTabSize> Argument type error"},
      {&ui::MemoEditArgs::text_row, "<nTextBuffRow> Argument type error"},
      {&ui::MemoEditArgs::text_col, "<nTextBuffColumn> Argument type error"},
      {&ui::MemoEditArgs::window_row, "<nWindowRow> Argument type error"},
      {&ui::MemoEditArgs::window_col, "<nWindowColumn> Argument type error"},
  };
  for (const auto& c : cases) {
    ui::MemoEditArgs a;
    a.*c.field = bad;
    try {
      ui::memo_edit(a);
      ADD_FAILURE() << c.description;
    } catch (const ErrorException& e) {
      EXPECT_EQ(e.error()->slot(ERR_DESCRIPTION).str(), c.description);
      EXPECT_EQ(e.error()->slot(ERR_SUBCODE).as_int(), 1127);
      EXPECT_EQ(e.error()->slot(ERR_SUBSYSTEM).str(), "BASE");
    }
  }
  ui::MemoEditArgs box;
  box.top = Value::integer(9);
  box.bottom = Value::integer(3);
  try {
    ui::memo_edit(box);
    ADD_FAILURE() << "upside-down box";
  } catch (const ErrorException& e) {
    EXPECT_EQ(e.error()->slot(ERR_DESCRIPTION).str(), "<nTop,nLeft,nRight,nBottom> Argument error");
  }
}

// MEMOEDIT from a statement script, with the user function taking part.
class MemoScriptTest : public lodka::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    g_calls.clear();
    g_answer = nullptr;
    ctx().register_function("TUDF", test_udf);
  }
  term::HeadlessSession session_;
};

TEST_F(MemoScriptTest, ScriptEditsAMemoThroughTheUserFunction) {
  g_answer = [](int, int last) { return last == key::F2 ? kAltW : 0; };  // F2 writes and leaves
  build_pair(
      "@1\nn10002\n@2\n0\n"
      "PUBLIC R\n"
      "R:=MEMOEDIT('abc'+CHR(13)+CHR(10)+'def',2,2,10,40,.T.,'TUDF',30)\n");
  start_pass();
  ctx().sets.set_logical(Set::Scoreboard, false);
  session_.keys(term::KeyScript().key(key::End).text("!").key(key::F2));
  MANAGER(0);
  EXPECT_EQ(var("R").str(), "abc!\r\ndef");
  ASSERT_FALSE(g_calls.empty());
  EXPECT_EQ(g_calls.front().mode, 3);
  EXPECT_EQ(g_calls.back().last_key, key::F2);
  EXPECT_EQ(g_calls.back().mode, 2);
}

}  // namespace
