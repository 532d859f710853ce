// Batch data procedures. Procedure s11: the posting rules that record transfer (n02) follows.
// Each rule says, for one target work area, which expression finds the target record of a
// group in the target's controlling index and when a missing one may be appended.
//
// Block: line 1 is the step reference; characters 10 .. of a longer line become the public
// LOGPROV. Then whole triples of lines, one per rule: the target area (two digits) followed
// by the seek expression; the append condition; a third text kept for control-file
// expressions. Lines after the last whole triple are ignored. Each run replaces the rules in
// the public arrays OBLAST, POZIC, PROV_USL and TRANSP (texts, trimmed).
#pragma once

namespace lodka {

void PROCS11();

}  // namespace lodka
