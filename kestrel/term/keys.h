// Key codes as xBase programs see them (INKEY, LASTKEY, SETKEY). Plain characters are their
// CP866 byte; Ctrl+letter is 512 + the letter's number; Alt keys are 256 + the PC scan code;
// function keys are negative (F1 is 28).
#pragma once

namespace kestrel::key {

inline constexpr int None = 0;

inline constexpr int Up = 5, Down = 24, Left = 19, Right = 4;
inline constexpr int Home = 1, End = 6, PgUp = 18, PgDn = 3;
inline constexpr int CtrlLeft = 26, CtrlRight = 2, CtrlHome = 29, CtrlEnd = 23;
inline constexpr int CtrlPgUp = 31, CtrlPgDn = 30, CtrlUp = 397, CtrlDown = 401;
inline constexpr int AltUp = 408, AltDown = 416, AltLeft = 411, AltRight = 413;
inline constexpr int AltHome = 407, AltEnd = 415, AltPgUp = 409, AltPgDn = 417;
inline constexpr int Ins = 22, Del = 7, Backspace = 8, CtrlBackspace = 127, AltBackspace = 270;
inline constexpr int CtrlIns = 402, CtrlDel = 403, AltIns = 418, AltDel = 419;
inline constexpr int Tab = 9, ShiftTab = 271, CtrlTab = 404, AltTab = 421;
inline constexpr int Enter = 13, CtrlEnter = 10, AltEnter = 284, Esc = 27, AltEsc = 257;
inline constexpr int Space = 32;

inline constexpr int ShiftLeft = 424, ShiftUp = 425, ShiftRight = 426, ShiftDown = 427;
inline constexpr int ShiftIns = 428, ShiftDel = 429, ShiftHome = 430, ShiftEnd = 431;

inline constexpr int F1 = 28;
// F1..F12 with no modifier, Shift, Ctrl and Alt.
constexpr int f(int n) { return n == 1 ? F1 : n <= 10 ? 1 - n : -40 - (n - 11); }
constexpr int shift_f(int n) { return n <= 10 ? -9 - n : -42 - (n - 11); }
constexpr int ctrl_f(int n) { return n <= 10 ? -19 - n : -44 - (n - 11); }
constexpr int alt_f(int n) { return n <= 10 ? -29 - n : -46 - (n - 11); }
inline constexpr int F2 = f(2), F10 = f(10);

// Ctrl+A .. Ctrl+Z: 513 .. 538.
constexpr int ctrl(char letter) {
  const char c = letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 32) : letter;
  return c >= 'A' && c <= 'Z' ? 512 + (c - 'A' + 1) : None;
}

// PC scan code of a key of the main block (US layout), 0 for none.
constexpr int scan_code(char c) {
  constexpr const char* rows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`", "\\zxcvbnm,./"};
  constexpr int starts[] = {2, 16, 30, 43};
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  for (int r = 0; r < 4; ++r)
    for (int i = 0; rows[r][i]; ++i)
      if (rows[r][i] == c) return starts[r] + i;
  return 0;
}

// Alt+key: 256 + scan code; Alt+digit and Alt+-/= use their own codes (376-387).
constexpr int alt(char c) {
  if (c >= '1' && c <= '9') return 376 + (c - '1');
  if (c == '0') return 385;
  if (c == '-') return 386;
  if (c == '=') return 387;
  const int sc = scan_code(c);
  return sc ? 256 + sc : None;
}

// Mouse events (never produced while the event mask holds keyboard events only).
inline constexpr int MouseLeftDown = 1002, MouseLeftUp = 1003, MouseDoubleClick = 1006;
inline constexpr int WheelForward = 1014, WheelBackward = 1015;

}  // namespace kestrel::key
