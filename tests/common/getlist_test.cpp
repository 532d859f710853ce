// The GET list reader on the headless console: forms of GETs read with READMODAL, keys from a
// script, the fields checked on the screen and in their variables.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/classes/tgetlist.h"
#include "common/service.h"
#include "kestrel/core/core.h"
#include "kestrel/lang/lang.h"
#include "kestrel/os/clipboard.h"
#include "kestrel/ui/readmodal.h"
#include "services_fixture.h"

using namespace kestrel;
using lodka::testing::ServicesTest;
namespace term = kestrel::term;
namespace key = kestrel::key;

namespace {

class GetListTest : public ServicesTest {
 protected:
  GetListTest() {
    // The settings MAIN makes.
    auto& s = ctx().sets;
    s.set_logical(Set::Insert, true);
    s.set_logical(Set::Confirm, true);
    s.set_logical(Set::Escape, true);
    s.set_logical(Set::Exit, false);
    s.set_logical(Set::Scoreboard, false);
    s.set_text(Set::DateFormat, "dd/mm/yy");
    s.set_number(Set::Epoch, 1920);
    term::console().set_cursor(0);
  }

  static Value eval(std::string_view utf8) { return lang::evaluate(utf8_to_cp866(utf8)); }
  static Value var(std::string_view name) { return *ctx().memvars.find(name); }
  static std::string text(std::string_view name) { return cp866_to_utf8(var(name).str()); }

  // A GET on a public variable, added to the form; WHEN and VALID are code-block texts.
  Value field(int row, int col, const std::string& name, const std::string& initial, const std::string& picture = "",
              const std::string& when = "", const std::string& valid = "") {
    ctx().memvars.declare_public(name);
    ctx().memvars.assign(name, eval(initial));
    std::string pic = picture.empty() ? "NIL" : "'" + picture + "'";
    Value g = eval("GETNEW(" + std::to_string(row) + ", " + std::to_string(col) + ", MEMVARBLOCK('" + name + "'), '" +
                   name + "', " + pic + ", 'W/N,N/W')");
    if (!when.empty()) set(g, "_PREBLOCK", eval(when));
    if (!valid.empty()) set(g, "_POSTBLOCK", eval(valid));
    send(g, "DISPLAY");
    form_.push_back(g);
    return g;
  }
  static void set(const Value& o, std::string_view msg, Value v) {
    Value a[] = {std::move(v)};
    send(o, msg, a);
  }
  bool read(int start = 0) { return ui::read_modal(Value::array(form_), start); }
  static bool updated() { return ctx().call("UPDATED").as_bool(); }
  // Screen text (UTF-8) of n cells from a place.
  std::string at(int r, int c, int n) const {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>(term::console().cell(r, c + i).ch);
    return cp866_to_utf8(s);
  }
  // Records the order in which fields are read (a WHEN that lets every field in).
  std::string visit(const std::string& name) { return "{|| AADD(VISITS, '" + name + "'), .T.}"; }
  std::vector<std::string> visits() {
    std::vector<std::string> out;
    for (const Value& v : var("VISITS").array_ptr()->items) out.emplace_back(v.str());
    return out;
  }
  void track_visits() {
    ctx().memvars.declare_public("VISITS");
    ctx().memvars.assign("VISITS", Value::array(std::vector<Value>{}));
  }

  std::vector<Value> form_;
};

using Visits = std::vector<std::string>;

}  // namespace

