// Printing and print viewer. Procedure i02: the band report generator. It walks the records of
// a main work area, groups them into documents by a group field, keeps related work areas on
// the records that belong to the current one, adds page and document sums, pages the output,
// and writes bands of text (document header, page top, record items, page end, document end)
// by positioned printer output into the print file that UPRVIV names afterwards ("F" + name).
// The layout comes entirely from the block (line 1 the step and start key, line 2 the related
// areas, line 3 the control line, then one line per item, band line, format, previous-record
// value, carry line and Y line); expressions of the block see the procedure's privates NUMB,
// LIST, NOM1, COL, CONTR, SUM1, SMS, KL, KLTH, LOG and FRN.
//
// Print file: lines end in CR LF, the last without one; a page break is a line holding a lone
// form feed. An existing file is never overwritten: its name is replaced by a free one (MODIF),
// an "&" name too. KODER: 1 for a complete report (Esc at the question or the key prompt is
// the user's end and counts so), 0 when a related area could not be positioned or a BREAK cut
// the report short. INTPECH is emptied at the end.
//
// SIGNATURE: the signature block of a document (the positions and names of those who sign),
// kept by code in the table SPR_SIGN (fields STR1 to STR5, top to bottom), as the text of its
// lines from STR1 to the last filled one, each ended by CR LF; empty when the code is not
// there. SPR_SIGN is opened and closed again when it was not open; the caller's area is
// selected again when it had a table.
#pragma once

#include <string>

#include "kestrel/core/value.h"

namespace lodka {

void PROCI02();
std::string SIGNATURE(const kestrel::Value& code);

}  // namespace lodka
