// Utilities: the program update installer LUPDAPPS and its parts.
#include "upd/update.h"

// Installs program updates: for chosen records of the SETTING table it finds the newest archive
// that fits a mask and has the archiver unpack it into the program's directories. LUPDAPPS checks
// the surroundings and walks the records, FUNZIP handles one of a record's three mask slots,
// AMASKZIP picks the archive, and UNZIP runs the archiver from a batch file in a child. Outcomes
// travel as codes: -1 nothing done, 0 success, above 0 an error. The steps share the current
// SETTING record, so code that selects another area must select it back. The macro must precede
// pcre2.h, which chooses the 8-bit functions by it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <span>

#include "common/addition.h"
#include "common/engine.h"
#include "common/net.h"
#include "common/obr.h"
#include "common/scrio.h"
#include "common/service.h"
#include "kestrel/core/core.h"
#include "kestrel/os/command.h"
#include "kestrel/os/dosdir.h"
#include "kestrel/os/fileservice.h"
#include "kestrel/os/lowfile.h"
#include "kestrel/os/process.h"
#include "kestrel/rdd/tables.h"
#include "kestrel/rtl/date.h"
#include "kestrel/rtl/strings.h"

namespace lodka {

using namespace kestrel;

namespace {

constexpr std::string_view kModule = "update";

constexpr std::string_view kTestFile = "upd.tmp";
// In seconds; the bound on the batch run when LODKA_UPDATE_TIMEOUT gives no positive number.
constexpr double kDefaultTimeout = 600;

Value str(std::string s) { return Value::string(std::move(s)); }
std::string trim(std::string_view s) { return std::string(rtl::alltrim_view(s)); }
// Upper case by code page 866, so Cyrillic letters compare without regard to case too.
std::string upper(std::string s) { return cp866_upper(s); }
// A value of another type, such as a field that is not character, reads as the empty string rather
// than raising an error.
std::string text_of(const Value& v) { return v.is_string() ? std::string(v.str()) : std::string(); }

std::string without_trailing_backslash(std::string s) {
  if (!s.empty() && s.back() == '\\') s.pop_back();
  return s;
}
// An empty name becomes a lone backslash, which is no longer the current directory; ledger_dir
// therefore tests for an empty name before it calls this.
std::string with_backslash(std::string s) {
  if (s.empty() || s.back() != '\\') s += '\\';
  return s;
}

rdd::Tables& tables() { return rdd::Tables::get(); }

// SET TRACE on for the scope, and back as it was.
class TraceOn {
 public:
  // The old setting is read in the initializer, before the body switches tracing on. Scopes may
  // nest: the one in UNZIP finds tracing already on from FUNZIP and leaves it on.
  TraceOn() : was_(ctx().sets.logical(Set::Trace)) { ctx().sets.set_logical(Set::Trace, true); }
  ~TraceOn() { ctx().sets.set_logical(Set::Trace, was_); }

 private:
  bool was_;
};

// The current drive and directory, put back on every way out.
class DirectoryBack {
 public:
  DirectoryBack() : where_(asm_pwd()) {}
  ~DirectoryBack() { asm_cd(where_); }

