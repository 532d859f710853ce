// Screen tests on the runtime's headless console: the widgets as a program uses them, with
// key scripts, xBase blocks and hot keys set by SETKEY.
#include <gtest/gtest.h>

#include <sstream>

#include "kestrel/core/context.h"
#include "kestrel/core/cp866.h"
#include "kestrel/core/set.h"
#include "kestrel/lang/lang.h"
#include "kestrel/term/session.h"
#include "kestrel/term/term.h"
#include "kestrel/ui/ui.h"
#include "tests/kestrel/rdd/tempdir.h"

using namespace kestrel;
using namespace kestrel::ui;
using term::KeyScript;
using term::ScreenRun;

namespace {

// Splits a screen dump at its newlines, so that an index into the result is a screen row number.
std::vector<std::string> rows_of(const std::string& screen) {
  std::vector<std::string> rows;
  std::istringstream in(screen);
  for (std::string line; std::getline(in, line);) rows.push_back(line);
  return rows;
}

// The first `n` characters (code points) of a UTF-8 row.
std::string cut(const std::string& row, std::size_t from, std::size_t n) {
  // Counts from character `from`, not from the start of the row. The lead byte gives each
  // character's length: one byte for ASCII, two for Cyrillic, three for box lines, so a column
  // here matches a screen column. A row that is too short yields what it has.
  std::string out;
  std::size_t cp = 0;
  for (std::size_t i = 0; i < row.size();) {
    unsigned char c = static_cast<unsigned char>(row[i]);
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (cp >= from && cp < from + n) out += row.substr(i, len);
    ++cp;
    i += len;
  }
  return out;
}

// Lets the expected rows be written without the blanks that pad them on the screen.
std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The sources are UTF-8 while the runtime works in CP866, one byte per character. Without the
// conversion a Cyrillic literal would be twice as long, and widths and column positions would be
// off. Results come back in CP866 too.
Value eval(std::string_view text) { return lang::evaluate(utf8_to_cp866(text)); }

// GoogleTest builds a new fixture for each test, so a ContextScope is entered before each body and
// left after it.
struct ScreenTest : ::testing::Test {
  ContextScope scope;
};

// A browse key loop as the browse procedures run it.
void browse_keys(BrowseObject& b) {
  auto& con = term::console();
  for (;;) {
    // stabilize does the drawing in steps and answers true when it is finished. The loop gives up
    // as soon as a key is waiting, so a run of keys is not held up by redrawing screens that are
    // about to change. Only Esc returns, so a script for this loop has to end with it.
    while (!b.stabilize() && con.next_key() == 0) {
    }
    switch (con.wait_key()) {
      case key::Down: b.down(); break;
      case key::Up: b.up(); break;
      case key::PgDn: b.page_down(); break;
      case key::PgUp: b.page_up(); break;
      case key::CtrlPgUp: b.go_top(); break;
      case key::CtrlPgDn: b.go_bottom(); break;
      case key::Right: b.move_right(); break;
      case key::Left: b.move_left(); break;
      case key::Esc: return;
      default: break;
    }
  }
}

}  // namespace

