// Printer profiles, the workstation print settings and the print viewer.
#include "common/proci20.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <random>

#include "common/addition.h"
#include "common/engine.h"
#include "common/fileio.h"
#include "common/menubar.h"
#include "common/net.h"
#include "common/recode.h"
#include "common/obr.h"
#include "common/service.h"
#include "common/scrio.h"
#include "common/scrolbar.h"
#include "common/swprun.h"
#include "kestrel/core/core.h"
#include "kestrel/lang/lang.h"
#include "kestrel/os/clock.h"
#include "kestrel/os/dosdir.h"
#include "kestrel/os/fileservice.h"
#include "kestrel/os/printer.h"
#include "kestrel/rtl/convert.h"
#include "kestrel/rtl/files.h"
#include "kestrel/rtl/misc.h"
#include "kestrel/rtl/strings.h"
#include "kestrel/rtl/valtext.h"
#include "kestrel/term/console.h"
#include "kestrel/term/keys.h"
#include "kestrel/term/screen.h"
#include "kestrel/term/term.h"
#include "kestrel/ui/get.h"
#include "kestrel/ui/memoedit.h"
#include "kestrel/ui/readmodal.h"

namespace lodka {

using namespace kestrel;
using namespace kestrel::literals;

namespace {

// Keeps the printer profiles and the workstation's print settings, and runs the viewer in which a
// report is read, edited, saved and printed. The viewer's run cuts the file into overlapping
// segments held in one ViewerState and then loops. The editor shows one segment, its user function
// turns a key into a pending action and stuffs Alt+W, and the action is carried out after the
// editor has handed its text back. The state is also published as private variables, from which
// the printer's start string takes its margin and orientation, so a change must be published
// before printing. Printing goes through a dialog that picks profile and compression, then to the
// printer in pieces or through job files.
constexpr std::string_view kModule = "proci20";

// A variable that is missing and one that holds something other than text both read as the empty
// string, so callers need one test for "not given".
std::string text_var(std::string_view name) {
  Value* v = ctx().memvars.find(name);
  return v && v->is_string() ? std::string(v->str()) : std::string();
}

// Gives 0 for a missing or non-numeric variable. The print run leans on this for FUPR, where 0
// means that the start string has yet to be sent.
int number_var(std::string_view name) {
  Value* v = ctx().memvars.find(name);
  return v && v->is_numeric() ? static_cast<int>(v->as_int()) : 0;
}

// Leading blanks, then digits; anything else ends the number.
int leading_number(std::string_view s) { return static_cast<int>(rtl::leading_number(s)); }

// Fits a number to a fixed field: 7 in width 3 gives two blanks and "7". A number too long for the
// field loses its leading digits, so 123 in width 2 gives "23".
std::string right_aligned(int value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) >= width) return digits.substr(digits.size() - static_cast<std::size_t>(width));
  return std::string(static_cast<std::size_t>(width) - digits.size(), ' ') + digits;
}

// A character that may continue a key or a number: then the match was only a prefix.
bool continues_name(char c) {
  // The cast matters where char is signed: CP866 letters would otherwise be negative and fail the
  // test against 0x80, and a Cyrillic key could match as the prefix of a longer one.
  auto b = static_cast<unsigned char>(c);
  return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' || b >= 0x80;
}


// The mode number is part of the key, so mode 3 looks up "СЖАТИЕ=3". The value returned by
// profile_key then begins with the mode's name, its number already consumed.
std::string compression_key(int mode) { return std::string("СЖАТИЕ="_cp) + std::to_string(mode); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Workstation settings file

std::string workstation_file() {
  // The variable CFGFILE names the settings file; without it, or with an empty one, the relative
  // name "flagco.txt" is used.
  std::string name = text_var("CFGFILE");
  return name.empty() ? std::string("flagco.txt") : name;
}

std::string read_workstation_text() { return rtl::memo_read(workstation_file()); }

// Reads the number right after the first occurrence of the key, looking at no more than the
// setting's width in characters. A missing key and a stored 0 both give 0, so callers cannot tell
// them apart.
int workstation_setting(std::string_view text, const PrintSetting& s) {
  std::size_t at = text.find(s.key);
  if (at == std::string_view::npos) return 0;
  return leading_number(text.substr(at + s.key.size(), static_cast<std::size_t>(s.width)));
}

// Returns the settings text with the changed values written in place. With width 2 and value 5,
// "KEY=12" becomes "KEY= 5"; a key not yet in the text is added at the end on a line of its own.
// An empty text first becomes "1", since added keys begin with a line end and need a line before
// them.
std::string apply_settings(std::string text, const std::vector<SettingChange>& changes) {
  if (text.empty()) text = "1";
  for (const auto& c : changes) {
    // A value equal to its start is left out even when its key is missing from the text, so
    // defaults are not spelled out in the file. A caller that must force a write has to pass a
    // start that differs, as PRINIT does.
    if (c.value == c.start) continue;
    const std::string value = right_aligned(c.value, c.setting.width);
    std::size_t at = text.find(c.setting.key);
    if (at == std::string::npos) {
      text += std::string(kCrLf) + std::string(c.setting.key) + value;
      continue;
    }
    // The stored value is at most `width` characters and never runs into the line end.
    std::size_t from = at + c.setting.key.size();
    std::size_t end = from;
    while (end < text.size() && end - from < static_cast<std::size_t>(c.setting.width) && text[end] != '\r' &&
           text[end] != '\n')
      ++end;
    text.replace(from, end - from, value);
  }
  return text;
}

// The text counts as written only when the final commit returns 0; a failure to create the
// replacement or to write to it ends the function before the commit.
bool write_workstation_text(std::string_view text) {
  os::Replacement file;
  if (file.create(os::dos_names(), workstation_file()) != 0) return false;
  if (!file.file().write_at(text.data(), text.size(), 0)) return false;
  return file.commit() == 0;
}

// ---------------------------------------------------------------------------------------------
// Printer profiles

std::string profile_file() {
  // The directory comes from the setup lookup of "printer". When that finds nothing the directory
  // stays empty and the plain relative name "printer.cfg" results, which is why a separator is
  // added to a non-empty directory only.
  std::string name = "printer";
  SetupLookup where = setup_lookup(name, false);
  std::string dir = where.found ? where.dir : std::string();
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';
  return dir + "printer.cfg";
}

std::string read_profile_file() { return rtl::memo_read(profile_file()); }

// Cuts the section of one profile out of the configuration, starting just after its "[", so the
// result begins with the number and "]". A header counts only after a line end; one at the very
// first byte of the file is not found. The flag decides where the section stops: at the next "["
// anywhere, or at the next "[" that begins a line.
std::string profile_section(std::string_view cfg, int number, bool cut_at_any_bracket) {
  const std::string header = "\r\n[" + std::to_string(number);
  std::size_t start = std::string_view::npos;
  // The header searched for has no closing bracket, so number 1 also hits "[12]". The test of the
  // following character rejects that hit and the search goes on behind it.
  for (std::size_t at = cfg.find(header); at != std::string_view::npos; at = cfg.find(header, at + 1)) {
    std::size_t after = at + header.size();
    if (after < cfg.size() && cfg[after] == ']') {  // the whole number, not a prefix of another
      start = at + 3;
      break;
    }
  }
  // An unknown number, such as the 0 of a workstation without a printer setting, falls back to the
  // text after the first two bytes. With a file that starts with a line end and "[1]", this is the
  // first section.
  std::string_view section = start != std::string_view::npos ? cfg.substr(start) : cfg.size() > 2 ? cfg.substr(2) : std::string_view();
  std::size_t end = cut_at_any_bracket ? section.find('[', 1) : section.find("\r\n[");
  // In the fallback the text can itself start with a bracket, so the search runs from 0 here and
  // not from 1; a text starting with "[" then gives an empty section.
  if (cut_at_any_bracket && start == std::string_view::npos) end = section.find('[');
  return std::string(section.substr(0, end));
}

// Finds a key at the start of a line, whatever its letter case, and returns the rest of that line
// in its original case. The first matching line wins. An absent key and an empty value both give
// the empty string. Positions found in the upper-case copy are used on the original, so the
// conversion must keep every byte in its place.
std::string profile_key(std::string_view section, std::string_view key) {
  const std::string upper = cp866_upper(section);
  const std::string wanted = std::string(kCrLf) + cp866_upper(key);
  // The wanted text includes the line end before the key, so the first line of a section, which
  // holds the profile number, cannot match.
  for (std::size_t at = upper.find(wanted); at != std::string::npos; at = upper.find(wanted, at + 1)) {
    std::size_t end_of_key = at + wanted.size();
    // Without this test the key "СЖАТИЕ=1" would be satisfied by a line for mode 12.
    if (end_of_key < upper.size() && continues_name(upper[end_of_key])) continue;
    // One character after the key is skipped without looking at it, be it "=" or ";". For
    // "ИМЯ=Laser" the value is "Laser".
    std::size_t from = end_of_key + 1;
    // The key can be the last thing in the section with no separator behind it; the start would
    // then lie past the end and substr would throw.
    if (from > section.size()) return {};
    std::size_t to = section.find(kCrLf, from);
    return std::string(section.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from));
  }
  return {};
}

// Both files are read again on every call, so a change saved by the dialog is seen at once. The
// section ends at a bracket that starts a line, which lets values contain "[".
std::string workstation_profile() {
  return profile_section(read_profile_file(), workstation_setting(read_workstation_text(), kI20Printer));
}

// Lists the profiles in file order for the printer menu. Duplicated numbers are kept as separate
// entries.
std::vector<ProfileEntry> profile_list(std::string_view cfg) {
  std::vector<ProfileEntry> out;
  for (std::size_t at = cfg.find("\r\n["); at != std::string_view::npos; at = cfg.find("\r\n[", at + 1)) {
    // Two characters are read after the bracket, so profile numbers up to 99 are recognised here;
    // for "[7]" the bracket ends the number.
    int number = leading_number(cfg.substr(at + 3, 2));
    std::size_t end = cfg.find("\r\n[", at + 3);
    std::string_view section = cfg.substr(at + 3, end == std::string_view::npos ? std::string_view::npos : end - at - 3);
    std::string name = profile_key(section, "ИМЯ"_cp);
    // A profile without a name is shown by its number, right-aligned in ten characters, so that
    // its menu line is not blank.
    out.push_back({number, name.empty() ? right_aligned(number, 10) : name});
  }
  return out;
}

std::string PRINTERCFG(std::string_view key) {
  FrameGuard frame("PRINTERCFG", kModule);
  return profile_key(workstation_profile(), cp866_upper(key));
}

// Replaces the first expression between "#" marks by its text value, with MARGIN visible to it.
// "a#STR(MARGIN,2)#b" with margin 5 gives "a 5b". Without a mark the value comes back unchanged;
// with a single one the expression runs to the end. A result that is not text adds nothing.
std::string margin_text(std::string_view value, int margin) {
  std::size_t first = value.find('#');
  if (first == std::string_view::npos) return std::string(value);
  std::size_t second = value.find('#', first + 1);
  std::string_view expr = value.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
  // The scope ends the private MARGIN declared here, after which the viewer's own variable of that
  // name is visible again with its value untouched.
  PrivateScope scope;
  ctx().memvars.declare_private("MARGIN");
  ctx().memvars.assign("MARGIN", Value::integer(margin));
  Value v = lang::evaluate(expr);
  std::string out(value.substr(0, first));
  if (v.is_string()) out += v.str();
  if (second != std::string_view::npos) out += value.substr(second + 1);
  return out;
}

// Builds what the printer gets before the text, in this order: reset, orientation, left margin,
// compression. The reset has to be first, or it would undo the others. ORNT and MARGIN are read
// from the variables, so the viewer's state must have been published with the current choices.
std::string STARTPARAM(int mode, std::string_view profile) {
  FrameGuard frame("STARTPARAM", kModule);
  std::string out = profile_key(profile, "RESET");
  out += profile_key(profile, number_var("ORNT") == 0 ? "КНИГА"_cp : "АЛЬБОМ"_cp);
  out += margin_text(profile_key(profile, "ОТСТУП"_cp), number_var("MARGIN"));
  std::vector<std::string> parts = ctoa(profile_key(profile, compression_key(mode)), ";");
  // For a line "СЖАТИЕ=2;name;escape;96;137" the value found is "name;escape;96;137", so the
  // escape string is element 1 here, while compression_modes, which keeps the number, finds it at
  // element 2.
  if (parts.size() > 1) out += parts[1];
  // Marks the start string as produced. A direct print run tests this before each piece, and would
  // otherwise send reset and margins again with every line.
  ctx().memvars.assign("FUPR", Value::integer(1));
  return out;
}

// Runs the start command of a profile, if it has one, and on success records the profile as
// started in both the caller's text and the file. Returns true only when a command ran and ended
// with error level 0; a profile without a command, or a refusal by the user, gives false and
// leaves the text alone.
bool PRINIT(std::string& workstation_text, int profile_number, std::string_view profile) {
  FrameGuard frame("PRINIT", kModule);
  DialogScreen screen;
  const int cursor = app_console().cursor();
  set_cursor_shape(0);
  std::string command;
  std::string start = profile_key(profile, "ПУСК"_cp);
  bool ran_well = false;
  if (!start.empty()) {
    std::vector<std::string> parts = ctoa(start, ";");
    // One element is a command run without asking. With two, the first is the question shown and
    // the second the command, run only after "Да"; an empty second element runs nothing.
    if (parts.size() == 1) {
      command = parts[0];
    } else if (!parts[1].empty()) {
      AlertSpec ask;
      ask.lines = {parts[0], "(" + std::string(rtl::rtrim_view(parts[1])) + ")", ""};
      ask.buttons = {std::string("  Да  "_cp), std::string("  Нет  "_cp)};
      ask.colors = Value::array({Value::integer(2), Value::integer(53), Value::integer(83)});
      ask.margin = false;
      ask.three_d = true;
      if (CLALERT(ask).as_int() == 1) command = parts[1];
    }
  }
  if (!command.empty()) {
    AlertSpec notice;
    notice.lines = {std::string("Подключение принтера. Ждите ..."_cp), "(" + std::string(rtl::rtrim_view(command)) + ")"};
    notice.buttons = {""};
    notice.margin = false;
    // The notice stays on the screen during the command and goes away with restore_all below.
    CLALERT(notice);
    // A command that could not be started or that failed is a failed start.
    ran_well = EXECUTE(command, std::nullopt, true) && SWPERRLEV() == 0;
    if (ran_well) {
      // The start value is given as the number plus one so that it differs from the new value;
      // apply_settings would skip the entry otherwise.
      workstation_text = apply_settings(workstation_text, {{kI20PrInit, profile_number, profile_number + 1}});
      write_workstation_text(workstation_text);
    } else {
      AlertSpec failed;
      failed.lines = {std::string("Команда "_cp) + command, std::string("не выполнена"_cp), ""};
      failed.buttons = {"Ok"};
      failed.colors = Value::array({Value::integer(13), Value::integer(77)});
      failed.margin = false;
      failed.three_d = true;
      CLALERT(failed);
    }
  }
  set_cursor_shape(cursor);
  screen.restore_all();
  // Keys typed while the command ran are thrown away and the last key is cleared, so that neither
  // the dialog nor the viewer acts on them.
  clear_typeahead();
  set_last_key(0);
  return ran_well;
}

