// The object face of the GET: the GET class, its messages, and the functions that make one
// (GETNEW, __GET). Editing itself is in get.cpp.
#include "kestrel/ui/get.h"

#include <algorithm>

#include "kestrel/core/context.h"
#include "kestrel/core/registry.h"
#include "kestrel/ui/console.h"

namespace kestrel::ui {

namespace {

// The cast is unchecked: the functions below rely on being reached only through the GET class,
// whose objects are GetObjects.
GetObject& self_get(Object& o) { return static_cast<GetObject&>(o); }

// Turns an int that has a meaning only in some states into a number or NIL, so a program can tell
// "no position" from a real one.
Value int_or_nil(int v, bool ok) { return ok ? Value::integer(v) : Value(); }



// With focus the answer is the type held for the edit. Without focus it comes from the variable's
// present value through var_get, so it follows the variable as that changes.
Value get_type(Object& o, Args&) {
  GetObject& g = self_get(o);
  char t = g.has_focus ? g.type : g.var_get().type_letter();
  return Value::string(std::string(1, t));
}
// A reader may set the type from the variable's value (a WHEN may have changed it).
Value set_type(Object& o, Args& a) {
  GetObject& g = self_get(o);
  // Only the first character counts and it is stored as given, with no case folding. Without
  // focus, or for an empty or non-string value, nothing changes, and the reply is still the type
  // in force.
  if (a[1].is_string() && !a[1].str().empty() && g.has_focus) g.type = a[1].str()[0];
  return get_type(o, a);
}
Value get_pos(Object& o, Args&) {
  GetObject& g = self_get(o);
  return int_or_nil(g.pos, g.has_focus);
}
Value set_pos(Object& o, Args& a) {
  GetObject& g = self_get(o);
  if (g.has_focus && a[1].is_numeric()) {
    // The upper bound is one past the buffer, the place pos takes once typing ran past the end.
    // With a buffer of 5, assigning 9 gives 6 and assigning 0 gives 1.
    g.pos = std::clamp(static_cast<int>(a[1].as_int()), 1, static_cast<int>(g.buffer.size()) + 1);
    g.display();
  }
  // Answers the position really reached after clamping, not the one asked for, and NIL without
  // focus.
  return int_or_nil(g.pos, g.has_focus);
}
Value get_decpos(Object& o, Args&) {
  GetObject& g = self_get(o);
  int d = g.dec_pos();
  // dec_pos gives 0 when there is no decimal point, which a program sees as NIL.
  return int_or_nil(d, d > 0);
}
Value get_buffer(Object& o, Args&) {
  GetObject& g = self_get(o);
  return g.has_focus ? Value::string(g.buffer) : Value();
}
Value set_buffer(Object& o, Args& a) {
  GetObject& g = self_get(o);
  if (g.has_focus && a[1].is_string()) {
    std::string b(a[1].str());
    // The reader rewrites the buffer (a lone minus blanked): an edit of its own, not the user's.
    b.resize(g.buffer.size(), ' ');
    // The length stays what it was, so every position still has its mask character. In a buffer of
    // 6, "12" is stored as "12" and four blanks, while a longer text loses its tail. The cursor
    // position is not moved.
    g.buffer = b;
    g.display();
  }
  return get_buffer(o, a);
}
Value get_picture(Object& o, Args&) {
  GetObject& g = self_get(o);
  return g.has_picture ? Value::string(g.picture_text) : Value();
}
Value set_picture(Object& o, Args& a) {
  self_get(o).set_picture(a[1]);
  // Hands back the value as assigned, unlike set_pos and set_buffer, which read back what was
  // stored.
  return a[1];
}


// A non-string argument keeps the present colours but still redraws. Returning the object lets the
// caller chain another message.
Value m_colordisp(Object& o, Args& a) {
  if (a[1].is_string()) self_get(o).color_spec = std::string(a[1].str());
  self_get(o).display();
  return Value::object(Ref<Object>(&o));
}
Value m_varget(Object& o, Args&) { return self_get(o).var_get(); }
Value m_varput(Object& o, Args& a) {
  self_get(o).var_put(a[1]);
  return a[1];
}
Value m_untransform(Object& o, Args&) { return self_get(o).untransform(); }
// Only the first byte of the string is used, and an empty string does nothing. The cast to
// unsigned char keeps characters above 127 from turning negative. The last argument of put_char is
// what separates this from m_overstrike.
Value m_insert(Object& o, Args& a) {
  if (a[1].is_string() && !a[1].str().empty())
    self_get(o).put_char(static_cast<unsigned char>(a[1].str()[0]), true);
  return Value::object(Ref<Object>(&o));
}
Value m_overstrike(Object& o, Args& a) {
  if (a[1].is_string() && !a[1].str().empty())
    self_get(o).put_char(static_cast<unsigned char>(a[1].str()[0]), false);
  return Value::object(Ref<Object>(&o));
}

// Keeps the built class with the context whose class table defines it, instead of in a static. The
// pointer is null until get_class has run once.
struct GetClassHolder final : Service {
  const Class* cls = nullptr;
};

}  // namespace

// Builds the class on the first call and returns the stored one afterwards. A new message needs a
// line here, plus a GetObject member or one of the adapter functions above.
const Class& get_class() {
  auto& holder = ctx().service<GetClassHolder>();
  if (holder.cls) return *holder.cls;
  using G = GetObject;
  ClassBuilder<G> c(ctx().classes.define("GET"));
  // Instance variables, in the order xBase lists them.
  c.read_only<&G::bad_date>("BADDATE");
  c.value<&G::block>("BLOCK");
  // Members whose value depends on focus, or whose assignment must do more than store, go through
  // functions. Those bound to a field have no such hook, so assigning ROW or COL redraws nothing
  // by itself.
  c.property("BUFFER", get_buffer, set_buffer);
  c.value<&G::cargo>("CARGO");
  c.logical<&G::changed>("CHANGED");
  c.logical<&G::clear>("CLEAR");
  c.number<&G::col>("COL");
  c.text<&G::color_spec>("COLORSPEC");
  c.property("DECPOS", get_decpos, nullptr);
  c.number<&G::exit_state>("EXITSTATE");
  c.read_only<&G::has_focus>("HASFOCUS");
  c.logical<&G::minus>("MINUS");
  c.value<&G::name>("NAME");
  c.value<&G::original>("ORIGINAL");
  c.property("PICTURE", get_picture, set_picture);
  c.property("POS", get_pos, set_pos);
  c.value<&G::post_block>("POSTBLOCK");
  c.value<&G::pre_block>("PREBLOCK");
  c.value<&G::reader>("READER");
  c.logical<&G::rejected>("REJECTED");
  c.number<&G::row>("ROW");
  c.value<&G::subscript>("SUBSCRIPT");
  c.property("TYPE", get_type, set_type);
  c.logical<&G::type_out>("TYPEOUT");
  c.value<&G::control>("CONTROL");
  c.value<&G::caption>("CAPTION");
  c.value<&G::message>("MESSAGE");
  c.logical<&G::hide_input>("HIDEINPUT");
  c.logical<&G::left_align>("LEFTALIGN");
  // An action binds a method that takes no arguments and returns nothing. Messages that need an
  // argument or give a result use method with an adapter.
  c.action<&G::set_focus>("SETFOCUS");
  c.action<&G::kill_focus>("KILLFOCUS");
  c.action<&G::display>("DISPLAY");
  c.method("COLORDISP", m_colordisp);
  c.method("VARGET", m_varget);
  c.method("VARPUT", m_varput);
  c.action<&G::assign>("ASSIGN");
  c.action<&G::update_buffer>("UPDATEBUFFER");
  c.action<&G::reset>("RESET");
  c.action<&G::undo>("UNDO");
  c.method("UNTRANSFORM", m_untransform);
  c.action<&G::home>("HOME");
  c.action<&G::end>("END");
  c.action<&G::left>("LEFT");
  c.action<&G::right>("RIGHT");
  c.action<&G::word_left>("WORDLEFT");
  c.action<&G::word_right>("WORDRIGHT");
  c.action<&G::backspace>("BACKSPACE");
  c.action<&G::del>("DELETE");
  c.action<&G::del_end>("DELEND");
  c.action<&G::del_word_left>("DELWORDLEFT");
  c.action<&G::del_word_right>("DELWORDRIGHT");
  c.method("INSERT", m_insert);
  c.method("OVERSTRIKE", m_overstrike);
  c.action<&G::to_dec_pos>("TODECPOS");
  c.action<&G::redisplay_left>("REDISPLAYLEFT");
  // Stored only after the last member is registered, so the early return above cannot hand out a
  // half-built class.
  holder.cls = &c.cls();
  return c.cls();
}

// Fills in the bound state only; it neither gives the field focus nor displays it, which is left
// to the caller.
Ref<GetObject> make_get(int row, int col, const Value& block, const Value& name, const Value& picture,
                        const Value& color) {
  Ref<GetObject> g(new GetObject(get_class()));
  g->row = row;
  g->col = col;
  g->block = block;
  g->name = name.is_string() ? name : Value::string("");
  g->set_picture(picture);
  if (color.is_string()) {
    g->color_spec = std::string(color.str());
  } else {
    // Unselected and enhanced colours of the current colour string.
    std::string color_list = port().color();
    std::string unsel = color_part(color_list, 5);
    std::string enh = color_part(color_list, 2);
    // Without an unselected colour the enhanced one serves for both, so an enhanced part of "N/W"
    // alone gives "N/W,N/W". The result is a copy, and later changes of the console colour do not
    // reach this GET.
    g->color_spec = (unsel.empty() ? enh : unsel) + "," + enh;
  }
  return g;
}

// GETNEW(row, col, block, name, picture, colour)
KESTREL_FUNCTION(GETNEW) {
  // A missing row or column is taken from the cursor, each on its own.
  int row = args.opt_int(1).value_or(port().row());
  int col = args.opt_int(2).value_or(port().col());
  return Value::object(make_get(row, col, args[3], args[4], args[5], args[6]));
}

// The GET command's form: __GET(block, name, picture, valid, when[, subscripts]) at the
// cursor; the caller adds it to GetList and displays it.
KESTREL_FUNCTION(__GET) {
  Console& con = port();
  Ref<GetObject> g = make_get(con.row(), con.col(), args[1], args[2], args[3]);
  // The VALID block comes before the WHEN block in the argument list, though it runs after the
  // edit.
  g->post_block = args[4];
  g->pre_block = args[5];
  if (args[6].is_array()) g->subscript = args[6];
  return Value::object(g);
}

}  // namespace kestrel::ui