TEST_F(ScreenTest, BrowseOverAThousandRowArrayPagesPansAndHitsTheEnds) {
  eval("__MVPUBLIC('aData', 'nRec')");
  eval("aData := {}");
  eval("nRec := 1");
  // Memvars are found by their upper-case name. The rows are pushed straight into the array's
  // items, which saves evaluating a thousand AADD calls.
  Array* data = ctx().memvars.find("ADATA")->array_ptr();
  for (int i = 1; i <= 1000; ++i)
    data->items.push_back(Value::array({Value::integer(i, 4), Value::string(utf8_to_cp866("Имя ") + std::to_string(i)),
                                        Value::number(i * 1.5, 8, 2)}));
  // The skip block moves nRec within the array and reports the rows moved.
  Value skip = lang::compile_block(
      "{|n, nOld| nOld := nRec, nRec := MAX(1, MIN(LEN(aData), nRec + n)), nRec - nOld}");
  // Of rows 1 to 10, two go to the headings and one to each separator, which leaves rows 4 to 9
  // for six records.
  auto b = make_browse(1, 0, 10, 39);
  // The clamped count tells the browse where the data ends: at 998 a request for 5 stops at 1000
  // and answers 2, and at 1 a request for -1 answers 0.
  b->skip_block = skip;
  b->go_top_block = lang::compile_block("{|| nRec := 1}");
  b->go_bottom_block = lang::compile_block("{|| nRec := LEN(aData)}");
  b->color_spec = "W/N,N/W";
  b->head_sep = utf8_to_cp866("═╤═");
  b->col_sep = utf8_to_cp866(" │ ");
  b->foot_sep = utf8_to_cp866("═╧═");
  // A semicolon splits a heading over two lines, and one-line headings sit on the lower of them.
  // PADR keeps the name column 12 wide whatever the current record holds.
  const char* cols[][2] = {{"No", "{|| aData[nRec][1]}"},
                           {"Имя;клиента", "{|| PADR(aData[nRec][2], 12)}"},
                           {"Сумма", "{|| aData[nRec][3]}"},
                           {"Сумма;x 2", "{|| aData[nRec][3] * 2}"},
                           {"Флаг", "{|| nRec % 3 == 0}"}};
  for (auto& c : cols)
    b->add_column(Value::object(make_column(Value::string(utf8_to_cp866(c[0])), lang::compile_block(c[1]))));
  // Keeps the record number in place while the other columns pan.
  b->freeze = 1;
  // Down after Ctrl-PgDn and Up after Ctrl-PgUp push against the ends of the data and must not
  // move it. The Rights go far enough to reach a column that did not fit at first.
  ScreenRun run = term::run_with_keys(KeyScript()
                                          .shot()
                                          .key(key::PgDn)
                                          .shot()
                                          .key(key::CtrlPgDn)
                                          .key(key::Down)
                                          .shot()
                                          .key(key::CtrlPgUp)
                                          .key(key::Up)
                                          .keys({key::Right, key::Right, key::Right})
                                          .shot()
                                          .key(key::Esc),
                                      [&] { browse_keys(*b); });
  // Asserted, not just expected, because the indexing below would run past the vector if a shot
  // were missing.
  ASSERT_EQ(run.shots.size(), 4u);
  auto s0 = rows_of(run.shots[0]);
  EXPECT_EQ(rtrim(s0[1]), "       Имя");
  EXPECT_EQ(rtrim(s0[2]), "No     клиента        Сумма");
  EXPECT_EQ(rtrim(s0[3]), "═════╤══════════════╤═══════════════════");
  // The columns take 4, 12 and 8 characters with 3 for each gap, 30 in all. The next one needs 3 +
  // 13 more, which is over the 40 available, so it is left out.
  EXPECT_EQ(rtrim(s0[4]), "   1 │ Имя 1        │     1.50");
  EXPECT_EQ(rtrim(s0[9]), "   6 │ Имя 6        │     9.00");
  EXPECT_EQ(rtrim(s0[10]), "═════╧══════════════╧═══════════════════");
  auto s1 = rows_of(run.shots[1]);
  EXPECT_EQ(rtrim(s1[4]), "   7 │ Имя 7        │    10.50");
  auto s2 = rows_of(run.shots[2]);
  // The last page is full, with record 1000 on the bottom row, so its top row holds 1000 - 5 =
  // 995.
  EXPECT_EQ(rtrim(s2[4]), " 995 │ Имя 995      │  1492.50");
  EXPECT_EQ(rtrim(s2[9]), "1000 │ Имя 1000     │  1500.00");
  auto s3 = rows_of(run.shots[3]);
  // The first column stays; the others moved left to show the current one.
  EXPECT_EQ(rtrim(s3[1]), "                  Сумма");
  EXPECT_EQ(rtrim(s3[2]), "No     Сумма      x 2             Флаг");
  EXPECT_EQ(rtrim(s3[4]), "   1 │     1.50 │          3.00 │ F");
  EXPECT_EQ(rtrim(s3[6]), "   3 │     4.50 │          9.00 │ T");
  // Set by the Up at the first record, where the skip block answered 0, and still set after the
  // moves to the right.
  EXPECT_TRUE(b->hit_top);
  EXPECT_EQ(ctx().memvars.find("NREC")->as_int(), 1);
}