 private:
  std::string where_;
};

// An outcome that was reached, good or bad: done is true for errors as well, and only the code
// tells them apart. UpdateResult::not_updated is the counterpart with done false.
UpdateResult make_result(int code, std::string message, std::string detail = {}) {
  return UpdateResult{.done = true, .code = code, .message = std::move(message), .detail = std::move(detail)};
}

// Creates the write-test file in a directory and deletes it again: 0, or the DOS code.
int write_test(const std::string& dir_with_slash) {
  os::LowFiles& files = os::low_files();
  const std::string name = dir_with_slash + std::string(kTestFile);
  const int h = files.create(name);
  // 5 stands in when the failure left no code, because 0 would tell the caller that the directory
  // can be written.
  if (h < 0) return files.error() ? files.error() : 5;
  files.close(h);
  files.erase(name);
  return 0;
}

bool file_exists(std::string_view dos) { return os::file_exists(os::dos_names(), dos); }

// ---- The child that runs "update.bat" -----------------------------------------------------

double update_timeout() {
  if (const char* v = std::getenv("LODKA_UPDATE_TIMEOUT")) {
    char* end = nullptr;
    // Text after the number is ignored, so "90s" gives 90. Without any number end stays at v, and
    // the default holds, as it does for zero and negative values.
    const double s = std::strtod(v, &end);
    if (end != v && s > 0) return s;
  }
  return kDefaultTimeout;
}

// Runs the batch file of the current directory in a child, the progress window moving; its
// exit code, or 1000 plus the DOS code when no child could be started.
int run_update_batch() {
  // The interpreter runs inside the child, and what the lambda returns is the exit code read
  // below.
  os::RunningChild child([] {
    os::CommandInterpreter interpreter(os::dos_names());
    return interpreter.run_batch("update.bat").exit_code;
  });
  // The offset keeps a failure to start apart from an exit code of the batch: UNZIP looks for the
  // logged error level only below 1000.
  if (!child.started()) return 1000 + child.error();
  Value progress = SCAN(ScanSpec{.top = 13, .total = 0L, .compact = true});
  const double limit = update_timeout();
  // The child runs in real time whatever clock the program keeps, so its bound is real time too.
  const auto start = std::chrono::steady_clock::now();
  // Each wait lasts up to 0.2 seconds, which also sets the pace of the progress window and how
  // finely the time limit is kept.
  while (!child.wait(0.2)) {
    SCANIR(progress);
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= limit) {
      // The child is ended before its exit code is read; the caller gets that code and no separate
      // sign that the time ran out.
      child.end();
      break;
    }
  }
  return child.exit_code();
}

// The first five characters of "errorlvl.log" as a number, when they start with one; the file
// is deleted once read.
std::optional<int> take_errorlevel_file() {
  os::LowFiles& files = os::low_files();
  const int h = files.open("errorlvl.log");
  // A missing file is no error here: the caller then keeps the exit code of the child.
  if (h < 0) return std::nullopt;
  const std::string head = files.read_string(h, 5);
  files.close(h);
  files.erase("errorlvl.log");
  std::string_view t = rtl::trim_view(head);
  // The first character decides: a digit, or a minus with something after it. Blank text or a
  // message yields no value, so it can't pass for the error level 0.
  if (t.empty() || !(std::isdigit(static_cast<unsigned char>(t[0])) || (t[0] == '-' && t.size() > 1)))
    return std::nullopt;
  return static_cast<int>(rtl::leading_number(t));
}

// Writes "update.bat": 0, or the DOS code of the failure.
int write_update_batch(const std::string& command) {
  os::LowFiles& files = os::low_files();
  const int h = files.create("update.bat");
  if (h < 0) return files.error() ? files.error() : 5;
  // The error level has to be echoed directly after the command, before another command can change
  // it. It goes to a file that take_errorlevel_file reads in the same directory.
  const std::string text = "@echo off\r\n" + command + "\r\necho %ERRORLEVEL% > errorlvl.log\r\nexit\r\n";
  const bool written = files.write(h, text) == static_cast<std::int64_t>(text.size());
  // Taken before the close, which works on the same object and may leave a code of its own.
  const int write_error = files.error();
  const bool closed = files.close(h);
  // A short write counts as a failure even when no code was left; 29 then stands in, so the result
  // can't be 0.
  if (!written) return write_error ? write_error : 29;
  if (!closed) return files.error() ? files.error() : 29;
  return 0;
}

// A word of a batch line that names a file: quoted, so blanks in it stay in it.
std::string batch_word(std::string_view name) { return "\"" + std::string(name) + "\""; }

// ---- Masks --------------------------------------------------------------------------------

enum class MaskKind { date, version, plain };
// The date test comes first, so a mask with both YY and MM counts as a date mask even if it holds
// ##_## too.
MaskKind mask_kind(std::string_view mask) {
  if (LMASKD(mask)) return MaskKind::date;
  if (LMASKV(mask)) return MaskKind::version;
  return MaskKind::plain;
}

// Cuts at the first dot, not the last: "AB2403.1.ZIP" gives "AB2403".
std::string_view name_without_extension(std::string_view name) {
  const auto dot = name.find('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

// True for an empty string as well; CMASKD and CMASKV check the length before they cut out the
// digits.
bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// AMASKZIP passes over an archive whose name has any other character. The chosen name ends up in a
// batch line, where characters such as the percent sign have a meaning even between quotes.
constexpr std::string_view kArchiveNameCharacters =
    "#$-.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";

// Owns a compiled pattern and its match data, hence no copies: two owners would free them twice. A
// pattern that does not compile leaves the pointers null, and then nothing matches.
class Regex {
 public:
  explicit Regex(const std::string& pattern) {
    int err = 0;
    PCRE2_SIZE offset = 0;
    // The length is passed along, so the pattern needs no terminating zero. Caseless matching lets
    // a mask in capitals fit a file name in small letters.
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_CASELESS, &err,
                          &offset, nullptr);
    if (code_) data_ = pcre2_match_data_create_from_pattern(code_, nullptr);
  }
  ~Regex() {
    if (data_) pcre2_match_data_free(data_);
    if (code_) pcre2_code_free(code_);
  }
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;
  bool matches(std::string_view s) const {
    return code_ && data_ &&
           pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), 0, 0, data_, nullptr) >= 0;
  }

 private:
  pcre2_code* code_ = nullptr;
  pcre2_match_data* data_ = nullptr;
};

// A number that only orders stamps; it is not a count of seconds. Each factor exceeds the largest
// value of its part, so a later part never outweighs an earlier one: 31 January 2024 gives 842047
// at the day step and 1 February 842049.
std::int64_t stamp_key(const os::FileStamp& s) {
  return ((((static_cast<std::int64_t>(s.year) * 13 + s.month) * 32 + s.day) * 24 + s.hour) * 60 + s.minute) * 60 +
         s.second;
}

// Name, size, date, time, attributes. FUNZIP reads the first three by position, so their order
// must stay.
Value entry_value(const os::DirEntry& e) {
  return Value::array({str(e.name), Value::integer(e.size),
                       Value::date(Date::from_ymd(e.written.year, e.written.month, e.written.day)),
                       str(e.written.time_text()), str(e.attributes)});
}

// ---- SETTING and CFG.DBF --------------------------------------------------------------------

// The directory of the setup entry "PS" with a trailing backslash; "" (the current directory)
// when there is none.
std::string ledger_dir() {
  std::string name = "PS";
  SetupLookup found = setup_lookup(name, true);
  return found.found && !found.dir.empty() ? with_backslash(found.dir) : std::string();
}

