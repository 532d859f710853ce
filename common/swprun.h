// Common services. Running external commands: EXECUTE runs a command line through the command runner
// SWPRUNCMD and makes its exit code the program's own; SWPERRLEV keeps the last exit code.
//
// The runner runs the command through the runtime's command interpreter (kestrel/os/command.h)
// in the directory asked for, with the terminal handed over to it, and comes back to the drive
// and directory that were current before. A batch file may leave its exit code in
// "errorlvl.log" in that directory: a number there (0 or more) stands for the exit code. The
// runner's failures are never shown; they go to the trace file and the runner answers .F.
// In lodka16 a command longer than 115 characters is refused, as the DOS swap-run refuses it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lodka {

// Runner failures (subsystem "RUN", generic code 0): the subcodes.
enum RunFailure : int {
  kRunEmptyCommand = 1000,
  kRunNoDrive = 1001,
  kRunNoDirectory = 1002,
  kRunLowMemory = 1003,
  kRunNotStarted = 1004,  // the command could not be started (no such program, too long)
  kRunNoDriveBack = 1005,
  kRunNoDirectoryBack = 1006,
};

inline constexpr int kDefaultRunMemoryKb = 600;
inline constexpr std::string_view kExitCodeFile = "errorlvl.log";

// SWPRUNCMD: runs one command; .T. when it ran (whatever its exit code), .F. after a failure.
bool SWPRUNCMD(std::string_view command, int memory_kb = kDefaultRunMemoryKb, std::string_view directory = {});
// SWPERRLEV: stores a code when given; the last exit code.
int SWPERRLEV(std::optional<int> code = std::nullopt);
// EXECUTE: the command (quoted by quote_program_path unless no_parse) run by SWPRUNCMD; on
// success the command's exit code becomes the program's. A failure with a quit code ends the
// program with that code.
bool EXECUTE(std::string_view command, std::optional<int> quit_code = std::nullopt, bool no_parse = false);

// EXECUTE's walk: a program path that holds blanks is found by trying the existing
// directories and files along it; the command becomes "\"<program>\" args" in a further pair of
// quotes. A command with a double quote or without "\" comes back unchanged.
std::string quote_program_path(std::string_view command);

// A file name as a word of a command line: in double quotes, so that blanks and the
// interpreter's special characters in it stay part of the name.
std::string command_word(std::string_view name);

}  // namespace lodka