TEST_F(GetListTest, AFormWithWhenAndValid) {
  // A skipped field still shows its value; a failed VALID keeps the user in the field.
  field(2, 10, "NAME", "'Ivanov    '", "@!");
  field(3, 10, "CODE", "'K1'", "", "{|| .F.}");
  field(4, 10, "QTY", "0", "999", "", "{|g| QTY > 0}");
  EXPECT_EQ(at(3, 10, 2), "K1");
  keys(term::KeyScript().text("p").key(key::Enter).key(key::Enter).shot().text("12").key(key::Enter));
  EXPECT_TRUE(read());
  EXPECT_TRUE(device_->script_done());
  EXPECT_EQ(text("NAME"), "PIvanov   ");
  EXPECT_EQ(var("CODE").str(), "K1");
  EXPECT_EQ(var("QTY").as_int(), 12);
  EXPECT_TRUE(updated());
  ASSERT_EQ(device_->shots.size(), 1u);
  // Enter on QTY with 0 failed its VALID: the user was still there, on the third row.
  EXPECT_EQ(term::console().row(), 23);
  EXPECT_EQ(at(4, 10, 3), " 12");
  EXPECT_EQ(at(2, 10, 10), "PIVANOV   ");  // shown through its picture
}

TEST_F(GetListTest, KeysThatMoveAndEndTheRead) {
  struct Case {
    const char* what;
    std::vector<int> keys;
    bool exit_on;
    Visits want;
    bool ends;
  } cases[] = {
      {"Up on the first stays", {key::Up, key::Down, key::Enter, key::Enter}, false, {"A", "A", "B", "C"}, true},
      {"Down and Tab on the last stay", {key::Enter, key::Enter, key::Down, key::Tab, key::Enter}, false,
       {"A", "B", "C", "C", "C"}, true},
      {"Up with EXIT on ends", {key::Up}, true, {"A"}, true},
      {"Down past the last with EXIT on ends", {key::Down, key::Down, key::Down}, true, {"A", "B", "C"}, true},
      {"Shift+Tab goes back", {key::Tab, key::ShiftTab, key::PgDn}, false, {"A", "B", "A"}, true},
      {"Ctrl+Home goes to the first", {key::Enter, key::Enter, key::CtrlHome, key::PgUp}, false,
       {"A", "B", "C", "A"}, true},
      {"PgDn ends", {key::PgDn}, false, {"A"}, true},
      {"Ctrl+W ends", {key::Enter, key::ctrl('W')}, false, {"A", "B"}, true},
      {"Esc ends", {key::Esc}, false, {"A"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    form_.clear();
    track_visits();
    ctx().sets.set_logical(Set::Exit, c.exit_on);
    field(1, 1, "A", "'a'", "", visit("A"));
    field(2, 1, "B", "'b'", "", visit("B"));
    field(3, 1, "C", "'c'", "", visit("C"));
    term::KeyScript s;
    for (int k : c.keys) s.key(k);
    keys(s);
    EXPECT_FALSE(read());
    EXPECT_EQ(visits(), c.want);
    EXPECT_TRUE(device_->script_done());
  }
}

TEST_F(GetListTest, EscRestoresTheFieldAndSkipsItsValid) {
  field(1, 1, "A", "'abc'", "", "", "{|| .F.}");
  keys(term::KeyScript().text("xy").key(key::Esc));
  EXPECT_FALSE(read());
  EXPECT_EQ(var("A").str(), "abc");
  EXPECT_FALSE(updated());
  EXPECT_EQ(at(1, 1, 3), "abc");
}

TEST_F(GetListTest, WriteKeysRunTheValidFirst) {
  field(1, 1, "A", "'abc'", "", "", "{|| A = 'x'}");
  field(2, 1, "B", "'b'");
  keys(term::KeyScript().key(key::PgDn).key(key::Del).text("x").key(key::PgDn));
  EXPECT_TRUE(read());
  EXPECT_EQ(var("A").str(), "xbc");
  EXPECT_TRUE(device_->script_done());
}

TEST_F(GetListTest, ASingleFieldThatItsWhenRefusesEndsAtOnce) {
  track_visits();
  field(5, 5, "A", "'shown'", "", "{|| AADD(VISITS, 'A'), .F.}");
  ctx().memvars.assign("A", Value::string("later"));
  EXPECT_FALSE(read());
  EXPECT_EQ(visits(), (Visits{"A"}));
  EXPECT_EQ(at(5, 5, 5), "later");
}

TEST_F(GetListTest, ARefusedFieldIsPassedOverTheWayTheUserGoes) {
  track_visits();
  field(1, 1, "A", "'a'", "", visit("A"));
  field(2, 1, "B", "'b'", "", "{|| AADD(VISITS, 'b'), .F.}");
  field(3, 1, "C", "'c'", "", visit("C"));
  keys(term::KeyScript().keys({key::Down, key::Up, key::Up, key::Enter, key::Enter}));
  EXPECT_FALSE(read());
  // Down: B is refused, C entered; Up: B refused, A entered; Up on A stays.
  EXPECT_EQ(visits(), (Visits{"A", "b", "C", "b", "A", "A", "b", "C"}));
}

TEST_F(GetListTest, APasswordFieldIsNeverEchoed) {
  field(1, 1, "LOGIN", "'  '");
  field(2, 1, "PASS", "SPACE(6)", "@P");
  keys(term::KeyScript()
           .text("io")
           .key(key::Enter)
           .text("se")
           .shot()
           // Keys a password field ignores: none of them moves or leaves it.
           .keys({key::Left, key::Home, key::Up, key::Down, key::Tab, key::ShiftTab, key::PgUp, key::PgDn,
                  key::CtrlHome, key::ctrl('W'), key::Del, key::ctrl('Y'), key::ctrl('T'), key::CtrlBackspace,
                  key::ctrl('C'), key::ctrl('X'), key::ctrl('V')})
           .text("cr")
           .key(key::Backspace)
           .text("t")
           .shot()
           .key(key::Enter));
  kestrel::os::set_clipboard_text("zz");
  EXPECT_TRUE(read());
  EXPECT_EQ(var("PASS").str(), "sect  ");
  ASSERT_EQ(device_->shots.size(), 2u);
  for (const std::string& shot : device_->shots) EXPECT_EQ(shot.find("se"), std::string::npos);
  EXPECT_EQ(at(2, 1, 6), "****  ");
  EXPECT_EQ(kestrel::os::clipboard_text(), "zz");
}

TEST_F(GetListTest, NumericFields) {
  struct Case {
    const char* what;
    const char* initial;
    const char* picture;
    const char* typed;
    double want;
    const char* shown;
  } cases[] = {
      {"a comma jumps to the decimals", "0.00", "9999.99", "12,5", 12.5, "  12.50"},
      {"a point jumps to the decimals", "0.00", "9999.99", "7.25", 7.25, "   7.25"},
      {"a second minus is ignored", "0", "9999", "--5", -5, "  -5"},
      {"a lone minus goes", "0", "9999", "-", 0, "   0"},
      {"the first key replaces the number", "123", "9999", "4", 4, "   4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    form_.clear();
    field(1, 1, "N", c.initial, c.picture);
    keys(term::KeyScript().text(c.typed).key(key::Enter));
    read();
    EXPECT_DOUBLE_EQ(var("N").as_double(), c.want);
    EXPECT_EQ(at(1, 1, static_cast<int>(std::string(c.shown).size())), c.shown);
  }
}

TEST_F(GetListTest, ANumberTypedAfterAFailedValidStartsAfresh) {
  field(1, 1, "N", "0", "9999", "", "{|| N < 100}");
  // 500 fails; the next digit starts the number again, whatever the cursor had reached.
  keys(term::KeyScript().text("500").key(key::Enter).text("42").key(key::Enter));
  EXPECT_TRUE(read());
  EXPECT_EQ(var("N").as_int(), 42);
  EXPECT_TRUE(device_->script_done());
}

TEST_F(GetListTest, DateFieldsKeepTheUserOnABadDate) {
  field(1, 1, "D", "CTOD('')");
  field(2, 1, "E", "'e'");
  keys(term::KeyScript().text("310226").key(key::Enter).shot().keys({key::Home}).text("280226").key(key::Enter).key(key::Enter));
  EXPECT_TRUE(read());
  EXPECT_EQ(eval("DTOC(D)").str(), "28/02/26");
  ASSERT_EQ(device_->shots.size(), 1u);
  EXPECT_EQ(device_->shots[0].substr(81 + 1, 8), "31/02/26");  // still in the field after Enter
  EXPECT_TRUE(device_->script_done());
}

TEST_F(GetListTest, AHotKeySeesTheTypedValueAndMayChangeIt) {
  ctx().memvars.declare_public("SEEN");
  field(1, 1, "A", "'     '");
  field(2, 1, "B", "'b'");
  // F2 sees what was typed, with READVAR, and changes the variable: the field shows it.
  eval("SETKEY(-1, {|p, l, v| SEEN := v + '=' + A, A := 'hot  '})");
  keys(term::KeyScript().text("ab").key(key::f(2)).shot().key(key::Enter).key(key::Enter));
  EXPECT_TRUE(read());
  EXPECT_EQ(text("SEEN"), "A=ab   ");
  EXPECT_EQ(var("A").str(), "hot  ");
  ASSERT_EQ(device_->shots.size(), 1u);
  EXPECT_EQ(device_->shots[0].substr(81 + 1, 5), "hot  ");  // row 1 (after 80 cells and a line end), column 1
}

TEST_F(GetListTest, AHotKeyReturningFalseLetsTheKeyThrough) {
  ctx().memvars.declare_public("HITS");
  ctx().memvars.assign("HITS", Value::integer(0));
  field(1, 1, "A", "'   '");
  eval("SETKEY(ASC('x'), {|| HITS := HITS + 1, .F.})");
  keys(term::KeyScript().text("xx").key(key::Enter));
  EXPECT_TRUE(read());
  EXPECT_EQ(var("HITS").as_int(), 2);
  EXPECT_EQ(var("A").str(), "xx ");
}

TEST_F(GetListTest, AHotKeyEndsTheReadWithReadkill) {
  field(1, 1, "A", "'   '", "", "", "{|| .F.}");
  field(2, 1, "B", "'b'");
  eval("SETKEY(-1, {|| READKILL(.T.)})");
  keys(term::KeyScript().text("ab").key(key::f(2)));
  // The typed text was assigned before the block ran; the VALID does not run.
  EXPECT_TRUE(read());
  EXPECT_EQ(var("A").str(), "ab ");
  EXPECT_TRUE(device_->script_done());
}

TEST_F(GetListTest, ANestedReadRestoresTheOuterList) {
  // A READ of its own over one field, started from a WHEN, a VALID or a hot key of field A.
  struct Case {
    const char* what;
    const char* when;
    const char* valid;
    bool hot_key;
    std::vector<int> keys;
  } cases[] = {
      {"from a WHEN", "{|| EVAL(NESTED), .T.}", "", false, {'z', key::Enter, 'a', key::Enter, key::Enter}},
      {"from a VALID", "", "{|| EVAL(NESTED), .T.}", false, {'a', key::Enter, 'z', key::Enter, key::Enter}},
      {"from a hot key", "", "", true, {'a', key::f(2), 'z', key::Enter, key::Enter, key::Enter}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    form_.clear();
    for (const char* v : {"INNER", "INNERGET", "NESTED", "ACTIVE_AFTER", "AFTER_INNER"}) ctx().memvars.declare_public(v);
    ctx().memvars.assign("INNER", Value::string("  "));
    ctx().memvars.assign("INNERGET", eval("GETNEW(10, 1, MEMVARBLOCK('INNER'), 'INNER')"));
    eval("NESTED := {|| READMODAL({INNERGET}), ACTIVE_AFTER := READVAR()}");
    field(1, 1, "A", "'   '", "", c.when ? std::string(c.when) : "", c.valid ? std::string(c.valid) : "");
    field(2, 1, "B", "'b'", "", "{|| AFTER_INNER := READVAR(), .T.}");
    if (c.hot_key) eval("SETKEY(-1, NESTED)");
    term::KeyScript s;
    for (int k : c.keys) s.key(k);
    keys(s);
    EXPECT_TRUE(read());
    eval("SETKEY(-1, NIL)");
    EXPECT_EQ(var("INNER").str(), "z ");
    EXPECT_EQ(var("A").str(), "a  ");
    EXPECT_EQ(var("ACTIVE_AFTER").str(), "A");  // the outer list is active again
    EXPECT_EQ(var("AFTER_INNER").str(), "B");
    EXPECT_TRUE(ui::active_getlist().is_nil());
    EXPECT_TRUE(device_->script_done());
  }
}

TEST_F(GetListTest, UpdatedReportsTheOuterReadAfterANestedOne) {
  ctx().memvars.declare_public("INNER");
  ctx().memvars.assign("INNER", Value::string("  "));
  ctx().memvars.declare_public("INNERGET");
  ctx().memvars.assign("INNERGET", eval("GETNEW(10, 1, MEMVARBLOCK('INNER'), 'INNER')"));
  field(1, 1, "A", "'a'");
  eval("SETKEY(-1, {|| READMODAL({INNERGET})})");
  // The inner READ assigns; the outer one only moves on.
  keys(term::KeyScript().key(key::f(2)).text("q").key(key::Enter).key(key::Enter));
  EXPECT_FALSE(read());
  EXPECT_EQ(var("INNER").str(), "q ");
  EXPECT_FALSE(updated());
}

TEST_F(GetListTest, CtrlVTypesTheFirstLineOfTheClipboard) {
  struct Case {
    const char* what;
    std::string clip;
    const char* initial;
    const char* picture;
    std::string want;
  } cases[] = {
      {"stops at the line end", "abc\r\ndef", "SPACE(8)", "", "abc     "},
      {"stops at a bare line feed", "ab\ncd", "SPACE(8)", "", "ab      "},
      {"drops control bytes", std::string("a\tb\x01" "c\0d", 7), "SPACE(8)", "", "abcd    "},
      {"types as much as fits", "0123456789", "SPACE(4)", "", "0123"},
      {"a pasted amount keeps its decimals", "12.5\r\n", "0.00", "9999.99", "  12.50"},
  };
  ctx().sets.set_logical(Set::Confirm, false);  // a paste never leaves the field, even so
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    form_.clear();
    field(1, 1, "V", c.initial, c.picture);
    field(2, 1, "W", "'w'");
    kestrel::os::set_clipboard_text(c.clip);
    keys(term::KeyScript().key(key::ctrl('V')).shot().key(key::Enter).key(key::Enter));
    device_->shots.clear();
    EXPECT_TRUE(read());
    EXPECT_EQ(at(1, 1, static_cast<int>(c.want.size())), c.want);
    EXPECT_TRUE(device_->script_done());
  }
}

TEST_F(GetListTest, CtrlCAndCtrlXPutTheValueOnTheClipboard) {
  field(1, 1, "A", "'abcd'");
  keys(term::KeyScript().text("x").key(key::ctrl('C')).key(key::Right).key(key::ctrl('X')).key(key::Enter));
  EXPECT_TRUE(read());
  EXPECT_EQ(kestrel::os::clipboard_text(), "xabc");
  EXPECT_EQ(var("A").str(), "xa  ");
}

TEST_F(GetListTest, ReadvarNamesArrayElements) {
  ctx().memvars.declare_public("SEEN");
  ctx().memvars.declare_public("ARR");
  ctx().memvars.assign("ARR", eval("{'x', 'y', 'z'}"));
  Value g = eval("GETNEW(1, 1, {|v| IIF(v == NIL, ARR, ARR := v)}, 'arr')");
  set(g, "_SUBSCRIPT", eval("{3}"));
  form_.push_back(g);
  eval("SETKEY(-1, {|p, l, v| SEEN := v})");
  keys(term::KeyScript().key(key::f(2)).text("q").key(key::Enter));
  EXPECT_TRUE(read());
  EXPECT_EQ(var("SEEN").str(), "ARR[3]");
  EXPECT_EQ(eval("ARR[3]").str(), "q");
}

TEST_F(GetListTest, FupdLeavesUpdatedFalse) {
  field(1, 1, "A", "'a'");
  keys(term::KeyScript().text("b").key(key::Enter));
  EXPECT_TRUE(read());
  EXPECT_TRUE(updated());
  std::string before = screen();
  EXPECT_TRUE(eval("FUPD()").as_bool());
  EXPECT_FALSE(updated());
  EXPECT_EQ(screen(), before);
  EXPECT_EQ(term::console().row(), 23);
  EXPECT_EQ(term::console().col(), 0);
}

TEST_F(GetListTest, TheCursorFollowsTheInsertMode) {
  std::vector<int> shapes;
  term::console().tasks().add_idle([&] { shapes.push_back(term::console().cursor()); });
  field(1, 1, "A", "'abc'");
  keys(term::KeyScript().wait(0.2).key(key::Ins).wait(0.2).key(key::Ins).key(key::Enter));
  read();
  ASSERT_GE(shapes.size(), 2u);
  EXPECT_EQ(shapes.front(), 1);
  EXPECT_NE(std::find(shapes.begin(), shapes.end(), 3), shapes.end());
  EXPECT_EQ(term::console().cursor(), 0);  // as it was when the READ began
}

TEST_F(GetListTest, FillingAFieldLeavesItOnlyWithConfirmOff) {
  for (bool confirm : {true, false}) {
    SCOPED_TRACE(confirm ? "CONFIRM on" : "CONFIRM off");
    form_.clear();
    ctx().sets.set_logical(Set::Confirm, confirm);
    ctx().sets.set_logical(Set::Bell, true);
    int beeps = device_->beeps();
    track_visits();
    field(1, 1, "A", "'   '", "", visit("A"));
    field(2, 1, "B", "'  '", "", visit("B"));
    // With CONFIRM on the user stays in the full field: the fourth character finds no place.
    keys(confirm ? term::KeyScript().text("abcd").key(key::Enter).text("x").key(key::Enter)
                 : term::KeyScript().text("abcx").key(key::Enter));
    EXPECT_TRUE(read());
    EXPECT_EQ(visits(), (Visits{"A", "B"}));
    EXPECT_EQ(var("A").str(), "abc");
    EXPECT_EQ(var("B").str(), "x ");
    EXPECT_GT(device_->beeps(), beeps);  // the bell rang when A filled up
    EXPECT_TRUE(device_->script_done());
  }
}

TEST_F(GetListTest, EscDoesNothingWithEscapeOff) {
  ctx().sets.set_logical(Set::Escape, false);
  field(1, 1, "A", "'ab'");
  keys(term::KeyScript().text("x").key(key::Esc).key(key::Enter));
  EXPECT_TRUE(read());
  EXPECT_EQ(var("A").str(), "xa");
}

TEST_F(GetListTest, CtrlUUndoesTheFieldAndStaysInIt) {
  field(1, 1, "A", "'ab'");
  field(2, 1, "B", "'b'");
  keys(term::KeyScript().text("xy").key(key::ctrl('U')).shot().key(key::Enter).key(key::Enter));
  EXPECT_FALSE(read());
  EXPECT_EQ(var("A").str(), "ab");
  ASSERT_EQ(device_->shots.size(), 1u);
  EXPECT_EQ(device_->shots[0].substr(81 + 1, 2), "ab");  // still in A, which shows its value again
  EXPECT_TRUE(device_->script_done());
}

TEST_F(GetListTest, AnAltKeyJumpsToTheFieldWhoseCaptionNamesIt) {
  track_visits();
  Value a = field(1, 1, "A", "'a'", "", visit("A"), "{|| A <> 'x'}");
  Value b = field(2, 1, "B", "'b'", "", visit("B"));
  Value c = field(3, 1, "C", "'c'", "", "{|| AADD(VISITS, 'c'), .F.}");
  set(a, "_CAPTION", Value::string("&Name"));
  set(c, "_CAPTION", Value::string("&Qty"));
  // Alt+Q from A reaches C although its WHEN refuses; Alt+N from C comes back to A without
  // C's VALID. With A holding "x" its VALID fails and Alt+Q stays.
  keys(term::KeyScript()
           .key(key::alt('q'))
           .key(key::alt('n'))
           .key(key::Del)
           .text("x")
           .key(key::alt('q'))
           .key(key::ctrl('U'))
           .key(key::PgDn));
  // The failed VALID had "x" assigned first: the READ counts as updated although Ctrl+U undid it.
  EXPECT_TRUE(read());
  EXPECT_EQ(visits(), (Visits{"A", "c", "A"}));
  EXPECT_EQ(var("A").str(), "a");
  EXPECT_TRUE(device_->script_done());
}

TEST_F(GetListTest, WithTheScoreboardOnABadDateIsReported) {
  ctx().sets.set_logical(Set::Scoreboard, true);
  field(1, 1, "D", "CTOD('')");
  // The key that ends the message is not lost: Home still moves to the start of the field.
  keys(term::KeyScript().shot().text("310226").key(key::Enter).shot().key(key::Home).shot().text("01").key(key::Enter));
  EXPECT_TRUE(read());
  EXPECT_EQ(eval("DTOC(D)").str(), "01/02/26");
  ASSERT_EQ(device_->shots.size(), 3u);
  EXPECT_EQ(device_->shots[0].substr(60, 8), "<insert>");
  EXPECT_EQ(device_->shots[1].substr(60, 12), "Invalid date");
  EXPECT_EQ(device_->shots[2].substr(60, 12), "<insert>    ");
}

TEST_F(GetListTest, TheGetFunctionsActOnTheActiveList) {
  for (const char* v : {"R", "F"}) ctx().memvars.declare_public(v);
  field(1, 1, "A", "'abc'");
  field(2, 1, "B", "'b'");
  eval("SETKEY(-1, {|| R := {GETACTIVE():name, READVAR(), READUPDATED(), READEXIT(.T.), READEXIT(.F.),"
       " READINSERT(), __SETFORMAT({|| 1}), GETACTIVE():buffer}})");
  // F3 applies Enter through the active list, F4 clears the format block.
  eval("SETKEY(-2, {|| GETAPPLYKEY(13)})");
  eval("SETKEY(-3, {|| F := __SETFORMAT()})");
  keys(term::KeyScript().text("x").key(key::f(2)).key(key::f(3)).key(key::f(4)).key(key::Enter));
  EXPECT_TRUE(read());
  Array* r = var("R").array_ptr();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->at1(1).str(), "A");
  EXPECT_EQ(r->at1(2).str(), "A");
  EXPECT_TRUE(r->at1(3).as_bool());   // the hot key assigned the typed "x" first
  EXPECT_FALSE(r->at1(4).as_bool());  // EXIT was off
  EXPECT_TRUE(r->at1(5).as_bool());
  EXPECT_TRUE(r->at1(6).as_bool());
  EXPECT_TRUE(r->at1(7).is_nil());
  EXPECT_EQ(r->at1(8).str(), "xab");
  EXPECT_TRUE(var("F").is_block());  // F4 ran in B, after GETAPPLYKEY(13) moved on
  EXPECT_TRUE(send(ui::last_getlist(), "bFormat").is_nil());
  EXPECT_EQ(var("A").str(), "xab");
  EXPECT_TRUE(device_->script_done());
}

TEST_F(GetListTest, ABreakFromAValidLeavesNoReadBehind) {
  term::console().set_cursor(2);
  field(1, 1, "A", "'a'", "", "", "{|| BREAK(1)}");
  keys(term::KeyScript().text("x").key(key::Enter));
  EXPECT_THROW(read(), BreakException);
  // The break reaches a recovery scope with no READ active and the cursor as it was.
  EXPECT_TRUE(ui::active_getlist().is_nil());
  EXPECT_EQ(term::console().cursor(), 2);
  EXPECT_EQ(var("A").str(), "x");  // assigned before its VALID ran
}