// Switches the printer output and returns the former target. The caller has to pass that back in a
// second call, as PrinterOutput does in its destructor.
std::string FLASH_PRN(std::string_view target) {
  FrameGuard frame("FLASH_PRN", kModule);
  std::string previous(ctx().sets.text(Set::PrintFile));
  ctx().sets.set_text(Set::PrintFile, std::string(target));
  return previous;
}

// ---------------------------------------------------------------------------------------------
// The print viewer's text

namespace {

// Must equal the line length given to the editor: line numbers are exchanged with it, and a longer
// text line counts as several lines of this width on both sides.
constexpr long kViewerWidth = 254;

bool ends_with_crlf(std::string_view s) { return s.size() >= 2 && s.substr(s.size() - 2) == kCrLf; }

// The next line of a text from `pos`: its end and where the following one starts.
std::size_t line_end(std::string_view text, std::size_t pos, std::size_t& next) {
  // A LF ends the line and a CR right before it is not part of the text. A CR elsewhere is
  // ordinary text. The last line may have no LF; then its end and the next start are both the size
  // of the text, which stops the callers' loops.
  std::size_t lf = text.find('\n', pos);
  if (lf == std::string_view::npos) {
    next = text.size();
    return text.size();
  }
  next = lf + 1;
  // The comparison with pos keeps an empty line from taking a CR that lies before its own start.
  return lf > pos && text[lf - 1] == '\r' ? lf - 1 : lf;
}

}  // namespace

// Written with i + 1 so that an empty list gives 0; size() - 1 would wrap around there.
long ViewerText::lines_before_last() const {
  long n = 0;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) n += lines[i];
  return n;
}

// Shrinks the default sizes when memory is short. If the default segment is larger, 45000 free
// bytes give 2 * 45000 - 73500 = 16500 with the overlap unchanged. For 40000 the formula gives
// 6500, below 10000, so fixed shares apply: a segment of 18000 and an overlap of 4000.
SegmentSizes segment_sizes(long free_bytes) {
  SegmentSizes s;
  const long t = 2 * free_bytes - 73500;
  if (t < static_cast<long>(s.segment)) {
    if (t < 10000) {
      // Negative free memory is taken as 0, since the conversion to an unsigned size would turn it
      // into a huge segment.
      s.segment = static_cast<std::size_t>(std::max(0L, free_bytes) * 45 / 100);
      s.overlap = static_cast<std::size_t>(std::max(0L, free_bytes) / 10);
    } else {
      s.segment = static_cast<std::size_t>(t);
    }
  }
  return s;
}

// The less memory there is, the smaller the document that already counts as too big. With 50000
// free bytes, 120000 bytes of text are too much and 90000 are not. Under 30000 free, or above
// 1500000 bytes of text, the answer no longer depends on the other value.
bool low_memory(long m, long size) {
  return m < 30000 || (m < 45000 && size > 50000) || (m < 55000 && size > 100000) || (m < 65000 && size > 1000000) ||
         size > 1500000;
}

// Counts lines as the editor shows them, long ones split into pieces of the viewer width. A line
// end at the very end of the text opens no further line, and an empty text has 0 lines.
long viewer_line_count(std::string_view text) {
  long n = 0;
  for (std::size_t pos = 0, next = 0; pos < text.size(); pos = next) {
    const std::size_t end = line_end(text, pos, next);
    const long len = static_cast<long>(end - pos);
    // Division rounded up: 254 characters make one line and 255 make two. An empty line needs its
    // own case, as the formula would give 0.
    n += len == 0 ? 1 : (len + kViewerWidth - 1) / kViewerWidth;
  }
  return n;
}

// The offset at which a displayed line, counted from 1, begins. A number beyond the last line
// gives the size of the text, a valid place to insert at or to cut from.
std::size_t viewer_line_start(std::string_view text, long line) {
  std::size_t pos = 0, next = 0;
  for (long n = 1; pos < text.size();) {
    const std::size_t end = line_end(text, pos, next);
    // The second condition lets an empty line through once, so that it has a number too. The count
    // goes up once per piece, either in the loop header or before the break at the last piece.
    for (std::size_t piece = pos; piece < end || piece == pos; piece += kViewerWidth, ++n) {
      if (n == line) return piece;
      if (piece + kViewerWidth >= end) {
        ++n;
        break;
      }
    }
    pos = next;
  }
  return text.size();
}

long viewer_line_of(std::string_view text, std::size_t at, long* column) {
  long n = 1;
  for (std::size_t pos = 0, next = 0; pos < text.size(); pos = next) {
    const std::size_t end = line_end(text, pos, next);
    // The second half catches an offset at or past the end of the text, which is taken as lying in
    // the last line.
    if (at < next || next >= text.size()) {
      const std::size_t in = at > pos ? at - pos : 0;
      if (column) *column = static_cast<long>(in % kViewerWidth);
      return n + static_cast<long>(in / kViewerWidth);
    }
    const long len = static_cast<long>(end - pos);
    n += len == 0 ? 1 : (len + kViewerWidth - 1) / kViewerWidth;
  }
  if (column) *column = 0;
  return n;
}

// Cuts the bytes into segments that share their borders: every segment but the last ends with the
// bytes the next one starts with. With segment 50 and overlap 5, a text of 120 bytes gives bytes 0
// to 54, 50 to 104 and 100 to 119. The line count of a segment leaves out the shared tail, so the
// counts add up without counting lines twice.
ViewerText load_segments(std::string_view bytes, SegmentSizes sizes, bool keep_copies) {
  ViewerText t;
  t.overlap = sizes.overlap;
  const std::size_t chunk = sizes.segment / 5;
  // A text that fits one segment is read to its end into that one, with no overlap added.
  const bool segmented = bytes.size() > sizes.segment;
  std::size_t pos = 0;
  auto add_segment = [&] {
    t.segments.emplace_back();
    t.lines.push_back(0);
  };
  // A read of n bytes: false when it comes back short (its bytes then end the text).
  auto read = [&](std::size_t n, std::string_view& got) {
    got = bytes.substr(std::min(pos, bytes.size()), n);
    pos += got.size();
    // Zero-byte reads count as short, so a chunk or overlap size of 0 ends the loop; they would
    // otherwise succeed forever without moving on.
    return got.size() == n && n > 0;
  };
  std::string_view got;
  add_segment();
  for (;;) {
    bool full = true;
    for (int k = 0; k < 5 && full; ++k) {
      if (!(full = read(chunk, got))) break;
      t.segments.back() += got;
      // A piece that stops in the middle of a line has one taken off, as the next piece carries on
      // the same line and counts it again.
      t.lines.back() += viewer_line_count(got) - (ends_with_crlf(got) ? 0 : 1);
    }
    if (!full) break;
    if (!segmented) continue;
    // The shared bytes are added to this segment and the position then goes back over them, which
    // makes them the start of the next one. They are not counted here.
    if (!read(sizes.overlap, got)) break;
    t.segments.back() += got;
    pos -= sizes.overlap;
    add_segment();
  }
  // Here the last read is the one that came back short, so it holds the end of the file. Trailing
  // blanks are cut from this piece alone.
  const std::string_view tail = rtl::rtrim_view(got);
  t.segments.back() += tail;
  t.lines.back() += viewer_line_count(tail);
  // The copies are the state before any edit; the question on leaving compares with them, and
  // without them it is not asked.
  if (keep_copies) t.copies = t.segments;
  return t;
}

// Two occurrences, over all segments together, of the bytes that stand for four frequent vowels in
// CP866 decide for "866". A text with fewer, including one of Latin letters and digits alone, is
// taken as "1251".
std::string guess_code_page(const std::vector<std::string>& segments) {
  const std::string_view letters = "\xA0\xA5\xA8\xAE";  // а е и о in CP866
  long n = 0;
  for (const std::string& s : segments)
    for (char c : s)
      if (letters.find(c) != std::string_view::npos && ++n > 1) return "866";
  return "1251";
}

// Puts a page break line before the given line, or removes the line if it is one already; the
// result tells whether one was put in. The three bytes are exactly one line, so the segment's
// count moves by one.
bool toggle_page_break(ViewerText& t, std::size_t segment, long line) {
  std::string& s = t.segments.at(segment);
  const std::size_t at = viewer_line_start(s, line);
  if (s.compare(at, 3, "\f\r\n") == 0) {
    s.erase(at, 3);
    --t.lines[segment];
    return false;
  }
  s.insert(at, "\f\r\n");
  ++t.lines[segment];
  return true;
}

// Looks for the exact text, letter case included, from the cursor to the end of the last segment
// and does not wrap around to the start. The result carries the segment and the line and column
// inside it.
std::optional<FoundText> find_in_text(const ViewerText& t, std::size_t segment, std::size_t from, std::string_view what) {
  // The entry field pads the text with blanks; left in place they would have to be found too.
  what = rtl::rtrim_view(what);
  if (what.empty()) return std::nullopt;
  for (std::size_t i = segment; i < t.segments.size(); ++i) {
    const std::string& s = t.segments[i];
    // Going on one byte behind the cursor lets a repeated search leave the match it stands on.
    // Later segments skip their shared start, which was searched as the tail of the one before.
    const std::size_t start = i == segment ? from + 1 : std::min(t.overlap + 1, s.size());
    if (start > s.size()) continue;
    const std::size_t at = s.find(what, start);
    if (at == std::string::npos) continue;
    FoundText f{i, 0, 0};
    f.line = viewer_line_of(s, at, &f.column);
    return f;
  }
  return std::nullopt;
}

// Joins the segments into one file text, converting them to the code page of the save. The
// conversion is done on the segments themselves, so afterwards the caller must treat its text as
// being in the new code page, or pass a copy.
bool FSAVE(ViewerText& t, std::string_view dos_name, std::string_view cp_text, std::string_view cp_save) {
  FrameGuard frame("FSAVE", kModule);
  std::string out;
  for (std::size_t i = 0; i < t.segments.size(); ++i) {
    std::string& s = t.segments[i];
    if (cp_save != cp_text) s = cp_save == "1251" ? DOS2WIN(s) : WIN2DOS(s);
    // The copies follow what is written, so a text just saved no longer counts as changed.
    if (!t.copies.empty()) t.copies[i] = s;
    // The tail shared with the next segment is dropped before that segment is added. Segments of
    // 55, 55 and 20 bytes with overlap 5 grow to 55, then 50 + 55 = 105, then 100 + 20 = 120. This
    // holds only while the conversion keeps the number of bytes.
    if (i > 0) out.resize(out.size() >= t.overlap ? out.size() - t.overlap : 0);
    out += s;
  }
  os::Replacement file;
  if (file.create(os::dos_names(), dos_name) != 0) return false;
  if (!file.file().write_at(out.data(), out.size(), 0)) return false;
  return file.commit() == 0;
}

// "Fname" in UPRVIV names the print file and "F&expression" computes its name. Without the leading
// "F" the name is "forma.out".
std::string viewer_file_name() {
  std::string u = text_var("UPRVIV");
  if (u.empty() || u[0] != 'F') return "forma.out";
  std::string name(rtl::alltrim_view(std::string_view(u).substr(1)));
  if (!name.empty() && name[0] == '&') {
    std::string expr;
    for (char c : name)
      if (c != '&') expr += c;
    name = std::string(rtl::alltrim_view(rtl::value_text(fmacro(Value::string(expr)))));
  }
  return name;
}

// Removes the print file after viewing unless the user saved under the same name during the run.
// The names are compared as full names, so a save with its directory is recognised against a bare
// name. The result says whether a deletion was tried, not whether it succeeded.
bool delete_viewed_file(const std::vector<std::string>& saved_names) {
  const std::string name = viewer_file_name();
  // DOS names: one file whatever the letter case.
  const std::string full = cp866_upper(os::dos_names().full_name(name));
  for (const std::string& saved : saved_names)
    if (cp866_upper(os::dos_names().full_name(saved)) == full) return false;  // the user's own file now
  FILEDELETE(name);
  return true;
}

// ---------------------------------------------------------------------------------------------
// The print viewer

namespace {

// The private that holds the running viewer's state for its user function and help key; the
// innermost viewer wins, so a viewer opened from within another (help printing) is its own.
constexpr std::string_view kStateVar = "I20STATE";

constexpr int kWaitColor = 78;
constexpr int kWriteAndLeave = key::alt('w');
// Twelve characters, the length of the notes shown at the same place, so clearing covers them
// completely.
const std::string kBorderLine(12, '\xC4');  // "────────────"

// Null when no viewer runs. The pointer leads to the state on the stack of the running PROCI20, so
// it may be used during a call but not kept.
ViewerState* running_viewer() {
  Value* v = ctx().memvars.find(kStateVar);
  return v && v->is_pointer() ? static_cast<ViewerState*>(v->as_pointer()) : nullptr;
}

// The privates of the state, declared by RunningViewer; FUPR is the print run's own.
constexpr std::string_view kStatePrivates[] = {
    "IMFILE", "LMLS", "LSD",    "NB",     "LES",    "NSTR",    "NCOL", "NSTR1", "NCOL1", "NSTR2", "NCOL2", "NCOLR2",
    "NZOOM",  "NEDIT", "CPTEXT", "CPSAVE", "FKEY", "MARGIN", "ORNT", "ASCROLL", "NORT", "FUPR"};

void set_private(std::string_view name, Value v) { ctx().memvars.assign(name, std::move(v)); }

// " 12:0 ──────" at the bottom border: the cursor's line in the whole text and its column.
void show_position(const ViewerState& v, std::string_view tail) {
  // The line characters at the end redraw the border behind the numbers; otherwise digits would
  // remain when a longer position is followed by a shorter one.
  std::string text = " " + std::to_string(v.cursor_line()) + ":" + std::to_string(v.column) + " " + std::string(tail);
  write_text(v.window.bottom, v.window.left + 2, text, colr(v.frame_color));
}

}  // namespace

RunningViewer::RunningViewer(ViewerState& v) {
  // All names are declared before the first assignment. An assignment to an undeclared name would
  // go to the variables of a viewer further out and overwrite its state.
  for (std::string_view name : kStatePrivates) ctx().memvars.declare_private(name);
  ctx().memvars.declare_private(kStateVar);
  ctx().memvars.assign(kStateVar, Value::pointer(&v));
  // FUPR is not part of what publish_viewer_state writes, so publishing in the middle of a print
  // run does not reset it.
  set_private("FUPR", Value::integer(0));
  publish_viewer_state(v);
}