std::string setting_text(std::string_view field) { return text_of(GETFIELD(str("SETTING"), field)); }

// A logical memory array's element for a record number (missing: not chosen).
bool chosen(long recno) {
  Value* akp = ctx().memvars.find("AKP");
  if (!akp || !akp->is_array()) return false;
  Array* a = akp->array_ptr();
  // Record numbers and at1 both count from 1. The range test comes first, so a record beyond the
  // end of the array is simply not chosen.
  return recno >= 1 && static_cast<std::size_t>(recno) <= a->size() && a->at1(recno).as_bool();
}

// The record's element of AKPR replaced by the slot's result when that is worse; an array too
// short for the record grows to hold it.
void record_result(long recno, const UpdateResult& r) {
  Value* akpr = ctx().memvars.find("AKPR");
  if (!akpr || !akpr->is_array() || recno < 1) return;
  Array* a = akpr->array_ptr();
  while (a->size() < static_cast<std::size_t>(recno)) a->items.push_back(UpdateResult::not_updated().to_value());
  std::optional<UpdateResult> old = UpdateResult::from_value(a->at1(recno));
  // Codes order by severity: 0 replaces the -1 of "not updated", an error replaces 0, and a
  // smaller error does not replace a larger one. An element that is no result array is replaced
  // outright. The items count from 0, hence recno - 1.
  if (!old || r.code > old->code) a->items[static_cast<std::size_t>(recno - 1)] = r.to_value();
}

// Gathered over several slots, and for the second pass of LUPDAPPS over several records. Both
// flags can be set, so failed has to be tested first.
struct SlotsOutcome {
  bool failed = false;
  bool attempted = false;
};

void run_slots(SlotsOutcome& out, const Value& updates_dir, std::string_view archiver, std::string_view switches,
               bool quiet) {
  // The result array is indexed by the SETTING record number, so this must run while SETTING is
  // the selected area.
  const long recno = static_cast<long>(call("RECNO").as_int());
  for (std::string_view slot : {"1", "2", "3"}) {
    UpdateResult r = FUNZIP(slot, updates_dir, archiver, switches, quiet);
    // -1 means the slot had nothing to install, and it leaves no trace in the outcome.
    if (r.code >= 0) {
      out.attempted = true;
      record_result(recno, r);
    }
    // An error ends the record: its later slots are not tried. Other records still get their turn
    // in LUPDAPPS.
    if (r.code > 0) {
      out.failed = true;
      return;
    }
  }
}

// Only a numeric zero in P_U enables the record; another number or a value of another type
// disables it.
bool enabled_record() {
  Value p_u = GETFIELD(str("SETTING"), "P_U");
  return p_u.is_numeric() && p_u.as_double() == 0;
}

std::string record_code() { return upper(trim(setting_text("KP"))); }

}  // namespace

// ---- Results --------------------------------------------------------------------------------

UpdateResult UpdateResult::not_updated() {
  // The code lies below 0 so that any real outcome, success included, counts as larger when
  // results are merged.
  return UpdateResult{.done = false, .code = -1, .message = std::string("Не обновлялось"_cp), .detail = {}};
}

Value UpdateResult::to_value() const {
  // The order of these four elements is what from_value reads back and what the stored results in
  // AKPR consist of.
  return Value::array({Value::logical(done), Value::integer(code), str(message), str(detail)});
}

std::optional<UpdateResult> UpdateResult::from_value(const Value& v) {
  const Array* a = v.array_ptr();
  // Only the shape and the numeric code are required; a message or detail that is not a string
  // becomes empty.
  if (!a || a->size() < 4 || !a->at1(2).is_numeric()) return std::nullopt;
  return UpdateResult{.done = a->at1(1).as_bool(),
                      .code = static_cast<int>(a->at1(2).as_int()),
                      .message = text_of(a->at1(3)),
                      .detail = text_of(a->at1(4))};
}

// ---- LUPDAPPS -------------------------------------------------------------------------------

