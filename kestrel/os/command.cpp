/*
 * Carries out DOS command lines and batch files over a drive table. A line passes through expand
 * and then execute_command, which peels off IF, CALL and the redirections before it tries a drive
 * change, the built-ins and finally external. start_batch feeds the lines of a file through the
 * same path; its Batch lives on the stack and is reached through batch_, where GOTO and EXIT
 * change it. error_level_ carries over from line to line and from call to call, while top_ran_ and
 * top_error_ are reset by run_line and run_batch and report a failed start outside a batch.
 */
#include "kestrel/os/command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <tuple>

#include "kestrel/core/cp866.h"
#include "kestrel/os/archiver.h"
#include "kestrel/os/dosdir.h"
#include "kestrel/os/doserr.h"

namespace kestrel::os {

namespace {

constexpr int kNotStarted = 9009;  // ERRORLEVEL after a program that could not be started
constexpr int kMaxDepth = 32;      // batch files calling batch files

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (is_blank(s.front()) || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (is_blank(s.back()) || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// Uses CP866 case rules, so Cyrillic names and labels compare without regard to case too.
std::string upper(std::string_view s) { return kestrel::cp866_upper(s); }

bool iequals(std::string_view a, std::string_view b) { return upper(a) == upper(b); }

// The first word of a command and the rest: a verb is letters and digits ("ECHO." and "CD\"
// are ECHO and CD followed by their arguments).
std::pair<std::string, std::string_view> verb_of(std::string_view text) {
  // "CD\DATA" gives "CD" and "\DATA". A name such as "my-prog" is cut as well, but external is
  // given the whole command and not this verb. The cast is needed because isalnum is undefined for
  // negative char values.
  std::size_t i = 0;
  while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_')) ++i;
  return {upper(text.substr(0, i)), text.substr(i)};
}

// The next word of a text (quotes group; kept when keep_quotes) and the rest behind it.
std::pair<std::string, std::string_view> next_word(std::string_view s, bool keep_quotes = false) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  // Quotes may open in the middle of a word: a" b"c gives "a bc". An unclosed quote runs to the
  // end of the text. An empty word can mean either the end of the text or an empty pair of quotes.
  std::string word;
  bool quoted = false;
  std::size_t i = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      quoted = !quoted;
      if (keep_quotes) word += c;
      continue;
    }
    if (!quoted && is_blank(c)) break;
    word += c;
  }
  return {word, s.substr(i)};
}

// Accepts "nul", "NUL:" and "NUL.TXT", but not a name with a directory before it.
bool is_null_device(std::string_view name) {
  std::string u = upper(trim(name));
  if (!u.empty() && u.back() == ':') u.pop_back();
  return u == "NUL" || u.rfind("NUL.", 0) == 0;
}

std::string extension_of(std::string_view name) {
  // The dot is looked for behind the last separator only, so "C:\A.B\FILE" has no extension.
  std::size_t cut = name.find_last_of("\\/:");
  std::string_view base = cut == std::string_view::npos ? name : name.substr(cut + 1);
  std::size_t dot = base.rfind('.');
  return dot == std::string_view::npos ? std::string() : upper(base.substr(dot + 1));
}

// Gives the key used to look up programs: "C:\UTIL\Pkzip32.exe" becomes "PKZIP32".
std::string stem_of(std::string_view name) {
  std::size_t cut = name.find_last_of("\\/:");
  std::string_view base = cut == std::string_view::npos ? name : name.substr(cut + 1);
  std::size_t dot = base.rfind('.');
  return upper(dot == std::string_view::npos ? base : base.substr(0, dot));
}

bool has_directory(std::string_view name) { return name.find_first_of("\\/:") != std::string_view::npos; }

// The directory part of a DOS name with its separator ("C:\DATA\", "D:", "").
std::string directory_part(std::string_view name) {
  std::size_t cut = name.find_last_of("\\/:");
  return cut == std::string_view::npos ? std::string() : std::string(name.substr(0, cut + 1));
}

std::string base_part(std::string_view name) {
  std::size_t cut = name.find_last_of("\\/:");
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

bool is_batch_name(std::string_view host) {
  std::string e = extension_of(host);
  return e == "BAT" || e == "CMD";
}

bool regular_file(const std::string& host) {
  // stat follows symbolic links, so a link to a regular file passes and a directory does not.
  struct stat st {};
  return ::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The names a program may have: as written, and with or without the extensions DOS adds.
std::vector<std::string> program_candidates(std::string_view name) {
  // The order is the search order: "RUN" is tried as written, then with .com, .exe, .bat and .cmd;
  // "RUN.EXE" is tried as written, then as "RUN". A name with another extension is tried only as
  // it stands.
  std::string ext = extension_of(name);
  std::vector<std::string> out{std::string(name)};
  if (ext == "EXE" || ext == "COM" || ext == "BAT" || ext == "CMD") {
    out.emplace_back(name.substr(0, name.size() - ext.size() - 1));
  } else if (ext.empty()) {
    for (const char* e : {".com", ".exe", ".bat", ".cmd"}) out.push_back(std::string(name) + e);
  }
  return out;
}

// Whatever begins with "/" counts as a switch, so a host path with a leading slash cannot pass
// through here as a name. Empty words are kept.
std::vector<std::string> switches_removed(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  for (const auto& w : words)
    if (w.empty() || w[0] != '/') out.push_back(w);
  return out;
}

// Compares whole words: "/s" matches "/S", but "/S/Q" written together does not.
bool has_switch(const std::vector<std::string>& words, std::string_view sw) {
  for (const auto& w : words)
    if (iequals(w, sw)) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Settings

InterpreterSettings InterpreterSettings::parse(std::string_view setting) {
  // Entries without "=" or with an empty side are skipped, and a later entry for the same name
  // replaces an earlier one. The key is an upper-case stem, so "tool.exe=/opt/tool" is found for
  // TOOL and for tool.exe alike.
  InterpreterSettings s;
  for (std::string_view entry : dosname::setting_entries(setting)) {
    std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name = stem_of(trim(entry.substr(0, eq)));
    std::string program(trim(entry.substr(eq + 1)));
    if (!name.empty() && !program.empty()) s.programs[name] = program;
  }
  return s;
}

InterpreterSettings InterpreterSettings::from_environment() {
  // The variable holds UTF-8 while names inside the interpreter are CP866.
  const char* text = std::getenv("KESTREL_PROGRAMS");
  return parse(text ? kestrel::utf8_to_cp866(text) : std::string());
}

// ---------------------------------------------------------------------------------------------
// Output of the built-ins: a redirected file gets the CP866 bytes; a terminal gets UTF-8.

class CommandInterpreter::Output {
 public:
  // Descriptors 1 and 2 are borrowed; own_ becomes true only for a file opened below, so the
  // destructor does not close the process's standard streams.
  explicit Output(int fd) : fd_(fd), tty_(isatty(fd) == 1) {}
  ~Output() {
    if (own_) ::close(fd_);
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Sends the output to a file; false (and a message on err) when it cannot be opened.
  bool open(const StreamTarget& t) {
    // There is nothing to open for these two kinds; 2>&1 is completed afterwards by share().
    if (t.kind == StreamTarget::inherit || t.kind == StreamTarget::same_as_output) return true;
    const char* path = t.kind == StreamTarget::null_device ? "/dev/null" : t.host_path.c_str();
    int flags = O_WRONLY | O_CLOEXEC | O_CREAT | (t.append ? O_APPEND : O_TRUNC);
    // The null device is opened as it is, with no flags to create or truncate it.
    if (t.kind == StreamTarget::null_device) flags = O_WRONLY | O_CLOEXEC;
    int fd = ::open(path, flags, 0666);
    if (fd < 0) return false;
    // Meant for an object that still borrows its descriptor: one opened by an earlier call would
    // not be closed here.
    fd_ = fd;
    own_ = true;
    tty_ = false;
    return true;
  }
  // Borrows the other object's descriptor and leaves own_ false, so it is closed once. The object
  // shared from must therefore live longer than this one.
  void share(const Output& other) {
    fd_ = other.fd_;
    tty_ = other.tty_;
  }
  void write(std::string_view cp866) {
    std::string bytes = tty_ ? kestrel::cp866_to_utf8(cp866) : std::string(cp866);
    std::size_t done = 0;
    while (done < bytes.size()) {
      // write may take just a part of the bytes, so the loop goes on from done. An interrupted
      // call is repeated; any other error drops the rest without a report.
      ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  void line(std::string_view cp866) {
    write(cp866);
    write("\r\n");
  }
  bool tty() const { return tty_; }

 private:
  int fd_;
  bool tty_;
  bool own_ = false;
};

struct CommandInterpreter::Redirects {
  StreamTarget input, output, error;
  bool failed = false;
};

struct CommandInterpreter::Batch {
  std::vector<std::string> lines;
  // Already points past the running line while that line executes, which is why GOTO can simply
  // overwrite it.
  std::size_t next = 0;
  std::vector<std::string> args;  // %0 is the batch file's name
  // Ends the batch once the current line has finished.
  bool done = false;
};

CommandInterpreter::CommandInterpreter(const DosNames& names, InterpreterSettings settings)
    : names_(names), settings_(std::move(settings)) {}

std::vector<std::string> CommandInterpreter::split_words(std::string_view tail) {
  std::vector<std::string> words;
  while (true) {
    while (!tail.empty() && is_blank(tail.front())) tail.remove_prefix(1);
    // The tail is tested here and not the word, so an empty pair of quotes becomes an empty word
    // instead of ending the list.
    if (tail.empty()) break;
    auto [word, rest] = next_word(tail);
    words.push_back(std::move(word));
    tail = rest;
  }
  return words;
}

// ---------------------------------------------------------------------------------------------
// Lines

CommandOutcome CommandInterpreter::run_line(std::string_view line) {
  top_ran_ = true;
  top_error_ = 0;
  // An EXIT from an earlier call would otherwise make execute_command return at once.
  exit_all_ = false;
  std::string text(trim(line));
  // COMMAND /C "..." takes the outer quotes away unless the quoted text is one program name.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    // With "C:\My Files\run.bat" there are two quotes, a blank inside and an existing file, so the
    // quotes stay. "copy a b" names no file and loses them, and a text with four quotes loses just
    // the first and the last.
    std::size_t quotes = 0;
    for (char c : text) quotes += c == '"';
    std::string inner = text.substr(1, text.size() - 2);
    bool one_program = quotes == 2 && inner.find(' ') != std::string::npos && names_.existing(inner);
    if (!one_program) text = inner;
  }
  echo_ = false;  // a single line is not echoed
  // The whole line is expanded before any of it runs, so %ERRORLEVEL% behind an IF shows the value
  // from before the line.
  execute_command(expand(text), false);
  return {top_ran_, top_error_, error_level_};
}

CommandOutcome CommandInterpreter::run_batch(std::string_view dos_name, const std::vector<std::string>& args) {
  top_ran_ = true;
  top_error_ = 0;
  exit_all_ = false;
  HostName host = names_.existing(dos_name);
  // A missing batch file is reported through the result alone; ERRORLEVEL keeps its value.
  if (!host) return {false, host.error, error_level_};
  start_batch(host.path, std::string(dos_name), args, true);
  return {top_ran_, top_error_, error_level_};
}

void CommandInterpreter::execute_line(std::string_view line) {
  std::string_view t = trim(line);
  while (!t.empty() && t.front() == '@') t = trim(t.substr(1));
  // Labels and blank lines end here, before expansion, so a percent sign in a label has no effect.
  if (t.empty() || t.front() == ':') return;
  execute_command(expand(t), false);
}

std::string CommandInterpreter::expand(std::string_view line) const {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c != '%') {
      out += c;
      continue;
    }
    // Doubling is an escape only inside a batch file. On a command line the first percent falls
    // through to the empty-name case below and is kept.
    if (i + 1 < line.size() && line[i + 1] == '%' && batch_) {
      out += '%';
      ++i;
      continue;
    }
    // Takes a single digit: %10 is %1 followed by "0". An argument that was not given expands to
    // nothing.
    if (batch_ && i + 1 < line.size() && line[i + 1] >= '0' && line[i + 1] <= '9') {
      std::size_t n = static_cast<std::size_t>(line[i + 1] - '0');
      if (n < batch_->args.size()) out += batch_->args[n];
      ++i;
      continue;
    }
    // Starts at 1 to leave out the batch file's own name. The words were split beforehand, so
    // their quotes and the original spacing are gone.
    if (batch_ && i + 1 < line.size() && line[i + 1] == '*') {
      for (std::size_t n = 1; n < batch_->args.size(); ++n) {
        if (n > 1) out += ' ';
        out += batch_->args[n];
      }
      ++i;
      continue;
    }
    std::size_t close = line.find('%', i + 1);
    if (close == std::string_view::npos) {
      out += c;
      continue;
    }
    std::string name = upper(line.substr(i + 1, close - i - 1));
    // In "50% of 100%" the text between the signs has blanks, so the first percent is kept and
    // scanning goes on right behind it; the second may still open a name.
    if (name.empty() || name.find(' ') != std::string::npos) {
      out += c;
      continue;
    }
    // Tested before the environment, so a variable called ERRORLEVEL cannot hide the real value.
    if (name == "ERRORLEVEL") {
      out += std::to_string(error_level_);
    } else if (const char* v = std::getenv(kestrel::cp866_to_utf8(name).c_str())) {
      out += kestrel::utf8_to_cp866(v);
    } else if (!batch_) {
      // Inside a batch file this branch is not taken and an unknown name disappears from the line.
      out += line.substr(i, close - i + 1);  // a command line keeps an unknown name as typed
    }
    i = close;
  }
  return out;
}

void CommandInterpreter::execute_command(std::string_view text, bool called) {
  text = trim(text);
  while (!text.empty() && text.front() == '@') text = trim(text.substr(1));
  // After EXIT, commands still to come on the way out are dropped here.
  if (text.empty() || exit_all_) return;
  auto [verb, rest] = verb_of(text);
  if (verb == "REM" || text.substr(0, 2) == "::") return;
  // The blank is required so that a program name such as "IF.EXE" is not taken for the keyword.
  if (verb == "IF" && (rest.empty() || is_blank(rest.front()))) {
    execute_if(rest, called);
    return;
  }
  if (verb == "CALL" && (rest.empty() || is_blank(rest.front()))) {
    // The flag travels down to start_batch, where it decides whether the calling batch file goes
    // on afterwards.
    execute_command(rest, true);
    return;
  }

  // Redirections come out of the text; what is left is the command.
  Redirects redirects;
  std::string command;
  bool quoted = false;
  // Error lines about the redirections themselves go to descriptor 2, since no redirected stream
  // is in place yet.
  Output err_early(2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') quoted = !quoted;
    if (quoted || (c != '>' && c != '<' && c != '|' && c != '&')) {
      command += c;
      continue;
    }
    if (c == '|' || c == '&') {
      // The whole line is refused at the first such sign outside quotes; no command in it has run
      // by then.
      err_early.line("Pipes and command separators are not supported: " + std::string(text));
      error_level_ = 1;
      return;
    }
    int stream = c == '<' ? 0 : 1;
    // A digit counts as a stream number only when it stands alone: "DEL X 2>LOG" redirects stream
    // 2, while in "TYPE2>LOG" the 2 belongs to the word and stream 1 is redirected.
    if (c == '>' && !command.empty() && (command.back() == '1' || command.back() == '2') &&
        (command.size() == 1 || is_blank(command[command.size() - 2]))) {
      stream = command.back() - '0';
      command.pop_back();
    }
    bool append = false;
    if (c == '>' && i + 1 < text.size() && text[i + 1] == '>') {
      append = true;
      ++i;
    }
    StreamTarget& target = stream == 0 ? redirects.input : stream == 1 ? redirects.output : redirects.error;
    // Has to come before the file name is read, or "&1" would be taken as the name of a file.
    if (c == '>' && text.substr(i + 1, 2) == "&1") {
      target.kind = StreamTarget::same_as_output;
      i += 2;
      continue;
    }
    auto [name, after] = next_word(text.substr(i + 1));
    // Leaves i on the last character consumed, because the loop's own ++i then moves to the first
    // unread one.
    i = text.size() - after.size() - 1;
    if (is_null_device(name)) {
      target.kind = StreamTarget::null_device;
      continue;
    }
    // Input must exist already; an output file may be new. When a stream is redirected twice, the
    // later target replaces the earlier one.
    HostName host = stream == 0 ? names_.existing(name) : names_.for_create(name);
    if (!host || name.empty()) {
      err_early.line("The system cannot find the path specified.");
      error_level_ = 1;
      return;
    }
    target.kind = StreamTarget::file;
    target.host_path = host.path;
    target.append = append;
  }

  std::string_view cmd = command;
  // A drive change: "D:" alone.
  std::string_view bare = trim(cmd);
  // Handled before the redirected outputs are opened, so a drive change does not open or empty a
  // file.
  if (bare.size() == 2 && bare[1] == ':' && std::isalpha(static_cast<unsigned char>(bare[0]))) {
    if (names_.change_drive(bare[0]) != kDosOk) {
      err_early.line("The system cannot find the drive specified.");
      error_level_ = 1;
    }
    return;
  }

  Output out(1), err(2);
  // Outputs are opened, and emptied unless appending, before the command is looked up. A host
  // program is handed the target description later and not these descriptors. When either cannot
  // be opened, the command does not run.
  if (!out.open(redirects.output) || !err.open(redirects.error)) {
    err_early.line("The system cannot find the path specified.");
    error_level_ = 1;
    return;
  }
  // Done after both opens so that the error stream follows the output's final destination. err is
  // declared after out and is therefore destroyed first.
  if (redirects.error.kind == StreamTarget::same_as_output) err.share(out);
  auto [verb2, rest2] = verb_of(cmd);
  // A command such as ".\RUN" has an empty verb and goes straight to the program search.
  if (!verb2.empty() && builtin(verb2, rest2, out, err)) return;
  external(cmd, redirects, called);
}

// The result says whether the condition could be read, not whether it was true.
bool CommandInterpreter::execute_if(std::string_view rest, bool called) {
  auto [word, after] = next_word(rest);
  bool negate = false;
  if (iequals(word, "NOT")) {
    negate = true;
    std::tie(word, after) = next_word(after);
  }
  bool condition = false;
  if (iequals(word, "EXIST")) {
    auto [name, tail] = next_word(after);
    after = tail;
    std::string u = upper(name);
    // The old test for a directory: "C:\DATA\NUL" loses its last three letters and "C:\DATA\" is
    // looked up. Elsewhere a file or a directory satisfies EXIST.
    if (u == "NUL" || (u.size() > 4 && (u.ends_with("\\NUL") || u.ends_with("/NUL")))) {
      condition = directory_exists(names_, name.substr(0, name.size() > 3 ? name.size() - 3 : 0));
    } else {
      condition = file_exists(names_, name) || directory_exists(names_, name);
    }
  } else if (iequals(word, "ERRORLEVEL")) {
    auto [number, tail] = next_word(after);
    after = tail;
    char* end = nullptr;
    long n = std::strtol(number.c_str(), &end, 10);
    // The number must fill the whole word; "1x" is a syntax error and nothing runs.
    if (number.empty() || *end != '\0') {
      Output(2).line("The syntax of the command is incorrect.");
      return false;
    }
    // True from the number upward: after exit code 3, ERRORLEVEL 1 and ERRORLEVEL 3 both hold. A
    // batch file that tells codes apart has to ask for the highest first.
    condition = error_level_ >= n;
  } else {
    // a==b: the words compared as written, quotes included.
    std::string_view whole = rest;
    // Goes back to the raw text, because next_word has taken quotes away; 3 is the length of
    // "NOT".
    if (negate) whole = trim(whole).substr(3);
    whole = trim(whole);
    std::size_t eq = std::string_view::npos;
    bool quoted = false;
    // Finds the first "==" outside quotes, so one inside a quoted value is part of that value.
    for (std::size_t i = 0; i + 1 < whole.size(); ++i) {
      if (whole[i] == '"') quoted = !quoted;
      if (!quoted && whole[i] == '=' && whole[i + 1] == '=') {
        eq = i;
        break;
      }
    }
    if (eq == std::string_view::npos) {
      Output(2).line("The syntax of the command is incorrect.");
      return false;
    }
    std::string left(trim(whole.substr(0, eq)));
    // Quotes are kept on the right because the left side still has its own: "%1"=="A" compares "A"
    // with "A", quotes and letter case included.
    auto [right, tail] = next_word(whole.substr(eq + 2), true);
    after = tail;
    condition = left == right;
  }
  // Runs when exactly one of the two is true. The rest goes back through execute_command, so
  // another IF may follow.
  if (condition != negate) execute_command(after, called);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Built-in commands

bool CommandInterpreter::builtin(const std::string& verb, std::string_view rest, Output& out, Output& err) {
  // The result tells whether the verb is a built-in, not whether it succeeded; failures show in
  // error_level_. Success leaves the old value there, except that COPY sets it to 0 and EXIT can
  // set a number of its own.
  if (verb == "ECHO") {
    do_echo(rest, out);
  } else if (verb == "CD" || verb == "CHDIR") {
    do_cd(rest, out, err);
  } else if (verb == "DEL" || verb == "ERASE") {
    do_del(rest, err);
  } else if (verb == "COPY") {
    do_copy(rest, out, err);
  } else if (verb == "REN" || verb == "RENAME") {
    do_ren(rest, err);
  } else if (verb == "MD" || verb == "MKDIR") {
    do_md(rest, err);
  } else if (verb == "RD" || verb == "RMDIR") {
    do_rd(rest, err);
  } else if (verb == "GOTO") {
    go_to(trim(rest), err);
  } else if (verb == "EXIT") {
    do_exit(rest);
  } else if (verb == "CLS") {
    // The escape sequence moves the cursor home and clears the screen; a redirected file must not
    // receive it.
    if (out.tty()) out.write("\x1b[H\x1b[2J");
  } else if (verb == "PAUSE") {
    do_pause(out);
  } else {
    return false;
  }
  return true;
}

void CommandInterpreter::do_echo(std::string_view rest, Output& out) {
  // "ECHO" with nothing or only blanks behind it reports the state, while "ECHO." goes on and
  // prints an empty line.
  if (rest.empty() || (trim(rest).empty() && rest.front() != '.')) {
    out.line(echo_ ? "ECHO is on." : "ECHO is off.");
    return;
  }
  // Drops exactly one character, so further leading blanks are printed as typed.
  std::string_view text = rest.substr(1);  // after the blank, dot, colon or slash
  std::string_view word = trim(rest);
  // The blank matters: "ECHO OFF" switches, "ECHO.OFF" prints OFF.
  if (is_blank(rest.front()) && iequals(word, "OFF")) {
    echo_ = false;
  } else if (is_blank(rest.front()) && iequals(word, "ON")) {
    echo_ = true;
  } else {
    out.line(text);
  }
}

void CommandInterpreter::do_cd(std::string_view rest, Output& out, Output& err) {
  std::vector<std::string> words = split_words(rest);
  bool with_drive = has_switch(words, "/D");
  words = switches_removed(words);
  std::string target;
  // Joins the words again so that a directory name with blanks works without quotes; a run of
  // blanks shrinks to one.
  for (std::size_t i = 0; i < words.size(); ++i) target += (i ? " " : "") + words[i];
  if (target.empty()) {
    out.line(names_.current_dos_dir());
    return;
  }
  // "CD D:" only shows the directory remembered for that drive and changes nothing.
  if (target.size() == 2 && target[1] == ':') {
    char d = static_cast<char>(std::toupper(static_cast<unsigned char>(target[0])));
    if (!names_.drives().root(d)) {
      err.line("The system cannot find the drive specified.");
      error_level_ = 1;
      return;
    }
    out.line(std::string(1, d) + ":\\" + names_.current_dir(d));
    return;
  }
  if (names_.change_dir(target) != kDosOk) {
    err.line("The system cannot find the path specified.");
    error_level_ = 1;
    return;
  }
  // Reached only once the directory change has worked, so a failed CD /D leaves the current drive
  // alone.
  if (with_drive && target.size() >= 2 && target[1] == ':') names_.change_drive(target[0]);
}

void CommandInterpreter::do_del(std::string_view rest, Output& err) {
  std::vector<std::string> names = switches_removed(split_words(rest));
  if (names.empty()) {
    err.line("The syntax of the command is incorrect.");
    error_level_ = 1;
    return;
  }
  bool failed = false;
  for (const auto& name : names) {
    // Wildcards are honoured in the last part of the name only. A mask that matches nothing passes
    // without a message, and one file that cannot be erased does not stop the others.
    if (has_wildcards(base_part(name))) {
      std::string dir = directory_part(name);
      for (const auto& e : list_directory(names_, name, kListFiles))
        if (erase_file(names_, dir + e.name) != kDosOk) failed = true;
      continue;
    }
    int rc = erase_file(names_, name);
    // A missing file gets its message but does not set ERRORLEVEL; other failures are gathered
    // into one message at the end.
    if (rc == kDosFileNotFound || rc == kDosPathNotFound) err.line("Could Not Find " + names_.full_name(name));
    else if (rc != kDosOk) failed = true;
  }
  if (failed) {
    err.line("Access is denied.");
    error_level_ = 1;
  }
}

void CommandInterpreter::do_copy(std::string_view rest, Output& out, Output& err) {
  std::vector<std::string> words = switches_removed(split_words(rest));
  // "a + b" and "a+b" both join.
  std::vector<std::string> joined;
  for (auto& w : words) {
    // "a", "+", "b" and "a+", "b" both end up as the single word "a+b", so at most two words
    // remain: the sources and the target.
    if (!joined.empty() && (w.front() == '+' || joined.back().back() == '+')) joined.back() += w;
    else joined.push_back(w);
  }
  if (joined.empty() || joined.size() > 2) {
    err.line("The syntax of the command is incorrect.");
    error_level_ = 1;
    return;
  }
  std::vector<std::string> sources;
  // Cuts the first word at each plus sign; empty pieces are left out.
  std::string_view list = joined[0];
  while (!list.empty()) {
    std::size_t plus = list.find('+');
    std::string part(trim(list.substr(0, plus)));
    if (!part.empty()) sources.push_back(part);
    if (plus == std::string_view::npos) break;
    list.remove_prefix(plus + 1);
  }
  // Masks name every matching file.
  std::vector<std::string> files;
  for (const auto& s : sources) {
    // The listing gives bare names, so the mask's directory is put back in front of each.
    if (has_wildcards(base_part(s))) {
      for (const auto& e : list_directory(names_, s, kListFiles)) files.push_back(directory_part(s) + e.name);
    } else {
      files.push_back(s);
    }
  }
  std::string target = joined.size() == 2 ? joined[1] : std::string(".");
  // A closing separator marks a directory even if none exists there, so the copy is not written to
  // a file of that name.
  bool to_directory = directory_exists(names_, target) ||
                      (!target.empty() && (target.back() == '\\' || target.back() == '/'));
  if (files.empty()) {
    err.line("The system cannot find the file specified.");
    error_level_ = 1;
    return;
  }
  int copied = 0;
  bool failed = false;
  // Counts the parts written with "+" and not the files a mask stands for. With a directory as the
  // target the sources are copied one by one.
  if (sources.size() > 1 && !to_directory) {
    // Joining: the target is written as a new file and replaces the old one when complete.
    Replacement joint;
    if (joint.create(names_, target) != kDosOk) {
      failed = true;
    } else {
      // at runs on through the joined file, while off starts again at 0 for each source.
      std::uint64_t at = 0;
      for (const auto& f : files) {
        HostFile in;
        HostName h = names_.existing(f);
        if (!h || in.open(h.path, Access::Read, Share::DenyNone) != kDosOk) {
          failed = true;
          break;
        }
        char block[8192];
        for (std::uint64_t off = 0;;) {
          auto got = in.read_at(block, sizeof block, off);
          // Zero is the end of this source and lets the next one follow; a negative count is a
          // read error and ends the joining.
          if (got <= 0) {
            failed = got < 0;
            break;
          }
          if (!joint.file().write_at(block, static_cast<std::size_t>(got), at)) {
            failed = true;
            break;
          }
          off += static_cast<std::uint64_t>(got);
          at += static_cast<std::uint64_t>(got);
        }
        if (failed) break;
      }
      // The old target is replaced only if each source was read and written in full. This also
      // lets "COPY A+B A" read the old A while the new one is written.
      if (!failed && joint.commit() != kDosOk) failed = true;
      if (!failed) copied = 1;
    }
  } else {
    for (const auto& f : files) {
      std::string to = target;
      if (to_directory) {
        // No separator goes behind a colon: "D:X" means the current directory of D, "D:\X" would
        // mean its root.
        if (to.back() != '\\' && to.back() != '/' && to.back() != ':') to += '\\';
        to += base_part(f);
      }
      // Has to be tested before copying starts. The other files are still copied, but the command
      // ends as failed.
      if (same_file(names_, f, to)) {
        err.line("The file cannot be copied onto itself.");
        failed = true;
        continue;
      }
      if (copy_file_replacing(names_, f, to)) ++copied;
      else failed = true;
    }
  }
  out.line("        " + std::to_string(copied) + " file(s) copied.");
  // COPY sets ERRORLEVEL on success as well, so an earlier failure is cleared.
  error_level_ = failed ? 1 : 0;
}

void CommandInterpreter::do_ren(std::string_view rest, Output& err) {
  std::vector<std::string> words = split_words(rest);
  // The new name must be bare because the file stays in its directory: "REN C:\A\X.TXT Y.TXT"
  // gives "C:\A\Y.TXT".
  if (words.size() != 2 || has_directory(words[1])) {
    err.line("The syntax of the command is incorrect.");
    error_level_ = 1;
    return;
  }
  if (rename_file(names_, words[0], directory_part(words[0]) + words[1]) != kDosOk) {
    err.line("A duplicate file name exists, or the file cannot be found.");
    error_level_ = 1;
  }
}

void CommandInterpreter::do_md(std::string_view rest, Output& err) {
  std::vector<std::string> words = split_words(rest);
  if (words.empty()) {
    err.line("The syntax of the command is incorrect.");
    error_level_ = 1;
    return;
  }
  for (const auto& w : words) {
    if (directory_exists(names_, w)) {
      err.line("A subdirectory or file " + w + " already exists.");
      error_level_ = 1;
      continue;
    }
    // Directories on the way are made too.
    auto path = names_.absolute(w);
    if (!path) {
      err.line("The system cannot find the path specified.");
      error_level_ = 1;
      continue;
    }
    // Grows by one part at a time: for "C:\A\B" it makes "C:\A" if needed, then "C:\A\B". After a
    // failure the directories already made stay, and the next word is still tried.
    DosPath step{path->drive, {}};
    for (const auto& part : path->parts) {
      step.parts.push_back(part);
      if (!directory_exists(names_, step.text()) && make_directory(names_, step.text()) != kDosOk) {
        err.line("The system cannot find the path specified.");
        error_level_ = 1;
        break;
      }
    }
  }
}

void CommandInterpreter::do_rd(std::string_view rest, Output& err) {
  std::vector<std::string> words = split_words(rest);
  // "/S" is refused outright; the loop below drops switches, and the command would otherwise run
  // as if it had not been typed.
  if (words.empty() || has_switch(words, "/S")) {
    err.line("The syntax of the command is incorrect.");
    error_level_ = 1;
    return;
  }
  for (const auto& w : switches_removed(words)) {
    if (remove_directory(names_, w) != kDosOk) {
      err.line("The directory is not empty, or it cannot be found.");
      error_level_ = 1;
    }
  }
}

void CommandInterpreter::do_exit(std::string_view rest) {
  std::vector<std::string> words = split_words(rest);
  bool batch_only = has_switch(words, "/B");
  words = switches_removed(words);
  if (!words.empty()) {
    char* end = nullptr;
    long n = std::strtol(words[0].c_str(), &end, 10);
    // "EXIT 3" sets 3, a word that is not wholly a number sets 0, and a plain EXIT keeps the
    // current value.
    error_level_ = *end == '\0' ? static_cast<int>(n) : 0;
  }
  // "/B" ends only the running batch file. Otherwise exit_all_ unwinds every nested batch and
  // stays set until the next run_line or run_batch.
  if (batch_only && batch_) batch_->done = true;
  else exit_all_ = true;
}

void CommandInterpreter::do_pause(Output& out) {
  out.write("Press any key to continue . . . ");
  termios saved{};
  // The terminal mode is touched only if standard input is a terminal whose settings could be
  // read, since they have to be put back afterwards.
  bool raw = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (raw) {
    termios t = saved;
    // Without ICANON a key arrives without Enter, and without ECHO it is not shown.
    t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &t);
  }
  char c;
  // Only an interrupted read is repeated; end of input ends the pause like a key would.
  while (::read(STDIN_FILENO, &c, 1) < 0 && errno == EINTR) {
  }
  if (raw) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  out.line("");
}

void CommandInterpreter::go_to(std::string_view label, Output& err) {
  // There are no lines to jump to outside a batch file, so GOTO does nothing there.
  if (!batch_) return;
  if (!label.empty() && label.front() == ':') label.remove_prefix(1);
  auto [name, ignored] = next_word(label);
  // Tested before the labels, so a label called EOF in the file is never reached by GOTO.
  if (iequals(name, "EOF")) {
    batch_->done = true;
    return;
  }
  // Searches from the top each time, which allows jumps backwards and makes the first of two equal
  // labels win.
  for (std::size_t i = 0; i < batch_->lines.size(); ++i) {
    std::string_view l = trim(batch_->lines[i]);
    if (l.empty() || l.front() != ':') continue;
    auto [candidate, more] = next_word(l.substr(1));
    if (iequals(candidate, name)) {
      batch_->next = i + 1;
      return;
    }
  }
  // A missing label ends the batch file; going on with the next line would run commands that the
  // jump was meant to pass over.
  err.line("The system cannot find the batch label specified - " + name);
  batch_->done = true;
  error_level_ = 1;
}

// ---------------------------------------------------------------------------------------------
// Programs and batch files

// A host program does not speak DOS names: a word that is a whole DOS file name on a drive of
// the table ("C:\UPD\PS0905.ZIP", also one still to be created in an existing directory)
// reaches it as the host path; every other word as it is written.
std::string CommandInterpreter::host_argument(std::string_view word) const {
  // Only the full form with drive, colon and backslash is translated. Switches and relative names
  // pass as text, as does a path on a drive that the table does not have.
  const bool dos_path = word.size() >= 3 && word[1] == ':' && word[2] == '\\' &&
                        std::isalpha(static_cast<unsigned char>(word[0])) &&
                        names_.drives().root(static_cast<char>(std::toupper(static_cast<unsigned char>(word[0]))));
  if (dos_path) {
    // An existing file is preferred, so the host's own spelling of its name is used; creation is
    // the fallback.
    if (HostName h = names_.existing(word)) return h.path;
    if (HostName h = names_.for_create(word)) return h.path;
  }
  return kestrel::cp866_to_utf8(word);
}

void CommandInterpreter::external(std::string_view text, const Redirects& redirects, bool called) {
  auto [program, tail] = next_word(text);
  const std::string stem = stem_of(program);
  Output err(2);
  if (!has_directory(program) && (stem == "COMMAND" || stem == "CMD")) {
    // Another interpreter over the same drives: what it changes stays with it.
    std::string_view rest = tail;
    while (true) {
      auto [sw, after] = next_word(rest);
      // Without /C or /K there is nothing to carry out and ERRORLEVEL stays as it was.
      if (sw.empty()) return;
      rest = after;
      if (iequals(sw, "/C") || iequals(sw, "/K")) break;
    }
    CommandInterpreter inner(names_, settings_);
    // ERRORLEVEL is handed in and taken back, while batch arguments are not. An EXIT inside ends
    // only the inner interpreter.
    inner.error_level_ = error_level_;
    CommandOutcome r = inner.run_line(rest);
    error_level_ = r.exit_code;
    return;
  }

  // The search goes from the configured programs to the archiver, then to the DOS name as given,
  // the host's PATH and batch files on it. A step is tried only while host is still empty.
  std::string host;
  bool batch = false;
  if (!has_directory(program)) {
    if (auto it = settings_.programs.find(stem); it != settings_.programs.end()) {
      // A configured value with a slash is used as a path; one without is looked up on PATH.
      host = it->second.find('/') != std::string::npos ? it->second : find_on_host_path(kestrel::cp866_to_utf8(it->second));
      // Keeps a configured program that was not found, so the later steps do not pick another one
      // and the failure shows when it is started.
      if (host.empty()) host = kestrel::cp866_to_utf8(it->second);
    }
  }
  // Goes by the stem alone, so a name with a directory is caught too, unlike with the configured
  // programs.
  if (host.empty() && is_dos_archiver(stem)) {
    run_archiver(tail, redirects);
    return;
  }
  if (host.empty()) {
    for (const auto& candidate : program_candidates(program)) {
      HostName h = names_.existing(candidate);
      // A batch file is read by this interpreter and needs no execute permission; other files do.
      if (h && regular_file(h.path) && (is_batch_name(h.path) || is_executable(h.path))) {
        host = h.path;
        break;
      }
    }
  }
  // A name with a directory means that one place, so it is not searched for on PATH.
  if (host.empty() && !has_directory(program)) {
    for (const auto& candidate : program_candidates(program)) {
      host = find_on_host_path(kestrel::cp866_to_utf8(candidate));
      if (!host.empty()) break;
    }
    if (host.empty()) {
      // A batch file on the host's PATH has no execute bit to be found by.
      const char* path = std::getenv("PATH");
      std::string_view dirs = path ? path : "";
      while (!dirs.empty() && host.empty()) {
        std::size_t colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        for (const auto& candidate : program_candidates(program)) {
          if (!is_batch_name(candidate)) continue;
          if (auto entry = dosname::find_entry(dir, candidate)) {
            host = dosname::join(dir, *entry);
            break;
          }
        }
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
      }
    }
  }
  // Decided by the file found and not by the word typed, which may have had no extension.
  batch = !host.empty() && is_batch_name(host);

  std::vector<std::string> args = split_words(tail);
  if (host.empty()) {
    err.line("Bad command or file name");
    error_level_ = kNotStarted;
    // Only a command outside a batch file reports that it did not run. Inside one, ERRORLEVEL is
    // set and the next line follows.
    if (!batch_) top_ran_ = false, top_error_ = kDosFileNotFound;
    return;
  }
  if (batch) {
    // A batch file gets its arguments as DOS words; the translation to host paths below is for
    // host programs only.
    start_batch(host, program, args, called);
    return;
  }
  ChildSpec child;
  child.program = host;
  for (auto& a : args) child.args.push_back(host_argument(a));
  child.directory = names_.host_current_dir();
  start_program(std::move(child), redirects, err);
}

// A host program with the line's redirections; ERRORLEVEL is its exit code.
void CommandInterpreter::start_program(ChildSpec child, const Redirects& redirects, Output& err) {
  child.drives = names_.drives().setting();
  child.input = redirects.input;
  child.output = redirects.output;
  child.error = redirects.error;
  ChildOutcome r = run_child(child);
  // Not starting is kept apart from a program's own exit code: it gives ERRORLEVEL 9009 and,
  // outside a batch file, the DOS error.
  if (!r.started()) {
    err.line(r.error == kDosAccessDenied ? "Access is denied." : "Bad command or file name");
    error_level_ = kNotStarted;
    if (!batch_) top_ran_ = false, top_error_ = r.error;
    return;
  }
  error_level_ = r.exit_code;
}

// The DOS archiver's command line carried out by the host's zip or unzip.
void CommandInterpreter::run_archiver(std::string_view tail, const Redirects& redirects) {
  Output err(2);
  err.open(redirects.error);
  ArchiverCall call = plan_archiver_call(names_, split_words(tail));
  // A refusal counts as a run that ended with the archiver's own exit code, so top_ran_ stays
  // true.
  if (call.refused()) {
    err.line(call.message);
    error_level_ = call.refusal;
    return;
  }
  ChildSpec child;
  child.program = find_on_host_path(call.program);
  if (child.program.empty()) {
    err.line("Bad command or file name");
    error_level_ = kNotStarted;
    if (!batch_) top_ran_ = false, top_error_ = kDosFileNotFound;
    return;
  }
  // These arguments are host paths and options already and must not go through host_argument.
  child.args = std::move(call.args);
  child.directory = call.directory;
  start_program(std::move(child), redirects, err);
}

void CommandInterpreter::start_batch(const std::string& host_path, const std::string& dos_name,
                                     const std::vector<std::string>& args, bool called) {
  Output err(2);
  // Each level is a real recursion through execute_line and external. A batch file started without
  // CALL also stays on the stack until it ends, so such chains count too: 32 levels run and the
  // next is refused.
  if (depth_ >= kMaxDepth) {
    err.line("Batch files nest too deeply.");
    error_level_ = 1;
    return;
  }
  HostFile file;
  std::string bytes;
  if (file.open(host_path, Access::Read, Share::DenyNone) == kDosOk) {
    std::int64_t size = file.size();
    bytes.resize(static_cast<std::size_t>(size > 0 ? size : 0));
    auto got = file.read_at(bytes.data(), bytes.size(), 0);
    // Fewer bytes may arrive than the size promised; the text is cut to what was read.
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  } else {
    err.line("Batch file missing");
    error_level_ = 1;
    if (!batch_) top_ran_ = false, top_error_ = file.last_error();
    return;
  }
  // A Ctrl-Z byte is the DOS end-of-text mark; what follows it is not run.
  if (auto eof = bytes.find('\x1A'); eof != std::string::npos) bytes.resize(eof);

  Batch b;
  b.args.push_back(dos_name);
  b.args.insert(b.args.end(), args.begin(), args.end());
  std::size_t i = 0;
  // Empty lines are kept and a last line without LF counts.
  while (i < bytes.size()) {
    std::size_t nl = bytes.find('\n', i);
    if (nl == std::string::npos) nl = bytes.size();
    std::string line = bytes.substr(i, nl - i);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    b.lines.push_back(std::move(line));
    i = nl + 1;
  }

  // batch_ will point at a local object, so the outer value must be back in place before this
  // method returns.
  Batch* outer = batch_;
  bool outer_echo = echo_;
  // A nested batch file takes over the current echo state, and an ECHO OFF in it holds for its
  // caller as well; only the outermost one restores the state.
  if (!outer) echo_ = true;  // a batch file echoes its lines until ECHO OFF
  batch_ = &b;
  ++depth_;
  Output out(1);
  while (!b.done && !exit_all_ && b.next < b.lines.size()) {
    // Moves on before the line runs, so a GOTO in it has the last word. The reference stays valid
    // because lines does not change during the run.
    const std::string& line = b.lines[b.next++];
    std::string_view t = trim(line);
    // Shows the line as written in the file, before its variables are filled in.
    if (echo_ && !t.empty() && t.front() != '@' && t.front() != ':') out.line(names_.current_dos_dir() + ">" + std::string(t));
    execute_line(line);
  }
  --depth_;
  batch_ = outer;
  if (!outer) echo_ = outer_echo;
  // A batch file started without CALL does not come back to the one that started it.
  if (outer && !called) outer->done = true;
}

}  // namespace kestrel::os