// The shared tails are not in the counts, so this is the number of lines of the whole text. It
// gives the scroll bar its length.
long ViewerState::total_lines() const {
  return text.lines_before_last() + (text.lines.empty() ? 0 : text.lines.back());
}

// Byte position of the cursor within the current segment, limited to the segment's size. It is
// computed from segment, line and column, so it must be taken before any of them changes.
std::size_t ViewerState::cursor_offset() const {
  const std::string& s = text.segments.at(segment);
  const std::size_t at = viewer_line_start(s, line);
  return std::min(s.size(), at + static_cast<std::size_t>(std::max(0L, column)));
}

// Copies the state into the variables that other procedures read. STARTPARAM takes MARGIN and ORNT
// from them, and the segment number NB counts from 1 where the state counts from 0. Nothing is
// copied back from here.
void publish_viewer_state(const ViewerState& v) {
  set_private("IMFILE", Value::string(v.file));
  set_private("LMLS", Value::integer(static_cast<std::int64_t>(v.segment_count())));
  set_private("LSD", Value::integer(v.text.lines_before_last()));
  set_private("NB", Value::integer(static_cast<std::int64_t>(v.segment + 1)));
  set_private("LES", Value::integer(v.lines_before));
  set_private("NSTR", Value::integer(v.line));
  set_private("NCOL", Value::integer(v.column));
  set_private("NSTR1", Value::integer(v.window.top));
  set_private("NCOL1", Value::integer(v.window.left));
  set_private("NSTR2", Value::integer(v.window.bottom));
  set_private("NCOL2", Value::integer(v.window.right));
  set_private("NCOLR2", Value::integer(v.frame_color));
  set_private("NZOOM", Value::integer(v.zoom));
  set_private("NEDIT", Value::integer(v.edit ? 1 : 0));
  set_private("CPTEXT", Value::string(v.cp_text));
  set_private("CPSAVE", Value::string(v.cp_save));
  set_private("FKEY", Value::integer(static_cast<int>(v.pending)));
  set_private("MARGIN", Value::integer(v.print.margin));
  set_private("ORNT", Value::integer(v.print.orientation));
  set_private("ASCROLL", v.scroll_bar);
  set_private("NORT", v.hint_bar);
}

// Notes start 15 columns left of the right border; viewer_border_clear erases twelve characters
// there, so a longer note would leave remains.
void viewer_border_note(const ViewerState& v, std::string_view text, int color_index) {
  write_text(v.window.top, v.window.right - 15, text, colr(color_index));
}

void viewer_border_clear(const ViewerState& v) {
  write_text(v.window.top, v.window.right - 15, kBorderLine, colr(v.frame_color));
}

// Decides what a key means without changing anything, so it depends on the state alone. None
// leaves the key to the editor.
ViewerAction viewer_key_action(const ViewerState& v, int k) {
  using A = ViewerAction;
  const long height = v.window.bottom - v.window.top;
  const bool first = v.segment == 0;
  const bool last = v.segment + 1 >= v.segment_count();
  switch (k) {
    case key::f(2):
    case key::alt_f(2): return A::Save;
    // Zoom 3 is a block window that already fills the screen, so there is nothing to enlarge.
    case key::f(4): return v.zoom != 3 ? A::Zoom : A::None;
    case key::shift_f(4): return A::Shrink;
    case key::f(5): return A::Print;
    case key::f(9): return v.edit ? A::PageBreak : A::None;
    case key::F10:
    case key::Esc: return A::Exit;
    case key::alt_f(5): return A::PrintFromCursor;
    case key::f(6): return A::PrintSettings;
    case key::f(7): return A::Search;
    case key::f(8): return A::CodePage;
    case key::alt_f(4): return A::EditMode;
    case key::PgUp:
    // Moving up changes the segment only near its start and when there is one before it. Elsewhere
    // the editor scrolls by itself.
    case key::Up: return v.line < height && !first ? A::PreviousSegment : A::None;
    case key::CtrlPgUp: return A::FirstSegment;
    case key::CtrlPgDn: return A::LastSegment;
    case key::PgDn:
    case key::Down: return !last && v.line > v.text.lines.at(v.segment) + height ? A::NextSegment : A::None;
    case key::f(3): return A::Eject;
    case key::alt_f(6): return A::PrinterStart;
    case key::alt_f(9): return A::TestPage;
    default: return A::None;
  }
}

// The editor calls this with its mode and the cursor's place. It records the position, and for a
// key that means an action it notes the action and ends the editor; nothing is carried out here,
// as the edited text is still in the editor's hands.
Value USERI20(int mode, long line, long column) {
  FrameGuard frame("USERI20", kModule);
  if (mode == 3) return Value::integer(0);
  ViewerState* v = running_viewer();
  if (!v) return Value::integer(0);
  v->line = line;
  v->column = column;
  set_private("NSTR", Value::integer(line));
  set_private("NCOL", Value::integer(column));
  term::Console& con = app_console();
  const int k = con.last_key();
  // Characters typed into the text just refresh the position and never reach the key table.
  if (k >= 32 && k <= 255) {
    show_position(*v, "\xC4\xC4\xC4\xC4\xC4");
    return Value::integer(0);
  }
  if (k == key::Ins && v->edit) {
    // The insert mode switched here, so that the viewer's cursor shapes follow it (the
    // editor's own switch would set its shapes); 32: the key is done, the mode shown.
    const bool insert = !ctx().sets.logical(Set::Insert);
    ctx().sets.set_logical(Set::Insert, insert);
    set_cursor_shape(insert ? 1 : 3);
    return Value::integer(32);
  }
  // The editor sets shapes of its own when it starts; the viewer's are 1 insert, 3 overwrite.
  if (mode == 0) set_cursor_shape(ctx().sets.logical(Set::Insert) ? 1 : 3);
  const ViewerAction action = viewer_key_action(*v, k);
  if (action == ViewerAction::None) {
    show_position(*v, "\xC4\xC4\xC4\xC4\xC4\xC4");
    if (v->scroll_bar.is_object()) SCROLLBARUPDATE(v->scroll_bar, static_cast<int>(v->cursor_line() - 1));
    return Value::integer(0);
  }
  // Both save keys give the same action; the code page to write in is all that differs, so it has
  // to be set here, where the key is still known.
  if (k == key::f(2)) v->cp_save = "866";
  if (k == key::alt_f(2)) v->cp_save = "1251";
  v->pending = action;
  set_private("FKEY", Value::integer(static_cast<int>(action)));
  set_private("CPSAVE", Value::string(v->cp_save));
  // Alt+W makes the editor hand back the segment's text and end; the main loop then acts.
  con.put_key(kWriteAndLeave);
  // Esc is reported as dealt with, so the editor stays until it reads the stuffed Alt+W and
  // returns its text. The question about unsaved changes needs that text.
  return Value::integer(action == ViewerAction::Exit ? 32 : 0);
}

// ---- The viewer's run ---------------------------------------------------------------------------