UpdateResult LUPDAPPS(const Value& updates_dir_value, std::string_view archiver_name, std::string_view switches,
                      bool quiet) {
  // Runs in three stages: checks that return their own code before SETTING is touched, then the
  // record "PS", then the other records. A failure within a record yields the general code 6 with
  // no message; the particulars are in the AKPR element of that record.
  FrameGuard frame("LUPDAPPS", kModule);
  const bool setting_open = tables().find_alias("SETTING") != 0;
  const int caller_area = tables().current();
  UpdateResult result = UpdateResult::not_updated();
  clear_typeahead();

  // The full name is needed because UNZIP changes to the program's directory before the archiver
  // is started.
  const std::string archiver = file_exists(archiver_name) ? FFULLNAME(archiver_name) : std::string();
  if (archiver.empty()) return make_result(7, std::string("Не найден архиватор"_cp), std::string(archiver_name));
  if (!updates_dir_value.is_string()) return make_result(2, std::string("Не указан каталог с обновлениями"_cp));
  const std::string given_dir(updates_dir_value.str());

  // A relative updates directory would name another directory in every program directory.
  const int test = write_test(given_dir);
  if (test == 3) return make_result(3, std::string("Не найден каталог с обновлениями"_cp), given_dir);
  if (test != 0)
    return make_result(4, std::string("Произошла ошибка обращения к каталогу с обновлениями"_cp),
                       given_dir + std::string("#код ошибки "_cp) + std::to_string(test));
  const std::string updates_dir = with_backslash(DFULLNAME(given_dir));
  if (os::list_directory(os::dos_names(), updates_dir + "*").empty())
    return make_result(5, std::string("Каталог с обновлениями пуст"_cp), given_dir);
  if (!file_exists(ledger_dir() + "CFG.DBF")) return make_result(1, std::string("Не найдена главная книга"_cp));

  // SETTING is closed again and the caller's area selected on every way out.
  struct Restore {
    bool close_setting;
    int area;
    // Destructors may not let an exception out, or the program would terminate; errors in closing
    // or selecting are dropped here. SETTING is closed only if this call opened it.
    ~Restore() {
      try {
        if (close_setting) {
          if (int a = tables().find_alias("SETTING")) tables().close(a);
        }
        tables().select(area);
      } catch (...) {
      }
    }
  } restore{!setting_open, caller_area};
  if (!setting_open) {
    DBOPEN(DbOpenSpec{.area = Value::integer(0), .file = std::string("SETTING"), .setup_key = "SETTING",
                      .alias = "SETTING", .modes = std::string("E")});
  }
  tables().select(tables().find_alias("SETTING"));

  const Value dir_value = str(updates_dir);
  SlotsOutcome ledger;
  call("DBGOTOP");
  while (!call("EOF").as_bool() && record_code() != "PS") call("DBSKIP");
  // The loop above stops at the first "PS" record, and only that one is considered. EOF is tested
  // first, since past the end there is no record to ask.
  if (!call("EOF").as_bool() && enabled_record() && record_code() == "PS" && chosen(static_cast<long>(call("RECNO").as_int())))
    run_slots(ledger, dir_value, archiver, switches, quiet);
  if (ledger.failed) result = make_result(6, "");
  else if (ledger.attempted) result = make_result(0, std::string("Обновление прошло успешно"_cp));

  // The "PS" record goes first and is left out of this pass, so it isn't installed twice. The pass
  // runs even when the first stage failed.
  SlotsOutcome others;
  for (call("DBGOTOP"); !call("EOF").as_bool(); call("DBSKIP")) {
    if (enabled_record() && record_code() != "PS" && chosen(static_cast<long>(call("RECNO").as_int())))
      run_slots(others, dir_value, archiver, switches, quiet);
  }
  if (others.failed) {
    // An error among the other records overrides a success or a "not updated" of the first stage;
    // a 6 from there already stands.
    if (result.code <= 0) result = make_result(6, "");
  } else if (others.attempted && result.code == -1) {
    result = make_result(0, std::string("Обновление прошло успешно"_cp));
  }
  return result;
}

// ---- FUNZIP ---------------------------------------------------------------------------------

UpdateResult FUNZIP(std::string_view slot, const Value& updates_dir_value, std::string_view archiver,
                    std::string_view switches, bool quiet) {
  // Works on the current SETTING record. Slot "1" reads its mask from ZIP1 and the last installed
  // date from LDT1, and after success writes LDT1 and SIZE1. An empty mask means the slot is
  // unused.
  FrameGuard frame("FUNZIP", kModule);
  UpdateResult result = UpdateResult::not_updated();
  TraceOn trace;
  const std::string mask = upper(trim(setting_text("ZIP" + std::string(slot))));
  if (mask.empty()) return result;
  const std::string updates_dir = text_of(updates_dir_value);

  std::vector<AppDirectory> dirs = AAPPPTH(record_code());
  if (dirs.empty())
    dirs.push_back({without_trailing_backslash(trim(setting_text("PATH"))), trim(setting_text("NAME"))});
  // Directories that can't be written drop out without a message. If none is left, the loop below
  // never runs and the slot ends as "not updated".
  std::erase_if(dirs, [](const AppDirectory& d) { return write_test(d.dir + "\\") != 0; });

  const Value last_date = GETFIELD(str("SETTING"), "LDT" + std::string(slot));
  const Value chosen_entry = AMASKZIP(updates_dir, mask, last_date, upper(setting_text("VERS")));
  const Array* entry = chosen_entry.array_ptr();
  // AMASKZIP answers with an empty array when no archive fits, so fewer than three elements means
  // there is nothing to install.
  if (!entry || entry->size() < 3) return result;
  const std::string archive(entry->at1(1).str());

  for (const AppDirectory& d : dirs) {
    UnzipSpec u{.updates_dir = updates_dir, .program_dir = d.dir, .archive = archive,
                .archiver = std::string(archiver), .switches = std::string(switches), .quiet = quiet,
                .program_name = d.name};
    UpdateResult r = UNZIP(u);
    // Keeps the largest code over the directories; the first result always replaces the initial
    // -1. A failure in one directory does not stop the others.
    if (result.code == -1 || r.code > result.code) result = r;
  }
  // The record is changed only when all directories succeeded. After a failure the old date stays,
  // so the same archive is picked again on the next run.
  if (result.code != 0) return result;

  const Date file_date = entry->at1(3).is_date() ? entry->at1(3).as_date() : Date{};
  const std::string upper_name = upper(archive);
  Date slot_date = file_date;
  std::string version;
  switch (mask_kind(mask)) {
    case MaskKind::date: {
      const std::string yymm = CMASKD(upper_name, mask);
      int y = 0, m = 0, d = 0;
      file_date.to_ymd(y, m, d);
      char have[8];
      std::snprintf(have, sizeof have, "%02d%02d", y % 100, m);
      // The month in the name wins over the file date, because AMASKZIP compares the name with the
      // stored date. Archive 2403 written on 28 February 2024 has "2402" here, so 01.03.24 is
      // stored; storing the file date would offer 2403 again.
      if (yymm != have) {
        const std::string text = "01." + yymm.substr(2, 2) + "." + yymm.substr(0, 2);
        slot_date = rtl::parse_date(text, "DD.MM.YY", static_cast<int>(ctx().sets.number(Set::Epoch)));
      }
      break;
    }
    case MaskKind::version:
      version = upper(CMASKV(upper_name, mask));
      break;
    case MaskKind::plain:
      break;
  }
  // Padded to six characters, the longest text CMASKV gives: "02.15" gets one blank, "02.15C"
  // none.
  version.resize(6, ' ');
  PUTFIELD(str("SETTING"), "LDT" + std::string(slot), Value::date(slot_date));
  PUTFIELD(str("SETTING"), "SIZE" + std::string(slot), entry->at1(2));
  // FIELDPOS and FIELDPUT act on the selected area, so SETTING has to be the selected one for the
  // next call.
  rdd::AreaSelection keep(tables(), tables().find_alias("SETTING"));
  call("FIELDPUT", {call("FIELDPOS", {str("VERS")}), str(version)});
  return result;
}

