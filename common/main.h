// Procedure engine. Start-up, the restart loop, the control and offset files and the procedure interpreter.
//
// MAIN reads the command line, fixes the global settings and runs passes of the interpreter:
// each pass creates the shared variables, loads the label index (CRSPAR) and runs MANAGER at
// level 0; a BREAK that no procedure catches ends the pass and the next one starts at label 1.
// The interpreter keeps its whole state in public memory variables (SPAR, SMP, STK, USTK,
// PRSTK, MSME, HANDS, CONTROL, OFFSET), so control-file expressions see and change the same
// values as the procedures.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/core/value.h"

namespace lodka {

// --- Command line
struct CommandLine {
  std::string extension = "0";         // of control.<ext> and offset.<ext>
  std::string cpath;                    // directory of the two files, as given
  std::string setup_dir;                // directory of the setup table, as given
  std::string cfgfile = "flagco.txt";   // workstation settings file
  std::vector<std::string> options;     // ADOSPAR: the elements of the option string
  std::string ckpril;                   // CKPRIL: "[AB],[CD]" from the element "^ab,cd"
};
CommandLine parse_command_line(std::span<const std::string> args);

// --- Program
// The start procedure: runs the program and returns its exit code (ERRORLEVEL at the end).
int MAIN(std::span<const std::string> args);
// The start-up settings CPATH, CFGFILE, ADOSPAR and CKPRIL as publics.
void create_startup_settings(const CommandLine& cl);
// The first steps of a pass: the interpreter's variables (USTK, HANDS, SPAR, MSME, MSPR,
// MOFF, MCON, SMP, STK, PRSTK), SET_UP / ISET_UP and OFFSET / CONTROL.
void create_pass_state(std::string_view extension, std::string_view setup_dir);
// The stack at level 1 and the first step from label 1 (CRSPAR).
void load_first_step();
// The shared variables and code blocks of control-file expressions (needs COLR).
void LOADVAR();

// --- Control file and offset file
// Loads MSME from OFFSET, opens CONTROL into HANDS and returns the first line of label 1.
// A missing or unreadable file shows its message and ends the program with exit code 1.
std::string CRSPAR();
// One control line: the bytes at offset up to the first NUL (at most 256). False when
// nothing can be read there (the offset lies beyond the end of the file).
bool read_control_line(int handle, long offset, std::string& line);
// The label index built from an offset file's bytes: offsets and line counts by label
// (index 0 unused). False, with the problem named, when the file cannot serve: no header,
// no label slots, a record for a label outside the slots, or no record for label 1.
struct LabelIndex {
  std::vector<kestrel::Value> offsets;  // NIL for a label without a record
  std::vector<kestrel::Value> counts;
  enum Problem { None, Unreadable, NoLabels, LabelOutside, NoFirstLabel } problem = None;
  long bad_label = 0;
};
bool parse_offset_file(std::string_view bytes, LabelIndex& out);

// --- Interpreter
// Runs steps while USTK is above level.
void MANAGER(int level);


}  // namespace lodka
