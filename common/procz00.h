// Procedure engine. Sub-programs: another control/offset file pair runs on the same step stack
// and returns to the calling pair when its top step returns.
//
// Procedure z00 runs the pair its block names inside the current interpreter; the step after it
// comes from its first line. Called as a function from an expression, PROCZ00 runs the pair to
// its end before the expression goes on, and the calling procedure's step, block and stack
// operation come back as they were.
//
// A running sub-program holds one pseudo-level of the stack (code "z00", label 0, the caller's
// block, and for the function form the caller's PRSTK in STK[5]) and pushes the outer file names
// on MOFF and MCON and its return step on MSPR. When its top step returns, the interpreter
// resumes the pseudo-level; z00 then loads the outer pair again and takes the return step.
#pragma once

#include <string>
#include <string_view>

#include "kestrel/core/value.h"

namespace lodka {

// Procedure z00: entered afresh, starts the sub-program of its block; resumed on its
// pseudo-level, ends the sub-program that has returned.
void PROCZ00();

// The function form: runs "offset." + extension and "control." + extension from the directory
// (CPATH when NIL), from the given step when both code and label are given, else from label 1.
void PROCZ00(const kestrel::Value& extension, const kestrel::Value& directory, const kestrel::Value& code,
             const kestrel::Value& label);

// The file names of a z00 block from its offset name, control name and directory (each already
// evaluated when it was an "&" expression): extensions become "offset"/"control" + extension, a
// name with a backslash keeps both names as they are, an empty control name is derived from the
// offset name, and the directory goes in front.
struct PairNames {
  std::string offset, control;
};
PairNames sub_program_names(std::string offset, std::string control, std::string directory);

}  // namespace lodka