// ---- UNZIP ----------------------------------------------------------------------------------

UpdateResult UNZIP(const UnzipSpec& spec) {
  FrameGuard frame("UNZIP", kModule);
  DialogScreen screen;
  UpdateResult result = UpdateResult::not_updated();
  TraceOn trace;
  if (!file_exists(spec.archiver)) return make_result(7, std::string("Не найден архиватор"_cp), spec.archiver);
  // A plain joining: updates_dir must already end with a backslash. It must also be absolute,
  // since the batch uses the path after the change of directory.
  const std::string archive_path = spec.updates_dir + spec.archive;
  if (!file_exists(archive_path))
    return make_result(8, std::string("Не найден архив с обновлением"_cp), archive_path);

  // Stands before the change of directory, so each return below brings the caller's directory
  // back.
  DirectoryBack back;
  // The switches stay unquoted so that they can be several words. The output of the archiver,
  // errors included, goes to update.log in the program's directory.
  const std::string command =
      batch_word(spec.archiver) + " " + spec.switches + " " + batch_word(archive_path) + " > update.log 2>&1";
  if (const int rc = asm_cd(spec.program_dir); rc != 0)
    return make_result(9, std::string("Произошла ошибка обращения к каталогу программы"_cp),
                       spec.program_dir + std::string("#код ошибки "_cp) + std::to_string(std::abs(rc)));

  // For the message only. "AB02_15.ZIP" gives "02_15.", then "02_15", then "02.15". The dots must
  // go before the underscores turn into dots, or the new ones would be erased too.
  std::string version = spec.archive.size() > 2 ? spec.archive.substr(2, 6) : std::string();
  std::erase(version, '.');
  std::replace(version.begin(), version.end(), '_', '.');
  CLALERT(AlertSpec{.lines = {"", std::string("Устанавливается обновление программы"_cp), "\"" + spec.program_name + "\"",
                              std::string("до версии "_cp) + version + std::string(" (файл с обновлением "_cp) +
                                  spec.archive + ")",
                              std::string("в каталог"_cp), spec.program_dir, ""},
                    .buttons = {""},
                    .top = 3,
                    .margin = false});

  os::LowFiles& files = os::low_files();
  // The names are relative and mean the program's directory, entered above. An errorlvl.log left
  // from an earlier run would otherwise be taken for the result of this one.
  for (std::string_view f : {"update.bat", "errorlvl.log", "update.log"}) files.erase(f);
  int exit_code = 0;
  if (const int err = write_update_batch(command); err != 0) {
    exit_code = 1000 + err;
  } else {
    const ScreenState rows = save_screen_state();
    exit_code = run_update_batch();
    // The logged number is the archiver's own error level and takes precedence over the exit code
    // of the batch, whose last commands are the echo and the exit. Without a log, as when the
    // child was ended early, the child's code stays.
    if (exit_code < 1000) {
      if (std::optional<int> logged = take_errorlevel_file()) exit_code = *logged;
    }
    restore_screen_state(rows);
  }
  // Keys typed while the archiver ran are dropped, or one of them would end the wait after the
  // message below at once.
  clear_typeahead();

  const bool failed = exit_code != 0;
  // Quiet suppresses only the message of success; a failure is shown regardless.
  if (!spec.quiet || failed) {
    const std::string text = failed ? std::string(" При установке обновления произошла ошибка (код "_cp) +
                                          std::to_string(exit_code) + ")"
                                    : std::string(" Установка обновления прошла успешно."_cp);
    const int c = failed ? 13 : 2;
    CLALERT(AlertSpec{.lines = {"", text, ""},
                      .buttons = {""},
                      .colors = Value::array({Value::integer(c), Value::integer(c), Value::integer(c)}),
                      .top = 15,
                      .margin = false});
    inkey_wait(Value::integer(10), Value());
  }
  if (failed)
    return make_result(10, std::string("Произошла ошибка при работе архиватора"_cp),
                       std::string("При исполнении команды #"_cp) + command +
                           std::string("# возникла ошибка с кодом "_cp) + std::to_string(exit_code));
  return make_result(0, std::string("Обновление прошло успешно"_cp));
}

