// Browse and record forms. Procedure n12: the array browse. It shows arrays held in memory
// variables as the columns of a table, one element per row, in a window laid out as the
// database browse's (frame, shadow, separators, frozen columns, colour line, hint bar, hot
// keys, columns of width 0 skipped); the user moves through the rows, edits elements in place
// with one GET, inserts a row below the current one with "+" and deletes the current one with
// "-" when the block allows it, and in select mode ends on Enter with the row chosen (SMP[5])
// and the step of line 2. The arrays are the script's: edits, new rows and removed rows stay.
// KODER is left as it was. The DOS build has no array browse.
//
// Arrays of different lengths: the rows reach as far as the array of the current column (of
// the first array column when the current one is computed); a cell past the end of its array
// shows empty, cannot be edited, and no row is inserted into or removed from an array that
// does not reach the current row.
//
// States of one run:
//   reading   line 1 (fixed positions), line 2 (select target), line 3 (colours), the
//             definitions "A", "M", "N", "#" ("B" and "E" evaluated, "I" read)
//   building  "#" lines, hint bar, window, frame and shadow (output held back); then, inside
//             the recovery scope, F10 as Esc and the columns
//   browsing  one pass per key: stabilising a piece at a time (a key typed meanwhile is the
//             pass's key), else the hint bar and the wait; the key's hot key, if it has one
//             (a key typed while painting keeps its hot key too); then the dispatch
//   ended     Esc (F10), Enter in select mode, or a BREAK
//   clean-up  hint-bar scan stopped; F10, cursor and colour as they were; the screen too
//             when line 1 asks
//
// Its privates AINDEX (the current row), MAXLEN (the longest array), COLORS, NORT, FREZ and
// CPOS (the column position: a script that changes it moves the column cursor) are what
// expressions of the block see.
#pragma once

namespace lodka {

#ifndef LODKA16
void PROCN12();
#endif

}  // namespace lodka
