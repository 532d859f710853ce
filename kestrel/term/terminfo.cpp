/*
 * Probes terminal types and appends capability strings, sending those with padding marks through
 * tputs.
 */
#include "kestrel/term/terminfo.h"

#include <cstring>

#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS 1
#include <curses.h>
#include <term.h>

namespace kestrel::term {

namespace {
std::string* g_out = nullptr;
int put_byte(int c) {
  g_out->push_back(static_cast<char>(c));
  return c;
}
}  // namespace

bool terminfo_knows(const char* term_type, int fd) {
  TERMINAL* before = cur_term;
  int err = 0;
  if (setupterm(term_type, fd, &err) != OK) return false;
  // set_curterm reinstates the earlier terminal and returns the probed one for freeing.
  del_curterm(set_curterm(before));
  return true;
}

void terminfo_append(std::string& out, const char* s) {
  if (!s) return;
  if (!std::strstr(s, "$<")) {
    out += s;
    return;
  }
  // tputs passes its callback no context, so put_byte finds the string through g_out.
  g_out = &out;
  tputs(s, 1, put_byte);
  g_out = nullptr;
}

}  // namespace kestrel::term