namespace {

constexpr long kLineLength = 254;
constexpr int kInsertCursor = 1, kOverwriteCursor = 3;
constexpr char kLine = '\xC4';  // "─"

// The last search of the run (35 blanks at first), kept from one view to the next.
struct ViewerSearchText : Service {
  // As long as the entry field is wide, since the field edits a text within its length;
  // find_in_text cuts the blanks off again.
  std::string text = std::string(35, ' ');
};

// A text without a leading "&" is returned as it stands; with one, the remainder is evaluated and
// turned into text.
std::string without_ampersands_evaluated(std::string_view s) {
  if (s.empty() || s[0] != '&') return std::string(s);
  return std::string(rtl::value_text(fmacro(Value::string(std::string(rtl::without_ampersands(s))))));
}

// A value of line 1: a leading digit is a number, "&" an expression; nullopt: the workstation's.
std::optional<int> block_number(std::string_view s) {
  // Only a leading digit or "&" makes a value of the block; an empty element or other text gives
  // nothing, and the caller chooses the fallback. An expression does give a number, with a text
  // result read for its leading digits.
  if (!s.empty() && s[0] >= '0' && s[0] <= '9') return leading_number(s);
  if (!s.empty() && s[0] == '&') {
    Value v = fmacro(Value::string(std::string(rtl::without_ampersands(s))));
    return v.is_numeric() ? static_cast<int>(v.as_int()) : leading_number(rtl::value_text(v));
  }
  return std::nullopt;
}

long longest_line(const ViewerText& t) {
  std::string whole;
  long longest = 0;
  for (std::size_t i = 0; i < t.segments.size(); ++i) {
    std::string_view s = t.segments[i];
    // The tail shared with the next segment is left out, as it is measured there.
    if (i + 1 < t.segments.size()) s = s.substr(0, s.size() >= t.overlap ? s.size() - t.overlap : 0);
    for (std::size_t pos = 0; pos < s.size();) {
      std::size_t lf = s.find('\n', pos);
      std::size_t end = lf == std::string_view::npos ? s.size() : lf;
      std::size_t len = end - pos;
      if (len > 0 && s[end - 1] == '\r') --len;
      longest = std::max(longest, static_cast<long>(len));
      if (lf == std::string_view::npos) break;
      pos = lf + 1;
    }
  }
  return longest;
}

std::string frame_color_text(const ViewerState& v) { return colr(v.frame_color); }

// The last screen row does not belong to a full-size window. toggle_zoom enlarges to this same
// rectangle, so the two must be changed together.
bool full_size(const ViewerWindow& w) { return w.top == 0 && w.left == 0 && w.bottom == max_row() - 1 && w.right == max_col(); }

void show_code_page(const ViewerState& v) {
  write_text(v.window.top, v.window.left + 2, v.cp_text == "866" ? "DOS" : "WIN", frame_color_text(v));
}

void show_edit_notice(const ViewerState& v) {
  // The notice stays between its neighbours on the bottom border. In a window from column 0 to 79
  // the width is 48, which fills columns 15 to 62: behind the cursor position, which starts at
  // column 2, and just before the help note at column 63. Narrow windows show none.
  const int width = v.window.right - v.window.left - 31;
  if (width <= 0) return;
  const std::string text = v.edit ? rtl::pad_text(" включен режим редактирования "_cp, static_cast<std::size_t>(width), kLine,
                                                  rtl::PadSide::Center)
                                  : std::string(static_cast<std::size_t>(width), kLine);
  write_text(v.window.bottom, v.window.left + 15, text, frame_color_text(v));
}

// The frame with its title, code page, notices and scroll bar.
void draw_frame_texts(ViewerState& v) {
  const ViewerWindow& w = v.window;
  const std::string fc = frame_color_text(v);
  draw_frame(w.top, w.left, w.bottom, w.right, term::kFrameSingle, fc);
  const int inside = w.right - w.left - 1;
  if (inside > 0)
    write_text(w.top, w.left + 1, rtl::pad_text(v.title, static_cast<std::size_t>(inside), kLine, rtl::PadSide::Center).substr(0, static_cast<std::size_t>(inside)), fc);
  show_code_page(v);
  if (v.f1_taken && w.right - w.left > 65) write_text(w.bottom, w.right - 16, " помощь:Alt+F1 "_cp, fc);
  show_edit_notice(v);
  // The bar is made anew because its place and length are given when it is created. The total is
  // at least 1, so an empty text gives a bar too.
  v.scroll_bar = SCROLLBARVT(w.top + 1, w.bottom - 1, w.right, fc, static_cast<int>(v.cursor_line()),
                             static_cast<int>(std::max(1L, v.total_lines())));
  SCROLLBARDISPLAY(v.scroll_bar);
}

// The window cleared in the text colour and framed (a shadow unless it is full-size).
void draw_window(ViewerState& v) {
  const ViewerWindow& w = v.window;
  fill_rect(w.top, w.left, w.bottom, w.right, colr(v.text_color));
  draw_frame(w.top, w.left, w.bottom, w.right, std::string(term::kFrameSingle) + " ", frame_color_text(v));
  if (!full_size(w)) SHA_SHADOW(w.top, w.left, w.bottom, w.right);
  draw_frame_texts(v);
}

void wait_mark(const ViewerState& v) { viewer_border_note(v, "[ Ждите... ]"_cp, kWaitColor); }

void show_main_position(const ViewerState& v) {
  show_position(v, "\xC4\xC4\xC4\xC4\xC4\xC4");
  if (v.scroll_bar.is_object()) SCROLLBARUPDATE(v.scroll_bar, static_cast<int>(v.cursor_line() - 1));
}

// The digit at the front of a label is its function key. A key without effect in the present state
// gets a blank label, and help moves to the Alt row when F1 belongs to someone else. F8 names the
// code page it would switch to, not the current one.
Value make_hint_bar(const ViewerState& v) {
  std::vector<std::string> plain;
  if (!v.f1_taken) plain.emplace_back("1Помощь"_cp);
  plain.emplace_back("2ЗапDOS"_cp);
  plain.emplace_back("3Выброс"_cp);
  if (v.zoom == 3) plain.emplace_back("4      ");
  else plain.emplace_back(std::string("4Окно"_cp) + (v.zoom == 1 ? "\x1B\x1A" : "\x1A\x1B"));
  plain.emplace_back("5Печать"_cp);
  plain.emplace_back("6Режим"_cp);
  plain.emplace_back("7Поиск"_cp);
  plain.emplace_back(v.cp_text == "866" ? "8кодWin"_cp : "8кодDOS"_cp);
  plain.emplace_back(v.edit ? "9Лист"_cp : "9      ");
  plain.emplace_back("0Выход"_cp);
  std::vector<std::string> alt;
  if (v.f1_taken) alt.emplace_back("1Помощь"_cp);
  for (std::string_view s : {"2ЗапWIN"_cp, "4Редакт"_cp, "5ПечКур"_cp, "6ВклПрн"_cp, "9Тест"_cp}) alt.emplace_back(s);
  return ONORTNEW(plain, {std::string("4Окно "_cp) + "\x19"}, {}, alt);
}

// A GET of one text; false when it was left with Esc (or F10).
bool read_text(int row, int col, std::string& text, std::string_view picture, int color, std::string_view name,
               std::function<bool(std::string_view)> valid = {}) {
  // The field edits a cell shared with its block, so the caller's text changes only after the
  // entry was accepted; after Esc or F10 it still holds the old value.
  auto cell = make_ref<Array>();
  cell->items.push_back(Value::string(text));
  Value block = make_block([cell](std::span<const Value> a) -> Value {
    if (!a.empty() && !a[0].is_nil()) cell->items[0] = a[0];
    return cell->items[0];
  });
  Ref<ui::GetObject> g = ui::make_get(row, col, block, Value::string(std::string(name)), Value::string(std::string(picture)),
                                      Value::string(colr(color)));
  if (valid) {
    g->post_block = make_block([valid](std::span<const Value> a) -> Value {
      auto* get = a.empty() ? nullptr : dynamic_cast<ui::GetObject*>(a[0].object_ptr());
      // The check sees the field's edit buffer, not the cell. Without a field object the entry is
      // accepted.
      return Value::logical(!get || valid(get->buffer));
    });
  }
  const int cursor = app_console().cursor();
  set_cursor_shape(ctx().sets.logical(Set::Insert) ? 2 : 1);
  ui::read_modal(Value::array({Value::object(Ref<Object>(g.get()))}));
  set_cursor_shape(cursor);
  // The outcome is read from the last key, so nothing that waits for a key may come between the
  // entry and this line.
  const int k = last_key();
  if (k == key::Esc || k == key::F10) return false;
  text = cell->items[0].is_string() ? std::string(cell->items[0].str()) : text;
  return true;
}

// After an edit: the segment's own line count again, and the overlap it shares with each
// neighbour made the same text in both, so that a save carries the edit whichever copy was
// changed.
void take_edited_text(ViewerState& v, std::string edited) {
  ViewerText& t = v.text;
  std::string& s = t.segments.at(v.segment);
  // An unchanged text needs no recount and leaves the neighbours alone.
  if (edited == s) return;
  s = std::move(edited);
  const std::size_t last = t.segments.size() - 1;
  const std::size_t V = t.overlap;
  // Counts as load_segments does: without the shared tail, and one less when the counted part
  // stops in the middle of a line. The last segment has no tail and is counted whole.
  auto own_lines = [&](std::size_t i) {
    std::string_view seg = t.segments[i];
    if (i == last) return viewer_line_count(seg);
    std::string_view own = seg.substr(0, seg.size() >= V ? seg.size() - V : 0);
    return viewer_line_count(own) - (own.size() >= 2 && own.substr(own.size() - 2) == "\r\n" ? 0 : 1);
  };
  // The new tail replaces the start of the next segment. If X is typed inside a shared "bcdef"
  // with overlap 5, giving "bcXdef", the next one starts with "cXdef" and the "b" now belongs to
  // this segment alone. A segment shorter than the overlap is not passed on, as the subtraction
  // would wrap around.
  if (v.segment < last && s.size() >= V) {
    std::string& next = t.segments[v.segment + 1];
    next.replace(0, std::min(V, next.size()), s.substr(s.size() - V));
    // The start of the next segment is part of its own count, so that must be taken again. The
    // previous segment below needs no recount: only its uncounted tail is replaced.
    t.lines[v.segment + 1] = own_lines(v.segment + 1);
  }
  if (v.segment > 0 && s.size() >= V) {
    std::string& prev = t.segments[v.segment - 1];
    prev.replace(prev.size() >= V ? prev.size() - V : 0, std::string::npos, s.substr(0, V));
  }
  t.lines[v.segment] = own_lines(v.segment);
}

void go_previous_segment(ViewerState& v) {
  wait_mark(v);
  const std::size_t p = v.cursor_offset();
  --v.segment;
  const std::string& s = v.current();
  // This segment's start is the previous one's tail, so the offset is counted from where that tail
  // begins. With 55 bytes before, overlap 5 and the cursor at 3, the place is 55 - 5 + 3 = 53.
  const std::size_t at = s.size() >= v.text.overlap ? s.size() - v.text.overlap + p : p;
  v.line = viewer_line_of(s, at, &v.column);
  // The segment number has already gone down, so this takes off the lines of the segment now
  // shown.
  v.lines_before -= v.text.lines[v.segment];
  viewer_border_clear(v);
}

void go_next_segment(ViewerState& v) {
  wait_mark(v);
  const std::size_t p = v.cursor_offset();
  // The distance to the end is the same text in both segments: with overlap 5 and the cursor 2
  // bytes before the end, it stands at offset 3 of the next one. A cursor before the shared part
  // goes to the start.
  const std::size_t d = v.current().size() - p;
  // Must come before the segment number goes up, as the lines of the segment being left are added.
  v.lines_before += v.text.lines[v.segment];
  ++v.segment;
  v.line = viewer_line_of(v.current(), v.text.overlap > d ? v.text.overlap - d : 0, &v.column);
  viewer_border_clear(v);
}

// For jumps over several segments: the lines before are added up afresh. Line and column still
// belong to the old segment, so the caller has to set them.
void go_segment(ViewerState& v, std::size_t segment) {
  v.segment = segment;
  v.lines_before = 0;
  for (std::size_t i = 0; i < segment; ++i) v.lines_before += v.text.lines[i];
}

// The screen under the enlarged window is kept in the caller's variable while zoomed, which lets
// PROCI20 put it back if the viewer ends in that state. Going back takes the window of the block,
// so an earlier shrinking is lost.
void toggle_zoom(ViewerState& v, std::optional<ScreenState>& under) {
  if (v.zoom == 1) {
    under = save_screen_state();
    v.window = {0, 0, max_row() - 1, max_col()};
    v.zoom = 2;
  } else {
    v.window = v.block_window;
    if (under) restore_screen_state(*under);
    under.reset();
    v.zoom = 1;
  }
  fill_rect(v.window.top, v.window.left, v.window.bottom, v.window.right, colr(v.text_color));
  draw_frame_texts(v);
}

void shrink(ViewerState& v) {
  ViewerWindow& w = v.window;
  // At least one row of text remains: a window from row 5 to 9 shrinks to 6 to 8 and then stays.
  if (w.top + 3 >= w.bottom) return;
  // The old border is painted over with blanks first, since the new frame is drawn one row further
  // in.
  draw_frame(w.top, w.left, w.bottom, w.right, "        ", frame_color_text(v));
  ++w.top;
  --w.bottom;
  draw_frame_texts(v);
}

void switch_code_page(ViewerState& v) {
  const bool to_dos = v.cp_text == "1251";
  for (std::string& s : v.text.segments) s = to_dos ? WIN2DOS(s) : DOS2WIN(s);
  // The copies are converted with the text, so switching the code page does not count as an edit.
  // The code page for saving stays as it was.
  for (std::string& s : v.text.copies) s = to_dos ? WIN2DOS(s) : DOS2WIN(s);
  v.cp_text = to_dos ? "866" : "1251";
  show_code_page(v);
}

void box(int top, int left, int bottom, int right, int color) {
  draw_frame(top, left, bottom, right, std::string(term::kFrameSingle) + " ", colr(color));
  SHA_SHADOW(top, left, bottom, right);
}

// The answers follow the order of the buttons: 1 is yes, 2 is no, and 0 means that the question
// was left with Esc.
AlertSpec question(std::vector<std::string> lines, Value colors) {
  AlertSpec a;
  a.lines = std::move(lines);
  a.buttons = {std::string("  Да  "_cp), std::string("  Нет  "_cp)};
  a.colors = std::move(colors);
  a.three_d = true;
  return a;
}

Value colors_of(std::initializer_list<int> indexes) {
  std::vector<Value> out;
  for (int i : indexes) out.push_back(Value::integer(i));
  return Value::array(std::move(out));
}

bool file_exists(std::string_view name) { return static_cast<bool>(os::dos_names().existing(name)); }

// A logical SET for the viewer's duration (tracing, insert mode), as it was afterwards, a
// BREAK included.
class SettingForTheView {
 public:
  // Remembers the old value before setting the new one. Copying is forbidden, as a second object
  // would restore the setting at the wrong time.
  SettingForTheView(Set which, bool value) : which_(which), was_(ctx().sets.logical(which)) {
    ctx().sets.set_logical(which, value);
  }
  ~SettingForTheView() { ctx().sets.set_logical(which_, was_); }
  SettingForTheView(const SettingForTheView&) = delete;
  SettingForTheView& operator=(const SettingForTheView&) = delete;

 private:
  Set which_;
  bool was_;
};

// Asks for a name, writes the text in the chosen code page and confirms for a second. Esc at the
// name or an empty name writes nothing.
void save_text(ViewerState& v) {
  const ScreenState before = save_screen_state();
  set_last_key(key::Space);
  box(10, 5, 14, 74, 2);
  write_text(12, 11, "Введите имя файла:"_cp, colr(18));
  std::string offered = v.file;
  // After the first save the directory is left out of the offer; a name entered without one gets
  // the viewer's directory again below.
  if (v.saved_once) {
    const std::size_t cut = offered.find_last_of("\\:");
    if (cut != std::string::npos) offered = offered.substr(cut + 1);
  }
  std::string name = rtl::pad_text(offered, 80, ' ', rtl::PadSide::Right);
  // The default print file in the viewer's directory is refused as a target, whatever the letter
  // case.
  const std::string forbidden = cp866_upper(v.directory + "forma.out");
  const bool given = read_text(12, 32, name, "@KS40", 19, "ImFi", [forbidden](std::string_view buffer) {
    return cp866_upper(rtl::alltrim_view(buffer)) != forbidden;
  });
  restore_screen_state(before);
  if (!given) {
    clear_typeahead();
    set_last_key(0);
    return;
  }
  name = std::string(rtl::alltrim_view(name));
  if (name.empty()) return;
  // A name with "\" or ":" is taken as a full one, another gets the directory in front; the
  // offered name left unchanged keeps its path. From here on this is the viewed file, so later
  // saves and the save on leaving use it too.
  if (name != v.file) v.file = name.find_first_of("\\:") != std::string::npos ? name : v.directory + name;
  v.saved_once = true;
  const std::string upper = cp866_upper(v.file);
  bool written = false;
  if (file_exists(v.file)) {
    const int answer = static_cast<int>(
        CLALERT(question({std::string("ВНИМАНИЕ!"_cp), std::string("Файл "_cp) + upper + std::string(" уже существует"_cp), std::string("Переписать?"_cp), ""},
                         colors_of({13, 2, 77})))
            .as_int());
    set_last_key(key::Down);
    if (answer == 1) written = viewer_save(v, v.file);
  } else {
    // A new file has to exist after the write as well; otherwise the message about the failure
    // follows.
    written = viewer_save(v, v.file) && file_exists(v.file);
    if (!written) {
      AlertSpec a;
      a.lines = {std::string("ВНИМАНИЕ!"_cp), std::string("Невозможно записать файл"_cp), upper, ""};
      a.colors = colors_of({13, 2, 77});
      a.three_d = true;
      CLALERT(a);
    }
  }
  if (written) {
    // Every written name is remembered, so that the clean-up at the end does not delete a file the
    // user has just saved.
    v.saved_names.push_back(v.file);
    const ScreenState under = save_screen_state();
    set_cursor_shape(0);
    box(10, 25, 14, 54, 2);
    write_text(12, 31, "Изменения записаны"_cp, colr(18));
    inkey_wait(Value::integer(1), Value());
    restore_screen_state(under);
  }
}

void search_text(ViewerState& v) {
  // A reference into the service, so an accepted text is offered again by the next search, also in
  // a later view.
  std::string& what = ctx().service<ViewerSearchText>().text;
  const ScreenState before = save_screen_state();
  box(10, 15, 14, 64, 2);
  write_text(10, 36, " Поиск "_cp, colr(18));
  write_text(12, 18, "Текст:"_cp, colr(2));
  for (;;) {
    if (!read_text(12, 28, what, "", 19, "pisk")) break;
    set_cursor_shape(0);
    wait_mark(v);
    // The search starts from the cursor, and the cursor moves only on success. A miss shows a note
    // and asks again with the text still in the field; Esc ends the loop.
    std::optional<FoundText> found = find_in_text(v.text, v.segment, v.cursor_offset(), what);
    if (!found) {
      viewer_border_note(v, " Не найдено "_cp, 35);
      continue;
    }
    if (found->segment != v.segment) go_segment(v, found->segment);
    v.line = found->line;
    v.column = found->column;
    break;
  }
  restore_screen_state(before);
  viewer_border_clear(v);
  // The Esc that closed the field must not still be the last key when the editor starts again, as
  // USERI20 would read it as the wish to leave.
  set_last_key(1);
}

// Whether the exit goes ahead (false: the user went back to the text).
bool leave(ViewerState& v) {
  const ViewerText& t = v.text;
  // No question without copies to compare with, for a text of several segments, or when nothing
  // changed.
  if (t.copies.empty() || t.segments.size() > 1 || t.segments[0] == t.copies[0]) return true;
  // A file that is not kept is deleted after viewing, so its changes are not asked about.
  if (!v.keep) return true;
  const int answer = static_cast<int>(
      CLALERT(question({std::string("Сохранить внесенные изменения ?"_cp), ""}, colors_of({2, 53, 83}))).as_int());
  if (answer == 1) {
    if (viewer_save(v, v.file)) v.saved_names.push_back(v.file);
    // Saving ends the viewer whether or not the write succeeded; only a written file is noted as
    // the user's.
    return true;
  }
  if (answer == 2) return true;
  set_last_key(1);
  return false;
}

// Carries out the pending action; false when the viewer ends.
bool act(ViewerState& v, std::optional<ScreenState>& zoomed_from) {
  using A = ViewerAction;
  const ViewerAction a = v.pending;
  // Cleared first, so that an action does not run again when the editor next ends by itself.
  v.pending = A::None;
  switch (a) {
    // The editor ended without an action of the viewer; the main loop simply starts it again on
    // the same text.
    case A::None: return true;
    case A::Exit: return !leave(v);
    case A::PreviousSegment: go_previous_segment(v); return true;
    case A::NextSegment: go_next_segment(v); return true;
    case A::FirstSegment:
      go_segment(v, 0);
      v.line = 1;
      v.column = 0;
      v.window_row = v.window_col = 0;
      return true;
    case A::LastSegment:
      go_segment(v, v.segment_count() - 1);
      v.line = std::max(1L, v.text.lines.back());
      // The stuffed End puts the cursor at the end of the last line once the editor runs.
      app_console().put_key(key::End);
      return true;
    case A::EditMode:
      v.edit = !v.edit;
      show_edit_notice(v);
      return true;
    case A::Zoom: toggle_zoom(v, zoomed_from); return true;
    case A::Shrink: shrink(v); return true;
    case A::PageBreak:
      toggle_page_break(v.text, v.segment, v.line);
      // The total has changed by one line, and the bar holds the total it was made with.
      if (v.scroll_bar.is_object()) v.scroll_bar = SCROLLBARVT(v.window.top + 1, v.window.bottom - 1, v.window.right,
                                                               frame_color_text(v), static_cast<int>(v.cursor_line()),
                                                               static_cast<int>(std::max(1L, v.total_lines())));
      return true;
    case A::CodePage: switch_code_page(v); return true;
    case A::Save: save_text(v); return true;
    case A::Search: search_text(v); return true;
    case A::Print: viewer_print(v, false); return true;
    case A::PrintFromCursor: viewer_print(v, true); return true;
    case A::PrintSettings: viewer_print_settings(v); return true;
    case A::Eject: viewer_eject(v); return true;
    case A::PrinterStart: viewer_printer_start(v); return true;
    case A::TestPage: viewer_test_page(v); return true;
  }
  return true;
}

// The start's low-memory question: a copy of the file offered.
void low_memory_copy(const ViewerState& v, long free_bytes, long size) {
  // MODIF returns a free name and has already created an empty file for it, so a refusal has to
  // remove that file again.
  const std::string copy = MODIF(v.directory + "Double00.tmp");
  AlertSpec a = question({std::string("Внимание! Возможна некорректная работа."_cp),
                          std::string("Мало памяти: "_cp) + std::to_string(free_bytes) +
                              std::string(" или большой документ: "_cp) + std::to_string(size),
                          std::string("Копировать в файл "_cp) + copy + " ?", ""},
                         colors_of({13, 2, 77}));
  // Enter alone means no copy, which is the safer side when space is short.
  a.default_button = 2;
  if (CLALERT(a).as_int() == 1) FILECOPY(v.file, copy);
  else FILEDELETE(copy);  // the empty name MODIF reserved
  clear_typeahead();
  set_last_key(0);
}

}  // namespace

