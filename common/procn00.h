// Batch data procedures. Procedure n00: copy and export. Runs the copy operations its block
// lists, one a line, in order: a file copied (D), an empty table with the structure of an open
// one (F), the structure of an open table as a structure table (S), and records of an open
// table copied to a new table, to fixed-width text or to delimited text, with a scope and
// conditions (R). Nothing is shown; the screen may be saved and restored around the step.
//
// Block, each line split at ";", an element beginning with "&" evaluated (every "&" removed)
// while the block is read: line 1 is operation; code; label of the next step, and a fourth
// element (even empty) saves the screen. Then
//   D; source; target; source logical name; target logical name
//   F; area; field list; target; logical name
//   S; area; target; logical name
//   R; area; field list; target; WHILE; FOR; format; rest; next; record; logical name
//   #; expression   (run after the block is read, before the operations)
// The area is its number or alias; a field list is an expression giving an array of field
// names (empty: all). A logical name's directory (from the setup table) goes in front of the
// file name; without one the file is the name as written. Format: "" or "0" a table with its
// memo file, "1" fixed-width text, "2" delimited text, other text the delimiter. Scope: rest
// from the current record to the end, else next n records, else record n, else all.
//
// A target that is a file of a table open in this program (the table, its memo file or an
// index) is refused with a run-time error, so that an export never writes over a live table;
// other failures are run-time errors too, and the operations before them stay done.
#pragma once

namespace lodka {

void PROCN00();

}  // namespace lodka
