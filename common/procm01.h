// Procedure engine. Procedure m01: a vertical pop-up menu in a box. Its items are the fixed
// items of its block, each with its own next step, and at most one list made from the records
// of a work area. The chosen item's step becomes the next step; a chosen record becomes the
// area's current record. A call resumes the menu afterwards on the same item.
//
// Levels: every active m01 keeps the screen it found on its first entry and its current item
// on a stack of its own (one entry per level of the interpreter's stack that runs a pop-up menu).
//   fresh entry (PRSTK not 0)  pushes the level's entry
//   resumed (PRSTK 0)          uses the top entry: its screen, its item
//   a chosen call              keeps the entry for the resume
//   any other ending           pops it
// An entry left behind by a BREAK is dropped by the next fresh entry at its level or above.
//
// The step's privates NSTR1, NCOL1, NSTR2, NCOL2 (the box), NNACH (the initial item), SUSL and
// PUSL (the condition texts being evaluated) and WRAP (1 when the list fits the box) are what
// control-file expressions and PROCESSKEY read.
#pragma once

#include <string>
#include <vector>

#include "common/engine.h"

namespace lodka {

void PROCM01();

// The pick list's user function (called by the name "ProcessKey"): first letters, Home/End,
// Left/Right as Esc, wrapping at the ends when WRAP is 1. Answers 0 abort, 1 select,
// 2 continue, 3 go to the next item beginning with the last key.
int PROCESSKEY(int mode, int item, int row);

// How a block describes its menu (the result of reading it, before drawing).
struct PopupItem {
  std::string text;
  bool selectable = true;
  long record = 0;         // of the record list; 0 for a fixed item
  StepRef step;
  std::string action;      // an expression evaluated when the item is chosen
};

struct PopupBox {
  int top = 0, left = 0, bottom = 0, right = 0;
};

// The box for `count` items of at most `width` characters on a screen whose last row and
// column are given; top/bottom and left/right of 0 mean "find them".
PopupBox popup_box(PopupBox asked, int count, int width, int last_row, int last_col);

}  // namespace lodka