// ---- AAPPPTH --------------------------------------------------------------------------------

std::vector<AppDirectory> AAPPPTH(std::string_view code) {
  // Collects the directories of one program from CFG through its index. An empty list, also when
  // CFG can't be opened, makes FUNZIP fall back on PATH and NAME of the SETTING record.
  FrameGuard frame("AAPPPTH", kModule);
  std::vector<AppDirectory> out;
  const int caller_area = tables().current();
  struct Restore {
    int area;
    ~Restore() {
      try {
        if (int a = tables().find_alias("CFG")) tables().close(a);
        tables().select(area);
      } catch (...) {
      }
    }
  } restore{caller_area};
  // The restoring object already exists here, so a failed opening selects the caller's area again
  // as well.
  if (!DBOPEN(DbOpenSpec{.area = Value::integer(0), .file = std::string("CFG"), .setup_key = "PS", .alias = "CFG",
                         .modes = std::string("E"), .indexes = {"CFG"}}))
    return out;
  tables().select(tables().find_alias("CFG"));
  const std::string wanted = upper(trim(code));
  std::string key = wanted;
  // The key is sought at a width of three: "PS" becomes "PS" and one blank. The loop compares
  // trimmed codes instead.
  key.resize(3, ' ');
  call("DBSEEK", {str(key)});
  auto field = [](std::string_view name) { return text_of(call("FIELDGET", {call("FIELDPOS", {str(std::string(name))})})); };
  // Relies on the index keeping records of one code together: the walk ends at the first other
  // code. After a failed seek the condition is false at once or the code differs.
  for (; !call("EOF").as_bool() && upper(trim(field("KOD"))) == wanted; call("DBSKIP")) {
    const std::string tag = field("TAG");
    // A "1" as the second character of TAG leaves the directory out; a shorter tag leaves it in.
    if (tag.size() >= 2 && tag[1] == '1') continue;
    out.push_back({without_trailing_backslash(trim(field("PATH"))), trim(field("NAME"))});
  }
  return out;
}

// ---- Masks ----------------------------------------------------------------------------------

bool LMASKD(std::string_view mask) {
  return mask.find("YY") != std::string_view::npos && mask.find("MM") != std::string_view::npos;
}
bool LMASKV(std::string_view mask) { return mask.find("##_##") != std::string_view::npos; }

// The position of YYMM in the mask is used as the position in the name, so the characters before
// it must match one for one. Mask "ABYYMM.ZIP" and file "AB2403.ZIP" give "2403". A name that is
// too short or has no digits there gives an empty string.
std::string CMASKD(std::string_view file_name, std::string_view mask) {
  const std::string_view name = name_without_extension(file_name);
  const auto at = mask.find("YYMM");
  if (at == std::string_view::npos || at + 4 > name.size()) return {};
  const std::string_view digits = name.substr(at, 4);
  return all_digits(digits) ? std::string(digits) : std::string();
}

// Takes the version by position, like CMASKD. Mask "AB##_##@.ZIP" gives "02.15C" for
// "AB02_15C.ZIP"; for "AB02_15.ZIP" the name ends before the place of @, and the result is
// "02.15".
std::string CMASKV(std::string_view file_name, std::string_view mask) {
  const std::string_view name = name_without_extension(file_name);
  const auto at = mask.find("##_##");
  if (at == std::string_view::npos || at + 5 > name.size()) return {};
  std::string v(name.substr(at, 5));
  if (!all_digits(v.substr(0, 2)) || !all_digits(v.substr(3, 2))) return {};
  std::replace(v.begin(), v.end(), '_', '.');
  if (const auto suffix = mask.find('@'); suffix != std::string_view::npos && suffix < name.size())
    v += name[suffix];
  return v;
}

namespace {

// The expression a wildcard becomes: anchored at both ends, every character but the
// wildcards escaped, so that nothing in a mask can act as an expression.
std::string mask_expression(std::string_view wildcard) {
  std::string re = "^";
  for (std::size_t i = 0; i < wildcard.size(); ++i) {
    const char c = wildcard[i];
    // A star at the start demands at least one character and no blank in first place; a later star
    // may stand for nothing. "AB*.ZIP" becomes "^AB.*\.ZIP$".
    if (c == '*') re += i == 0 ? "[^ ].*" : ".*";
    else if (c == '?') re += ".?";
    else if (std::isalnum(static_cast<unsigned char>(c))) re += c;
    else if (static_cast<unsigned char>(c) >= 0x80) re += c;  // a letter of the code page
    else re += std::string("\\") + c;
  }
  return re + "$";
}

}  // namespace

// The whole name has to fit, without regard to case, by the same expression that AMASKZIP builds.
bool mask_fits(std::string_view wildcard, std::string_view name) {
  return Regex(mask_expression(wildcard)).matches(name);
}

