// Batch data procedures. Procedure i06: appends the records of a text file to an open table,
// each record cut into fields at fixed character positions, each piece optionally
// transformed by an expression and converted to the field's type. A spinner shows that the
// import runs. The DOS build has no procedure i06.
//
// Block: line 1 is the step reference (1-7) and a skip condition over `buf_txt` (8..);
// line 2 the work area (1-2), the record length L (3-5) and the file name (6.., "&" at 6: an
// expression); further lines a field (start 1-3, length 4-6, name 7..) or "*" and a
// transform over `per_buf` for the field of the line above.
//
// Records: a line end (CR LF, or LF alone) ends a record; a line longer than L gives its
// first L characters and the rest of the line is dropped, so each line is one record. A file
// without any line end is cut into records of L characters. KODER: 99 when the file cannot
// be opened, else 0.
#pragma once

namespace lodka {

#ifndef LODKA16
void PROCI06();
#endif

}  // namespace lodka