TEST_F(ScreenTest, PickListWithUnselectableItemsAndAUserFunctionByName) {
  // A pull-down handler in the manner of the menu bar's: wrap when the list fits, F10 and Esc
  // abort, Enter selects.
  ctx().register_function("WRAPFA", [](Args& a) -> Value {
    // The list calls the handler with a mode: 1 for a move past the top, 2 for a move past the
    // bottom, 3 for a key it does not handle itself. The answer 0 aborts, 1 selects and 2 carries
    // on.
    int mode = static_cast<int>(a[1].as_int());
    if (mode == 1) eval("__KEYBOARD(CHR(30))");
    // The handler cannot move the highlight itself, so it wraps by putting a key into the keyboard
    // buffer for the list to read next; this one takes it to the first item.
    if (mode == 2) eval("__KEYBOARD(CHR(31))");
    if (mode == 3) {
      int k = static_cast<int>(eval("LASTKEY()").as_int());
      if (k == key::Esc) return Value::integer(0);
      if (k == key::Enter) return Value::integer(1);
    }
    return Value::integer(2);
  });
  // The second pair colours the highlighted item and the fifth the unselectable ones; both are
  // checked on the cells below.
  eval("SETCOLOR('W/B,N/W,,,R/B')");
  // The hot key turns F10 into Esc, which reaches the handler as mode 3 and makes it answer 0.
  eval("SETKEY(-9, {|| __KEYBOARD(CHR(27))})");
  eval("__MVPUBLIC('aItems', 'aOk')");
  eval("aItems := {'Открыть', 'Сохранить', 'Печать', 'Выход'}");
  eval("aOk := {.T., .F., .T., .T.}");
  Value result;
  ScreenRun run = term::run_with_keys(KeyScript().key(key::Down).shot().key(key::Down).key(key::Down).key(key::Down).shot().key(key::Enter),
                                      [&] { result = eval("ACHOICE(5, 10, 8, 20, aItems, aOk, 'WrapFA', 1)"); });
  // From item 1 the first Down skips 2 and lands on 3, the second reaches 4, the third runs off
  // the end and wraps to 1, and the fourth lands on 3 again.
  EXPECT_EQ(result.as_int(), 3);
  ASSERT_EQ(run.shots.size(), 2u);
  auto s0 = rows_of(run.shots[0]);
  // Columns 10 to 20 make the list 11 characters wide, and shorter items are padded to that.
  EXPECT_EQ(cut(s0[5], 10, 11), "Открыть    ");
  EXPECT_EQ(cut(s0[6], 10, 11), "Сохранить  ");
  // Down skipped the unselectable item; at the end the handler wrapped to the first.
  EXPECT_EQ(term::console().row(), 7);
  // The shots are compared as text, so colours are read from the console's cells, which still hold
  // the list after the call.
  auto& dev = term::console();
  EXPECT_EQ(dev.cell(6, 10).attr, *term::parse_color_pair("R/B"));
  EXPECT_EQ(dev.cell(7, 10).attr, *term::parse_color_pair("N/W"));
  // F10 through its hot key answers 0.
  ScreenRun esc = term::run_with_keys(KeyScript().key(key::F10), [&] {
    result = eval("ACHOICE(5, 10, 8, 20, aItems, aOk, 'WrapFA', 1)");
  });
  EXPECT_EQ(result.as_int(), 0);
}

