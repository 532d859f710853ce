// Batch data procedures. Procedure n02: record transfer. Walks the records of a source work
// area and, for each run of consecutive records with the same value of a group expression,
// positions or appends one record of a target area and applies replacement lines to it
// (target fields, memory variables, or alias->field of other areas). Look-up areas can be
// positioned by their search keys (procedure f04) before each record; a record whose look-up
// fails is skipped. With the posting rules of procedure s11 in force, the group's target
// record is sought and appended only when the rule's append condition allows.
//
// Block, fixed form (line 1 without ";", at least 10 characters): line 1 the step reference,
// then POINT (1 = posting rules), display mode (0 clear the screen and show progress, 2
// progress over the screen, other silent), look-up mode (0 skip condition first). Line 2: the
// source and target areas and the look-up areas, two digits each. Line 3: characters 2 .. the
// group expression. Line 4: the skip condition. Line 5: "1" and a WHILE condition walk from
// the current source record, anything else walks all records. Lines 6 ..: replacement lines
// in the forms of procedure n01.
// ";" form: line 1 operation; code; label; POINT; display mode; look-up mode (expressions);
// line 2 source; target; look-up areas (digits, or expressions giving a number or an alias);
// line 3 element 2 the group expression; lines 4 and 5 as above; then "#"; expression lines,
// run once before the walk, and target; condition; value; after-expression lines.
//
// The target table is locked as a whole before anything is written and stays locked for the
// whole walk. A transfer is posted whole or not at all: when the lock cannot be had, or is
// lost, or the walk is abandoned (an error given up, BREAK), the target records this run
// appended are blanked and marked deleted and the records it changed get their old values
// back (a lost table lock is waited for first, with the busy dialog); the failure is reported
// (KODER 0) and the step breaks out. What the run wrote to
// memory variables or to fields of other areas stays.
//
// APP_OBL1, PROT_DOB1 and REPL_OBL1 are the three stages of one source record; expressions
// may call them while a transfer runs (outside one they do nothing).
#pragma once

namespace lodka {

void PROCN02();

bool APP_OBL1();
bool PROT_DOB1();
bool REPL_OBL1();

}  // namespace lodka
