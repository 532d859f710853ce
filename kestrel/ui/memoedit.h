// MEMOEDIT: the memo editor of the runtime. The editor itself is a class of the application;
// it plugs in here with `register_memo_editor`. MEMOEDIT checks its arguments, expands the
// text's tabs, has a fresh editor object built (messages New, then MemoInit with the user
// function, then RefreshWindow), runs it (Edit) and returns GetText(.T.) when the editor was
// left with write-and-leave (lSaved), else the text exactly as it was passed in.
#pragma once

#include <functional>

#include "kestrel/core/value.h"

namespace kestrel::ui {

// Makes a fresh memo editor object (its New is sent by MEMOEDIT). One for the process: the
// application's editor class registers itself when it is linked in.
void register_memo_editor(std::function<Value()> factory);

struct MemoEditArgs {
  Value text, top, left, bottom, right, edit_mode, user_function, line_length, tab_size;
  Value text_row, text_col, window_row, window_col;
};

// MEMOEDIT(...) from C++.
Value memo_edit(const MemoEditArgs& a);

}  // namespace kestrel::ui
