// The interpreter's shared state (helper of the procedure engine, not a module of its own).
//
// The interpreter keeps its whole state in public memory variables, so that control-file
// expressions see and change the same values as the procedures. This header is the one way C++
// code reaches them: by name for the plain variables, by named slot for the arrays.
//   SMP   the step being run: code, label, first line in SPAR, line count, position, spare
//   STK   five arrays, one element per stack level: code, label, block start, block length,
//         the stack operation saved by a nested sub-program
//   SPAR  the parameter lines of the current block behind those of the calling levels
//   USTK  the current level; PRSTK the next stack operation (0 return, 2 call, else goto)
// A missing variable or slot is a broken interpreter state: a run-time error that the handler
// ends the program with.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/core/value.h"

namespace lodka {

// SMP[slot]: the step being run.
enum StepSlot : std::size_t {
  kStepCode = 1,   // procedure code, 3 characters
  kStepLabel,      // label number
  kStepFirstLine,  // index in SPAR of the block's first line
  kStepLineCount,  // lines in the block
  kStepPosition,   // position result of the step
  kStepSpare,
};
inline constexpr std::size_t kStepSlots = 6;

// STK[slot][level]: the frame of each stack level.
enum StackSlot : std::size_t {
  kStackCode = 1,
  kStackLabel,
  kStackBlockStart,
  kStackBlockLength,
  kStackSavedOperation,  // of a nested sub-program
};
inline constexpr std::size_t kStackSlots = 5;

// A public variable of the interpreter by name, or the engine's fatal error.
kestrel::Value& engine_var(std::string_view name);
// Element i (1-based) of an array variable, or the engine's fatal error naming `what`.
kestrel::Value& engine_elem(kestrel::Value& array, std::size_t i, std::string_view what);
// Creates (or resets) a public variable with a value, whatever privates hide it.
void make_public(std::string_view name, kestrel::Value v);
// A function of the runtime or the application called by its name, as an expression would.
kestrel::Value call(std::string_view name, std::vector<kestrel::Value> args = {});

kestrel::Value& step(StepSlot s);                     // SMP[s]
kestrel::Value& step_line(std::size_t i);             // SPAR[i]
kestrel::Value& stack(StackSlot s, std::size_t level);  // STK[s][level]
kestrel::Value& stack_column(StackSlot s);            // STK[s], one element per level
std::size_t stack_level();                            // USTK
// USTK := level, and the five STK arrays resized to it (the frames below it kept; new ones NIL).
void set_stack_level(std::size_t level);

// Line n (from 1) of the current step's block, "" past its end; the block's line count.
std::string block_line(std::size_t n);
std::size_t block_size();

// A next step as parameter lines name it. The fixed form is 7 characters: the stack operation
// (a digit; anything else counts as 0), the procedure code (3) and the label (3 digits, leading
// blanks or zeros); the menus' ";" form gives the three as separate elements.
struct StepRef {
  int operation = 0;  // 0 return, 2 call, else goto
  std::string code;
  long label = 0;
};
StepRef parse_step_ref(std::string_view line);
StepRef step_ref_of(std::string_view operation, std::string_view code, std::string_view label);
// PRSTK, SMP[1] and SMP[2] := the step.
void take_step(const StepRef& s);

// Ends the program through the error handler: a broken interpreter state cannot be retried.
[[noreturn]] void fatal_engine_error(int gen_code, int sub_code, std::string description,
                                     std::string operation, std::vector<kestrel::Value> args = {},
                                     std::string filename = {});

}  // namespace lodka
