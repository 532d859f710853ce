// Procedure engine. Procedure i00: the menu bar with pull-down menus. One row of bar items;
// under the chosen item a pull-down list whose items name steps. The chosen step becomes the
// next step; after a called step returns, the menu opens the same pull-down on the same item
// again without a key press. FA is the pull-down's key handler: Left and Right move to the
// neighbouring pull-down, and a list that is wholly visible wraps at its ends.
//
// The menu table (items, steps, current items, pull-down mode) is kept per stack level from a
// call to its resume, so a bar reached from another bar's branch keeps its own table and the
// outer bar resumes with its own items. A goto or a return drops the level's table. The
// current bar item carries over to the next fresh bar.
//
// States of one level's menu: fresh (built from the block when PRSTK is not 0, or when no
// table of this label waits at the level) -> on the bar -> in a pull-down (or, with pull-down
// mode on, in the one-cell list of a bar item without one) -> back on the bar, or left with a
// step: a call keeps the table for the resume (PRSTK 0 then), anything else drops it.
//
// While the menu runs it has the privates TOP, PROPUSK, M (its working table: parallel
// arrays of captions, pull-down captions, column and pull-down column expressions, pull-down
// columns, last rows, last columns, item steps {operation, code, label, condition}, ">" and
// "<" expressions), L and H (longest caption and item count of the last pull-down measured).
#pragma once

namespace lodka {

void PROCI00();
// The pick list's key handler (ACHOICE calls it by name): 0 abort, 1 select, 2 continue.
int FA(int mode, int current);

}  // namespace lodka