bool viewer_save(ViewerState& v, std::string_view name) {
  const bool written = FSAVE(v.text, name, v.cp_text, v.cp_save);
  // FSAVE leaves the segments in the code page they were written in.
  if (v.cp_text != v.cp_save) {
    // Done even after a failed write, because the segments were converted before the file was
    // touched; text and label would otherwise disagree.
    v.cp_text = v.cp_save;
    show_code_page(v);
  }
  return written;
}

void read_viewer_print_settings(ViewerState& v, std::string_view line1) {
  ViewerPrintSettings& p = v.print;
  const std::string ws = read_workstation_text();
  const std::size_t semi = line1.find(';');
  if (line1.size() < 10) {
    p.mode = 1;
  } else {
    std::string_view m = line1.substr(9, semi == std::string_view::npos ? std::string_view::npos : semi - 9);
    // One digit from 1 to 9 is a mode. A 0 or other text leaves the mode to the workstation.
    if (!m.empty() && m[0] >= '1' && m[0] <= '9') {
      p.mode = m[0] - '0';
    } else if (!m.empty() && m[0] == '&') {
      p.mode = block_number(m).value_or(0);
    } else {
      p.workstation_mode = true;
      p.mode = workstation_setting(ws, kI20Mode);
    }
  }
  std::vector<std::string> e;
  if (semi != std::string_view::npos) e = ctoa(line1.substr(semi + 1), ";");
  auto element = [&](std::size_t i) -> std::optional<std::string_view> {
    if (i >= e.size()) return std::nullopt;
    return std::string_view(e[i]);
  };
  // A setting the block may leave to the workstation: missing -> `missing`, other text -> the key.
  auto setting = [&](std::size_t i, int missing, const PrintSetting& key, bool& from_ws) {
    // Without any ";" all these settings come from the workstation. With one, an element missing
    // at the end takes the fixed value instead, and one that is present but no number goes to the
    // workstation.
    if (semi == std::string_view::npos) {
      from_ws = true;
      return workstation_setting(ws, key);
    }
    std::optional<std::string_view> s = element(i);
    if (!s) return missing;
    if (std::optional<int> n = block_number(*s)) return *n;
    from_ws = true;
    return workstation_setting(ws, key);
  };
  p.margin = setting(0, 0, kI20Margin, p.workstation_margin);
  p.orientation = setting(1, 0, kI20Orientation, p.workstation_orientation);
  p.feed = setting(3, 0, kI20ElPause, p.workstation_feed);
  p.eject = setting(4, 0, kI20ElEject, p.workstation_eject);
  p.text_width = 0;
  if (std::optional<std::string_view> w = element(2)) {
    // A width of 0 asks for the longest line of the loaded text, so the text must be in place
    // before this function is called.
    if (std::optional<int> n = block_number(*w)) p.text_width = *n == 0 ? static_cast<int>(longest_line(v.text)) : *n;
  }
  // Leaves the choice of mode to the dialog, which knows the widths of the profile; the mode read
  // above is then provisional.
  p.width_pending = p.text_width != 0;
  p.copies = 1;
  if (std::optional<std::string_view> c = element(5)) p.copies = std::max(1, block_number(*c).value_or(1));
}

// Runs one view from start to end: reads the block, draws the window, loads the file, then repeats
// editor and action until the user leaves. A print file not marked to be kept is removed
// afterwards.
void PROCI20() {
  FrameGuard frame("PROCI20", kModule);
  ViewerState v;
  term::Console& con = app_console();
  // Start: F1's owner, the printer target, tracing.
  v.f1_taken = term::hotkey_block(key::F1).is_block();
  v.print.target = os::printer().default_printer();
  if (v.print.target.empty()) v.print.target = "LPT1";
  v.print.previous_target = std::string(ctx().sets.text(Set::PrintFile));
  SettingForTheView tracing(Set::Trace, true);
  rtl::trace_record({Value::string("PRINTER"), Value::string(v.print.target)});

  const std::string line1 = block_line(1);
  jump();
  v.edit = line1.size() >= 8 && line1[7] == '1';
  v.keep = line1.size() >= 9 && line1[8] == '1';
  v.title = without_ampersands_evaluated(block_line(3));
  // The directory counts only in a block of exactly four lines; otherwise it is empty and names
  // are relative.
  if (block_size() == 4) v.directory = without_ampersands_evaluated(block_line(4));

  const std::string line2 = block_line(2);
  auto field = [&](std::size_t at) { return at < line2.size() ? leading_number(line2.substr(at, 2)) : 0; };
  v.block_window = {field(0), field(2), field(4), field(6)};
  v.window = v.block_window;
  v.text_color = field(8);
  v.frame_color = field(10);
  v.zoom = full_size(v.window) ? 3 : 1;
  // A window that leaves no room for the text, or runs off the screen, is a fault of the block.
  const ViewerWindow& w = v.window;
  if (w.top < 0 || w.left < 0 || w.bottom > max_row() || w.right > max_col() || w.bottom - w.top < 2 ||
      w.right - w.left < 2) {
    raise_arg_error(3201, "PROCI20", {Value::string(line2)}, "Неверное окно просмотра"_cp);
    return;
  }
  if (cp866_lower(v.title).find("win-кодировка"_cp) != std::string::npos) v.cp_text = "1251";

  DialogScreen screen;
  // Sets the insert mode to what it already is; the point is that it returns to this after the
  // viewer and its user function have switched it.
  SettingForTheView insert(Set::Insert, ctx().sets.logical(Set::Insert));
  set_color_text(colr(v.text_color));
  draw_window(v);
  set_cursor_shape(0);
  wait_mark(v);

  v.file = viewer_file_name();
  const std::string bytes = rtl::memo_read(v.file);
  const long size = static_cast<long>(bytes.size());
  const long free_bytes = static_cast<long>(rtl::memory_kb(0) * 1024);
  const bool no_copies = low_memory(free_bytes, size);
  if (no_copies) low_memory_copy(v, free_bytes, size);
  // The copies are left out when memory is short, as they would double the room the text takes.
  v.text = load_segments(bytes, segment_sizes(free_bytes), !no_copies);
  v.cp_text = guess_code_page(v.text.segments);
  show_code_page(v);
  read_viewer_print_settings(v, line1);

  // Comes after the state is filled, as the constructor publishes it. It keeps a pointer to v,
  // which therefore must be declared before it and live longer.
  RunningViewer running(v);
  {
    KeyStackGuard keys;
    const std::optional<SavedHotKey> f1 = save_hotkey(key::F1);
    const int help_key = v.f1_taken ? key::alt_f(1) : key::F1;
    term::set_hotkey_block(help_key, make_block([](std::span<const Value>) -> Value {
                             HELPI20();
                             return {};
                           }));
    viewer_border_clear(v);
    // F10 arrives as Esc, so one way of leaving serves both keys in the editor.
    set_hotkey_stuff(key::F10, key::Esc);
    ctx().sets.set_logical(Set::Insert, true);
    set_cursor_shape(kInsertCursor);
    draw_frame_texts(v);

    std::optional<ScreenState> zoomed_from;
    // Every pass gives the editor the current segment and position again, since the last action
    // may have changed text, segment, window or code page. Hint bar and cursor shape are renewed
    // for the same reason.
    for (bool going = true; going;) {
      v.pending = ViewerAction::None;
      // Published before the editor starts, because macros and the user function look at the
      // variables while it runs.
      publish_viewer_state(v);
      show_main_position(v);
      v.hint_bar = make_hint_bar(v);
      ctx().memvars.assign("NORT", v.hint_bar);
      ONORTDISP(v.hint_bar);
      ONORTSCAN("nort");
      set_color_text(colr(v.text_color));
      set_cursor_shape(ctx().sets.logical(Set::Insert) ? kInsertCursor : kOverwriteCursor);
      ui::MemoEditArgs a;
      a.text = Value::string(v.current());
      a.top = Value::integer(v.window.top + 1);
      a.left = Value::integer(v.window.left + 1);
      a.bottom = Value::integer(v.window.bottom - 1);
      a.right = Value::integer(v.window.right - 1);
      a.edit_mode = Value::logical(v.edit);
      a.user_function = Value::string("UserI20");
      a.line_length = Value::integer(kLineLength);
      a.text_row = Value::integer(v.line);
      a.text_col = Value::integer(v.column);
      a.window_row = Value::integer(v.window_row);
      a.window_col = Value::integer(v.window_col);
      Value edited = ui::memo_edit(a);
      ONORTSCAN();
      // Where the cursor stood in the window, counted from the first text row inside the frame.
      // Passing it back keeps the text from jumping when the editor restarts.
      v.window_row = std::max(0, con.row() - (v.window.top + 1));
      v.window_col = std::max(0, con.col() - (v.window.left + 1));
      // Must come before the action: saving, searching, printing and changing segments all work on
      // the stored text. In view mode the returned text is ignored.
      if (edited.is_string() && v.edit) take_edited_text(v, std::string(edited.str()));
      going = act(v, zoomed_from);
    }
    // The viewer can be left while enlarged; the screen from before the zoom goes back first.
    if (zoomed_from) restore_screen_state(*zoomed_from);
    // Only an F1 taken over by the viewer is given back.
    if (help_key == key::F1) restore_hotkey(key::F1, f1);
  }
  if (!v.keep) delete_viewed_file(v.saved_names);
  screen.restore_color_and_cursor();
}

// The viewer's key help.
void HELPI20() {
  // Can be opened with or without a running viewer: it draws from a fixed table, waits for Esc or
  // F10 and puts the screen back.
  FrameGuard frame("HELPI20", kModule);
  const ScreenState before = save_screen_state();
  set_color_text(colr(19));
  set_cursor_shape(0);
  box(2, 3, 20, 74, 19);
  struct Text {
    int row, col;
    std::string_view text;
    int color;
  };
  static const Text texts[] = {
      {2, 6, " Просмотр и печать: версия     ──────────────────── F10 - возврат "_cp, 19},
      {2, 33, "5.0", 27},
      {3, 5, "F2", 21}, {3, 8, "- запись на диск в кодировке DOS с запросом имени файла"_cp, 53},
      {4, 5, "Alt+F2", 21}, {4, 13, "- запись на диск в кодировке WIN с запросом имени файла"_cp, 53},
      {5, 5, "F4                               Shift+F4", 21},
      {5, 8, "- увеличить на весь экран"_cp, 53}, {5, 47, "- уменьшить окно"_cp, 53},
      {6, 5, "Alt+F4", 21}, {6, 13, "- включение / выключение режима редактирования"_cp, 53},
      {7, 5, "F5", 21}, {7, 8, "- печать с начала"_cp, 53},
      {7, 38, "Alt+F5", 21}, {7, 45, "- печать от курсора"_cp, 53},
      {8, 7, "При печати в верхней строке появляются сообщения о смене листа,"_cp, 4},
      {9, 7, "паузе и т.п. Для остановки печати нажмите клавишу <ESC>. Принтер"_cp, 4},
      {10, 7, "допечатает последнюю полученную порцию информации и остановится"_cp, 4},
      {11, 7, "(не сразу). Если эта порция не нужна, можете выключить принтер."_cp, 4},
      {12, 5, "F6", 21}, {12, 8, "- настройка параметров печати (принтер, ориентация листа,"_cp, 53},
      {13, 8, "  размер шрифта, подача и выброс бумаги, левый отступ, ...)"_cp, 53},
      {14, 5, "F3                               Alt+F6", 21},
      {14, 8, "- выброс листа"_cp, 53}, {14, 45, "- подключение принтера"_cp, 53},
      {15, 5, "F7", 21}, {15, 8, "- поиск"_cp, 53},
      {16, 5, "F9", 21}, {16, 8, "- разбиение на листы - только при включенном режиме "_cp, 53},
      {17, 8, "                       редактирования по Alt+F4"_cp, 53},
      {18, 5, "F8", 21}, {18, 8, "- переключение кодировки текста в WIN или DOS"_cp, 53},
      {19, 5, "F10,ESC", 21}, {19, 13, "- выход"_cp, 53},
  };
  for (const Text& t : texts) write_text(t.row, t.col, t.text, colr(t.color));
  for (;;) {
    const int k = app_console().inkey(term::kForever);
    if (k == key::Esc || k == key::F10) break;
  }
  restore_screen_state(before);
  clear_typeahead();
  // The Esc that closed the help must not reach the viewer as its own key.
  set_last_key(0);
  // The hint bar of the viewer is drawn again after the help has closed; without a viewer there is
  // none to draw.
  if (ViewerState* v = running_viewer(); v && v->hint_bar.is_array()) ONORTDISP(v->hint_bar);
}

// ---------------------------------------------------------------------------------------------

KESTREL_FUNCTION(PRINTERCFG) { return Value::string(PRINTERCFG(args.text_or(1))); }

KESTREL_FUNCTION(STARTPARAM) {
  // Without a profile text as second argument the workstation's own profile is used.
  std::string profile = args[2].is_string() ? std::string(args.text_or(2)) : workstation_profile();
  return Value::string(STARTPARAM(static_cast<int>(args.int_or(1, 0)), profile));
}

// PRINIT(@workstation text, profile number[, profile text]).
KESTREL_FUNCTION(PRINIT) {
  std::string text(args.text_or(1));
  const int number = static_cast<int>(args.int_or(2, 0));
  std::string profile = args[3].is_string() ? std::string(args.text_or(3)) : profile_section(read_profile_file(), number, true);
  bool ok = PRINIT(text, number, profile);
  // The caller's text comes back with the started profile noted in it after a successful start,
  // and otherwise unchanged.
  args.set_ref(1, Value::string(text));
  return Value::logical(ok);
}