TEST_F(ScreenTest, MenuPromptsWrapAndChooseByFirstLetter) {
  eval("SET(35, .T.)");  // WRAP
  eval("SETCOLOR('W/N,N/W')");
  eval("__MVPUBLIC('nChoice')");
  eval("nChoice := 1");
  // Places the three prompts again before each menu. The block passed to __MENUTO reads nChoice
  // when given NIL and stores into it otherwise, so the menu both starts from the variable and
  // leaves its answer there.
  auto prompts = [] {
    eval("__ATPROMPT(3, 2, ' Файл ')");
    eval("__ATPROMPT(3, 10, ' Правка ')");
    eval("__ATPROMPT(3, 20, ' Выход ')");
    return eval("__MENUTO({|x| IIF(x == NIL, nChoice, nChoice := x)}, 'nChoice')").as_int();
  };
  std::int64_t r = 0;
  // nChoice is 1, so with WRAP on Left goes round to the third prompt.
  ScreenRun run = term::run_with_keys(KeyScript().key(key::Left).shot().key(key::Enter), [&] { r = prompts(); });
  EXPECT_EQ(r, 3);
  EXPECT_EQ(ctx().memvars.find("NCHOICE")->as_int(), 3);
  auto s = rows_of(run.shots[0]);
  // The prompts start at columns 2, 10 and 20 and the last is 7 wide, so 25 characters from column
  // 2 cover all three.
  EXPECT_EQ(cut(s[3], 2, 25), " Файл    Правка    Выход ");
  EXPECT_EQ(term::console().cell(3, 20).attr, *term::parse_color_pair("N/W"));
  // A letter chooses at once, with no Enter. The match passes over the leading blank of the prompt
  // and ignores case.
  term::run_with_keys(KeyScript().text("п"), [&] { r = prompts(); });
  EXPECT_EQ(r, 2);
  term::run_with_keys(KeyScript().key(key::Esc), [&] { r = prompts(); });
  EXPECT_EQ(r, 0);
}

TEST_F(ScreenTest, AlertShowsItsLinesAndButtonsAndAnswers) {
  Value r;
  // The semicolon in the message starts a new line. Buttons count from 1 and the first is current,
  // so Right and Enter answer 2; Esc answers 0.
  ScreenRun run = term::run_with_keys(KeyScript().shot().key(key::Right).key(key::Enter), [&] {
    r = eval("ALERT('Ошибка записи;Повторить ?', {'Завершить', 'Повторить'})");
  });
  EXPECT_EQ(r.as_int(), 2);
  std::string shot = run.shots.at(0);
  EXPECT_NE(shot.find("Ошибка записи"), std::string::npos);
  EXPECT_NE(shot.find(" Завершить    Повторить "), std::string::npos);
  EXPECT_EQ(term::console().screen().get(12, 30).ch, ' ');  // the screen came back
  term::run_with_keys(KeyScript().key(key::Esc), [&] { r = eval("ALERT('x')"); });
  EXPECT_EQ(r.as_int(), 0);
}

namespace {

// send takes a span of mutable Values, so the arguments are held by value in a vector that lives
// until the call returns.
Value msg(const Value& o, std::string_view m, std::vector<Value> a = {}) { return send(o, m, std::span<Value>(a.data(), a.size())); }

// A reader that drives GETs only by message, the way the application's reader class does:
// Enter moves on (and ends after the last), Esc ends, the edit keys go to the GET.
void define_message_reader() {
  Class& c = ctx().classes.define("MSGREADER");
  for (const char* v : {"aGetList", "oGet", "nPos", "lUpdated", "lHasFocus", "cReadProcName", "nReadProcLine",
                        "nSaveCursor", "nHitcode", "nNextGet", "nMenuID", "lEsc"})
    c.add_var(v);
  c.add_method("New", [](Object& o, Args& a) {
    o.var("aGetList") = a[1];
    o.var("lUpdated") = Value::logical(false);
    o.var("lEsc") = Value::logical(false);
    return Value::object(Ref<Object>(&o));
  });
  // A true second argument asks for the first position and returns before nPos is read, which is
  // why New can leave nPos unset. After Esc the answer is 0 from any field, so the whole read ends
  // and not just the current GET.
  c.add_method("Settle", [](Object& o, Args& a) {
    auto n = static_cast<std::int64_t>(o.var("aGetList").array_ptr()->size());
    if (o.var("lEsc").as_bool()) return Value::integer(0);
    if (a[2].as_bool()) return Value::integer(1);
    std::int64_t p = o.var("nPos").as_int() + 1;
    return Value::integer(p > n ? 0 : p);
  });
  // Nothing to record here; the message only has to be answered.
  c.add_method("PostActiveGet", [](Object& o, Args&) { return Value::object(Ref<Object>(&o)); });
  c.add_method("Reader", [](Object& o, Args&) {
    Value g = o.var("oGet");
    msg(g, "setFocus");
    for (;;) {
      int k = term::console().wait_key();
      std::string type(msg(g, "type").str());
      if (k == key::Enter) break;
      // Undo puts the old value back in the edit buffer, and lEsc keeps the code after the loop
      // from assigning it or reporting an update.
      if (k == key::Esc) {
        o.var("lEsc") = Value::logical(true);
        msg(g, "undo");
        break;
      }
      switch (k) {
        case key::Left: msg(g, "left"); break;
        case key::Right: msg(g, "right"); break;
        case key::Home: msg(g, "home"); break;
        case key::End: msg(g, "end"); break;
        case key::Backspace: msg(g, "backSpace"); break;
        case key::Del: msg(g, "delete"); break;
        default:
          // Takes the one-byte character codes, Cyrillic included, and drops other keys that have
          // no case above.
          if (k >= 32 && k <= 255) {
            // In a numeric field the point is already part of the template, so the key moves to
            // the decimals instead of being typed. In 999.99 the keys 42.5 therefore give 42.50.
            if (type == "N" && (k == '.' || k == ',')) {
              msg(g, "toDecPos");
            } else {
              std::string ch(1, static_cast<char>(k));
              msg(g, ctx().sets.logical(Set::Insert) ? "insert" : "overStrike", {Value::string(ch)});
            }
          }
      }
    }
    // The value is assigned while the GET still has focus, and only after a real change, so
    // lUpdated stays false if the user just pressed Enter throughout.
    if (msg(g, "changed").as_bool() && !o.var("lEsc").as_bool()) {
      msg(g, "assign");
      o.var("lUpdated") = Value::logical(true);
    }
    msg(g, "killFocus");
    return Value::object(Ref<Object>(&o));
  });
}

}  // namespace

