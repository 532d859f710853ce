// Running external commands and the exit-code file.
#include "common/swprun.h"

#include <vector>

#include "common/service.h"
#include "kestrel/core/core.h"
#include "kestrel/os/command.h"
#include "kestrel/os/dosdir.h"
#include "kestrel/os/fileservice.h"
#include "kestrel/os/process.h"
#include "kestrel/rtl/convert.h"
#include "kestrel/rtl/misc.h"
#include "kestrel/rtl/strings.h"
#include "kestrel/term/term.h"

namespace lodka {

using namespace kestrel;
using namespace kestrel::literals;

namespace {

// Runs an external command line in a chosen drive and directory and keeps its exit code. EXECUTE
// quotes the program path with quote_program_path, unless told not to, and passes the line to
// SWPRUNCMD, which changes directory, runs the command, looks for the exit-code file and goes
// back. The steps share one optional Failure: once it is set the later ones are skipped or stay
// silent, so the first failure is the one traced. The last exit code lives in RunnerState and
// passes through SWPERRLEV, from where EXECUTE copies it to the program's error level.
constexpr std::string_view kModule = "swprun";

#ifdef LODKA16
constexpr std::size_t kSwapRunLimit = 115;  // the DOS swap-run takes no longer command
#endif

// Held by the context as a service, so the code outlasts the call that stored it; it is 0 until
// one is stored.
struct RunnerState final : Service {
  int last_exit_code = 0;
};
RunnerState& runner() { return ctx().service<RunnerState>(); }

struct Failure {
  int sub_code = 0;
  std::string description;
};

// The number at the start of the exit-code file, when there is one: leading blanks, then
// digits; a sign, an empty file or other text give none.
std::optional<int> exit_code_in(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i == text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
  // Digits add up until another character: "12" and a line end give 12. The caller passes at most
  // five characters, so the number stays within 99999 and cannot overflow.
  int n = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') n = n * 10 + (text[i++] - '0');
  return n;
}

// Reads the first characters of the exit-code file in the current directory and deletes it.
std::optional<int> take_exit_code_file() {
  os::LowFiles& files = os::low_files();
  int h = files.open(kExitCodeFile, os::kOpenRead + os::kShareDenyNone);
  // No file is the ordinary case and means that the command left no number.
  if (h < 0) return std::nullopt;
  char text[5];
  std::int64_t got = files.read(h, text, sizeof text);
  files.close(h);
  // Deleted once read and closed, so that its number cannot be taken for that of a later command.
  files.erase(kExitCodeFile);
  // The buffer has no terminating zero, so the view's length comes from the count read. A failed
  // read counts as an empty text and gives no code.
  return exit_code_in(std::string_view(text, static_cast<std::size_t>(got > 0 ? got : 0)));
}

// Keys typed while the command ran are the command's, not the program's.
void discard_typed_keys() {
  term::Console& con = term::console();
  // The queued Enter makes sure the first inkey() has a key to take; the loop then takes what is
  // left until no key is waiting.
  con.put_key(13);
  con.inkey();
  while (con.next_key() > 0) con.inkey();
}

void trace_failure(const Failure& f, std::string_view command, int memory_kb, std::string_view directory) {
  // Tracing is forced on so that the failure is recorded even when the program runs without it;
  // SWPRUNCMD puts the setting back afterwards.
  ctx().sets.set_logical(Set::Trace, true);
  rtl::trace_record({Value::string("RUN"), Value::integer(0), Value::integer(f.sub_code), Value::string("SWPRUNCMD"),
                     Value::string(f.description), Value::string(command), Value::integer(memory_kb),
                     Value::string(directory)});
}

bool directory_exists(std::string_view dos) { return os::directory_exists(os::dos_names(), dos); }

bool plain_file_exists(std::string_view dos) {
  // A pattern is turned away before the lookup, so a name such as "*.exe" never passes for a
  // program.
  if (os::has_wildcards(dos)) return false;
  auto e = os::file_entry(os::dos_names(), dos);
  return e && !e->is_directory();
}


std::string trimmed(std::string_view s) { return std::string(rtl::alltrim_view(s)); }

}  // namespace

int SWPERRLEV(std::optional<int> code) {
  // The test is for a code being given, so 0 is stored like any other.
  if (code) runner().last_exit_code = *code;
  return runner().last_exit_code;
}

bool SWPRUNCMD(std::string_view command, int memory_kb, std::string_view directory) {
  FrameGuard frame("SWPRUNCMD", kModule);
  SetTable& sets = ctx().sets;
  const bool tracing = sets.logical(Set::Trace);
  os::DosNames& names = os::dos_names();
  // Both are taken before anything changes; the way back at the end relies on them.
  const char home_drive = names.current_drive();
  const std::string home_dir = names.current_dir();

  std::optional<Failure> failed;
  int exit_code = 0;
  // Only notes the failure and does not return, so control still reaches the code that restores
  // the directory and writes the trace.
  auto fail = [&](int sub, std::string text) { failed = Failure{sub, std::move(text)}; };

  if (rtl::alltrim_view(command).empty()) {
    fail(kRunEmptyCommand, std::string("Не задана команда для исполнения"_cp));
  }
#ifdef LODKA16
  else if (command.size() > kSwapRunLimit) {
    fail(kRunNotStarted, std::string("Команда длиннее 115 символов: "_cp) + std::string(command));
  }
#endif
  std::string_view dir = directory;
  // A drive prefix is handled apart from the directory: "D:\WORK" selects D and leaves "\WORK",
  // while "D:" alone leaves nothing and changes only the drive.
  if (!failed && dir.size() >= 2 && dir[1] == ':') {
    if (names.change_drive(dir[0]) != 0) fail(kRunNoDrive, std::string("Невозможно перейти на диск: "_cp) + std::string(1, dir[0]));
    dir.remove_prefix(2);
  }
  if (!failed && !dir.empty() && names.change_dir(dir) != 0)
    fail(kRunNoDirectory, std::string("Невозможно перейти в каталог на диске "_cp) + std::string(1, names.current_drive()) + ": " +
                              std::string(dir));
  if (!failed && rtl::memory_kb(2) < memory_kb)
    fail(kRunLowMemory, std::string("Мало памяти: "_cp) + std::to_string(memory_kb));

  if (!failed) {
    // A file left from an earlier run would otherwise be read as this command's exit code. This
    // must follow the change of directory, since the name is relative.
    os::low_files().erase(kExitCodeFile);
    os::CommandOutcome r;
    {
      // The inner block limits how long the terminal is handed over: both objects are gone before
      // the console is used again below.
      os::ForegroundTerminal terminal;
      os::CommandInterpreter interpreter(names);
      r = interpreter.run_line(command);
    }
    discard_typed_keys();
    if (!r.ran) {
      fail(kRunNotStarted, std::string("Невозможно запустить команду: "_cp) + std::string(command));
      os::low_files().erase(kExitCodeFile);
    } else {
      exit_code = r.exit_code;
      // A number in the file wins over the process's code: 0 from the interpreter and "3" in the
      // file give 3. Without a number the process's code stays.
      if (auto from_file = take_exit_code_file(); from_file && *from_file != exit_code) exit_code = *from_file;
    }
  }

  // The drive and directory of before come back also after a failure half-way.
  if (names.current_drive() != home_drive && names.change_drive(home_drive) != 0 && !failed)
    fail(kRunNoDriveBack, std::string("Невозможно вернуться на диск: "_cp) + std::string(1, home_drive));
  // The drive is put back first, so the directory is compared and changed there. The added "\"
  // makes the path start at the root, whatever directory is current.
  if (names.current_dir() != home_dir && names.change_dir("\\" + home_dir) != 0 && !failed)
    fail(kRunNoDirectoryBack,
         std::string("Невозможно вернуться в каталог: "_cp) + home_dir + std::string("на диске "_cp) + std::string(1, home_drive));

  if (failed) {
    trace_failure(*failed, command, memory_kb, directory);
    // After a failure the stored code is 0, the same as after a successful command, so only the
    // returned bool tells the two apart.
    exit_code = 0;
  }
  SWPERRLEV(exit_code);
  sets.set_logical(Set::Trace, tracing);
  return !failed;
}

// Example, with the directories and the program present: C:\My Tools\run.exe -a b\c is split at
// "\" into "C:", "My Tools", "run.exe -a b" and "c". The first two extend the path as directories,
// "run.exe" is found as a file, and " -a b\c" becomes the arguments. The result is ""C:\My
// Tools\run.exe" -a b\c".
std::string quote_program_path(std::string_view command) {
  if (command.find('"') != std::string_view::npos || command.find('\\') == std::string_view::npos)
    return std::string(command);
  const std::vector<std::string> parts = ctoa(command, "\\");
  std::string path;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const std::string& part = parts[k];
    // The whole part is tried as a directory before it is split into words, so blanks in a
    // directory name do not end the path.
    if (directory_exists(path + part)) {
      path += part + "\\";
      rtl::trace_record({Value::string("Dir1"), Value::integer(static_cast<std::int64_t>(k + 1)), Value::string(path)});
      continue;
    }
    const std::vector<std::string> words = ctoa(part, " ");
    for (std::size_t w = 0; w < words.size(); ++w) {
      if (plain_file_exists(path + words[w])) {
        std::string program = path + words[w];
        rtl::trace_record({Value::string("File2"), Value::integer(static_cast<std::int64_t>(w + 1)), Value::string(program)});
        std::string args;
        // The arguments are put together again with the blanks and backslashes that the two splits
        // removed.
        for (std::size_t r = w + 1; r < words.size(); ++r) args += " " + words[r];
        for (std::size_t r = k + 1; r < parts.size(); ++r) args += "\\" + parts[r];
        std::string result = "\"" + trimmed("\"" + program + "\"" + args) + "\"";
        rtl::trace_record({Value::string("End parce"), Value::string(result), Value::string(program), Value::string(args)});
        return result;
      }
      // A word that completes no file name stays in the path with its blank, so for "my prog.exe"
      // the next try is the full name.
      path += words[w] + " ";
      rtl::trace_record({Value::string("Other2"), Value::integer(static_cast<std::int64_t>(w + 1)), Value::string(path)});
    }
    // Drops the blank added after the last word; a backslash follows only if more parts come.
    path = trimmed(path);
    if (k + 1 < parts.size()) path += "\\";
    rtl::trace_record({Value::string("Other1"), Value::integer(static_cast<std::int64_t>(k + 1)), Value::string(path)});
  }
  // No file was found along the way, so program and arguments cannot be told apart and everything
  // goes into one pair of quotes.
  std::string result = "\"" + path + "\"";
  rtl::trace_record({Value::string("End parce"), Value::string(result), Value::string(""), Value::string("")});
  return result;
}

