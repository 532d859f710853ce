#include "kestrel/term/term.h"

#include "kestrel/core/error.h"
#include "kestrel/core/frame.h"
#include "kestrel/core/set.h"
#include "kestrel/core/symbol.h"
#include "kestrel/os/fileservice.h"
#include "kestrel/os/printer.h"
#include "kestrel/os/sound.h"
#include "kestrel/term/terminal.h"

namespace kestrel::term {

namespace {

// The settings the console follows, kept in step both ways: SET(...) changes the console, and
// SETCOLOR, SETCURSOR and the like write their new value back into the table.
struct Wiring final : Service {
  bool done = false;
};

void wire(Context& c, Console& con) {
  SetTable& sets = c.sets;
  con.set_color(sets.text(Set::Color));
  sets.set_text(Set::Color, con.color_text());
  con.set_cursor(static_cast<int>(sets.number(Set::Cursor)));
  con.set_typeahead_size(static_cast<int>(sets.number(Set::TypeAhead)));
  con.set_console_on(sets.logical(Set::Console));
  con.set_cancel(sets.logical(Set::Cancel));
  con.set_event_mask(static_cast<int>(sets.number(Set::EventMask)));
  con.set_background_on(sets.logical(Set::BackgroundTasks));
  con.set_background_every(static_cast<int>(sets.number(Set::BackgroundTick)));
  con.set_blink(sets.logical(Set::Blink));

  sets.on_change(Set::Color, [&con](const Value& v) {
    if (v.str() != con.color_text()) con.set_color(v.str());
  });
  sets.on_change(Set::Cursor, [&con, &sets](const Value& v) {
    con.set_cursor(static_cast<int>(v.as_int()));
    if (v.as_int() != con.cursor()) sets.set_number(Set::Cursor, con.cursor());  // no such shape
  });
  sets.on_change(Set::TypeAhead, [&con](const Value& v) { con.set_typeahead_size(static_cast<int>(v.as_int())); });
  sets.on_change(Set::Console, [&con](const Value& v) { con.set_console_on(v.as_bool()); });
  sets.on_change(Set::Cancel, [&con](const Value& v) { con.set_cancel(v.as_bool()); });
  sets.on_change(Set::EventMask, [&con](const Value& v) { con.set_event_mask(static_cast<int>(v.as_int())); });
  sets.on_change(Set::BackgroundTasks, [&con](const Value& v) { con.set_background_on(v.as_bool()); });
  sets.on_change(Set::BackgroundTick, [&con](const Value& v) { con.set_background_every(static_cast<int>(v.as_int())); });
  sets.on_change(Set::Blink, [&con](const Value& v) { con.set_blink(v.as_bool()); });

  // Changes made from C++ reach the table; a value already there is not written again, so
  // the two listeners settle at once.
  con.on_settings_change = [&con, &sets] {
    if (sets.text(Set::Color) != con.color_text()) sets.set_text(Set::Color, con.color_text());
    if (sets.number(Set::Cursor) != con.cursor()) sets.set_number(Set::Cursor, con.cursor());
    if (sets.logical(Set::Blink) != con.blink()) sets.set_logical(Set::Blink, con.blink());
  };
  con.routes.device_is_printer = [&sets] {
    const std::string d = upper_name(sets.text(Set::Device));
    return d.rfind("PRINT", 0) == 0;
  };
  // The printer device: SET PRINTER TO switches its target, SET DEVICE TO PRINTER sends
  // positioned output there, and SET PRINTER ON copies console output to it.
  con.routes.device_pos = [&c](int row, int col) { os::printer(c).move_to(row, col); };
  con.routes.device_out = [&c](std::string_view text) { os::printer(c).text(text); };
  con.routes.console_copy = [&c, &sets](std::string_view text) {
    if (sets.logical(Set::Printer)) os::printer(c).write(text);
  };
  sets.on_change(Set::PrintFile, [&c](const Value& v) {
    if (v.str() != os::printer(c).target()) os::printer(c).set_target(os::dos_names(c), v.str());
  });
  os::process_service(c).terminal = &con;
  con.hotkey_caller = [&c] {
    HotKeyCall call;
    call.proc = proc_name(0);
    call.line = proc_line(0);
    if (c.function_exists("READVAR")) call.readvar = std::string(c.call("READVAR").str());
    return call;
  };
  // Alt+C with SETCANCEL on ends the program.
  con.on_cancel = [] { throw QuitException{1}; };
  os::set_bell([] { return ctx().sets.logical(Set::Bell); }, [] { console().beep(); });
}

}  // namespace

Console& console() {
  Context& c = ctx();
  Console& con = c.service<Console>();
  Wiring& w = c.service<Wiring>();
  if (!w.done) {
    w.done = true;
    wire(c, con);
  }
  return con;
}

bool attach_terminal(std::string& error, int rows, int cols) {
  auto dev = TerminalBackend::open(rows, cols, error);
  if (!dev) return false;
  console().attach(std::move(dev));
  return true;
}

Value hotkey_block(int key) {
  const HotKey* hk = console().hotkey(key);
  if (!hk) return {};
  const Value* v = std::any_cast<Value>(&hk->value);
  return v ? *v : Value{};
}

void set_hotkey_block(int key, const Value& block) {
  Console& con = console();
  if (!block.is_block()) {
    con.clear_hotkey(key);
    return;
  }
  HotKey hk;
  hk.value = block;
  hk.run = [block](const HotKeyCall& call) {
    eval_block(block, {Value::string(call.proc), Value::integer(call.line), Value::string(call.readvar)});
  };
  con.set_hotkey(key, std::move(hk));
}

}  // namespace kestrel::term