TEST_F(ScreenTest, GetEditingOfEachTypeWithPictures) {
  define_message_reader();
  // The class is looked up when a read starts, in the context current at that moment, so it must
  // be defined before READMODAL runs.
  register_get_reader([] { return Value::object(Ref<Object>(new Object(*ctx().classes.find("MSGREADER")))); });
  eval("SET(4, 'dd/mm/yy')");
  eval("SET(5, 1920)");
  eval("SET(29, .F.)");  // overwrite
  eval("SETCOLOR('W/N,N/W,,,W+/B')");
  eval("__MVPUBLIC('cName', 'nSum', 'dDay', 'lOk', 'cKey', 'cLong', 'cPhone')");
  // The starting strings carry their trailing blanks because a string's length sets how much can
  // be typed: 10 characters here, 20 for cLong, 7 for cPhone.
  eval("cName := 'иванов    '");
  eval("nSum := 12.5");
  eval("dDay := CTOD('')");
  eval("lOk := .F.");
  eval("cKey := 'old       '");
  eval("cLong := SPACE(20)");
  eval("cPhone := SPACE(7)");
  // Each entry is a variable, its picture and its screen row.
  const char* gets[][3] = {{"cName", "@!", "2"}, {"nSum", "999.99", "3"}, {"dDay", "", "4"}, {"lOk", "Y", "5"},
                           {"cKey", "@K", "6"}, {"cLong", "@S8", "7"}, {"cPhone", "@R 999-99-99", "8"}};
  eval("__MVPUBLIC('GetList')");
  eval("GetList := {}");
  for (auto& g : gets) {
    // Builds source such as AADD(GetList, GETNEW(2, 10, MEMVARBLOCK('cName'), 'cName', '@!')). An
    // empty picture is left out altogether, so the date field is created without one.
    std::string e = std::string("AADD(GetList, GETNEW(") + g[2] + ", 10, MEMVARBLOCK('" + g[0] + "'), '" + g[0] +
                    "'" + (g[1][0] ? std::string(", '") + g[1] + "'" : std::string()) + "))";
    eval(e);
  }
  Value updated;
  ScreenRun run = term::run_with_keys(
      KeyScript()
          .text("п").key(key::Enter)        // @!: upper case over the first letter
          .text("42.5").key(key::Enter)     // starts afresh, decimal point
          .text("310226").shot().key(key::Home).text("211226").key(key::Enter)
          .text("y").key(key::Enter)
          .text("new").key(key::Enter)      // @K clears on the first key
          .text("abcdefghij").shot().key(key::Enter)
          .text("1234567").shot().key(key::Enter),
      [&] {
        // Shows all seven fields before the read starts. at1 counts from 1, as xBase arrays do.
        for (std::size_t i = 1; i <= 7; ++i) msg(ctx().memvars.find("GETLIST")->array_ptr()->at1(i), "display");
        updated = eval("READMODAL(GetList)");
      });
  // The script has one Enter per field, so running out of keys would mean that some field did not
  // move on when it should.
  EXPECT_FALSE(run.keys_ran_out);
  EXPECT_TRUE(updated.as_bool());
  // The picture raised only the typed letter. The rest of the stored value stays in lower case,
  // although the field displays all of it in capitals.
  EXPECT_EQ(cp866_to_utf8(eval("cName").str()), "Пванов    ");
  EXPECT_DOUBLE_EQ(eval("nSum").as_double(), 42.5);
  // 31 February can be typed but is replaced before Enter; the year 26 then becomes 1926 through
  // the epoch of 1920.
  EXPECT_EQ(eval("DTOS(dDay)").str(), "19261221");
  EXPECT_TRUE(eval("lOk").as_bool());
  EXPECT_EQ(eval("cKey").str(), "new       ");
  EXPECT_EQ(eval("cLong").str(), "abcdefghij          ");
  // With @R the dashes are only displayed, so seven digits fill a seven-character variable.
  EXPECT_EQ(eval("cPhone").str(), "1234567");
  ASSERT_EQ(run.shots.size(), 3u);
  auto s0 = rows_of(run.shots[0]);
  EXPECT_EQ(cut(s0[2], 10, 10), "ПВАНОВ    ");  // shown by its picture once left
  EXPECT_EQ(cut(s0[3], 10, 6), " 42.50");
  EXPECT_EQ(cut(s0[4], 10, 8), "31/02/26");
  auto s1 = rows_of(run.shots[1]);
  // After ten letters the cursor stands on the eleventh character, so the eight-character window
  // covers characters 4 to 11. Leaving the field brings it back to the start, as the final screen
  // shows.
  EXPECT_EQ(cut(s1[7], 10, 9), "defghij  ");  // the scrolling field shows its window
  auto s2 = rows_of(run.shots[2]);
  EXPECT_EQ(cut(s2[8], 10, 9), "123-45-67");
  auto final_screen = rows_of(run.screen);
  EXPECT_EQ(cut(final_screen[7], 10, 9), "abcdefgh ");
  EXPECT_TRUE(eval("UPDATED()").as_bool());
}

