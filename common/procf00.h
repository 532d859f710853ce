// Batch data procedures. Procedure f00: prepares the work areas of the steps that follow. Each line of
// its block names an area; the area is closed and, when the line names a table, opened again
// by logical name (NET_USE), exclusively when the block says so, and emptied when asked.
// It shows nothing but the busy-file dialog of the opening; JUMP names the next step.
//
// Block: line 1 is the step reference, and when it is exactly 8 characters long its 8th is the
// open mode (0 = each table as its setup row says, 1-9 = every table exclusively). Each further
// line: two digits of the area (00 = the lowest unused one), then the open spec, then
// optionally ";" and the logical name whose setup row gives directory and mode ("&" = an
// expression). An index item that is DELETE itself empties the table after opening it
// exclusively. The area of the last line stays selected.
#pragma once

namespace lodka {

void PROCF00();

}  // namespace lodka
