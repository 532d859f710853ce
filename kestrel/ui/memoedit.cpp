/*
 * Checks and completes MEMOEDIT's arguments, then drives an editor object that it knows only by
 * the messages it answers. The factory is the one state shared between calls: it must be
 * registered before the first call, and each call asks it for an editor. Argument errors are
 * raised before the factory is used, so a bad call builds no editor. NIL arguments pass the type
 * check and mostly get their defaults here, some of them from the console's size.
 */
#include "kestrel/ui/memoedit.h"

#include <algorithm>
#include <string>

#include "kestrel/core/context.h"
#include "kestrel/core/error.h"
#include "kestrel/core/frame.h"
#include "kestrel/core/object.h"
#include "kestrel/core/registry.h"
#include "kestrel/ui/console.h"

namespace kestrel::ui {
namespace {

// A static inside the function is built on first use, so an editor class may register itself
// during static initialisation, whatever order the files are initialised in.
std::function<Value()>& factory() {
  static std::function<Value()> f;
  return f;
}

// The vector is taken by value because send wants a span of modifiable values, and it must stay
// alive until send returns.
Value msg(const Value& target, std::string_view message, std::vector<Value> args = {}) {
  return send(target, message, std::span<Value>(args.data(), args.size()));
}

// The first argument of the wrong type, as the argument error names it; empty when all fit.
std::string_view type_fault(const MemoEditArgs& a) {
  // NIL counts as fitting, since memo_edit treats it as an argument left out.
  auto num = [](const Value& v) { return v.is_nil() || v.is_numeric(); };
  if (!a.text.is_nil() && !a.text.is_string()) return "<cString> Argument type error";
  if (!num(a.top)) return "<nTop> Argument type error";
  if (!num(a.left)) return "<nLeft> Argument type error";
  if (!num(a.bottom)) return "<nBottom> Argument type error";
  if (!num(a.right)) return "<nRight> Argument type error";
  if (!a.edit_mode.is_nil() && !a.edit_mode.is_logical()) return "<lEditMode> Argument type error";
  if (!a.user_function.is_nil() && !a.user_function.is_string() && !a.user_function.is_logical())
    return "<cUserFunction> Argument type error";
  if (!num(a.line_length)) return "<nLineLength> Argument type error";
  if (!num(a.tab_size)) return "<nTabSize> Argument type error";
  if (!num(a.text_row)) return "<nTextBuffRow> Argument type error";
  if (!num(a.text_col)) return "<nTextBuffColumn> Argument type error";
  if (!num(a.window_row)) return "<nWindowRow> Argument type error";
  if (!num(a.window_col)) return "<nWindowColumn> Argument type error";
  return {};
}

// Keeps the order of MEMOEDIT's parameters, so the raised error carries the arguments as the
// caller wrote them.
std::vector<Value> all_of(const MemoEditArgs& a) {
  return {a.text,        a.top,      a.left,     a.bottom,   a.right,      a.edit_mode,  a.user_function,
          a.line_length, a.tab_size, a.text_row, a.text_col, a.window_row, a.window_col};
}

}  // namespace

// A later registration replaces the earlier one.
void register_memo_editor(std::function<Value()> f) { factory() = std::move(f); }

Value memo_edit(const MemoEditArgs& a) {
  if (std::string_view fault = type_fault(a); !fault.empty()) return raise_arg_error(1127, "MEMOEDIT", all_of(a), fault);
  Console& con = port();
  auto num = [](const Value& v, int d) { return v.is_numeric() ? static_cast<int>(v.as_int()) : d; };
  const int top = num(a.top, 0), left = num(a.left, 0), bottom = num(a.bottom, con.max_row()),
            right = num(a.right, con.max_col());
  // Tested after the defaults are filled in, so a top of 30 with no bottom fails on a screen whose
  // last row is 24. Equal edges pass and give a window of one row or column.
  if (top > bottom || left > right)
    return raise_arg_error(1127, "MEMOEDIT", all_of(a), "<nTop,nLeft,nRight,nBottom> Argument error");
  if (!factory()) {
    return raise_substitutable({.gen_code = EG_NOFUNC,
                                .sub_code = 1001,
                                .description = "No memo editor registered",
                                .operation = "MEMOEDIT"});
  }

  // Kept apart from the expanded copy, so that leaving without saving gives back the tabs too.
  const Value original = a.text.is_string() ? a.text : Value::string("");
  const int tab_size = num(a.tab_size, 3);
  std::string text;
  for (char c : original.str()) {
    // Each tab becomes a fixed number of blanks, whatever its column: with size 3, "a\tb" becomes
    // "a", three blanks and "b". A size of zero or less drops the tab.
    if (c == '\t') text.append(static_cast<std::size_t>(std::max(0, tab_size)), ' ');
    else text += c;
  }
  Value udf = a.user_function;
  // An empty function name means no user function, so the editor sees NIL.
  if (udf.is_string() && udf.str().empty()) udf = Value();
  const int text_col = num(a.text_col, 0);

  Value editor = factory()();
  msg(editor, "New",
      {Value::string(text), Value::integer(top), Value::integer(left), Value::integer(bottom), Value::integer(right),
       a.edit_mode.is_logical() ? a.edit_mode : Value::logical(true), a.line_length, Value::integer(tab_size),
       Value::integer(num(a.text_row, 1)), Value::integer(text_col), Value::integer(num(a.window_row, 0)),
       Value::integer(num(a.window_col, text_col))});
  msg(editor, "_ProcName", {Value::string(proc_name(0))});
  msg(editor, "_ProcLine", {Value::integer(proc_line(0))});
  msg(editor, "MemoInit", {udf});
  msg(editor, "RefreshWindow");

  // A logical user function, true or false alike, means show only: the text is painted, the cursor
  // is parked at the start of the bottom row, and Edit is never sent.
  if (udf.is_logical()) {
    con.set_pos(std::min(bottom, con.max_row()), 0);
    return original;
  }
  msg(editor, "Edit");
  if (msg(editor, "lSaved").as_bool()) return msg(editor, "GetText", {Value::logical(true)});
  return original;
}

KESTREL_FUNCTION(MEMOEDIT) {
  MemoEditArgs a;
  a.text = args[1];
  a.top = args[2];
  a.left = args[3];
  a.bottom = args[4];
  a.right = args[5];
  a.edit_mode = args[6];
  a.user_function = args[7];
  a.line_length = args[8];
  a.tab_size = args[9];
  a.text_row = args[10];
  a.text_col = args[11];
  a.window_row = args[12];
  a.window_col = args[13];
  return memo_edit(a);
}

}  // namespace kestrel::ui
