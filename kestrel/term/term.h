// Kestrel console: the face of kestrel/term. `console()` is the console of the current
// runtime context, tied to the SET table (COLOR, CURSOR, TYPEAHEAD, CONSOLE, BELL, CANCEL,
// EVENTMASK, BACKGROUNDTASKS, BACKGROUNDTICK, blink) and to the call frames and READVAR that
// hot-key blocks receive. The xBase functions of the console register themselves.
//
// For the widgets: draw with console().write_at / box / screen(); take colours from a colour
// string with parse_color_string / parse_color_list (pairs by index); wait for keys with
// console().wait_key(), which runs hot keys and idle tasks; keep the screen, cursor and colours
// with a SavedScreen.
#pragma once

#include <string>

#include "kestrel/core/value.h"
#include "kestrel/term/color.h"
#include "kestrel/term/console.h"
#include "kestrel/term/headless.h"
#include "kestrel/term/keys.h"
#include "kestrel/term/screen.h"

namespace kestrel::term {

Console& console();

// Puts the terminal under the console (the program's start). False, with a message for the
// user, when there is no terminal or it is smaller than rows x cols.
bool attach_terminal(std::string& error, int rows = 25, int cols = 80);

// Called between runtime operations (interpreter steps, records of a long scan): runs the
// background tasks that are due when SET BACKGROUNDTASKS is on.
inline void background_tick() { console().background_tick(); }

// SETKEY from C++: the block of a key (NIL when none), and setting or clearing it (NIL).
Value hotkey_block(int key);
void set_hotkey_block(int key, const Value& block);

}  // namespace kestrel::term