// Picks one file from the directory in two steps: the mask turned into a wildcard filters the
// names, then the kind of mask decides what counts as newer than the installed update and which
// candidate is best. updates_dir must end with a backslash.
Value AMASKZIP(std::string_view updates_dir, std::string_view mask, const Value& last_date,
               std::string_view installed_version) {
  FrameGuard frame("AMASKZIP", kModule);
  int ly = 0, lm = 0, ld = 0;
  if (last_date.is_date()) last_date.as_date().to_ymd(ly, lm, ld);
  // Year and month as one number: 15.03.2024 gives 24 * 100 + 3 = 2403. Without a date it is 0.
  const int last_period = last_date.is_date() && !last_date.as_date().empty() ? (ly % 100) * 100 + lm : 0;
  const std::string installed = trim(installed_version);
  const MaskKind kind = mask_kind(mask);

  std::string wildcard(mask);
  auto replace_all = [&](std::string_view from, std::string_view to) {
    // Ends only because no replacement contains the text it replaces. The lengths are equal, so
    // places in the wildcard still agree with places in the mask.
    for (std::size_t at; (at = wildcard.find(from)) != std::string::npos;) wildcard.replace(at, from.size(), to);
  };
  if (kind == MaskKind::date) {
    replace_all("YYMM", "????");
  } else if (kind == MaskKind::version) {
    replace_all("##_##", "??_??");
    // In the expression a question mark may match nothing, so a name without the suffix letter
    // fits as well.
    replace_all("@", "?");
  }
  const Regex expression(mask_expression(wildcard));

  const os::DirEntry* best = nullptr;
  std::string best_name;
  // Kept to the end of the function, because best points into this vector.
  const std::vector<os::DirEntry> entries = os::list_directory(os::dos_names(), std::string(updates_dir) + "*");
  for (const os::DirEntry& e : entries) {
    if (e.is_directory() || !expression.matches(e.name)) continue;
    if (e.name.find_first_not_of(kArchiveNameCharacters) != std::string::npos) continue;
    const std::string name = upper(e.name);
    switch (kind) {
      case MaskKind::date: {
        const std::string yymm = CMASKD(name, mask);
        // CMASKD returned exactly four digits, so stoi can't fail. The month must be later than
        // the stored one: with 2403 stored, 2403 is passed over and 2404 fits. The continue goes
        // on to the next file, not out of the switch.
        if (yymm.empty() || std::stoi(yymm) <= last_period) continue;
        if (!best || name > best_name) best = &e, best_name = name;
        break;
      }
      case MaskKind::version: {
        const std::string v = CMASKV(name, mask);
        // Text comparison works because the digits have fixed places: "09.50" is below "10.01",
        // and "02.15" below "02.15C". A version equal to the installed one still fits, unlike an
        // equal month above.
        if (v.empty() || v < installed) continue;
        if (!best || name > best_name) best = &e, best_name = name;
        break;
      }
      case MaskKind::plain: {
        const Date written = Date::from_ymd(e.written.year, e.written.month, e.written.day);
        // Compares whole days, so a file written on the stored date itself does not fit. Among
        // those that fit, the time of day counts too.
        if (last_date.is_date() && !(written > last_date.as_date())) continue;
        if (!best || stamp_key(e.written) > stamp_key(best->written)) best = &e;
        break;
      }
    }
  }
  return best ? entry_value(*best) : Value::array(std::vector<Value>{});
}

// ---- Names ----------------------------------------------------------------------------------

std::string FFULLNAME(std::string_view file_name) {
  // Splits at the last backslash, or at the last colon if there is none; the separator stays with
  // the directory. "BIN\PACK.EXE" splits into "BIN\" and "PACK.EXE". The result is empty when the
  // file or its directory can't be reached.
  FrameGuard frame("FFULLNAME", kModule);
  if (!file_exists(file_name)) return {};
  std::string_view dir, name = file_name;
  if (const auto slash = file_name.find_last_of('\\'); slash != std::string_view::npos) {
    dir = file_name.substr(0, slash + 1);
    name = file_name.substr(slash + 1);
  } else if (const auto colon = file_name.find_last_of(':'); colon != std::string_view::npos) {
    dir = file_name.substr(0, colon + 1);
    name = file_name.substr(colon + 1);
  }
  if (dir.empty()) return with_backslash(asm_pwd()) + std::string(name);
  const std::string absolute = DFULLNAME(dir);
  return absolute.empty() ? std::string() : with_backslash(absolute) + std::string(name);
}

// Finds the full name by changing into the directory and asking where that is, so the directory
// must exist; otherwise the result is empty. An empty name means the current directory.
std::string DFULLNAME(std::string_view directory) {
  FrameGuard frame("DFULLNAME", kModule);
  std::string dir(directory);
  if (!dir.empty() && dir.back() == '\\') dir.pop_back();
  // "C:\" lost its backslash in the line above and gets it back, because "C:" alone means the
  // current directory of that drive.
  if (!dir.empty() && dir.back() == ':') dir += '\\';
  DirectoryBack back;
  if (dir.empty()) return asm_pwd();
  if (asm_cd(dir) != 0) return {};
  // The result is formed before the destructor of back returns to the old directory.
  return asm_pwd();
}

// ---- Messages -------------------------------------------------------------------------------

