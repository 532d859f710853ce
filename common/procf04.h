// Browse and record forms. Search keys: procedure f04 describes, per work area, how a record
// is found by its key (captions, the memory variables that hold the typed values, the fields
// they come from, and the expression sought in the area's active index); GETIND asks for the
// keys in a box and seeks them, GETINDST seeks silently and may append the missing record to a
// configured area, and APPREC adds a record after checking its key.
//
// The search key table is public (KOLK, KVIR: one element per area; MNF04 captions, MKF04
// variable names, MPF04 field expressions, MZF04 the values last typed: four slots per area,
// key k of area a in slot (a - 1) * 4 + k), so that control-file expressions see it. Results
// go to RETCODE (1 found, 0 not found or given up; after an append by GETINDST the configured
// result code) and PRPOS. The append settings of the last f04 whose first line names them are
// kept until the next such line.
#pragma once

#include <cstdint>
#include <string>

#include "kestrel/core/value.h"

namespace lodka {

void PROCF04();

// The interactive search; `add_mode` not empty: no message when the key is missing.
void GETIND(const kestrel::Value& add_mode, const std::string& title);
// The silent search; `initialise` given: the key variables take their fields' values first.
// `other_than`: a record that does not count as found (a restore looking for its own key).
void GETINDST(bool initialise, std::uint32_t other_than = 0);
// Adds a record to the current area; `strict`: an existing key is refused.
void APPREC(bool strict);

}  // namespace lodka
