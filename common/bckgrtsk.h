// Common services. Background tasks of the application: the activity mark in the bottom-left corner and the
// hint bar's key-state scan, kept in a small registry of slots over the console's background
// and idle tasks. A task registered here runs at the background tick and in every idle cycle
// of a key wait. lodka16 has no background tasks: nothing here exists there, and callers
// (MAIN, the error handler) leave them out.
#pragma once

#ifndef LODKA16

#include <utility>

#include "kestrel/core/value.h"

namespace lodka {

using kestrel::Value;

// Registers the activity mark, creates the scan's tasks (inactive) and switches background
// tasks on. MAIN calls it once at start.
void BGSTARTALL();
// Removes every task and switches background tasks off (MAIN at exit, the error handler).
void BGSTOPALL();
// A code block as an active background task and an idle task; its slot from 1, 0 for a
// value that is not a block.
int BGADDTSK(const Value& block);
// Removes the task of a slot (0: the last); false for a slot outside the list.
bool BGDELTSK(int slot = 0);
// {background task id, idle task id} of a slot (0: the last); {0, 0} outside the list.
std::pair<int, int> BGGETTSK(int slot = 0);
// Number of slots (emptied middle slots included).
int bg_slot_count();

}  // namespace lodka

#endif
