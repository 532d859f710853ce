// Batch data procedures. Procedure n06: builds index files for tables that are already open,
// one per parameter line, in the directory of the table's logical name, with the key the line
// gives or, when none, the key of the existing index of that name. Progress for the whole
// list or per index, or nothing.
//
// Block, split at ";": line 1 is operation; code; label of the next step and optionally the
// display mode (0 none, 1 one window for the list, 2 a window per index whose bar turns with
// every key). Further lines: area; logical name; index file; key ("&" elements evaluated
// while the block is read), or "#"; expression, run before the builds.
//
// After a build the new index is the controlling order, and the indexes that were open in
// the area stay open behind it, so that later writes keep them current. A build refused by
// another station ("Ошибка сети при переиндексации") leaves the area's indexes as they were
// and opens nothing new.
#pragma once

namespace lodka {

void PROCN06();

}  // namespace lodka