KESTREL_FUNCTION(FLASH_PRN) { return Value::string(FLASH_PRN(args.text_or(1))); }

KESTREL_FUNCTION(PROCI20) {
  PROCI20();
  return {};
}

KESTREL_FUNCTION(HELPI20) {
  HELPI20();
  return {};
}

KESTREL_FUNCTION(USERI20) { return USERI20(static_cast<int>(args.int_or(1, 0)), args.int_or(2, 1), args.int_or(3, 0)); }

// ---------------------------------------------------------------------------------------------
// Printing from the viewer: the print and settings dialog (F5, Alt+F5, F6), the print run with
// its readiness checks, sheet pauses and copies (escape strings and text sent piece by piece,
// or, for a "WINDOWS-" profile, job files handed to the converter or put into the spool
// directory), the sheet eject (F3), the printer start (Alt+F6) and the test page (Alt+F9).

namespace {

constexpr int kTriesBeforeRun = 25;
constexpr int kTriesPerPiece = 75;
// With 75 tries a piece waits about one second for the printer before the user is asked. The 25
// tries before a run are made without any pause.
constexpr double kTryPause = 1.0 / 75;
constexpr std::size_t kPageBreakReach = 1000;  // a page break this near is sent with its page
constexpr std::string_view kPageBreak = "\f\r\n";

Value color_list(std::initializer_list<int> indexes) {
  std::vector<Value> v;
  for (int i : indexes) v.push_back(Value::integer(i));
  return Value::array(std::move(v));
}

// A message of the print actions: no buttons given means "Ok"; 3D buttons, no margin.
Value print_message(std::vector<std::string> lines, Value colors, std::vector<std::string> buttons = {},
                    bool margin = false) {
  AlertSpec a;
  a.lines = std::move(lines);
  a.buttons = std::move(buttons);
  a.colors = std::move(colors);
  a.margin = margin;
  a.three_d = true;
  return CLALERT(a);
}

void shadowed_box(int top, int left, int bottom, int right, int color) {
  fill_rect(top, left, bottom, right, colr(color));
  draw_frame(top, left, bottom, right, term::kFrameSingle, colr(color));
  SHA_SHADOW(top, left, bottom, right);
}

std::string centred(std::string_view text, std::size_t width) {
  return rtl::pad_text(text, width, ' ', rtl::PadSide::Center);
}

// ---- The printer ----------------------------------------------------------------------------

bool always_ready() { return !PRINTERCFG("ВсегдаГотов"_cp).empty(); }

// The readiness test of the viewer's printer target, made up to `tries` times, `pause`
// seconds apart, until it succeeds.
bool printer_ready(const ViewerState& v, int tries, double pause) {
  // A profile with a value for this key skips the test altogether. The key is read from the files
  // on every call, that is, before each piece.
  if (always_ready()) return true;
  for (int i = 0; i < tries; ++i) {
    // No pause before the first try, so a ready printer costs no time.
    if (i > 0 && pause > 0) os::clock().sleep(pause);
    if (os::printer().ready(os::dos_names(), v.print.target)) return true;
  }
  return false;
}

// Printer output goes to the viewer's target while this lives; then back to the target that
// was current before (a print queue's collected job is handed over then).
class PrinterOutput {
 public:
  explicit PrinterOutput(const ViewerState& v) : previous_(FLASH_PRN(v.print.target)) {}
  ~PrinterOutput() { FLASH_PRN(previous_); }
  PrinterOutput(const PrinterOutput&) = delete;
  PrinterOutput& operator=(const PrinterOutput&) = delete;

 private:
  std::string previous_;
};

// Raw text to the printer: console output off and printer output on around the write.
void print_raw(std::string_view bytes) {
  term::Console& con = app_console();
  // The console setting is remembered and put back, whereas the printer setting is simply switched
  // off afterwards. With the console left on, escape strings would also reach the screen.
  const bool console = con.console_on();
  con.set_console_on(false);
  ctx().sets.set_logical(Set::Printer, true);
  os::printer().write(bytes);
  ctx().sets.set_logical(Set::Printer, false);
  con.set_console_on(console);
}

// ---- Compression modes and the dialog's texts -------------------------------------------------

struct CompressionMode {
  int number = 0;
  std::string name;     // as written
  std::string escape;
  int width[2] = {0, 0};  // characters per line in portrait and in landscape
  // The name as the dialog shows it: a "~" marks a name that gets its width for the orientation.
  std::string shown(int orientation) const {
    // With widths 80 and 120, "~Elite" is shown in landscape as "Elite (до 120 символов)"; a name
    // without the mark is shown as written.
    if (name.find('~') == std::string::npos) return name;
    std::string out;
    for (char c : name)
      if (c != '~') out += c;
    return out + std::string(" (до "_cp) + std::to_string(width[orientation ? 1 : 0]) + std::string(" символов)"_cp);
  }
};

// The profile's lines in upper case that begin with a key.
bool has_line_starting(std::string_view profile, std::string_view key) {
  // Unlike profile_key this also looks at the first line and accepts a longer key with the same
  // beginning; it answers whether a line is there, even if its value is empty.
  const std::string upper = cp866_upper(profile);
  const std::string wanted = cp866_upper(key);
  for (std::size_t at = 0; at <= upper.size();) {
    std::size_t end = upper.find(kCrLf, at);
    std::string_view line = std::string_view(upper).substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.substr(0, wanted.size()) == wanted) return true;
    if (end == std::string::npos) break;
    at = end + 2;
  }
  return false;
}

// Collects the modes in file order, which matters later: the first one wide enough is chosen.
// "СЖАТИЕ=2;name;escape;96;137" gives mode 2 with 96 characters in portrait and 137 in landscape.
// Elements missing at the end stay empty or 0.
std::vector<CompressionMode> compression_modes(std::string_view profile) {
  std::vector<CompressionMode> modes;
  const std::string upper = cp866_upper(profile);
  const std::string key = cp866_upper("СЖАТИЕ="_cp);
  for (std::size_t at = 0; at < profile.size();) {
    std::size_t end = profile.find(kCrLf, at);
    if (end == std::string_view::npos) end = profile.size();
    if (upper.compare(at, key.size(), key) == 0) {
      std::vector<std::string> parts = ctoa(profile.substr(at + key.size(), end - at - key.size()), ";");
      CompressionMode m;
      m.number = leading_number(parts[0]);
      if (parts.size() > 1) m.name = parts[1];
      if (parts.size() > 2) m.escape = parts[2];
      if (parts.size() > 3) m.width[0] = leading_number(parts[3]);
      if (parts.size() > 4) m.width[1] = leading_number(parts[4]);
      modes.push_back(std::move(m));
    }
    at = end + 2;
  }
  return modes;
}

const std::vector<std::string>& orientation_names() {
  // The position in this list is the stored value, 0 for portrait and 1 for landscape, and the
  // dialog takes the menu answer minus one. Feed and eject names work the same way, so the order
  // of the entries must not change.
  static const std::vector<std::string> n = {std::string("книга █"_cp), std::string("альбом ▄▄ "_cp)};
  return n;
}
const std::vector<std::string>& feed_names() {
  static const std::vector<std::string> n = {std::string("паузы для смены листа"_cp),
                                             std::string("рулон/лоток: без пауз"_cp)};
  return n;
}
const std::vector<std::string>& eject_names() {
  static const std::vector<std::string> n = {std::string("без выброса"_cp), std::string("автоматический выброс"_cp)};
  return n;
}

bool is_converter_profile(std::string_view profile) {
  // The mark may stand anywhere in the profile. It decides between the direct way to the printer
  // and the job files.
  return cp866_upper(profile).find("WINDOWS-") != std::string::npos;
}
bool is_virtual_printer(std::string_view profile) {
  const std::string upper = cp866_upper(profile);
  return upper.find("WINDOWS-") != std::string::npos && upper.find(cp866_upper("ВИРТУАЛЬНЫЙ"_cp)) != std::string::npos;
}

// ---- The print run ----------------------------------------------------------------------------

enum class RunEnd { done, stopped, settings };

// The screen while printing ("Ждите, идет печать ...") is drawn over the dialog and kept.
ScreenState printing_screen() {
  // Draws the message, takes a picture of the whole screen with it and removes it again. Prompts
  // can then return to this picture at any time without drawing it anew.
  term::Console& con = app_console();
  const term::Rect part{9, 25, 16, 56};
  const std::string under = con.save(part);
  write_text(14, 31, centred("Ждите, идет печать ..."_cp, 34), colr(18));
  write_text(15, 31, centred("ESC - пауза"_cp, 34), colr(18));
  ScreenState printing = save_screen_state();
  con.restore(part, under);
  return printing;
}

// "Вставьте лист": Space prints, Esc or F10 prints nothing, another key opens the dialog.
RunEnd sheet_prompt(const ScreenState& printing) {
  write_text(14, 31, " Вставьте лист и нажмите          "_cp, colr(2));
  write_text(14, 56, " Пробел "_cp, colr(13));
  write_text(15, 31, " ESC-выход, другие кл.- настройка "_cp, colr(2));
  // Keys typed ahead are dropped, so that an old Space does not start printing before a sheet is
  // in place.
  clear_typeahead();
  const int k = app_console().inkey(term::kForever);
  // The printing message appears after any key; when the run does not go on, print_run restores
  // the part underneath.
  restore_screen_state(printing);
  if (k == key::Esc || k == key::F10) return RunEnd::stopped;
  return k == key::Space ? RunEnd::done : RunEnd::settings;
}

// The pause between pieces: for a sheet change or after Esc. False when the user ends the run.
bool pause_printing(bool sheet, const ScreenState& printing) {
  // The two texts belong to the two reasons for stopping. Other keys than Space, Esc and F10 are
  // ignored in both.
  if (sheet) {
    write_text(14, 31, " Вставьте лист и нажмите          "_cp, colr(2));
    write_text(14, 56, " Пробел "_cp, colr(13));
    write_text(15, 31, "            ESC - выход           "_cp, colr(2));
  } else {
    write_text(14, 31, "   Подождите остановки принтера   "_cp, colr(2));
    write_text(15, 31, " Пробел: продолжить,      : выход "_cp, colr(2));
    write_text(15, 52, " ESC "_cp, colr(13));
  }
  clear_typeahead();
  bool go_on = true;
  for (;;) {
    const int k = app_console().inkey(term::kForever);
    if (k == key::Space) break;
    if (k == key::Esc || k == key::F10) {
      go_on = false;
      // Replaces the Esc as last key, so it is not taken as a wish to leave the viewer as well.
      set_last_key(1);
      break;
    }
  }
  restore_screen_state(printing);
  return go_on;
}

// The printer stopped taking output in the middle of a run: continue or refuse.
bool continue_after_not_ready() {
  ScreenState saved = save_screen_state();
  set_color_text(colr(8));
  shadowed_box(9, 24, 14, 56, 13);
  write_text(10, 27, "Внимание ! Принтер не готов"_cp, colr(13));
  write_text(12, 26, " Продолжить "_cp, colr(77));
  write_text(12, 42, " Отказаться "_cp, colr(2));
  for (int col : {38, 54}) write_text(12, col, "▄"_cp, colr(8));
  for (int col : {27, 43}) write_text(13, col, std::string(12, '\xDF'), colr(8));
  clear_typeahead();
  set_last_key(0);
  // Five seconds without a key count as "continue". An unattended run therefore keeps trying until
  // the printer answers.
  const int k = app_console().inkey(5);
  bool go_on;
  if (k == 0 || k == key::Enter) {
    go_on = true;
  } else if (k == key::Esc || k == key::F10) {
    go_on = false;
  } else {
    // Any other key, such as an arrow, is put back, so the menu that now opens reacts to it as if
    // it had been there from the start.
    app_console().put_key(k);
    go_on = menu_choose({{12, 26, std::string(" Продолжить "_cp)}, {12, 42, std::string(" Отказаться "_cp)}}, 1, colr(2),
                        colr(77), true) == 1;
  }
  restore_screen_state(saved);
  return go_on;
}

// One copy through a direct profile: the text in pieces of a line, or of everything up to a
// page break within the next 1000 characters, each sent when the printer is ready.
RunEnd print_direct_copy(ViewerState& v, bool from_cursor, const ScreenState& printing) {
  // Works through the segments from the first, or from the cursor's line, and sends them piece by
  // piece. The printer is tested before each piece, and the keyboard is looked at after it. Ends
  // early when the user gives up at a prompt.
  const std::vector<std::string>& segments = v.text.segments;
  if (segments.empty()) return RunEnd::done;
  const std::size_t overlap = v.text.overlap;
  const std::string eject = profile_key(v.print.profile_text, "ВЫБРОС"_cp);
  const bool auto_eject = v.print.eject == 1, sheet_pauses = v.print.feed == 0;

  std::size_t k = from_cursor ? std::min(v.segment, segments.size() - 1) : 0;
  std::string text = from_cursor ? segments[k].substr(viewer_line_start(segments[k], v.line)) : segments[k];
  std::string rest;
  // What follows the last line end waits for the next segment, which goes on with it.
  auto split_rest = [&] {
    std::size_t last = text.rfind(kCrLf);
    // A text without any line end is kept whole, so there is always something to send and the loop
    // moves on.
    if (last == std::string::npos) return;
    rest = text.substr(last + 2);
    text.resize(last + 2);
  };
  split_rest();

  while (!text.empty() || !rest.empty() || k + 1 < segments.size()) {
    if (text.empty()) {
      // Going past the last segment is intended: a final line without a line end still waits in
      // rest and becomes the last text. Otherwise the new segment is taken behind its shared
      // start, which was sent with the segment before.
      ++k;
      text = rest + (k < segments.size() ? segments[k].substr(std::min(overlap, segments[k].size())) : std::string());
      rest.clear();
      split_rest();
      continue;
    }
    std::string piece;
    std::size_t used;
    bool page = false;
    // A page break within reach sends all lines up to it at once, so the stop falls between pages.
    // Further away the text goes line by line until the break comes near. The break itself is not
    // sent.
    if (std::size_t ff = text.find(kPageBreak); ff != std::string::npos && ff < kPageBreakReach) {
      piece = text.substr(0, ff);
      used = ff + kPageBreak.size();
      page = true;
    } else if (std::size_t eol = text.find(kCrLf); eol != std::string::npos) {
      piece = text.substr(0, eol);
      used = eol + 2;
    } else {
      piece = text;
      used = text.size();
    }
    // The eject string goes with the page it ends, ahead of any pause.
    if (page && auto_eject) piece += eject;
    std::string line_end(kCrLf);
    // A break at the very end has no line end behind it and so is not found as a page break above.
    // It turns into an eject, or into nothing, and gets no line end that would start a new sheet.
    if (piece == "\f") {  // a last line of a lone form feed
      piece = auto_eject ? eject : std::string();
      line_end.clear();
    }
    // With neither pauses nor eject the page end is marked on the paper by a line with "=".
    if (page && !sheet_pauses && !auto_eject) piece += "=\r\n";

    // Asks the user as often as the tests fail; the piece is not sent until the printer answers or
    // the user refuses.
    while (!printer_ready(v, kTriesPerPiece, kTryPause)) {
      if (!continue_after_not_ready()) return RunEnd::stopped;
    }
    std::string out;
    // The start string travels with the first piece only, as STARTPARAM sets FUPR. print_run
    // resets it once per run, so further copies do not get it again.
    if (number_var("FUPR") == 0) out = STARTPARAM(v.print.mode, v.print.profile_text);
    out += piece;
    out += line_end;
    print_raw(out);
    text.erase(0, used);

    const int typed = app_console().inkey(term::kNoWait);
    // Esc stops after any piece, and a finished page stops when sheets are fed by hand. Space goes
    // on in both cases.
    if (typed == key::Esc || (page && sheet_pauses))
      if (!pause_printing(page && sheet_pauses, printing)) return RunEnd::stopped;
  }
  return RunEnd::done;
}

