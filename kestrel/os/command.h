// The command interpreter: the DOS command lines and batch files that the system writes and
// runs, carried out by the runtime itself (it stands for COMMAND /C).
//
// What it promises to the ones above:
//  - a line never reaches /bin/sh or any other shell: the built-in commands below run here,
//    every other line starts one program through the process layer with an argument vector;
//  - built-ins: a drive change ("D:"), CD/CHDIR, ECHO (ON, OFF, "ECHO." and text), DEL/ERASE
//    (masks allowed), COPY (masks, "a+b" joins, a directory as target), REN/RENAME, MD/MKDIR,
//    RD/RMDIR, REM and "::", CLS, PAUSE, "@" before a line, IF [NOT] EXIST name,
//    IF [NOT] ERRORLEVEL n, IF [NOT] a==b, GOTO and ":label" (GOTO :EOF ends the batch file),
//    CALL, EXIT [/B] [n]; %ERRORLEVEL%, %0-%9, %*, %% and %NAME% (the host environment) are
//    expanded; ">", ">>", "2>", "2>&1" and "<" redirect, NUL is the null device;
//  - a program is found through the drive table (a name with a drive or a directory), else in
//    the current directory and then along the host's PATH, in any letter case; ".exe", ".com",
//    ".bat" and ".cmd" may be written or left out. A DOS program name that a setting maps to a
//    host program runs that program (KESTREL_PROGRAMS, "PKZIP32=/usr/local/bin/pkzip32;CVT=cvt");
//    "COMMAND" and "CMD" with /C are this interpreter again; the DOS archiver "PKZIP32", unless
//    a setting maps it, is the host's zip and unzip (kestrel/os/archiver.h);
//  - a program gets the current DOS directory as its working directory and the drive table; an
//    argument that is a whole DOS file name with a drive of the table reaches a host program
//    as the host path of that file;
//  - the interpreter works on its own copy of the drives and current directories, so a CD in a
//    command does not move the program that ran it, as with a child command interpreter;
//  - ERRORLEVEL is the exit code of the last program (9009 when a program could not be
//    started, as the Windows interpreter sets it); the exit code of a line is the ERRORLEVEL
//    at its end, or the code EXIT gives. Unquoted "|" and "&" are refused, not guessed at.
// Texts the interpreter writes itself are the DOS interpreter's English ones.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/os/dosname.h"
#include "kestrel/os/process.h"

namespace kestrel::os {

struct InterpreterSettings {
  // DOS program name without extension, upper case -> host program (a path, or a name found on
  // the host's PATH).
  std::map<std::string, std::string> programs;
  // KESTREL_PROGRAMS, entries "NAME=program" separated by ';' or newlines.
  static InterpreterSettings from_environment();
  static InterpreterSettings parse(std::string_view setting);
};

struct CommandOutcome {
  bool ran = false;   // false: the line named a program that could not be started
  int error = 0;      // the DOS code why it did not run
  int exit_code = 0;  // ERRORLEVEL at the end
};

class CommandInterpreter {
 public:
  explicit CommandInterpreter(const DosNames& names,
                              InterpreterSettings settings = InterpreterSettings::from_environment());

  // What COMMAND /C line does. Output that is not redirected goes to standard output and error
  // (CP866 text, shown as UTF-8 on a terminal).
  CommandOutcome run_line(std::string_view line);
  // A batch file with its arguments, as CALL runs it.
  CommandOutcome run_batch(std::string_view dos_name, const std::vector<std::string>& args = {});

  int error_level() const { return error_level_; }
  void set_error_level(int n) { error_level_ = n; }
  const DosNames& names() const { return names_; }

  // Splits a command tail into words: blanks separate, double quotes group and are removed.
  static std::vector<std::string> split_words(std::string_view tail);

 private:
  struct Batch;
  struct Redirects;
  class Output;

  void execute_line(std::string_view line);
  void execute_command(std::string_view text, bool called);
  bool execute_if(std::string_view rest, bool called);
  bool builtin(const std::string& verb, std::string_view rest, Output& out, Output& err);
  void external(std::string_view text, const Redirects& redirects, bool called);
  void run_archiver(std::string_view tail, const Redirects& redirects);
  void start_program(ChildSpec child, const Redirects& redirects, Output& err);
  std::string host_argument(std::string_view word) const;
  void start_batch(const std::string& host_path, const std::string& dos_name,
                   const std::vector<std::string>& args, bool called);
  std::string expand(std::string_view line) const;
  void go_to(std::string_view label, Output& err);

  void do_cd(std::string_view rest, Output& out, Output& err);
  void do_del(std::string_view rest, Output& err);
  void do_copy(std::string_view rest, Output& out, Output& err);
  void do_ren(std::string_view rest, Output& err);
  void do_md(std::string_view rest, Output& err);
  void do_rd(std::string_view rest, Output& err);
  void do_echo(std::string_view rest, Output& out);
  void do_exit(std::string_view rest);
  void do_pause(Output& out);

  DosNames names_;
  InterpreterSettings settings_;
  int error_level_ = 0;
  bool echo_ = true;
  bool exit_all_ = false;
  bool top_ran_ = true;
  int top_error_ = 0;
  int depth_ = 0;
  Batch* batch_ = nullptr;
};

}  // namespace kestrel::os