std::string command_word(std::string_view name) { return "\"" + std::string(name) + "\""; }

bool EXECUTE(std::string_view command, std::optional<int> quit_code, bool no_parse) {
  FrameGuard frame("EXECUTE", kModule);
  rtl::TraceOn tracing;
  std::string line = no_parse ? std::string(command) : quote_program_path(command);
  rtl::trace_record({Value::string(line)});
  bool ok = SWPRUNCMD(line);
  // Without a quit code a failure is only returned, and the program's error level stays as it was.
  if (!ok && quit_code) {
    ctx().error_level = *quit_code;
    throw QuitException{*quit_code};
  }
  if (ok) ctx().error_level = SWPERRLEV();
  return ok;
}

// ---------------------------------------------------------------------------------------------

KESTREL_FUNCTION(EXECUTE) {
  std::optional<int> quit = args.opt_int(2);
  // The third argument switches the quoting off with any value that is not empty, not just .T.
  return Value::logical(EXECUTE(args.text_or(1), quit, !rtl::is_empty(args[3])));
}

KESTREL_FUNCTION(SWPRUNCMD) {
  return Value::logical(SWPRUNCMD(args.text_or(1), static_cast<int>(args.int_or(2, kDefaultRunMemoryKb)),
                                  args.text_or(3)));
}

KESTREL_FUNCTION(SWPERRLEV) { return Value::integer(SWPERRLEV(args.opt_int(1))); }

}  // namespace lodka
