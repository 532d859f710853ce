// Browse and record forms. Procedure n31: a data-entry form in a box: fixed texts, texts that
// follow the values, and input fields bound to fields of work areas or to memory variables.
//
// States: building (texts and GETs made again from the current data), the field loop (one GET
// current, keys moving between GETs and records), editing a GET (its record locked with one
// try, committed after), left (Esc or F10). A rebuild is due after 5 idle seconds, after a
// record key, and when a GET whose WHEN is false was passed with no key waiting. IGET (the
// current GET, from 1) and NORT (the hint bar) are privates that expressions may read and
// change. The next step is always line 1's; the area line 1 names stays selected.
#pragma once

namespace lodka {

void PROCN31();

}  // namespace lodka
