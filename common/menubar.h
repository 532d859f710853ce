// Common services. The hint bar on the last screen row and its key-state scan.
//
// A bar is an array {{key colour, text colour}, plain line, Shift line, Ctrl line, Alt line};
// each line is ten 8-character slots (2-character key label, 6 characters of text). Screens
// hold it in a memory variable (by convention "nort") so that the scan, a background task,
// finds it by name and shows the Shift, Ctrl or Alt line while that key alone is held.
//
// In lodka16 the scan is the DOS build's own QUICK_HELP; ONORTSCAN hands the bar's lines to it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kestrel/core/value.h"

namespace lodka {

using kestrel::Value;

// The line with labels " 1" .. "10" and no texts.
std::string_view hint_bar_template();
// ONORTNEW: items are "<slot digit><6 characters>", 0 meaning slot 10. Colours default to
// COLR[1] and COLR[53].
Value ONORTNEW(const std::vector<std::string>& plain, const std::vector<std::string>& shift = {},
               const std::vector<std::string>& ctrl = {}, const std::vector<std::string>& alt = {},
               std::string key_color = {}, std::string text_color = {});
// Draws the bar's plain line on the last row in its own colours.
void ONORTDISP(const Value& bar);
// Puts text into slot 1-40 (11-20 Shift, 21-30 Ctrl, 31-40 Alt) of the bar held in the
// variable `name`; nothing is drawn.
void FNORT(int slot, bool on, std::string_view text_on, std::string_view text_off,
           std::string_view name = "nort");

// ONORTSCAN(name) starts the scan for the bar in that variable; ONORTSCAN() stops it.
void ONORTSCAN(std::string_view name);
void ONORTSCAN();

#ifndef LODKA16
// The scan's switch: no arguments stops it; otherwise takes row (0 = last row) and name and
// starts the scan when the variable holds a non-empty array. Returns whether it is on.
bool QUICK_HELP();
bool QUICK_HELP(int row, std::string_view name);
bool NRTINIT(std::string_view name, int row);
bool NRTREFRESH();
std::string NRTNAME();
Value NRTSTATUS();
// One step of the scan; returns the state (0 plain, 1 Shift, 3 Ctrl, 4 Alt).
int NRTSTATESCAN();
// Draws line 2-5 of the bar in use; with bar_colors the bar's own colours, otherwise the
// colours already on the screen. Returns whether it drew.
bool NRTDISP(int line, bool bar_colors = false);
// Creates (on) or removes the scan's background and idle tasks.
bool NRTBACKGTSK(bool on);
#endif

}  // namespace lodka
