// The object face of the browse: the TBROWSE and TBCOLUMN classes, their messages, and the
// functions that make them (TBROWSENEW, TBROWSEDB, TBCOLUMNNEW). The browse itself is in
// browse.cpp.
#include "kestrel/ui/browse.h"

#include "kestrel/core/context.h"
#include "kestrel/core/registry.h"
#include "kestrel/ui/console.h"

namespace kestrel::ui {
namespace {

// The cast is unchecked, so the functions below may only be registered as messages of TBROWSE,
// whose objects are made as BrowseObject.
BrowseObject& self_b(Object& o) { return static_cast<BrowseObject&>(o); }
Value self_value(Object& o) { return Value::object(Ref<Object>(&o)); }

// The browse itself is the result, so a script can chain further messages onto the call.
Value m_addcolumn(Object& o, Args& a) {
  self_b(o).add_column(a[1]);
  return self_value(o);
}
// Without a position the column goes in at 1, the leftmost place. Unlike ADDCOLUMN, the result is
// the column that was passed, not the browse.
Value m_inscolumn(Object& o, Args& a) {
  self_b(o).ins_column(a.opt_int(1).value_or(1), a[2]);
  return a[2];
}
Value m_delcolumn(Object& o, Args& a) { return self_b(o).del_column(a.opt_int(1).value_or(0)); }
// Columns are numbered from 1. A missing number becomes 0, so it falls out of range like any other
// bad number and gives an empty value.
Value m_getcolumn(Object& o, Args& a) {
  BrowseObject& b = self_b(o);
  int n = a.opt_int(1).value_or(0);
  if (n < 1 || n > static_cast<int>(b.columns.size())) return {};
  return b.columns[static_cast<std::size_t>(n - 1)];
}
// Swaps one column in place and returns the one it replaced. A bad number, or a replacement that
// is not an object, leaves the browse untouched and gives an empty value. The old column is copied
// out before the slot is overwritten, and configure follows because widths and positions are
// derived from the columns.
Value m_setcolumn(Object& o, Args& a) {
  BrowseObject& b = self_b(o);
  int n = a.opt_int(1).value_or(0);
  if (n < 1 || n > static_cast<int>(b.columns.size()) || !a[2].is_object()) return {};
  Value old = b.columns[static_cast<std::size_t>(n - 1)];
  b.columns[static_cast<std::size_t>(n - 1)] = a[2];
  b.configure();
  return old;
}
Value m_colcount(Object& o, Args&) { return Value::integer(static_cast<std::int64_t>(self_b(o).columns.size())); }
Value m_colwidth(Object& o, Args& a) { return Value::integer(self_b(o).col_width(a.opt_int(1).value_or(0))); }
Value m_stabilize(Object& o, Args&) { return Value::logical(self_b(o).stabilize()); }

// Holds the two class definitions for a context. A null pointer means the class has not been
// defined there yet, so each is built on first request and reused from then on.
struct BrowseClasses final : Service {
  const Class* browse = nullptr;
  const Class* column = nullptr;
};

}  // namespace

const Class& column_class() {
  auto& h = ctx().service<BrowseClasses>();
  if (h.column) return *h.column;
  Class& c = ctx().classes.define("TBCOLUMN");
  // The order of these names must match ColumnSlot: make_column reaches the variables by slot
  // number, so BLOCK has to be slot 0, CARGO slot 1 and so on. A name added here needs its
  // enumerator in the same place.
  for (const char* v : {"BLOCK", "CARGO", "COLORBLOCK", "COLSEP", "DEFCOLOR", "FOOTING", "FOOTSEP", "HEADING",
                        "HEADSEP", "PICTURE", "WIDTH"})
    c.add_var(v);
  h.column = &c;
  return c;
}

// A heading that is not a string becomes an empty one. The default colours are the pair {1, 2},
// the same standard and highlight indexes that a browse Cell starts with. Width, picture,
// separators and colour block are not set here.
Ref<Object> make_column(const Value& heading, const Value& block) {
  Ref<Object> c(new Object(column_class()));
  c->slot(COL_HEADING) = heading.is_string() ? heading : Value::string("");
  c->slot(COL_BLOCK) = block;
  c->slot(COL_DEFCOLOR) = Value::array({Value::integer(1), Value::integer(2)});
  c->slot(COL_FOOTING) = Value::string("");
  return c;
}

// Builds the message table once per context and returns the stored class afterwards. Properties
// that shape the layout (the rectangle, separators, freeze, column position) are tied to
// configure, while the colour text is tied to the lighter invalidate. The data blocks and cargo
// have no such hook.
const Class& browse_class() {
  auto& h = ctx().service<BrowseClasses>();
  if (h.browse) return *h.browse;
  using B = BrowseObject;
  ClassBuilder<B> c(ctx().classes.define("TBROWSE"));
  c.logical<&B::auto_lite>("AUTOLITE");
  c.value<&B::cargo>("CARGO");
  c.text<&B::color_spec, &B::invalidate>("COLORSPEC");
  c.number<&B::col_pos, &B::configure>("COLPOS");
  c.text<&B::col_sep, &B::configure>("COLSEP");
  c.text<&B::foot_sep, &B::configure>("FOOTSEP");
  c.number<&B::freeze, &B::configure>("FREEZE");
  c.value<&B::go_bottom_block>("GOBOTTOMBLOCK");
  c.value<&B::go_top_block>("GOTOPBLOCK");
  c.text<&B::head_sep, &B::configure>("HEADSEP");
  c.logical<&B::hit_bottom>("HITBOTTOM");
  c.logical<&B::hit_top>("HITTOP");
  // The value comes from effective_left_visible and not from the left_visible field, so a script
  // sees the computed column.
  c.read_only<&B::effective_left_visible>("LEFTVISIBLE");
  c.number<&B::bottom, &B::configure>("NBOTTOM");
  c.number<&B::left, &B::configure>("NLEFT");
  c.number<&B::right, &B::configure>("NRIGHT");
  c.number<&B::top, &B::configure>("NTOP");
  c.read_only<&B::right_visible>("RIGHTVISIBLE");
  c.read_only<&B::row_count>("ROWCOUNT");
  c.read_only<&B::row_pos>("ROWPOS");
  c.value<&B::skip_block>("SKIPBLOCK");
  c.read_only<&B::stable>("STABLE");
  // Messages that take arguments or return a result go through the wrapper functions above; the
  // plain commands further down bind straight to member functions.
  c.method("ADDCOLUMN", m_addcolumn);
  c.method("INSCOLUMN", m_inscolumn);
  c.method("DELCOLUMN", m_delcolumn);
  c.method("GETCOLUMN", m_getcolumn);
  c.method("SETCOLUMN", m_setcolumn);
  c.method("COLCOUNT", m_colcount);
  c.method("COLWIDTH", m_colwidth);
  c.action<&B::configure>("CONFIGURE");
  c.action<&B::invalidate>("INVALIDATE");
  c.action<&B::refresh_all>("REFRESHALL");
  c.action<&B::refresh_current>("REFRESHCURRENT");
  c.method("STABILIZE", m_stabilize);
  c.action<&B::force_stable>("FORCESTABLE");
  c.action<&B::down>("DOWN");
  c.action<&B::up>("UP");
  c.action<&B::page_down>("PAGEDOWN");
  c.action<&B::page_up>("PAGEUP");
  c.action<&B::go_top>("GOTOP");
  c.action<&B::go_bottom>("GOBOTTOM");
  c.action<&B::move_left>("LEFT");
  c.action<&B::move_right>("RIGHT");
  c.action<&B::home>("HOME");
  c.action<&B::end>("END");
  c.action<&B::pan_left>("PANLEFT");
  c.action<&B::pan_right>("PANRIGHT");
  c.action<&B::pan_home>("PANHOME");
  c.action<&B::pan_end>("PANEND");
  c.action<&B::hilite>("HILITE");
  c.action<&B::dehilite>("DEHILITE");
  h.browse = &c.cls();
  return c.cls();
}

// Sets only the rectangle. The three data blocks stay empty, so the caller has to supply them
// before the browse can reach any rows.
Ref<BrowseObject> make_browse(int top, int left, int bottom, int right) {
  Ref<BrowseObject> b(new BrowseObject(browse_class()));
  b->top = top;
  b->left = left;
  b->bottom = bottom;
  b->right = right;
  return b;
}

namespace {
// The table functions the default blocks call, found once when the browse is made.
struct TableCalls {
  // The initializer in make_db_browse fills these by position, so the order here and the order
  // there must change together.
  NativeFn skip = nullptr, eof = nullptr, bof = nullptr, top = nullptr, bottom = nullptr;
  // Calls the function directly when it was found, and otherwise looks it up by name at each call.
  // The arguments are held by value because the span handed on only points into them, and they
  // must last until the call returns.
  static Value call(NativeFn fn, const char* name, std::vector<Value> args = {}) {
    if (!fn) return ctx().call(name, std::span<Value>(args.data(), args.size()));
    Args a(std::span<Value>(args.data(), args.size()));
    return fn(a);
  }
};

// Skips n records of the current work area, stopping at either end; the phantom record
// behind the last one is never a row.
Value db_skipper(const TableCalls& t, std::int64_t n) {
  std::int64_t moved = 0;
  // A request for no movement is still passed to DBSKIP, and the result is 0 rows.
  if (n == 0) {
    TableCalls::call(t.skip, "DBSKIP", {Value::integer(0)});
  } else if (n > 0) {
    while (moved < n) {
      TableCalls::call(t.skip, "DBSKIP", {Value::integer(1)});
      // Running off the end leaves the table on the phantom record, so one step back returns to
      // the last real one, and that failed step is not counted. With 2 records left and n = 5, two
      // steps count, the third meets EOF, and the result is 2.
      if (TableCalls::call(t.eof, "EOF").as_bool()) {
        TableCalls::call(t.skip, "DBSKIP", {Value::integer(-1)});
        break;
      }
      ++moved;
    }
  } else {
    while (moved > n) {
      TableCalls::call(t.skip, "DBSKIP", {Value::integer(-1)});
      // No step back is needed here, since a skip before the first record leaves the table on that
      // record. From record 2 with n = -3 the result is -1.
      if (TableCalls::call(t.bof, "BOF").as_bool()) break;
      --moved;
    }
  }
  return Value::integer(moved);
}
}  // namespace

Ref<BrowseObject> make_db_browse(int top, int left, int bottom, int right) {
  Ref<BrowseObject> b = make_browse(top, left, bottom, right);
  Context& c = ctx();
  // The lookups are done once, and each block captures its own copy of the table, so the blocks
  // stay valid after this function returns.
  TableCalls t{c.find_function("DBSKIP"), c.find_function("EOF"), c.find_function("BOF"),
               c.find_function("DBGOTOP"), c.find_function("DBGOBOTTOM")};
  b->go_top_block = make_block([t](std::span<const Value>) { return TableCalls::call(t.top, "DBGOTOP"); });
  b->go_bottom_block = make_block([t](std::span<const Value>) { return TableCalls::call(t.bottom, "DBGOBOTTOM"); });
  // A skip block evaluated without an argument counts as a skip of 0.
  b->skip_block = make_block([t](std::span<const Value> a) { return db_skipper(t, a.empty() ? 0 : a[0].as_int()); });
  return b;
}

namespace {
// Coordinates left out give the whole screen: 0, 0 and the console's last row and column. The
// console is fetched even when all four are given, so one must be available.
void default_rect(Args& a, int& t, int& l, int& b, int& r) {
  Console& con = port();
  t = a.opt_int(1).value_or(0);
  l = a.opt_int(2).value_or(0);
  b = a.opt_int(3).value_or(con.max_row());
  r = a.opt_int(4).value_or(con.max_col());
}
}  // namespace

KESTREL_FUNCTION(TBROWSENEW) {
  int t, l, b, r;
  default_rect(args, t, l, b, r);
  return Value::object(make_browse(t, l, b, r));
}

KESTREL_FUNCTION(TBROWSEDB) {
  int t, l, b, r;
  default_rect(args, t, l, b, r);
  return Value::object(make_db_browse(t, l, b, r));
}

KESTREL_FUNCTION(TBCOLUMNNEW) { return Value::object(make_column(args[1], args[2])); }

}  // namespace kestrel::ui