// Job files of one converter copy: a start file (".cvt"), the text file (".prn") and the text
// from the cursor line (".swp"), all created here, none of them there before, under a name no
// other station can guess; they are removed when the copy is done.
class ConverterJob {
 public:
  // Tries up to 100 random names of eight characters and keeps the first for which all three files
  // could be created. If none could, start_ stays empty and ok() gives false.
  ConverterJob() {
    static constexpr std::string_view kLetters = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::random_device random;
    for (int attempt = 0; attempt < 100 && start_.empty(); ++attempt) {
      std::string stem = "t";
      for (int i = 0; i < 5; ++i) stem += kLetters[random() % kLetters.size()];
      stem += "00";  // the counter the spool directory's free name is made with
      if (reserve_all(stem)) start_ = stem + ".cvt";
    }
  }
  ~ConverterJob() {
    // Runs at the end of the copy, also after a failure in between, so job files do not pile up.
    for (const std::string& name : reserved_) FILEDELETE(name);
  }
  ConverterJob(const ConverterJob&) = delete;
  ConverterJob& operator=(const ConverterJob&) = delete;

  bool ok() const { return !start_.empty(); }
  const std::string& start() const { return start_; }
  // Swaps the three-letter extension: "tab3x900.cvt" with "prn" gives "tab3x900.prn". Valid only
  // after ok().
  std::string with(std::string_view ext) const { return start_.substr(0, start_.size() - 3) + std::string(ext); }

 private:
  bool reserve_all(const std::string& stem) {
    std::vector<std::string> made;
    for (std::string_view ext : {".cvt", ".prn", ".swp"}) {
      std::string name = stem + std::string(ext);
      os::HostName host = os::dos_names().for_create(name);
      // O_EXCL makes the creation fail if the file exists, so two stations cannot take the same
      // name. Mode 0600 leaves the file to its owner.
      int fd = host ? ::open(host.path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600) : -1;
      if (fd < 0) {
        // All three or none: if one name is taken, the files already made under this stem are
        // removed before the next stem is tried.
        for (const std::string& m : made) FILEDELETE(m);
        return false;
      }
      ::close(fd);
      made.push_back(name);
    }
    reserved_ = std::move(made);
    return true;
  }

  std::string start_;
  std::vector<std::string> reserved_;
};

std::string setup_dir(std::string name) {
  SetupLookup where = setup_lookup(name, false);
  std::string dir = where.found ? where.dir : std::string();
  // A directory ending in ":" gets no separator, as that would turn the drive's current directory
  // into its root. Not found gives the empty string, which callers use to try another name.
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/' && dir.back() != ':') dir += '\\';
  return dir;
}

// The rest of a text after `lines` line ends.
std::string_view after_lines(std::string_view text, long lines) {
  // For 2 and a text of "a", "b" and "c" on three lines this gives "c"; 0 gives the whole text,
  // and a number beyond the line ends gives nothing.
  std::size_t at = 0;
  for (long n = 0; n < lines; ++n) {
    std::size_t eol = text.find(kCrLf, at);
    if (eol == std::string_view::npos) return {};
    at = eol + 2;
  }
  return text.substr(at);
}

bool write_job_file(std::string_view name, std::string_view bytes) {
  os::Replacement file;
  if (file.create(os::dos_names(), name) != 0) return false;
  // An empty text skips the write and still commits, which leaves an empty file instead of a
  // failure.
  if (!bytes.empty() && !file.file().write_at(bytes.data(), bytes.size(), 0)) return false;
  return file.commit() == 0;
}

void command_failed(const std::string& command) {
  print_message({std::string("Команда "_cp) + command, std::string("не выполнена"_cp), ""}, color_list({13, 77}), {"Ok"});
}

// One copy through a converter profile: the start string and the text as job files, handed to
// the converter or put together into the spool directory. False when the copy failed.
bool print_converter_copy(ViewerState& v, bool from_cursor) {
  viewer_border_note(v, "[ Ждите... ]"_cp, 78);
  ConverterJob job;
  // The start string is built only when the job files exist, and is written to the start file and
  // not sent to the printer.
  bool ok = job.ok() && write_job_file(job.start(), STARTPARAM(v.print.mode, v.print.profile_text));
  std::string text_file = job.with("prn");
  // The whole text as a save writes it; the viewer's own text stays as it is.
  ViewerText whole = v.text;
  ok = ok && FSAVE(whole, text_file, v.cp_text, v.cp_save);
  if (ok && from_cursor) {
    const std::string all = rtl::memo_read(text_file);
    ok = write_job_file(job.with("swp"), after_lines(all, v.lines_before + v.line - 1));
    text_file = job.with("swp");
  }
  if (ok && is_virtual_printer(v.print.profile_text)) {
    std::string spool = setup_dir("spool");
    if (spool.empty()) spool = "..\\..\\PRINT\\SPOOL\\";
    const std::string spooled = MODIF(spool + job.start());
    // The spooled file is the start string followed by the text. If either step fails, the name
    // reserved by MODIF is removed, so no half job stays in the directory.
    ok = !spooled.empty() && FILECOPY(job.start(), spooled) && FILEAPPEND(text_file, spooled);
    if (!ok && !spooled.empty()) FILEDELETE(spooled);
  } else if (ok) {
    // The converter's program is looked up under two names, and its configuration is taken from
    // the program's directory unless it has one of its own.
    std::string program_dir = setup_dir("*cvtexe*");
    if (program_dir.empty()) program_dir = setup_dir("cvt");
    std::string config_dir = setup_dir("*cvtcfg*");
    if (config_dir.empty()) config_dir = program_dir;
    // Each word quoted, so a special character in a name stays in it; the line in a further
    // pair of quotes, which the interpreter takes away as COMMAND /C does.
    const std::string command = command_word(program_dir + "cvt.exe") + " -c " + command_word(config_dir + "cvt.cfg") +
                                " " + command_word(job.start()) + " + " + command_word(text_file);
    ok = EXECUTE("\"" + command + "\"", std::nullopt, true) && SWPERRLEV() == 0;
    if (!ok) command_failed(command);
  }
  viewer_border_clear(v);
  return ok;
}

// The whole run: readiness, the sheet prompt, then every copy.
RunEnd print_run(ViewerState& v, bool from_cursor) {
  // A new run sends the start string again, with the settings chosen last.
  ctx().memvars.assign("FUPR", Value::integer(0));
  set_cursor_shape(0);
  // The dialog changed the settings in the state alone; STARTPARAM reads the variables, so they
  // are brought up to date here.
  publish_viewer_state(v);
  // A printer that does not answer is a question, not a refusal: after "Продолжить" the run goes
  // on, and a direct copy tests again before each piece.
  if (!printer_ready(v, kTriesBeforeRun, 0)) {
    Value answer = print_message({std::string(" Внимание ! Принтер не готов "_cp), ""}, color_list({13, 2, 77}),
                                 {std::string(" Продолжить "_cp), std::string(" Отказаться "_cp)});
    if (answer.as_int() != 1) return RunEnd::stopped;
  }
  term::Console& con = app_console();
  const term::Rect part{9, 25, 16, 56};
  const std::string under = con.save(part);
  const ScreenState printing = printing_screen();
  const RunEnd asked = sheet_prompt(printing);
  if (asked != RunEnd::done) {
    con.restore(part, under);
    return asked;
  }
  const bool converter = is_converter_profile(v.print.profile_text);
  {
    // The output target changes for the copies only and is back before the screen is restored.
    PrinterOutput output(v);
    // A stop or a failed copy drops the remaining ones. The result is still "done", so the dialog
    // closes and does not open again.
    for (int copy = 0; copy < v.print.copies; ++copy) {
      if (converter) {
        if (!print_converter_copy(v, from_cursor)) break;
      } else if (print_direct_copy(v, from_cursor, printing) == RunEnd::stopped) {
        break;
      }
    }
  }
  con.restore(part, under);
  return RunEnd::done;
}

// ---- The print and settings dialog --------------------------------------------------------------

enum class DialogKind { print, print_from_cursor, settings };

// A number is both the index into enabled_ and the row of the item less 6, so a new item shifts
// the rows below it. The value 0 is free for a menu left with Esc.
enum Item : int { kPrinter = 1, kOrientation, kCompression, kFeed, kEject, kMargin, kRule, kPrint, kCopies };

struct DialogValues {
  int printer, orientation, mode, margin, feed, eject;
  bool operator==(const DialogValues&) const = default;
};

DialogValues values_of(const ViewerPrintSettings& p) {
  return {p.printer, p.orientation, p.mode, p.margin, p.feed, p.eject};
}
// Undoes the choices of the dialog. Copies, text width and profile text are not among them and
// keep their last values.
void put_values(ViewerPrintSettings& p, const DialogValues& d) {
  p.printer = d.printer, p.orientation = d.orientation, p.mode = d.mode, p.margin = d.margin, p.feed = d.feed,
  p.eject = d.eject;
}

// Whether a setting that the save question and the write look at changed (the mode only
// without a text width, which chooses it).
bool settings_changed(const ViewerPrintSettings& p, const DialogValues& start) {
  const DialogValues now = values_of(p);
  return now.printer != start.printer || now.orientation != start.orientation || now.margin != start.margin ||
         now.feed != start.feed || now.eject != start.eject || (p.text_width == 0 && now.mode != start.mode);
}

// The dialog changes the viewer's settings directly as items are chosen, so cancelling means
// putting start_ back. One class serves printing, printing from the cursor and the settings, which
// differ in the last two items and in what happens on leaving.
class PrintDialog {
 public:
  PrintDialog(ViewerState& v, DialogKind kind) : v_(v), p_(v.print), kind_(kind) {}

  void run() {
    const int cursor = app_console().cursor();
    DialogScreen screen;
    set_color_text(colr(2) + "," + colr(53) + ",,," + colr(20));
    draw_frame_and_titles();
    workstation_ = read_workstation_text();
    if (workstation_.empty()) workstation_ = "1";
    profiles_ = profile_list(read_profile_file());
    read_starting_values();
    item_ = kind_ == DialogKind::settings ? kCompression : kPrint;
    // The stuffed Enter chooses printing at once, so F5 leads straight to the sheet prompt.
    // Another key there returns RunEnd::settings, and then the menu stays open.
    if (kind_ != DialogKind::settings) app_console().put_key(key::Enter);

    for (;;) {
      const Item left = dialog_loop();
      bool print = left == kPrint && kind_ != DialogKind::settings;
      bool write = true;
      if (kind_ == DialogKind::settings && left == kCopies) {  // "Отменить"
        put_values(p_, start_);
        write = false;
      } else if ((left == 0 || print) && settings_changed(p_, start_)) {
        Value answer = print_message({std::string(" Сохранить изменения "_cp), std::string("параметров печати ?"_cp), ""},
                                     color_list({13, 2, 77}), {std::string("  Да  "_cp), std::string("  Нет  "_cp)}, true);
        if (answer.as_int() == 0) continue;  // Esc: back to the menu
        write = answer.as_int() == 1;
      }
      if (write) store_settings();
      // The printer chosen now is not the one last started on this workstation, so its start
      // command runs first.
      if (p_.printer != workstation_setting(workstation_, kI20PrInit))
        PRINIT(workstation_, p_.printer, p_.profile_text);
      clear_typeahead();
      set_last_key(0);
      // Back to the menu with everything as chosen; start_ is still the first state, so the
      // question about saving can come again.
      if (print && print_run(v_, kind_ == DialogKind::print_from_cursor) == RunEnd::settings) continue;
      // Settings the user would not keep in the print dialog served this print only.
      if (!write && kind_ != DialogKind::settings) put_values(p_, start_);
      break;
    }
    screen.restore_all();
    set_cursor_shape(cursor);
    clear_typeahead();
    set_last_key(0);
    publish_viewer_state(v_);
  }

 private:
  void draw_frame_and_titles() {
    shadowed_box(6, 12, 16, 66, 2);
    for (int row = 7; row <= 15; ++row) write_text(row, 30, "\xB3", colr(20));
    if (kind_ == DialogKind::print) write_text(6, 36, " Печать "_cp, colr(20));
    else if (kind_ == DialogKind::print_from_cursor) write_text(6, 30, " Печать от курсора "_cp, colr(20));
    else write_text(6, 24, " Настройка параметров печати "_cp, colr(20));
    write_text(13, 29, "\xC4\xC5" + std::string(34, '\xC4'), colr(20));
  }

  void read_starting_values() {
    // The printer is read from the workstation each time; the other settings only where the block
    // left them to it, so values fixed by the block survive.
    p_.printer = workstation_setting(workstation_, kI20Printer);
    if (p_.workstation_orientation) p_.orientation = workstation_setting(workstation_, kI20Orientation);
    if (p_.workstation_mode) p_.mode = workstation_setting(workstation_, kI20Mode);
    if (p_.workstation_margin) p_.margin = workstation_setting(workstation_, kI20Margin);
    if (p_.workstation_feed) p_.feed = workstation_setting(workstation_, kI20ElPause);
    if (p_.workstation_eject) p_.eject = workstation_setting(workstation_, kI20ElEject);
    // Taken before an unknown printer is replaced by the first profile. The replacement thus
    // counts as a change and can be saved.
    start_ = values_of(p_);
    if (!profiles_.empty() && std::none_of(profiles_.begin(), profiles_.end(), [&](const ProfileEntry& e) {
          return e.number == p_.printer;
        }))
      p_.printer = profiles_.front().number;
  }

