// READMODAL and the GET functions. The GET list reader is a class of the application; it
// plugs in here with `register_get_reader`. READMODAL creates one reader per READ (message
// New with the list), asks it for the next GET (Settle) and has it read each one (Reader or
// the GET's own reader block), keeping the active and the last reader for GETACTIVE,
// READVAR, READKILL, UPDATED and the other GET functions.
#pragma once

#include <functional>

#include "kestrel/core/value.h"

namespace kestrel::ui {

// Makes a fresh reader object (its New is sent by READMODAL). The program's reader is set once,
// at start-up, as the default of every context; a context may register its own in its place
// (nullptr: none at all).
void set_default_get_reader(std::function<Value()> factory);
void register_get_reader(std::function<Value()> factory);

// The active list (the READ in progress) and the last list (the one UPDATED() reports).
Value active_getlist();
void set_active_getlist(const Value& list);
Value last_getlist();
void set_last_getlist(const Value& list);

// READMODAL(list, start, menu, msgRow, msgLeft, msgRight, msgColor) from C++.
bool read_modal(const Value& list, int start = 0);

}  // namespace kestrel::ui
