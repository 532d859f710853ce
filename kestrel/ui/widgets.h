// The pick list (ACHOICE), the menu prompts (@ PROMPT / MENU TO), the alert box, the text
// line of the editors and the scoreboard texts. Each wait runs the hot keys (SETKEY) of the keys typed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kestrel/core/object.h"
#include "kestrel/core/value.h"
#include "kestrel/term/keys.h"

namespace kestrel::ui {


// ACHOICE modes and user-function answers.
enum AchoiceMode : int { kAcIdle = 0, kAcHitTop = 1, kAcHitBottom = 2, kAcExcept = 3, kAcNoItem = 4 };
enum AchoiceAnswer : int { kAcAbort = 0, kAcSelect = 1, kAcCont = 2, kAcGoto = 3 };

struct AchoiceArgs {
  int top = 0, left = 0, bottom = 0, right = 0;
  Value items = {};       // array of texts; an empty text ends the list
  Value selectable = {};  // NIL/.T. all, .F. none, or an array of logicals or condition texts
  Value user = {};        // function name or block, NIL for none
  int initial = 1;
  int window_row = -1;  // -1: the initial item's own row when it fits
};
// The chosen item's index, 0 when the list was left without a choice.
int achoice(const AchoiceArgs& a);

// @ row, col PROMPT text [MESSAGE msg]: prompts collect until the next MENU TO.
void at_prompt(int row, int col, std::string_view text, const Value& message = {});
// MENU TO: the chosen prompt's index, 0 on Esc. `initial` is the prompt to start on.
int menu_to(int initial);

// ALERT(message, options, colour): the chosen option's index, 0 on Esc.
int alert(std::string_view message, const std::vector<std::string>& options, std::string_view color = {},
          double delay = 0);

// HBTextLine: {cText, lSoftCR}, "" and .F. unless given.
const Class& textline_class();
Value make_textline(const Value& text = {}, const Value& soft = {});

// The platform's scoreboard texts (shown at row 0, column 60 when SCOREBOARD is on).
enum class Scoreboard { Insert, Overwrite, BadDate };
std::string scoreboard_text(Scoreboard which);

}  // namespace kestrel::ui