  std::string item_text(int item) const {
    switch (item) {
      case kPrinter: return std::string(" Принтер"_cp);
      case kOrientation: return std::string(" Ориентация"_cp);
      case kCompression: return std::string(" Сжатие"_cp);
      case kFeed: return std::string(" Подача бумаги "_cp);
      case kEject: return std::string(" Выброс бумаги"_cp);
      case kMargin: return std::string(" Отступ слева"_cp);
      case kRule: return std::string(15, '\xC4');
      case kPrint:
        return kind_ == DialogKind::settings ? std::string("   Запомнить"_cp) : std::string("  П Е Ч А Т Ь"_cp);
      default:
        return kind_ == DialogKind::settings ? std::string("   Отменить"_cp)
                                             : std::string(" число копий "_cp) + std::to_string(p_.copies % 10);
    }
  }

  std::string printer_name() const {
    for (const ProfileEntry& e : profiles_)
      if (e.number == p_.printer) return e.name;
    return profiles_.empty() ? std::string("не задан"_cp) : std::string();
  }

  // The profile's modes, the one chosen from a pending text width, and what is enabled.
  void settle() {
    // Runs before each showing of the menu, since the choice just made may have brought other
    // modes, widths or possibilities.
    p_.profile_text = profile_section(read_profile_file(), p_.printer);
    const bool converter = is_converter_profile(p_.profile_text);
    modes_ = compression_modes(p_.profile_text);
    if (!modes_.empty()) {
      const int o = p_.orientation ? 1 : 0;
      if (p_.width_pending && p_.text_width != 0) {
        // Takes the first mode wide enough for text and margin, or the last one when none is. With
        // widths 80, 96 and 137, a text of 90 and a margin of 5 need 95 characters, so the mode
        // with 96 is chosen.
        const CompressionMode* pick = &modes_.back();
        for (const CompressionMode& m : modes_)
          if (m.width[o] >= p_.text_width + p_.margin) {
            pick = &m;
            break;
          }
        p_.mode = pick->number;
        // Done once, so that a mode the user then picks by hand stays. A new printer, orientation
        // or margin asks for the choice again.
        p_.width_pending = false;
      } else if (std::none_of(modes_.begin(), modes_.end(), [&](const CompressionMode& m) { return m.number == p_.mode; })) {
        // The stored mode does not exist in this profile; the first one takes its place.
        p_.mode = modes_.front().number;
      }
    }
    // Ordered as the Item numbers, entry 0 being unused. A converter profile allows neither feed
    // nor eject, eject and margin need their line in the profile, and the rule is not selectable.
    enabled_ = {false, !profiles_.empty(), true, !modes_.empty(), !converter,
                !converter && has_line_starting(p_.profile_text, "ВЫБРОС"_cp),
                has_line_starting(p_.profile_text, "ОТСТУП"_cp), false, true, true};
  }

  void show_values() {
    auto value = [&](int row, int item, const std::string& text) {
      write_text(row, 32, rtl::pad_text(text, 34, ' ', rtl::PadSide::Right), colr(enabled_[item] ? 18 : 20));
    };
    value(7, kPrinter, printer_name());
    value(8, kOrientation, orientation_names()[p_.orientation ? 1 : 0]);
    std::string compression;
    if (modes_.empty()) {
      compression = std::string("Сжатие невозможно"_cp);
    } else {
      // In front of the mode stands what it was chosen for: "132+5: " is a text width of 132 and a
      // margin of 5.
      if (p_.text_width != 0)
        compression = std::to_string(p_.text_width) + (p_.margin != 0 ? "+" + std::to_string(p_.margin) : "") + ": ";
      for (const CompressionMode& m : modes_)
        if (m.number == p_.mode) compression += rtl::ltrim_view(m.shown(p_.orientation));
    }
    value(9, kCompression, compression);
    value(10, kFeed, enabled_[kFeed] ? feed_names()[p_.feed ? 1 : 0] : std::string("Нет"_cp));
    value(11, kEject, enabled_[kEject] ? eject_names()[p_.eject ? 1 : 0] : std::string("Выброс невозможен"_cp));
    value(12, kMargin, enabled_[kMargin] ? right_aligned(p_.margin, 2) : std::string("Отступ невозможен"_cp));
    write_text(14, 32, "Параметры хранятся в "_cp, colr(2));
    write_text(14, 53, workstation_file().substr(0, 12), colr(18));
    write_text(15, 32, "Свойства принтеров в "_cp, colr(2));
    write_text(15, 53, "printer.cfg", colr(18));
  }

  // A choice from a list under the item's row; the chosen entry from 1, 0 when none.
  int choose(int top, const std::vector<std::string>& names, int current) {
    AlertSpec a;
    a.buttons = names;
    a.horizontal = false;
    a.top = top;
    a.left = 31;
    a.margin = false;
    a.default_button = current;
    return static_cast<int>(CLALERT(a).as_int());
  }

  // A number edited in place with its picture ("99", "9"), kept within what the picture holds.
  static int edit_number(int row, int col, int value, std::string_view picture) {
    ValEditSpec e;
    e.rows = Value::integer(row);
    e.cols = Value::integer(col);
    e.values = Value::integer(value);
    e.pictures = Value::string(std::string(picture));
    Value edited = VALEDIT(e);
    // One picture character allows 0 to 9, two allow 0 to 99. A result that is not a number keeps
    // the old value.
    const int most = picture.size() == 1 ? 9 : 99;
    return edited.is_numeric() ? std::clamp(static_cast<int>(edited.as_int()), 0, most) : value;
  }

  // The menu until it is left: 0 by Esc, else the item that left it (kPrint or kCopies).
  Item dialog_loop() {
    for (;;) {
      settle();
      show_values();
      std::vector<MenuPrompt> prompts;
      // Disabled items are drawn but are not prompts, so the menu's answer is not an item number.
      // If feed and eject are the only settings disabled, answer 4 is the margin, item 6.
      std::vector<int> item_of;
      int start = 1;
      for (int item = kPrinter; item <= kCopies; ++item) {
        const int row = 6 + item;
        if (enabled_[item]) {
          if (item == item_) start = static_cast<int>(prompts.size()) + 1;
          prompts.push_back({row, 14, item_text(item)});
          item_of.push_back(item);
        } else {
          write_text(row, 14, item_text(item), colr(20));
        }
      }
      const std::optional<SavedHotKey> right = save_hotkey(key::Right);
      // Right opens an item like Enter while the menu is active; the former meaning returns right
      // after, before a list or number entry opens.
      set_hotkey_stuff(key::Right, key::Enter);
      const int chosen = menu_choose(prompts, start, colr(2), colr(53), true);
      restore_hotkey(key::Right, right);
      if (chosen <= 0) return static_cast<Item>(0);
      item_ = item_of[static_cast<std::size_t>(chosen - 1)];
      // The mark shows which item the list that opens belongs to.
      write_text(6 + item_, 14, "√"_cp, colr(2));
      switch (item_) {
        case kPrinter: {
          std::vector<std::string> names;
          int current = 1;
          for (std::size_t i = 0; i < profiles_.size(); ++i) {
            names.push_back(profiles_[i].name);
            if (profiles_[i].number == p_.printer) current = static_cast<int>(i) + 1;
          }
          if (int c = choose(8, names, current); c > 0) p_.printer = profiles_[static_cast<std::size_t>(c - 1)].number;
          // Other widths apply with another printer, so a given text width chooses its mode anew.
          p_.width_pending = p_.text_width != 0;
          break;
        }
        case kOrientation:
          if (int c = choose(9, orientation_names(), p_.orientation + 1); c > 0) p_.orientation = c - 1;
          p_.width_pending = p_.text_width != 0;
          break;
        case kCompression: {
          std::vector<std::string> names;
          int current = 1;
          for (std::size_t i = 0; i < modes_.size(); ++i) {
            names.push_back(modes_[i].shown(p_.orientation));
            if (modes_[i].number == p_.mode) current = static_cast<int>(i) + 1;
          }
          if (int c = choose(10, names, current); c > 0) p_.mode = modes_[static_cast<std::size_t>(c - 1)].number;
          break;
        }
        case kFeed:
          if (int c = choose(11, feed_names(), p_.feed + 1); c > 0) p_.feed = c - 1;
          break;
        case kEject:
          if (int c = choose(12, eject_names(), p_.eject + 1); c > 0) p_.eject = c - 1;
          break;
        case kMargin:
          p_.margin = edit_number(12, 32, p_.margin, "99");
          p_.width_pending = p_.text_width != 0;
          break;
        case kCopies:
          if (kind_ == DialogKind::settings) return kCopies;
          p_.copies = edit_number(15, 27, p_.copies, "9");
          break;
        default: return kPrint;
      }
    }
  }

  void store_settings() {
    std::vector<SettingChange> changes = {{kI20Printer, p_.printer, start_.printer},
                                          {kI20Orientation, p_.orientation, start_.orientation},
                                          {kI20Margin, p_.margin, start_.margin},
                                          {kI20ElPause, p_.feed, start_.feed},
                                          {kI20ElEject, p_.eject, start_.eject}};
    // With a text width the mode follows from the text, and storing it would change the
    // workstation's own choice.
    if (p_.text_width == 0) changes.push_back({kI20Mode, p_.mode, start_.mode});
    workstation_ = apply_settings(workstation_, changes);
    // The changed text is kept in workstation_ as well, so the comparison with the started printer
    // that follows works on the new state.
    write_workstation_text(workstation_);
  }

  ViewerState& v_;
  ViewerPrintSettings& p_;
  DialogKind kind_;
  std::string workstation_;
  std::vector<ProfileEntry> profiles_;
  std::vector<CompressionMode> modes_;
  std::array<bool, 10> enabled_{};
  DialogValues start_{};
  int item_ = kPrint;
};

// The value of "СЖАТИЕ=" + mode split into its name and escape string.
std::pair<std::string, std::string> mode_name_and_escape(std::string_view profile, int mode) {
  std::vector<std::string> parts = ctoa(profile_key(profile, compression_key(mode)), ";");
  return {parts.size() > 0 ? parts[0] : std::string(), parts.size() > 1 ? parts[1] : std::string()};
}

// A box of lines without buttons, with a drawn "Ok" button, for up to 5 seconds or a key.
void timed_notice(std::vector<std::string> lines) {
  DialogScreen screen;
  AlertSpec a;
  a.lines = std::move(lines);
  a.buttons = {""};
  a.colors = color_list({13, 77});
  a.margin = false;
  a.three_d = true;
  CLALERT(a);
  // The button is drawn at a fixed place; the three blank lines that the callers append leave room
  // for it in the box.
  write_text(12, 37, "  Ok  ", colr(77));
  write_text(12, 43, "▄"_cp, colr(8));
  write_text(13, 38, std::string(6, '\xDF'), colr(8));
  clear_typeahead();
  app_console().inkey(5);
  screen.restore_all();
  clear_typeahead();
  set_last_key(0);
}

}  // namespace

void viewer_print(ViewerState& v, bool from_cursor) {
  FrameGuard frame("PROCI20", kModule);
  PrintDialog(v, from_cursor ? DialogKind::print_from_cursor : DialogKind::print).run();
}

void viewer_print_settings(ViewerState& v) {
  FrameGuard frame("PROCI20", kModule);
  PrintDialog(v, DialogKind::settings).run();
}

void viewer_eject(ViewerState& v) {
  FrameGuard frame("PROCI20", kModule);
  // Takes the profile stored for the workstation, not one chosen in a dialog and left unsaved.
  const std::string eject = PRINTERCFG("ВЫБРОС"_cp);
  if (eject.empty()) {
    print_message({std::string(" Для выбранного принтера "_cp), std::string("выброс листа невозможен"_cp),
                   std::string("(смотри printer.cfg)"_cp), ""},
                  color_list({13, 77}), {"Ok"}, true);
    clear_typeahead();
    set_last_key(0);
    return;
  }
  if (always_ready() || printer_ready(v, 1, 0)) {
    {
      // The inner block returns the output to the former target before the notice waits for its
      // key.
      PrinterOutput output(v);
      print_raw(eject);
    }
    timed_notice({std::string(" На принтер подана команда "_cp), std::string("на выброс листа"_cp), "", "", ""});
  } else {
    timed_notice({std::string(" Принтер не готов !"_cp), std::string("Выброс листа не выполнен"_cp), "", "", ""});
  }
}

void viewer_printer_start(ViewerState& v) {
  FrameGuard frame("PROCI20", kModule);
  std::string workstation = read_workstation_text();
  const int number = workstation_setting(workstation, kI20Printer);
  // Start from the menu key runs the command again even if the printer is already noted as
  // started; that comparison is made in the dialog only.
  v.print.profile_text = profile_section(read_profile_file(), number, true);
  PRINIT(workstation, number, v.print.profile_text);
}

void viewer_test_page(ViewerState& v) {
  FrameGuard frame("PROCI20", kModule);
  // The test comes before anything is changed, so the early return has nothing to put back.
  if (!printer_ready(v, kTriesPerPiece, kTryPause)) {
    print_message({std::string("Принтер не готов"_cp), ""}, color_list({13, 77}));
    return;
  }
  term::Console& con = app_console();
  const bool console = con.console_on();
  con.set_console_on(false);
  v.print.profile_text = workstation_profile();
  const std::string& profile = v.print.profile_text;
  const std::string sample = profile_key(profile, "ПодчеркДа"_cp) + std::string("подчеркнутая"_cp) +
                             profile_key(profile, "ПодчеркНет"_cp) + profile_key(profile, "ВыделитьДа"_cp) +
                             std::string(" выделенная"_cp) + profile_key(profile, "ВыделитьНет"_cp) + std::string(kCrLf);
  std::string page = profile_key(profile, "RESET") + profile_key(profile, "АЛЬБОМ"_cp);
  for (int mode = 1; mode <= 4; ++mode) {
    // Each of the four modes gets its own margin, 0, 5, 10 and 15, so the page shows margin and
    // compression together.
    page += margin_text(profile_key(profile, "ОТСТУП"_cp), (mode - 1) * 5);
    auto [name, escape] = mode_name_and_escape(profile, mode);
    page += escape + name + " " + sample;
  }
  // The eject string closes the page; it is empty for a profile without one, and then the sheet
  // stays in the printer.
  page += profile_key(profile, "ВЫБРОС"_cp);
  {
    PrinterOutput output(v);
    ctx().sets.set_logical(Set::Printer, true);
    os::printer().write(page);
    ctx().sets.set_logical(Set::Printer, false);
  }
  con.set_console_on(console);
  print_message({std::string("Страница пошла"_cp), ""}, color_list({13, 77}));
}

}  // namespace lodka
