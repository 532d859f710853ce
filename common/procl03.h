// Batch data procedures. Procedure l03: purge and pack. For each work area its block names,
// the records marked in use as deleted (P_U = 1) and those deleted in the table runtime's sense
// are removed for good, the memo file is compacted when the table has memo fields, and the
// indexes are rebuilt; a progress window counts the areas. DELPACK marks or restores the
// current record (P_U and STATUS) after a question; F_PACK, PACK_DBT and FZAP are the
// single-table operations, also called from expressions.
//
// Block: line 1 is the step reference, its last character (when it is longer than 7) the
// display mode: "0" clear the screen and show the window (also for a line of 7 or fewer),
// "1" silent, any other the window over the screen. Lines 2 ..: an expression, trimmed, whose
// value selects the area (a number or an alias); an area without a table is passed over.
//
// A pack is one run of the table runtime's PACK: the kept records and their memos go to new
// files beside the old ones, which take the old names only when they are complete, so that
// no moment leaves the data in the new files alone and a kill leaves either the old table or
// the new one. Packing needs the table open exclusively; on a shared table the runtime's
// error goes to the error handler.
#pragma once

#include "kestrel/core/value.h"

namespace lodka {

void PROCL03();

// F_PACK: removes the deleted records of the area (NIL: the selected one) and, with `purge`,
// the records whose P_U is 1, with the window " Реорганизация информации " when `progress`.
// The memo file is not compacted. Answers true.
bool F_PACK(const kestrel::Value& area, bool progress, bool purge);
// PACK_DBT: the records not marked deleted stay, their memos in a new memo file of their own.
void PACK_DBT(const kestrel::Value& area);
// FZAP: empties the table, with the turning window "Очищается база ALIAS" when `progress`.
void FZAP(const kestrel::Value& area, bool progress);
// DELPACK: marks the current record deleted or restores a marked one after a question; a
// restore first looks for another record with the same search key (when IND_ORD asks) and,
// `strict`, refuses it.
void DELPACK(bool strict);

}  // namespace lodka
