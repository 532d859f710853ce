// File functions on handles and on names.
#include "common/fileio.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "common/obr.h"
#include "common/scrio.h"
#include "kestrel/core/core.h"
#include "kestrel/os/dosdir.h"
#include "kestrel/os/doserr.h"
#include "kestrel/os/fileservice.h"
#include "kestrel/rtl/convert.h"
#include "kestrel/rtl/strings.h"

namespace lodka {

using namespace kestrel;
using namespace kestrel::literals;

namespace {

// Gives C++ callers and scripts file services in two groups: positioning, line reading and copying
// on open handles, and comparing, copying, renaming and tree walking by name. Both groups work
// through one shared low-level file service, and names are resolved by one shared DOS name mapper.
// Handle functions start from the file's current position and move it, so the order of calls on
// one handle matters. DIRCOPY is built on FILECOPY, which asks FILECOMP whether a dated copy can
// be skipped. The registered functions at the end convert script arguments, fill in defaults and
// call the C++ functions of the same names.
constexpr std::string_view kModule = "fileio";
constexpr std::size_t kCopyBlock = 1 << 16;

os::LowFiles& files() { return os::low_files(); }
os::DosNames& names() { return os::dos_names(); }

std::string_view eol_or_default(std::string_view eol) { return eol.empty() ? kCrLf : eol; }

std::string without_trailing_blanks(std::string_view s) { return std::string(rtl::rtrim_view(s)); }

std::string with_backslash(std::string_view dir) {
  std::string d(rtl::alltrim_view(dir));
  // A blank directory means the current one: "" gives ".\" and "DATA" gives "DATA\". Callers can
  // then append a file name directly.
  if (d.empty()) d = ".";
  if (d.back() != '\\' && d.back() != '/') d += '\\';
  return d;
}

// The first directory entry of a name (a mask takes its first match).
std::optional<os::DirEntry> first_entry(std::string_view name) {
  std::string n = without_trailing_blanks(name);
  if (os::has_wildcards(n)) {
    auto list = os::list_directory(names(), n, os::kListFiles);
    if (list.empty()) return std::nullopt;
    return list.front();
  }
  auto e = os::file_entry(names(), n);
  // A directory is answered like a missing file, so FILECOMP and FILECOPY refuse it as an operand.
  if (e && e->is_directory()) return std::nullopt;
  return e;
}

// A whole-file copy whose open, read and write failures go to the error handler (which may
// ask for it again); false when the target cannot be created or the handler gave up.
bool copy_whole_file(std::string_view from, std::string_view to) {
  Ref<Object> error;
  for (;;) {
    os::CopyOutcome r = os::copy_file_replacing(names(), from, to);
    files().set_error(r.error);
    if (r) return true;
    // A target that cannot be created is reported straight to the caller, without asking the error
    // handler.
    if (r.failed == os::CopyOutcome::create_target) return false;
    if (!error) {
      // A write failure names the target and an open or read failure names the source, so the
      // handler is given the file that the failing step worked on.
      ErrorInfo e{
          .gen_code = r.failed == os::CopyOutcome::open_source ? EG_OPEN : r.failed == os::CopyOutcome::read      ? EG_READ : EG_WRITE,
          .sub_code = r.failed == os::CopyOutcome::open_source ? 2012 : 2016,
          .subsystem = "BASE",
          .os_code = r.error,
          .filename = std::string(r.failed == os::CopyOutcome::write ? to : from),
          .operation = "FILECOPY",
          .args = {Value::string(from), Value::string(to)},
          .can_retry = true,
          .can_default = true
      };
      error = make_error(e);
    }
    // Retry starts the whole copy again from the beginning; any other answer ends it as a failure.
    if (launch_error(error).kind != ErrorAnswer::Retry) return false;
  }
}

// POSTOFFICE's two messages, on a screen cleared in COLR[1].
void show_file_error(std::string_view text, std::string_view name, int code) {
  term::Console& con = app_console();
  con.set_color(colr(1));
  con.cls();
  con.console_out("\r\n");
  con.console_out(std::string(text) + std::string(name) + "\r\n");
  con.console_out(std::to_string(code));
}

// A target of POSTOFFICE: a plain name of a file in the current directory.
bool plain_file_name(std::string_view name) {
  // "." and ".." hold none of the characters refused below, so they need a test of their own.
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("\\/:*?<>|\"") == std::string_view::npos;
}

std::string host_dir_of(std::string_view dos) {
  // The target directory may not exist yet, so it is resolved as a name to create. An empty result
  // tells DIRCOPY that there is no host path to compare.
  os::HostName h = names().for_create(dos);
  return h ? h.path : std::string();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Handles

std::int64_t FILETOP(int handle) {
  // The last argument of seek is the origin: 0 is the start of the file, 1 the current position, 2
  // the end. The answer is 0 whatever seek returns.
  files().seek(handle, 0, 0);
  return 0;
}

std::int64_t FILEBOTTOM(int handle) { return files().seek(handle, 0, 2); }

// Moving by 0 from the current position reports the position and leaves it where it is.
std::int64_t FILEPOS(int handle) { return files().seek(handle, 0, 1); }

std::int64_t FILESIZE(int handle) {
  // The size is found by moving to the end, so the old position must be saved first and put back
  // afterwards. FREADLN relies on this when it asks for the size before it reads.
  std::int64_t here = files().seek(handle, 0, 1);
  std::int64_t size = files().seek(handle, 0, 2);
  files().seek(handle, here, 0);
  return size;
}

// Each round of the loop takes one piece, which ends at a line end or after max_length bytes. A
// 200-byte line read with lines = 1 and max_length = 80 therefore gives its first 80 bytes and
// leaves the position just behind them.
std::string FREADLN(int handle, int lines, int max_length, std::string_view eol) {
  FrameGuard frame("FREADLN", kModule);
  eol = eol_or_default(eol);
  const std::int64_t max = std::max(max_length, 1);
  const std::int64_t size = FILESIZE(handle);
  // At or behind the end of the file this is zero or less, the loop does not start and the result
  // is empty.
  std::int64_t length = std::min(max, size - FILEPOS(handle));
  std::string result, piece;
  for (int i = 0; i < lines && length > 0; ++i) {
    const std::int64_t at = FILEPOS(handle);
    piece.resize(static_cast<std::size_t>(length));
    std::int64_t got = files().read(handle, piece.data(), length);
    piece.resize(static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
    if (auto p = piece.find(eol); p != std::string::npos) {
      result.append(piece, 0, p);
      // The read usually goes past the line end, so the position is moved back to just behind it.
      // With at = 100 and "abc" before a two-byte line end, p is 3 and the next read starts at
      // 105.
      files().seek(handle, at + static_cast<std::int64_t>(p + eol.size()), 0);
    } else {
      result += piece;
    }
    if (got <= 0) break;
    // Near the end of the file the next request shrinks to what is left; when nothing is left,
    // length becomes 0 and ends the loop.
    const std::int64_t remaining = size - FILEPOS(handle);
    if (remaining < max) length = remaining;
  }
  return result;
}

// Reads ahead in pieces and searches them in memory, then puts the position just behind the last
// line end that was counted. When the file ends first, the position stays at its end and the
// smaller count is returned.
int FSKIPLN(int handle, int lines, std::string_view eol, int buffer_length) {
  FrameGuard frame("FSKIPLN", kModule);
  eol = eol_or_default(eol);
  const std::int64_t piece_size = std::max(buffer_length, 1);
  int passed = 0;
  std::string window;  // bytes not yet passed, starting at window_start
  std::int64_t window_start = FILEPOS(handle);
  std::int64_t read_at = window_start;
  std::string piece(static_cast<std::size_t>(piece_size), '\0');
  while (passed < lines) {
    files().seek(handle, read_at, 0);
    std::int64_t got = files().read(handle, piece.data(), piece_size);
    if (got <= 0) break;
    read_at += got;
    window.append(piece, 0, static_cast<std::size_t>(got));
    std::size_t from = 0;
    // One piece may hold several line ends; from always points behind the last one counted, so
    // none is counted twice.
    for (std::size_t p; passed < lines && (p = window.find(eol, from)) != std::string::npos;) {
      ++passed;
      from = p + eol.size();
    }
    if (passed == lines) {
      // window_start is the file offset of the first byte in window, which turns an index in
      // memory into a file position.
      files().seek(handle, window_start + static_cast<std::int64_t>(from), 0);
      return passed;
    }
    // A line end may begin in the last bytes: they stay for the next piece.
    std::size_t keep_from = std::max(from, window.size() >= eol.size() ? window.size() - (eol.size() - 1) : 0);
    // With a two-byte line end, one byte is kept: a piece ending in CR still matches when the next
    // piece begins with LF. window_start must move by the same amount as the erased bytes.
    window.erase(0, keep_from);
    window_start += static_cast<std::int64_t>(keep_from);
  }
  files().seek(handle, 0, 2);
  return passed;
}

void FCPYFROMPOS(int source, int target) {
  FrameGuard frame("FCPYFROMPOS", kModule);
  std::string block(kCopyBlock, '\0');
  for (;;) {
    std::int64_t got = files().read(source, block.data(), static_cast<std::int64_t>(block.size()));
    if (got <= 0) break;
    // Fewer bytes written than read ends the copy, because going on would leave a gap in the
    // target. Nothing is returned, and both files stay at the positions they reached.
    if (files().write(target, std::string_view(block.data(), static_cast<std::size_t>(got))) < got) break;
  }
}

// ---------------------------------------------------------------------------------------------
// Names

void FILEDELETE(std::string_view name) {
  FrameGuard frame("FILEDELETE", kModule);
  std::string n = without_trailing_blanks(name);
  // A name that does not exist is passed over quietly and does not reach erase.
  if (os::file_exists(names(), n)) files().erase(n);
}

bool FILERENAME(std::string_view old_name, std::string_view new_name) {
  FrameGuard frame("FILERENAME", kModule);
  std::string from = without_trailing_blanks(old_name), to = without_trailing_blanks(new_name);
  if (!os::file_exists(names(), from)) return false;
  // The low-level rename answers 0 for success, which becomes true here.
  return files().rename(from, to) == 0;
}

int FILECOMP(std::string_view first, std::string_view second) {
  FrameGuard frame("FILECOMP", kModule);
  auto a = first_entry(first);
  if (!a) return -1;
  auto b = first_entry(second);
  if (!b) return -2;
  // Packs a date into one number that sorts by time: 5 March 2024 becomes 20240305.
  const auto date = [](const os::FileStamp& s) { return s.year * 10000 + s.month * 100 + s.day; };
  const int da = date(a->written), db = date(b->written);
  const std::string ta = a->written.time_text(), tb = b->written.time_text();
  if (a->size == b->size && da == db && ta == tb) return 0;
  if (da > db || (da == db && ta > tb)) return 1;
  // This also covers equal stamps with different sizes: 10 and 20 bytes written at the same moment
  // give 2, so 2 does not prove that the second file is newer.
  return 2;
}

bool FILECOPY(std::string_view source, std::string_view target, bool keep_date) {
  FrameGuard frame("FILECOPY", kModule);
  std::string from = without_trailing_blanks(source), to = without_trailing_blanks(target);
  // Equal size, date and time count as already copied; the contents are not compared.
  if (keep_date && FILECOMP(from, to) == 0) return true;
  auto src = first_entry(from);
  if (!src) return false;
  // One file under two names: it already holds what a copy would write.
  if (os::same_file(names(), from, to)) return true;
  if (!copy_whole_file(from, to)) return false;
  // The target takes the source's stamp, so that a later call with keep_date can find the two
  // equal and skip the copy. The result of stamping does not change the answer.
  if (keep_date) os::set_file_stamp(names(), to, src->written);
  return true;
}

bool FILEAPPEND(std::string_view source, std::string_view target) {
  FrameGuard frame("FILEAPPEND", kModule);
  std::string from = without_trailing_blanks(source), to = without_trailing_blanks(target);
  // A file appended to itself would read what it has just written, without end.
  if (os::same_file(names(), from, to)) return false;
  // The source is opened first, so a missing source returns before a target could be created.
  int in = files().open(from, os::kOpenRead + os::kShareDenyNone);
  if (in < 0) return false;
  int out = files().open(to, os::kOpenReadWrite + os::kShareDenyNone);
  // The target is created only when it cannot be opened, so existing text is kept.
  if (out < 0) out = files().create(to);
  if (out < 0) {
    files().close(in);
    return false;
  }
  // Moves to the end for appending and remembers the old length for the rollback below.
  const std::int64_t old_size = files().seek(out, 0, 2);
  std::string block(kCopyBlock, '\0');
  bool ok = true;
  for (;;) {
    std::int64_t got = files().read(in, block.data(), static_cast<std::int64_t>(block.size()));
    // The error code is checked too, so a read that returned no bytes because of an error is not
    // taken for the end of the file.
    if (got < 0 || files().error() != 0) {
      ok = false;
      break;
    }
    if (got == 0) break;
    if (files().write(out, std::string_view(block.data(), static_cast<std::size_t>(got))) < got) {
      ok = false;
      break;
    }
  }
  if (!ok) {
    // The target goes back to what it was: a half appended copy is worse than none.
    if (os::HostName h = names().existing(to); h && old_size >= 0)
      [[maybe_unused]] int rc = ::truncate(h.path.c_str(), static_cast<off_t>(old_size));
  }
  files().close(in);
  if (!files().close(out)) ok = false;
  return ok;
}

// Adds up file lengths and calls itself for subdirectories: files of 100 and 200 bytes beside a
// subdirectory holding 50 give 350. An empty argument lists the current directory.
std::int64_t DIRSIZE(std::string_view directory) {
  FrameGuard frame("DIRSIZE", kModule);
  std::string dir(rtl::alltrim_view(directory));
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';
  auto entries = os::list_directory(names(), dir + "*.*", os::kListDirectories);
  ScanSpec window;
  window.top = 13;
  window.total = static_cast<long>(entries.size());
  window.title = std::string(" Размер "_cp) + dir + " ";
  Value progress = SCAN(window);
  std::int64_t total = 0;
  for (const auto& e : entries) {
    if (e.is_directory()) {
      // The test on the first character keeps "." and ".." out, which would otherwise recurse
      // without end; it leaves out other directories whose names start with a dot as well.
      if (!e.name.empty() && e.name[0] != '.') total += DIRSIZE(dir + e.name);
    } else {
      total += e.size;
    }
    SCANIR(progress);
  }
  return total;
}

bool DIRCOPY(std::string_view source, std::string_view target, int progress_row, std::string_view mask) {
  FrameGuard frame("DIRCOPY", kModule);
  const std::string from = with_backslash(source), to = with_backslash(target);
  const std::string pattern = rtl::alltrim_view(mask).empty() ? std::string("*.*") : std::string(mask);
  // These cases are refused on the text of the names alone, before anything is resolved or
  // created.
  if (from == to || (from == "..\\" && to == ".\\")) return false;
  // A target inside the source would be copied into itself again and again.
  os::HostName src_host = names().directory(from);
  if (src_host) {
    // The closing backslash is taken off before resolving. A source of C:\A and a target of C:\A\B
    // are refused here.
    std::string to_host = host_dir_of(to.substr(0, to.size() - 1));
    if (!to_host.empty() && os::directory_within(to_host, src_host.path)) return false;
  }
  auto entries = os::list_directory(names(), from + pattern, os::kListDirectories);
  ScanSpec window;
  window.top = progress_row;
  window.total = static_cast<long>(entries.size());
  window.title = std::string(" Копирование "_cp) + from + " ";
  Value progress = SCAN(window);
  // The target is made after the source has been listed. The current and parent directories exist
  // already and are not made.
  if (to != "..\\" && to != ".\\") os::make_directory(names(), to.substr(0, to.size() - 1));
  // Starts false when the source directory cannot be resolved. One failed entry also makes the
  // answer false, but the remaining entries are still copied.
  bool all = static_cast<bool>(src_host);
  for (const auto& e : entries) {
    if (e.is_directory()) {
      // The inner call passes no mask, so a subdirectory is copied with the default "*.*".
      if (!e.name.empty() && e.name[0] != '.' && !DIRCOPY(from + e.name, to + e.name, progress_row)) all = false;
    } else if (!FILECOPY(from + e.name, to + e.name)) {
      all = false;
    }
    SCANIR(progress);
  }
  return all;
}

void POSTOFFICE(std::string_view input, char marker) {
  FrameGuard frame("POSTOFFICE", kModule);
  const std::string in_name = without_trailing_blanks(input);
  int in = files().open(in_name, os::kOpenRead + os::kShareDenyNone);
  if (in < 0) {
    show_file_error("Ошибка открытия файла "_cp, in_name, files().error());
    return;
  }
  // A negative handle means that no target is open: lines before the first marker line, or after a
  // refused name, are dropped.
  int out = -1;
  std::string pending;  // bytes read and not yet split into lines
  std::string block(kCopyBlock, '\0');
  bool at_end = false;
  auto next_line = [&](std::string& line) {
    for (;;) {
      if (auto nl = pending.find('\n'); nl != std::string::npos) {
        line.assign(pending, 0, nl);
        pending.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
      }
      if (at_end) {
        // Text that ends with a line feed leaves nothing pending, so no extra empty line is
        // produced; a last line without one is still handed out.
        if (pending.empty()) return false;
        line.swap(pending);
        pending.clear();
        return true;
      }
      std::int64_t got = files().read(in, block.data(), static_cast<std::int64_t>(block.size()));
      // A read error is treated as the end of the input.
      if (got <= 0) at_end = true;
      else pending.append(block, 0, static_cast<std::size_t>(got));
    }
  };
  std::string line;
  while (next_line(line)) {
    std::string squeezed;
    for (char c : line)
      if (c != ' ' && c != '\r' && c != '\n') squeezed += c;
    // Blanks are removed before the test, so "  # A.TXT" is a marker line for '#' and names A.TXT.
    // The marker is also removed wherever else it appears in the name.
    if (!squeezed.empty() && squeezed[0] == marker) {
      std::string name;
      for (char c : squeezed)
        if (c != marker) name += c;
      if (out >= 0) files().close(out);
      out = -1;
      if (!plain_file_name(name)) {
        show_file_error("Ошибка создания файла "_cp, name, os::kDosAccessDenied);
        continue;
      }
      out = files().open(name, os::kOpenReadWrite + os::kShareDenyNone);
      if (out < 0) out = files().create(name);
      if (out < 0) {
        show_file_error("Ошибка создания файла "_cp, name, files().error());
        continue;
      }
      // An existing target is continued, so naming the same file twice collects both parts in it.
      files().seek(out, 0, 2);
      continue;
    }
    if (out >= 0) files().write(out, line + std::string(kCrLf));
  }
  if (out >= 0) files().close(out);
  files().close(in);
}

// ---------------------------------------------------------------------------------------------

KESTREL_FUNCTION(FILETOP) { return Value::integer(FILETOP(static_cast<int>(args.int_or(1, -1)))); }
// A handle that was not passed becomes -1.
KESTREL_FUNCTION(FILEBOTTOM) { return Value::integer(FILEBOTTOM(static_cast<int>(args.int_or(1, -1)))); }
KESTREL_FUNCTION(FILEPOS) { return Value::integer(FILEPOS(static_cast<int>(args.int_or(1, -1)))); }
KESTREL_FUNCTION(FILESIZE) { return Value::integer(FILESIZE(static_cast<int>(args.int_or(1, -1)))); }

KESTREL_FUNCTION(FREADLN) {
  return Value::string(FREADLN(static_cast<int>(args.int_or(1, -1)), static_cast<int>(args.int_or(2, 1)),
                               static_cast<int>(args.int_or(3, 80)), args.text_or(4, kCrLf)));
}

KESTREL_FUNCTION(FSKIPLN) {
  return Value::integer(FSKIPLN(static_cast<int>(args.int_or(1, -1)), static_cast<int>(args.int_or(2, 1)),
                                args.text_or(3, kCrLf), static_cast<int>(args.int_or(4, 128))));
}

KESTREL_FUNCTION(FCPYFROMPOS) {
  FCPYFROMPOS(static_cast<int>(args.int_or(1, -1)), static_cast<int>(args.int_or(2, -1)));
  return {};
}

KESTREL_FUNCTION(FILEDELETE) {
  FILEDELETE(args.text_or(1));
  return {};
}

KESTREL_FUNCTION(FILERENAME) { return Value::logical(FILERENAME(args.text_or(1), args.text_or(2))); }
KESTREL_FUNCTION(FILECOMP) { return Value::integer(FILECOMP(args.text_or(1), args.text_or(2))); }
// Any third argument that is not empty turns keep_date on.
KESTREL_FUNCTION(FILECOPY) {
  return Value::logical(FILECOPY(args.text_or(1), args.text_or(2), !rtl::is_empty(args[3])));
}
KESTREL_FUNCTION(FILEAPPEND) { return Value::logical(FILEAPPEND(args.text_or(1), args.text_or(2))); }
KESTREL_FUNCTION(DIRSIZE) { return Value::integer(DIRSIZE(args.text_or(1))); }
KESTREL_FUNCTION(DIRCOPY) {
  return Value::logical(DIRCOPY(args.text_or(1), args.text_or(2), static_cast<int>(args.int_or(3, 13)),
                                args.text_or(4, "*.*")));
}

KESTREL_FUNCTION(POSTOFFICE) {
  // Only the first character of the argument counts; a missing or empty one means '#'.
  std::string_view marker = args.text_or(2, "#");
  POSTOFFICE(args.text_or(1), marker.empty() ? '#' : marker[0]);
  return {};
}

}  // namespace lodka
