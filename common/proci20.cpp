// Printer profiles and the workstation print settings.
#include "common/proci20.h"

#include "common/fileio.h"
#include "common/net.h"
#include "common/recode.h"
#include "common/obr.h"
#include "common/service.h"
#include "common/scrio.h"
#include "common/swprun.h"
#include "kestrel/core/core.h"
#include "kestrel/lang/lang.h"
#include "kestrel/os/dosdir.h"
#include "kestrel/os/fileservice.h"
#include "kestrel/rtl/convert.h"
#include "kestrel/rtl/files.h"
#include "kestrel/rtl/strings.h"
#include "kestrel/rtl/valtext.h"

namespace lodka {

using namespace kestrel;
using namespace kestrel::literals;

namespace {

constexpr std::string_view kModule = "proci20";

std::string text_var(std::string_view name) {
  Value* v = ctx().memvars.find(name);
  return v && v->is_string() ? std::string(v->str()) : std::string();
}

int number_var(std::string_view name) {
  Value* v = ctx().memvars.find(name);
  return v && v->is_numeric() ? static_cast<int>(v->as_int()) : 0;
}

// Leading blanks, then digits; anything else ends the number.
int leading_number(std::string_view s) { return static_cast<int>(rtl::leading_number(s)); }

std::string right_aligned(int value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) >= width) return digits.substr(digits.size() - static_cast<std::size_t>(width));
  return std::string(static_cast<std::size_t>(width) - digits.size(), ' ') + digits;
}

// A character that may continue a key or a number: then the match was only a prefix.
bool continues_name(char c) {
  auto b = static_cast<unsigned char>(c);
  return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' || b >= 0x80;
}


