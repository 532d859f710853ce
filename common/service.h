// Common services. Small services of the interpreter and of control-file expressions: evaluating a parameter
// text, taking and setting the next step, splitting texts, keys, zero padding, file error
// texts, random numbers, the current drive and directory. Each is registered under its
// name for expressions; C++ code calls the functions below.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kestrel/core/value.h"

namespace lodka {

// FMACRO: the value of an expression text; NIL for NIL, "" or blanks (nothing evaluated).
kestrel::Value fmacro(const kestrel::Value& text);
// JUMP: PRSTK, SMP[1] and SMP[2] from the step reference at the start of the current
// procedure's first parameter line.
void jump();
// FBRK: sets the next step (NIL keeps the current value) and breaks when `brk` is not empty.
void fbrk(const kestrel::Value& operation, const kestrel::Value& code, const kestrel::Value& label,
          const kestrel::Value& brk);
// CTOA: the pieces of text between separators (n separators give n + 1 pieces).
std::vector<std::string> ctoa(std::string_view text, std::string_view separator = ";");
// KEYB: a key code goes behind the waiting keys (all cleared first unless `keep` is given);
// a string (one key per character) or an array of keys replaces them.
void keyb(const kestrel::Value& keys, bool keep);
// INKEYWAIT: a key without waiting (seconds NIL) or within seconds (0: without limit); a key
// with a hot key runs its block with `hotkey_arg`; the result is then the last key, 0 for none.
int inkey_wait(const kestrel::Value& seconds, const kestrel::Value& hotkey_arg);
// CGET: ends the READ in progress and empties the visible GETLIST.
void cget();
// FUPD: a READ that ends at once (one GET whose WHEN is false), so UPDATED() is false after.
bool fupd();
// FZERO: a value as text padded on the left with "0" to the width (NIL: its own length).
std::string fzero(const kestrel::Value& value, const kestrel::Value& width = {});
// CFERROR: the Russian text of a DOS file error code.
std::string file_error_text(int code);
// RANDOM: 1..65535, or -32768..32767 when `with_sign`.
int random_number(bool with_sign);
// ASM_CD / ASM_PWD: change / report the current drive and directory ("C:\DATA").
int asm_cd(std::string_view path);
std::string asm_pwd();

}  // namespace lodka
