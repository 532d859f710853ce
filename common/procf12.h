// Procedure engine. Function keys: a hot key of a control file calls KODKEY with a number,
// which ends the running screen as F10 would; procedure f12, the step after it, takes its next
// step from the block line that KOD_KEY chooses, may hand on a new key index and may position
// a work area (its record number goes to SMP[5]). POZIC and SET_ORD serve the same lines and
// expressions. FLAG_FUNC is 1 while a hot-key function runs, so that KODKEY never nests.
#pragma once

#include "kestrel/core/value.h"

namespace lodka {

void PROCF12();
void KODKEY(const kestrel::Value& index);
// The record number of the area's current record, after the area's key search when `search`
// (0 when it finds nothing); 0 without an area. The selected area stays selected.
long POZIC(const kestrel::Value& area, bool search);
// Sets an order: in the current area, or in `area` keeping the selected one (NIL = natural).
bool SET_ORD(const kestrel::Value& order, const kestrel::Value& area, int given);

}  // namespace lodka