std::vector<std::string> AERRMSG(const UpdateResult& result, bool wide) {
  // Turns a result into lines of equal length: the error number if there is one, the message, then
  // the detail. In the detail "#" marks a line break, as the error results above use it.
  FrameGuard frame("AERRMSG", kModule);
  const int width = wide ? 72 : 67;
  std::vector<std::string> lines;
  if (result.code > 0) lines.push_back(std::string("Номер ошибки - "_cp) + std::to_string(result.code));
  lines.push_back(result.message);
  if (!result.detail.empty()) {
    for (const std::string& piece : ctoa(result.detail, "#")) {
      // Lengths are in bytes, which equal characters in the one-byte code page.
      if (static_cast<int>(piece.size()) > width) {
        for (const std::string& part : CTOT(piece, width)) lines.push_back(trim(part));
      } else {
        lines.push_back(piece);
      }
    }
  }
  std::size_t longest = 0;
  for (std::string& l : lines) longest = std::max(longest, (l = trim(l)).size());
  // Runs after all lines are trimmed, since only then is the longest known; shorter lines are
  // filled with blanks.
  for (std::string& l : lines) l.resize(longest, ' ');
  return lines;
}

Value TRANSLIT(const Value& character) {
  FrameGuard frame("TRANSLIT", kModule);
  // Only a string of exactly one character is looked up. Something other than a string gives an
  // empty value; longer or empty strings and characters not in the table come back unchanged.
  if (!character.is_string()) return {};
  if (character.str().size() != 1) return character;
  static constexpr std::pair<unsigned char, char> kLike[] = {
      {160, 'a'}, {165, 'e'}, {170, 'k'}, {174, 'o'}, {224, 'p'}, {225, 'c'}, {227, 'y'},
      {229, 'x'}, {128, 'A'}, {130, 'B'}, {133, 'E'}, {138, 'K'}, {140, 'M'}, {141, 'H'},
      {142, 'O'}, {144, 'P'}, {145, 'C'}, {146, 'T'}, {149, 'X'}};
  // Through unsigned char, because a code above 127 may be negative as a plain char and would then
  // match no entry.
  const auto c = static_cast<unsigned char>(character.str()[0]);
  for (auto [from, to] : kLike)
    if (from == c) return str(std::string(1, to));
  return character;
}

// ---- Registered under the names that expressions use ----------------------------------------

namespace {

// An argument that is no proper result array is treated as "not updated", so AERRMSG still has a
// message to show.
UpdateResult result_arg(const Value& v) { return UpdateResult::from_value(v).value_or(UpdateResult::not_updated()); }

Value lines_value(const std::vector<std::string>& lines) {
  std::vector<Value> items;
  for (const std::string& l : lines) items.push_back(str(l));
  return Value::array(std::move(items));
}

}  // namespace

KESTREL_FUNCTION(LUPDAPPS) {
  // The directory goes on as the raw value, so that LUPDAPPS itself can answer a missing one with
  // code 2.
  return LUPDAPPS(args[1], args.text_or(2), args.text_or(3), args.bool_or(4, false)).to_value();
}
KESTREL_FUNCTION(FUNZIP) {
  return FUNZIP(args.text_or(1), args[2], args.text_or(3), args.text_or(4), args.bool_or(5, false)).to_value();
}
KESTREL_FUNCTION(UNZIP) {
  return UNZIP(UnzipSpec{.updates_dir = std::string(args.text_or(1)),
                         .program_dir = std::string(args.text_or(2)),
                         .archive = std::string(args.text_or(3)),
                         .archiver = std::string(args.text_or(4)),
                         .switches = std::string(args.text_or(5)),
                         .quiet = args.bool_or(6, false),
                         .program_name = std::string(args.text_or(7))})
      .to_value();
}
KESTREL_FUNCTION(AAPPPTH) {
  std::vector<Value> items;
  for (const AppDirectory& d : AAPPPTH(args.text_or(1))) items.push_back(Value::array({str(d.dir), str(d.name)}));
  return Value::array(std::move(items));
}
KESTREL_FUNCTION(LMASKD) { return Value::logical(LMASKD(args.text_or(1))); }
KESTREL_FUNCTION(LMASKV) { return Value::logical(LMASKV(args.text_or(1))); }
KESTREL_FUNCTION(CMASKD) { return str(CMASKD(args.text_or(1), args.text_or(2))); }
KESTREL_FUNCTION(CMASKV) { return str(CMASKV(args.text_or(1), args.text_or(2))); }
// The date is passed as it is, because AMASKZIP takes anything but a date to mean that nothing was
// installed yet.
KESTREL_FUNCTION(AMASKZIP) { return AMASKZIP(args.text_or(1), args.text_or(2), args[3], args.text_or(4)); }
KESTREL_FUNCTION(FFULLNAME) { return str(FFULLNAME(args.text_or(1))); }
KESTREL_FUNCTION(DFULLNAME) { return str(DFULLNAME(args.text_or(1))); }
KESTREL_FUNCTION(AERRMSG) {
  const Value& flag = args[2];
  // Nil, false, zero and a blank string mean narrow; any other value means wide.
  const bool wide = !(flag.is_nil() || (flag.is_logical() && !flag.as_bool()) || (flag.is_numeric() && flag.as_double() == 0) ||
                      (flag.is_string() && rtl::trim_view(flag.str()).empty()));
  return lines_value(AERRMSG(result_arg(args[1]), wide));
}
KESTREL_FUNCTION(TRANSLIT) { return TRANSLIT(args[1]); }

}  // namespace lodka
