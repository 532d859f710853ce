/*
 * Implements the file, directory and drive functions of the xBase library, with C++ helpers for
 * the larger ones. A function that takes arguments checks their types first, then passes the work
 * to two shared services: low_files(), which works on open handles and holds the last error code,
 * and dos_names(), through which the os calls resolve DOS names. Operations that bypass
 * low_files() but yield a code, such as DIRCHANGE or SETFDATI, store it there with set_error, so
 * FERROR can report it.
 */
#include "kestrel/rtl/files.h"

#include <algorithm>

#include "kestrel/core/error.h"
#include "kestrel/core/registry.h"
#include "kestrel/os/clock.h"
#include "kestrel/os/dosdir.h"
#include "kestrel/os/doserr.h"
#include "kestrel/os/fileservice.h"

namespace kestrel::rtl {

namespace {

using os::dos_names;
using os::low_files;

// Argument-error subcodes, one per function.
enum SubCode : int {
  // FILETIME raises its argument error with FILEDATE's code, and DIRMAKE with MAKEDIR's; the
  // operation name in the error tells them apart.
  kSubFopen = 2021, kSubFcreate = 2022, kSubFread = 2023, kSubFwrite = 2024, kSubFseek = 2025,
  kSubFclose = 2026, kSubFreadstr = 2027, kSubFerase = 2028, kSubFrename = 2029,
  kSubFile = 2030, kSubDirectory = 2031, kSubMemoread = 2032, kSubMemowrit = 2033,
  kSubDirchange = 2034, kSubMakedir = 2035, kSubDirremove = 2036, kSubDiskchange = 2037,
  kSubCopyfile = 2038, kSubFiledate = 2039, kSubSetfdati = 2040, kSubCurdir = 2041,
  kSubDiskspace = 2042,
};
// Run-time errors of COPY FILE, as xBase numbers them.
constexpr int kSubCopyOpen = 2012;
// Failures to open and to create share kSubCopyOpen, those to read and to write share this one.
// The generic code and the file name show which side failed.
constexpr int kSubCopyIo = 2016;

// memo_write appends this mark and memo_read drops one, so the two must agree. A text that itself
// ends in the mark is stored with two and still reads back unchanged.
constexpr char kEofMark = '\x1A';

// Callers return the result of this at once, so no file operation runs on arguments of the wrong
// type.
Value bad_args(int sub_code, std::string_view operation, const Args& args) {
  return raise_arg_error(sub_code, operation, args.values());
}

bool optional_number(const Args& args, std::size_t i) { return args[i].is_nil() || args[i].is_numeric(); }
bool optional_string(const Args& args, std::size_t i) { return args[i].is_nil() || args[i].is_string(); }

// "C", "c:", "C:\..." -> 'C'; 0 when the text names no drive.
char drive_letter(std::string_view text) {
  if (text.empty()) return 0;
  char c = text[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c < 'A' || c > 'Z') return 0;
  // After the letter only a colon will do: "C:\DATA" gives 'C', while "CD" names no drive.
  if (text.size() > 1 && text[1] != ':') return 0;
  return c;
}

Value date_value(const os::FileStamp& s) { return Value::date(Date::from_ymd(s.year, s.month, s.day)); }

// "hh:mm:ss" or "hh:mm" -> the parts; false when malformed.
bool parse_time(std::string_view text, int& h, int& m, int& s) {
  // Unfilled parts stay 0, so "12:30" means 12:30:00.
  int parts[3] = {0, 0, 0};
  int n = 0;
  std::size_t i = 0;
  while (i < text.size() && n < 3) {
    if (text[i] < '0' || text[i] > '9') return false;
    int v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') v = v * 10 + (text[i++] - '0');
    parts[n++] = v;
    if (i < text.size()) {
      if (text[i] != ':') return false;
      ++i;
    }
  }
  // One number alone is not a time, and text left over after the third part is an error.
  if (n < 2 || i < text.size()) return false;
  h = parts[0];
  m = parts[1];
  s = parts[2];
  // The outputs are already written when this range test fails, so a caller must discard them on
  // false. SETFDATI does so by returning before it uses the stamp.
  return h < 24 && m < 60 && s < 60;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// C++ helpers

Value directory(std::string_view dos_mask, std::string_view attributes) {
  int error = 0;
  auto entries = os::list_directory(dos_names(), dos_mask, os::list_flags_from_text(attributes), &error);
  std::vector<Value> rows;
  rows.reserve(entries.size());
  for (auto& e : entries) {
    // The name and attributes are moved out of the entry, which is not used again. The order of
    // the five columns is what xBase callers index by.
    rows.push_back(Value::array(std::vector<Value>{
        Value::string(std::move(e.name)), Value::integer(e.size), date_value(e.written),
        Value::string(e.written.time_text()), Value::string(std::move(e.attributes))}));
  }
  return Value::array(std::move(rows));
}

std::string memo_read(std::string_view dos_name) {
  os::LowFiles& files = low_files();
  int h = files.open(dos_name, os::kOpenRead + os::kShareDenyNone);
  if (h < 0) return {};
  // Seeking to the end gives the size, and the second seek returns to the start; without it the
  // read would begin at the end of the file.
  std::int64_t size = files.seek(h, 0, 2);
  files.seek(h, 0, 0);
  std::string text(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)), '\0');
  // Cuts the buffer to the bytes that were read, so a short read leaves no zero bytes at the end
  // of the text.
  text.resize(static_cast<std::size_t>(files.read(h, text.data(), size)));
  // The code is taken before close and put back after it, so that FERROR tells of a failed read
  // even if the close succeeds.
  int error = files.error();
  files.close(h);
  if (error) files.set_error(error);
  if (!text.empty() && text.back() == kEofMark) text.pop_back();
  return text;
}

bool memo_write(std::string_view dos_name, std::string_view text) {
  os::LowFiles& files = low_files();
  int h = files.create(dos_name);
  if (h < 0) return false;
  std::string bytes(text);
  bytes += kEofMark;
  // Text and mark go out in one write, and a short count is a failure. An empty text still makes a
  // file of one byte.
  bool ok = files.write(h, bytes) == static_cast<std::int64_t>(bytes.size());
  int error = files.error();
  // close stands first in the condition on purpose: with ok in front, a failed write would skip
  // the close and leave the handle open.
  ok = files.close(h) && ok;
  if (error) files.set_error(error);
  return ok;
}

// Tries the copy until it succeeds or the error handler answers something other than Retry. A
// return therefore does not prove that the file was copied; the code of the last attempt is left
// in low_files() for that.
void copy_file(std::string_view from, std::string_view to) {
  Ref<Object> error;
  for (;;) {
    os::CopyOutcome r = os::copy_file(dos_names(), from, to);
    low_files().set_error(r.error);
    if (r) return;
    // The error object is built at the first failure only, and the same object is passed to the
    // handler at each further one.
    if (!error) {
      ErrorInfo e{.subsystem = "BASE",
                  .os_code = r.error,
                  .operation = "__COPYFILE",
                  .args = {Value::string(from), Value::string(to)},
                  .can_retry = true,
                  .can_default = true};
      // Source failures name the source file and target failures the target, so the handler can
      // tell the user which one to look at.
      switch (r.failed) {
        case os::CopyOutcome::open_source:
          e.gen_code = EG_OPEN, e.sub_code = kSubCopyOpen, e.filename = std::string(from);
          break;
        case os::CopyOutcome::create_target:
          e.gen_code = EG_CREATE, e.sub_code = kSubCopyOpen, e.filename = std::string(to);
          break;
        case os::CopyOutcome::read:
          e.gen_code = EG_READ, e.sub_code = kSubCopyIo, e.filename = std::string(from);
          break;
        // Takes the write stage and any outcome not listed above.
        default:
          e.gen_code = EG_WRITE, e.sub_code = kSubCopyIo, e.filename = std::string(to);
          break;
      }
      error = make_error(e);
    }
    if (launch_error(error).kind != ErrorAnswer::Retry) return;
  }
}

// ---------------------------------------------------------------------------------------------
// Handles

KESTREL_FUNCTION(FOPEN) {
  if (!args[1].is_string() || !optional_number(args, 2)) return bad_args(kSubFopen, "FOPEN", args);
  return Value::integer(low_files().open(args[1].str(), static_cast<int>(args[2].as_int())));
}

KESTREL_FUNCTION(FCREATE) {
  if (!args[1].is_string() || !optional_number(args, 2)) return bad_args(kSubFcreate, "FCREATE", args);
  return Value::integer(low_files().create(args[1].str(), static_cast<int>(args[2].as_int())));
}

// FREAD(handle, @buffer, count): the bytes read go to the start of the buffer variable.
KESTREL_FUNCTION(FREAD) {
  Value* buffer = args.ref(2);
  if (!args[1].is_numeric() || !buffer || !buffer->is_string() || !args[3].is_numeric())
    return bad_args(kSubFread, "FREAD", args);
  // Reads into a copy that starts with the old contents, so bytes beyond those read survive:
  // reading "XY" into "abcdef" gives "XYcdef" and the length stays 6.
  std::string bytes(buffer->str());
  // The buffer sets the limit: with 10 bytes in it, a count of 100 reads at most 10, and a
  // negative count reads none.
  std::int64_t count = std::clamp<std::int64_t>(args[3].as_int(), 0, static_cast<std::int64_t>(bytes.size()));
  std::int64_t got = low_files().read(static_cast<int>(args[1].as_int()), bytes.data(), count);
  // When nothing was read, the caller's variable is not assigned.
  if (got > 0) *buffer = Value::string(std::move(bytes));
  return Value::integer(got);
}

KESTREL_FUNCTION(FREADSTR) {
  if (!args[1].is_numeric() || !args[2].is_numeric()) return bad_args(kSubFreadstr, "FREADSTR", args);
  return Value::string(low_files().read_string(static_cast<int>(args[1].as_int()), args[2].as_int()));
}

KESTREL_FUNCTION(FWRITE) {
  if (!args[1].is_numeric() || !args[2].is_string() || !optional_number(args, 3))
    return bad_args(kSubFwrite, "FWRITE", args);
  // Without a count the whole string is written. With one, "hello" and 3 write "hel", and a count
  // of 10 is held to the 5 bytes there are.
  std::string_view bytes = args[2].str();
  if (args[3].is_numeric())
    bytes = bytes.substr(0, static_cast<std::size_t>(std::clamp<std::int64_t>(args[3].as_int(), 0, bytes.size())));
  return Value::integer(low_files().write(static_cast<int>(args[1].as_int()), bytes));
}

KESTREL_FUNCTION(FSEEK) {
  if (!args[1].is_numeric() || !args[2].is_numeric() || !optional_number(args, 3))
    return bad_args(kSubFseek, "FSEEK", args);
  return Value::integer(low_files().seek(static_cast<int>(args[1].as_int()), args[2].as_int(),
                                         static_cast<int>(args[3].as_int())));
}

KESTREL_FUNCTION(FCLOSE) {
  if (!args[1].is_numeric()) return bad_args(kSubFclose, "FCLOSE", args);
  return Value::logical(low_files().close(static_cast<int>(args[1].as_int())));
}

KESTREL_FUNCTION(FERROR) { return Value::integer(low_files().error()); }

// ---------------------------------------------------------------------------------------------
// Files by name

KESTREL_FUNCTION(FERASE) {
  if (!args[1].is_string()) return bad_args(kSubFerase, "FERASE", args);
  return Value::integer(low_files().erase(args[1].str()));
}

KESTREL_FUNCTION(FRENAME) {
  if (!args[1].is_string() || !args[2].is_string()) return bad_args(kSubFrename, "FRENAME", args);
  return Value::integer(low_files().rename(args[1].str(), args[2].str()));
}

KESTREL_FUNCTION(FILE) {
  if (!args[1].is_string()) return bad_args(kSubFile, "FILE", args);
  return Value::logical(os::file_exists(dos_names(), args[1].str()));
}

KESTREL_FUNCTION(DIRECTORY) {
  if (!optional_string(args, 1) || !optional_string(args, 2)) return bad_args(kSubDirectory, "DIRECTORY", args);
  return directory(args[1].str(), args[2].str());
}

KESTREL_FUNCTION(MEMOREAD) {
  if (!args[1].is_string()) return bad_args(kSubMemoread, "MEMOREAD", args);
  return Value::string(memo_read(args[1].str()));
}

KESTREL_FUNCTION(MEMOWRIT) {
  if (!args[1].is_string() || !args[2].is_string()) return bad_args(kSubMemowrit, "MEMOWRIT", args);
  return Value::logical(memo_write(args[1].str(), args[2].str()));
}

KESTREL_FUNCTION(__COPYFILE) {
  if (!args[1].is_string() || !args[2].is_string()) return bad_args(kSubCopyfile, "__COPYFILE", args);
  copy_file(args[1].str(), args[2].str());
  // The result is the same whether the copy was made or given up.
  return {};
}

// FILEDATE(name) -> last-write date (empty when there is no such file);
// FILETIME(name) -> "hh:mm:ss" ("" when there is none).
KESTREL_FUNCTION(FILEDATE) {
  if (!args[1].is_string()) return bad_args(kSubFiledate, "FILEDATE", args);
  int error = 0;
  auto e = os::file_entry(dos_names(), args[1].str(), &error);
  return e ? date_value(e->written) : Value::date(Date{});
}

KESTREL_FUNCTION(FILETIME) {
  if (!args[1].is_string()) return bad_args(kSubFiledate, "FILETIME", args);
  int error = 0;
  auto e = os::file_entry(dos_names(), args[1].str(), &error);
  return Value::string(e ? e->written.time_text() : std::string());
}

// SETFDATI(name, [date], [time]): sets the last-write moment; a missing part is now's.
KESTREL_FUNCTION(SETFDATI) {
  if (!args[1].is_string() || !(args[2].is_nil() || args[2].is_date()) || !optional_string(args, 3))
    return bad_args(kSubSetfdati, "SETFDATI", args);
  // The clock is read once, so the default date and time belong to the same moment. ms counts from
  // midnight: 45,296,000 gives hour 12, minute 34 and second 56.
  os::WallTime now = os::clock().wall();
  os::FileStamp stamp{now.date.year, now.date.month, now.date.day,
                      static_cast<int>(now.ms / 3'600'000), static_cast<int>(now.ms / 60'000 % 60),
                      static_cast<int>(now.ms / 1000 % 60)};
  if (args[2].is_date()) {
    // An empty date is refused, unlike a missing one, which leaves today's date in the stamp.
    if (args[2].as_date().empty()) return Value::logical(false);
    args[2].as_date().to_ymd(stamp.year, stamp.month, stamp.day);
  }
  // A given time replaces all three parts: "08:15" sets the seconds to 0, not to those of the
  // clock. Empty text is malformed and gives false.
  if (args[3].is_string() && !parse_time(args[3].str(), stamp.hour, stamp.minute, stamp.second))
    return Value::logical(false);
  int code = os::set_file_stamp(dos_names(), args[1].str(), stamp);
  low_files().set_error(code);
  return Value::logical(code == 0);
}

// ---------------------------------------------------------------------------------------------
// Drives and directories

// CURDIR([drive]): the drive's current directory without drive and leading "\".
KESTREL_FUNCTION(CURDIR) {
  if (!optional_string(args, 1)) return bad_args(kSubCurdir, "CURDIR", args);
  char drive = args[1].str().empty() ? dos_names().current_drive() : drive_letter(args[1].str());
  // Text that names no drive, or a drive without a root, gives "". The root of a drive gives "" as
  // well, so the result alone does not tell the cases apart.
  if (!drive || !dos_names().drives().root(drive)) return Value::string("");
  return Value::string(dos_names().current_dir(drive));
}

KESTREL_FUNCTION(DISKNAME) { return Value::string(std::string(1, dos_names().current_drive())); }
KESTREL_FUNCTION(CURDRIVE) { return Value::string(std::string(1, dos_names().current_drive())); }

KESTREL_FUNCTION(DIRCHANGE) {
  if (!args[1].is_string()) return bad_args(kSubDirchange, "DIRCHANGE", args);
  int code = dos_names().change_dir(args[1].str());
  low_files().set_error(code);
  return Value::integer(code);
}

KESTREL_FUNCTION(DISKCHANGE) {
  if (!args[1].is_string()) return bad_args(kSubDiskchange, "DISKCHANGE", args);
  char drive = drive_letter(args[1].str());
  // Text that names no drive never reaches change_drive; the code for an invalid drive is set here
  // instead, so FERROR reports it like any other failure.
  int code = drive ? dos_names().change_drive(drive) : os::kDosInvalidDrive;
  low_files().set_error(code);
  return Value::logical(code == 0);
}

// Shared body of MAKEDIR and DIRMAKE; name only serves the argument error. The result is the DOS
// code itself, so success is 0 and not a true value, as with DIRCHANGE and DIRREMOVE.
static Value make_dir(Args& args, const char* name) {
  if (!args[1].is_string()) return bad_args(kSubMakedir, name, args);
  int code = os::make_directory(dos_names(), args[1].str());
  low_files().set_error(code);
  return Value::integer(code);
}
KESTREL_FUNCTION(MAKEDIR) { return make_dir(args, "MAKEDIR"); }
KESTREL_FUNCTION(DIRMAKE) { return make_dir(args, "DIRMAKE"); }

KESTREL_FUNCTION(DIRREMOVE) {
  if (!args[1].is_string()) return bad_args(kSubDirremove, "DIRREMOVE", args);
  int code = os::remove_directory(dos_names(), args[1].str());
  low_files().set_error(code);
  return Value::integer(code);
}

// DISKSPACE([drive]): free bytes; the drive as a number (0 current, 1 = A) or a letter.
KESTREL_FUNCTION(DISKSPACE) {
  char drive = 0;
  if (args[1].is_numeric()) {
    std::int64_t n = args[1].as_int();
    if (n < 0 || n > 26) return Value::integer(0);
    // 1 gives 'A', 3 gives 'C' and 26 gives 'Z'; 0 is kept as the sign for the current drive.
    drive = n == 0 ? 0 : static_cast<char>('A' + n - 1);
  } else if (args[1].is_string()) {
    drive = args[1].str().empty() ? 0 : drive_letter(args[1].str());
    // Must return here: a bad name also leaves drive at 0, and going on would report the current
    // drive's space for it.
    if (!args[1].str().empty() && !drive) return Value::integer(0);
  } else if (!args[1].is_nil()) {
    return bad_args(kSubDiskspace, "DISKSPACE", args);
  }
  auto figures = os::disk_figures(dos_names(), drive);
  // A drive without figures counts as having no free bytes.
  return Value::integer(figures ? figures->free : 0);
}

}  // namespace kestrel::rtl
