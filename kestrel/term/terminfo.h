// terminfo calls that need <term.h>. That header defines the capability names as macros, so
// it is included here only, not where the terminal device uses names of its own.
#pragma once

#include <string>

namespace kestrel::term {

// Whether terminfo has a description of the terminal type (nullptr: $TERM). Asked before a
// screen is set up, since a failed set-up leaves memory behind in the library. Leaves the
// current terminal as it was.
bool terminfo_knows(const char* term_type, int fd);

// Appends a string of the current terminal's description to out, through terminfo's output
// routine: a padding mark such as "$<5>" is taken out, or turned into the padding the
// terminal needs, instead of being written as text. Strings without one are copied.
void terminfo_append(std::string& out, const char* s);

}  // namespace kestrel::term