TEST_F(ScreenTest, DatabaseBrowseOverAThousandRecordTableInBothOrders) {
  kestrel::testing::TempDir dir;
  std::string file = dir.file("CUST");
  // Takes the arguments by value, which gives the runtime call a modifiable vector even when the
  // caller writes a braced list.
  auto call = [](std::string_view name, std::vector<Value> a) { return ctx().call(name, a); };
  // Each field is described by name, type, width and decimals.
  call("DBCREATE", {Value::string(file), Value::array({Value::array({Value::string("NO"), Value::string("N"), Value::integer(5), Value::integer(0)}),
                                                       Value::array({Value::string("NAME"), Value::string("C"), Value::integer(12), Value::integer(0)}),
                                                       Value::array({Value::string("SUM"), Value::string("N"), Value::integer(10), Value::integer(2)})})});
  // A new work area with the default driver and alias, neither shared nor read-only.
  call("DBUSEAREA", {Value::logical(true), Value(), Value::string(file), Value(), Value::logical(false), Value::logical(false)});
  for (int i = 1; i <= 1000; ++i) {
    call("DBAPPEND", {});
    call("FIELDPUT", {Value::integer(1), Value::integer(i)});
    call("FIELDPUT", {Value::integer(2), Value::string(utf8_to_cp866("Клиент ") + std::to_string(i))});
    call("FIELDPUT", {Value::integer(3), Value::number(i * 10.25, 10, 2)});
  }
  // Appending leaves the last record current, so the browse has to be sent to the first one.
  call("DBGOTOP", {});
  // Unlike the array browse, this one is given no skip or go-to blocks and moves through the
  // current work area. The heading and separator take rows 0 and 1, leaving eight records on rows
  // 2 to 9.
  auto b = make_db_browse(0, 0, 9, 39);
  b->color_spec = "W/N,N/W";
  b->head_sep = utf8_to_cp866("─┬─");
  b->col_sep = utf8_to_cp866(" │ ");
  for (const char* f : {"NO", "NAME", "SUM"})
    b->add_column(Value::object(make_column(Value::string(f), call("FIELDBLOCK", {Value::string(f)}))));
  std::vector<std::int64_t> recnos;
  // Notes the current record while the browse is waiting for keys, which shows where the work area
  // stands and not just what is drawn.
  Value rec_hot = make_block([&](std::span<const Value>) {
    recnos.push_back(ctx().call("RECNO").as_int());
    return Value();
  });
  term::set_hotkey_block(key::F2, rec_hot);
  // Pages are eight records, so two PgDn go from 1 to 9 to 17. The Down at the end stays on 1000,
  // Up gives 999, and the Up at the top stays on 1.
  ScreenRun run = term::run_with_keys(KeyScript()
                                          .shot()
                                          .key(key::PgDn).key(key::PgDn).key(key::F2).shot()
                                          .key(key::CtrlPgDn).key(key::Down).key(key::F2).shot()
                                          .key(key::Up).key(key::F2)
                                          .key(key::CtrlPgUp).key(key::Up).key(key::F2)
                                          .key(key::Esc),
                                      [&] { browse_keys(*b); });
  ASSERT_EQ(run.shots.size(), 3u);
  auto s0 = rows_of(run.shots[0]);
  EXPECT_EQ(rtrim(s0[0]), "NO      NAME           SUM");
  EXPECT_EQ(rtrim(s0[1]), "──────┬──────────────┬──────────────────");
  EXPECT_EQ(rtrim(s0[2]), "    1 │ Клиент 1     │      10.25");
  EXPECT_EQ(rtrim(s0[9]), "    8 │ Клиент 8     │      82.00");
  auto s1 = rows_of(run.shots[1]);
  EXPECT_EQ(rtrim(s1[2]), "   17 │ Клиент 17    │     174.25");
  auto s2 = rows_of(run.shots[2]);
  EXPECT_EQ(rtrim(s2[9]), " 1000 │ Клиент 1000  │   10250.00");
  EXPECT_EQ(rtrim(s2[2]), "  993 │ Клиент 993   │   10178.25");
  // The record under the cursor is the current record of the work area.
  EXPECT_EQ(recnos, (std::vector<std::int64_t>{17, 1000, 999, 1}));
  EXPECT_TRUE(b->hit_top);

  // In the order of an index whose key runs backwards, the same keys walk the other way.
  call("DBCREATEINDEX", {Value::string(dir.file("CUSTBACK.NTX")), Value::string("STR(1001 - NO, 4)")});
  // The key for record 1000 is 1 padded to four characters and sorts first, while record 1 gets
  // 1000 and sorts last. The padding makes text order agree with numeric order. The F2 block is
  // still in place, so its list is emptied for the second run.
  recnos.clear();
  auto ib = make_db_browse(0, 0, 9, 39);
  ib->color_spec = "W/N,N/W";
  for (const char* f : {"NO", "NAME"})
    ib->add_column(Value::object(make_column(Value::string(f), call("FIELDBLOCK", {Value::string(f)}))));
  // Goes to the first record in index order, which is now record 1000.
  call("DBGOTOP", {});
  ScreenRun iru = term::run_with_keys(KeyScript()
                                          .shot()
                                          .key(key::PgDn).key(key::F2)
                                          .key(key::CtrlPgDn).key(key::F2).shot()
                                          .key(key::Esc),
                                      [&] { browse_keys(*ib); });
  ASSERT_EQ(iru.shots.size(), 2u);
  EXPECT_EQ(rtrim(rows_of(iru.shots[0])[1]), " 1000 Клиент 1000");
  EXPECT_EQ(rtrim(rows_of(iru.shots[1])[9]), "    1 Клиент 1");
  // With no separator line a page holds nine records, so PgDn goes from 1000 to 991, and the end
  // of this order is record 1.
  EXPECT_EQ(recnos, (std::vector<std::int64_t>{991, 1}));
  // Closes the table and its index before dir, which holds their files, goes out of scope.
  call("DBCLOSEAREA", {});
}