std::string compression_key(int mode) { return std::string("СЖАТИЕ="_cp) + std::to_string(mode); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Workstation settings file

std::string workstation_file() {
  std::string name = text_var("CFGFILE");
  return name.empty() ? std::string("flagco.txt") : name;
}

std::string read_workstation_text() { return rtl::memo_read(workstation_file()); }

int workstation_setting(std::string_view text, const PrintSetting& s) {
  std::size_t at = text.find(s.key);
  if (at == std::string_view::npos) return 0;
  return leading_number(text.substr(at + s.key.size(), static_cast<std::size_t>(s.width)));
}

std::string apply_settings(std::string text, const std::vector<SettingChange>& changes) {
  if (text.empty()) text = "1";
  for (const auto& c : changes) {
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

bool write_workstation_text(std::string_view text) {
  os::Replacement file;
  if (file.create(os::dos_names(), workstation_file()) != 0) return false;
  if (!file.file().write_at(text.data(), text.size(), 0)) return false;
  return file.commit() == 0;
}

// ---------------------------------------------------------------------------------------------
// Printer profiles

std::string profile_file() {
  std::string name = "printer";
  SetupLookup where = setup_lookup(name, false);
  std::string dir = where.found ? where.dir : std::string();
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';
  return dir + "printer.cfg";
}

std::string read_profile_file() { return rtl::memo_read(profile_file()); }

std::string profile_section(std::string_view cfg, int number, bool cut_at_any_bracket) {
  const std::string header = "\r\n[" + std::to_string(number);
  std::size_t start = std::string_view::npos;
  for (std::size_t at = cfg.find(header); at != std::string_view::npos; at = cfg.find(header, at + 1)) {
    std::size_t after = at + header.size();
    if (after < cfg.size() && cfg[after] == ']') {  // the whole number, not a prefix of another
      start = at + 3;
      break;
    }
  }
  std::string_view section = start != std::string_view::npos ? cfg.substr(start) : cfg.size() > 2 ? cfg.substr(2) : std::string_view();
  std::size_t end = cut_at_any_bracket ? section.find('[', 1) : section.find("\r\n[");
  if (cut_at_any_bracket && start == std::string_view::npos) end = section.find('[');
  return std::string(section.substr(0, end));
}

std::string profile_key(std::string_view section, std::string_view key) {
  const std::string upper = cp866_upper(section);
  const std::string wanted = std::string(kCrLf) + cp866_upper(key);
  for (std::size_t at = upper.find(wanted); at != std::string::npos; at = upper.find(wanted, at + 1)) {
    std::size_t end_of_key = at + wanted.size();
    if (end_of_key < upper.size() && continues_name(upper[end_of_key])) continue;
    std::size_t from = end_of_key + 1;
    if (from > section.size()) return {};
    std::size_t to = section.find(kCrLf, from);
    return std::string(section.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from));
  }
  return {};
}

std::string workstation_profile() {
  return profile_section(read_profile_file(), workstation_setting(read_workstation_text(), kI20Printer));
}

std::vector<ProfileEntry> profile_list(std::string_view cfg) {
  std::vector<ProfileEntry> out;
  for (std::size_t at = cfg.find("\r\n["); at != std::string_view::npos; at = cfg.find("\r\n[", at + 1)) {
    int number = leading_number(cfg.substr(at + 3, 2));
    std::size_t end = cfg.find("\r\n[", at + 3);
    std::string_view section = cfg.substr(at + 3, end == std::string_view::npos ? std::string_view::npos : end - at - 3);
    std::string name = profile_key(section, "ИМЯ"_cp);
    out.push_back({number, name.empty() ? right_aligned(number, 10) : name});
  }
  return out;
}

std::string PRINTERCFG(std::string_view key) {
  FrameGuard frame("PRINTERCFG", kModule);
  return profile_key(workstation_profile(), cp866_upper(key));
}

std::string margin_text(std::string_view value, int margin) {
  std::size_t first = value.find('#');
  if (first == std::string_view::npos) return std::string(value);
  std::size_t second = value.find('#', first + 1);
  std::string_view expr = value.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
  PrivateScope scope;
  ctx().memvars.declare_private("MARGIN");
  ctx().memvars.assign("MARGIN", Value::integer(margin));
  Value v = lang::evaluate(expr);
  std::string out(value.substr(0, first));
  if (v.is_string()) out += v.str();
  if (second != std::string_view::npos) out += value.substr(second + 1);
  return out;
}

std::string STARTPARAM(int mode, std::string_view profile) {
  FrameGuard frame("STARTPARAM", kModule);
  std::string out = profile_key(profile, "RESET");
  out += profile_key(profile, number_var("ORNT") == 0 ? "КНИГА"_cp : "АЛЬБОМ"_cp);
  out += margin_text(profile_key(profile, "ОТСТУП"_cp), number_var("MARGIN"));
  std::vector<std::string> parts = ctoa(profile_key(profile, compression_key(mode)), ";");
  if (parts.size() > 1) out += parts[1];
  ctx().memvars.assign("FUPR", Value::integer(1));
  return out;
}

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
    CLALERT(notice);
    // A command that could not be started or that failed is a failed start.
    ran_well = EXECUTE(command, std::nullopt, true) && SWPERRLEV() == 0;
    if (ran_well) {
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
  clear_typeahead();
  set_last_key(0);
  return ran_well;
}

std::string FLASH_PRN(std::string_view target) {
  FrameGuard frame("FLASH_PRN", kModule);
  std::string previous(ctx().sets.text(Set::PrintFile));
  ctx().sets.set_text(Set::PrintFile, std::string(target));
  return previous;
}

// ---------------------------------------------------------------------------------------------
// The print viewer's text

namespace {

constexpr long kViewerWidth = 254;

bool ends_with_crlf(std::string_view s) { return s.size() >= 2 && s.substr(s.size() - 2) == kCrLf; }

// The next line of a text from `pos`: its end and where the following one starts.
std::size_t line_end(std::string_view text, std::size_t pos, std::size_t& next) {
  std::size_t lf = text.find('\n', pos);
  if (lf == std::string_view::npos) {
    next = text.size();
    return text.size();
  }
  next = lf + 1;
  return lf > pos && text[lf - 1] == '\r' ? lf - 1 : lf;
}

}  // namespace

long ViewerText::lines_before_last() const {
  long n = 0;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) n += lines[i];
  return n;
}

SegmentSizes segment_sizes(long free_bytes) {
  SegmentSizes s;
  const long t = 2 * free_bytes - 73500;
  if (t < static_cast<long>(s.segment)) {
    if (t < 10000) {
      s.segment = static_cast<std::size_t>(std::max(0L, free_bytes) * 45 / 100);
      s.overlap = static_cast<std::size_t>(std::max(0L, free_bytes) / 10);
    } else {
      s.segment = static_cast<std::size_t>(t);
    }
  }
  return s;
}

bool low_memory(long m, long size) {
  return m < 30000 || (m < 45000 && size > 50000) || (m < 55000 && size > 100000) || (m < 65000 && size > 1000000) ||
         size > 1500000;
}

long viewer_line_count(std::string_view text) {
  long n = 0;
  for (std::size_t pos = 0, next = 0; pos < text.size(); pos = next) {
    const std::size_t end = line_end(text, pos, next);
    const long len = static_cast<long>(end - pos);
    n += len == 0 ? 1 : (len + kViewerWidth - 1) / kViewerWidth;
  }
  return n;
}

std::size_t viewer_line_start(std::string_view text, long line) {
  std::size_t pos = 0, next = 0;
  for (long n = 1; pos < text.size();) {
    const std::size_t end = line_end(text, pos, next);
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

ViewerText load_segments(std::string_view bytes, SegmentSizes sizes, bool keep_copies) {
  ViewerText t;
  t.overlap = sizes.overlap;
  const std::size_t chunk = sizes.segment / 5;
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
    return got.size() == n && n > 0;
  };
  std::string_view got;
  add_segment();
  for (;;) {
    bool full = true;
    for (int k = 0; k < 5 && full; ++k) {
      if (!(full = read(chunk, got))) break;
      t.segments.back() += got;
      t.lines.back() += viewer_line_count(got) - (ends_with_crlf(got) ? 0 : 1);
    }
    if (!full) break;
    if (!segmented) continue;
    if (!read(sizes.overlap, got)) break;
    t.segments.back() += got;
    pos -= sizes.overlap;
    add_segment();
  }
  const std::string_view tail = rtl::rtrim_view(got);
  t.segments.back() += tail;
  t.lines.back() += viewer_line_count(tail);
  if (keep_copies) t.copies = t.segments;
  return t;
}

std::string guess_code_page(const std::vector<std::string>& segments) {
  const std::string_view letters = "\xA0\xA5\xA8\xAE";  // а е и о in CP866
  long n = 0;
  for (const std::string& s : segments)
    for (char c : s)
      if (letters.find(c) != std::string_view::npos && ++n > 1) return "866";
  return "1251";
}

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

std::optional<FoundText> find_in_text(const ViewerText& t, std::size_t segment, std::size_t from, std::string_view what) {
  what = rtl::rtrim_view(what);
  if (what.empty()) return std::nullopt;
  for (std::size_t i = segment; i < t.segments.size(); ++i) {
    const std::string& s = t.segments[i];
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

bool FSAVE(ViewerText& t, std::string_view dos_name, std::string_view cp_text, std::string_view cp_save) {
  FrameGuard frame("FSAVE", kModule);
  std::string out;
  for (std::size_t i = 0; i < t.segments.size(); ++i) {
    std::string& s = t.segments[i];
    if (cp_save != cp_text) s = cp_save == "1251" ? DOS2WIN(s) : WIN2DOS(s);
    if (!t.copies.empty()) t.copies[i] = s;
    if (i > 0) out.resize(out.size() >= t.overlap ? out.size() - t.overlap : 0);
    out += s;
  }
  os::Replacement file;
  if (file.create(os::dos_names(), dos_name) != 0) return false;
  if (!file.file().write_at(out.data(), out.size(), 0)) return false;
  return file.commit() == 0;
}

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

KESTREL_FUNCTION(PRINTERCFG) { return Value::string(PRINTERCFG(args.text_or(1))); }

KESTREL_FUNCTION(STARTPARAM) {
  std::string profile = args[2].is_string() ? std::string(args.text_or(2)) : workstation_profile();
  return Value::string(STARTPARAM(static_cast<int>(args.int_or(1, 0)), profile));
}

// PRINIT(@workstation text, profile number[, profile text]).
KESTREL_FUNCTION(PRINIT) {
  std::string text(args.text_or(1));
  const int number = static_cast<int>(args.int_or(2, 0));
  std::string profile = args[3].is_string() ? std::string(args.text_or(3)) : profile_section(read_profile_file(), number, true);
  bool ok = PRINIT(text, number, profile);
  args.set_ref(1, Value::string(text));
  return Value::logical(ok);
}

KESTREL_FUNCTION(FLASH_PRN) { return Value::string(FLASH_PRN(args.text_or(1))); }

}  // namespace lodka
