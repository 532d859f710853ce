// DOS key-help line (lodka16 only). QUICK_HELP keeps one screen row showing the text for the
// Shift, Ctrl or Alt key held down: given the row and four texts (plain, Shift, Ctrl, Alt),
// it stores them, draws the one for the present state and hooks the console's key events,
// so that every key press and release (wherever the terminal reports them) draws the row
// again. Any other call removes the hook; the error handler calls it without arguments before
// it reports an error, and the program does so before it ends.
//
// A drawing replaces the characters of the row only; its colours stay as the program drew
// them. Texts are made exactly 80 characters: a shorter one is padded with blanks. The hook
// runs between key reads, so it never sees the texts half replaced by a call.
//
// Hook states: 0 not installed, 1 installed by this call, 2 installed before it.
#pragma once

#include <array>
#include <string>

namespace lodka {

#ifdef LODKA16
int QUICK_HELP(int row, const std::array<std::string, 4>& texts);
int QUICK_HELP();
#endif

}  // namespace lodka
