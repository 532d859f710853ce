// Printing and print viewer. Procedure i02: the band report generator.
#include "common/proci02.h"

#include <optional>
#include <string>
#include <vector>

#include "common/addition.h"
#include "common/engine.h"
#include "common/net.h"
#include "common/obr.h"
#include "common/proci20.h"
#include "common/procf04.h"
#include "common/scrio.h"
#include "common/service.h"
#include "kestrel/core/core.h"
#include "kestrel/core/ops.h"
#include "kestrel/lang/lang.h"
#include "kestrel/os/fileservice.h"
#include "kestrel/os/printer.h"
#include "kestrel/rdd/tables.h"
#include "kestrel/rtl/date.h"
#include "kestrel/rtl/number.h"
#include "kestrel/rtl/picture.h"
#include "kestrel/rtl/strings.h"
#include "kestrel/rtl/valtext.h"
#include "kestrel/term/keys.h"
#include "kestrel/ui/get.h"
#include "kestrel/ui/readmodal.h"

namespace lodka {

using namespace kestrel;
using namespace kestrel::literals;
namespace key = kestrel::key;

namespace {

constexpr std::string_view kModule = "proci02";
constexpr std::string_view kSingleFrame = "\xDA\xC4\xBF\xB3\xD9\xC4\xC0\xB3";

// The report is over (Esc, a related area that cannot be positioned, the table's end with a
// condition that holds): straight to the finish.
struct ReportEnd {};

// Fixed-column lines are cut with this, so a line that ends early must give an empty field; substr
// alone throws once the start lies past the end.
std::string part(std::string_view s, std::size_t from, std::size_t n = std::string_view::npos) {
  return from >= s.size() ? std::string() : std::string(s.substr(from, n));
}

int int_of(std::string_view s) { return static_cast<int>(rtl::val(s).as_int()); }

std::string without_ampersands(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != '&') out += c;
  return out;
}

// The counters and flags are engine variables, which lets expressions in the block and the INTPECH
// procedure read them by name. Renaming one would break report descriptions.
Value& var(std::string_view name) { return engine_var(name); }
long get(std::string_view name) { return static_cast<long>(var(name).as_int()); }
void set(std::string_view name, long v) { var(name) = Value::integer(v); }
void add(std::string_view name, long v) { set(name, get(name) + v); }

// The throw is reached when raise_arg_error returns. It keeps the noreturn promise and ends the
// report through the same catch in PROCI02 that Esc uses.
[[noreturn]] void block_error(int sub_code, std::string_view description, std::string operation) {
  raise_arg_error(sub_code, "PROCI02", {Value::string(std::move(operation))}, description);
  throw ReportEnd{};
}

// A line of an item or a band: row offset, column, format reference, content.
struct BandLine {
  char kind = 0;
  int offset = 0, col = 0;
  std::string ref;      // "" = no format
  std::string content;
  int format = -1;      // items: the "x" line resolved when the block was read
};

// The meaning of rest depends on the user: for a string value it is a start and a length, for a
// numeric value a picture, for fixed band text a repeat count.
struct Format {
  std::string code, rest;  // rest: from position 4
};

struct ReportBlock {
  std::vector<BandLine> items, header, top, page_end, doc_end;
  std::vector<std::string> conditions, y;
  std::vector<Format> formats;
  std::vector<std::string> previous;  // "k" expressions, one per KL slot
  // Unset and empty differ: an empty "l" line still takes a row of its own at a page break.
  std::optional<std::string> carry;
  bool prints_items = false;          // an item that is not "r"
  // Number of "s" and "r" items, which is also the length of SUM1 and SMS.
  int sums = 0;
};

// Positions after the kind: 1-2 offset, 3-5 column, 6-7 format, 8 on content. "p0101501&NAME"
// gives offset 1, column 15, format "01", content "&NAME"; format "00" means none.
BandLine band_line(const std::string& line) {
  BandLine b;
  b.kind = line[0];
  b.offset = int_of(part(line, 1, 2));
  b.col = int_of(part(line, 3, 3));
  std::string ref = part(line, 6, 2);
  if (int_of(ref) != 0) b.ref = ref;
  b.content = part(line, 8);
  return b;
}

// Codes are compared as text, so a reference "1 " does not match the format "01". A missing code
// ends the report.
int find_format(const std::vector<Format>& formats, const std::string& ref) {
  for (std::size_t i = 0; i < formats.size(); ++i)
    if (formats[i].code == ref) return static_cast<int>(i);
  block_error(3101, "Нет строки формата"_cp, ref);
}

// The value a KL slot holds while the first record prints, before record() has stored anything
// there. It has the declared type, so a comparison with the real field does not mix types.
Value initial_of(char type, const std::string& line) {
  switch (type) {
    case 'N': return Value::integer(0);
    case 'C': return Value::string(" ");
    case 'D': return Value::date(Date());
    default: block_error(3102, "Неверный тип значения предыдущей записи"_cp, line);
  }
}

ReportBlock read_block() {
  ReportBlock b;
  std::vector<Value> kl;
  const std::size_t n = block_size();
  for (std::size_t i = 4; i <= n; ++i) {
    const std::string line = block_line(i);
    const char kind = line.empty() ? 0 : line[0];
    switch (kind) {
      case 'p':
      case 's':
      case 'r': {
        BandLine item = band_line(line);
        // An item's format is looked up at once, so its "x" line must stand above it in the block.
        // Bands look theirs up while printing and may come before the "x" line.
        if (!item.ref.empty()) item.format = find_format(b.formats, item.ref);
        if (kind != 'r') b.prints_items = true;
        // "p" only prints, "r" only sums, "s" does both.
        if (kind != 'p') ++b.sums;
        b.items.push_back(std::move(item));
        break;
      }
      case 'z': b.conditions.push_back(part(line, 1)); break;
      case 'h': b.header.push_back(band_line(line)); break;
      case 't': b.top.push_back(band_line(line)); break;
      case 'e': b.page_end.push_back(band_line(line)); break;
      case 'f': b.doc_end.push_back(band_line(line)); break;
      case 'x': b.formats.push_back({part(line, 1, 2), part(line, 3)}); break;
      case 'k':
        kl.push_back(initial_of(line.size() > 1 ? line[1] : ' ', line));
        b.previous.push_back(part(line, 2));
        break;
      case 'l': {
        std::string text = part(line, 1);
        // Evaluated once, here, so the carry line has the same text at each page break, unlike a
        // "&" line of a band.
        if (!text.empty() && text[0] == '&') text = rtl::value_text(lang::evaluate(without_ampersands(text)));
        b.carry = std::move(text);
        break;
      }
      case 'u': break;
      // Any other line, an empty one too, counts as a Y line. A stray line therefore shifts the
      // question, prompt, file name and flags, which are found by index.
      default: b.y.push_back(line);
    }
  }
  var("KL") = Value::array(std::move(kl));
  std::vector<Value> zeros(static_cast<std::size_t>(b.sums), Value::integer(0));
  var("SUM1") = Value::array(zeros);
  var("SMS") = Value::array(zeros);
  return b;
}

Value start_key(const std::string& line) {
  const char type = line.size() > 7 ? static_cast<char>(cp866_upper(static_cast<unsigned char>(line[7]))) : ' ';
  std::string text = part(line, 8);
  if (rtl::rtrim_view(text).empty()) return {};
  Value v = text[0] == '&' ? lang::evaluate(without_ampersands(text)) : Value::string(text);
  switch (type) {
    case 'N': return v.is_string() ? rtl::val(v.str()) : v;
    case 'D':
      return v.is_string() ? Value::date(rtl::parse_date(v.str(), "dd/mm/yy", static_cast<int>(ctx().sets.number(Set::Epoch))))
                           : v;
    case 'C': return v;
    default: return {};  // seeking without a value: the area stays where it is
  }
}

// The flags of the fourth Y line: no form feed at page ends, none at document ends, no
// progress window.
struct Flags {
  bool page_feed_off = false, doc_feed_off = false, progress_off = false;
};

// Needs exactly four Y lines, otherwise all flags stay false. "101" turns off the page form feed
// and the progress window but keeps the form feed at document ends; with a ";" each part is an
// expression instead of a digit.
Flags read_flags(const std::vector<std::string>& y) {
  Flags f;
  if (y.size() != 4) return f;
  int v[3] = {0, 0, 0};
  const std::string& line = y[3];
  if (line.find(';') != std::string::npos) {
    std::vector<std::string> parts = ctoa(line);
    for (std::size_t i = 0; i < 3 && i < parts.size(); ++i) {
      Value x = fmacro(Value::string(parts[i]));
      v[i] = x.is_numeric() ? static_cast<int>(x.as_int()) : 0;
    }
  } else {
    for (std::size_t i = 0; i < 3 && i < line.size(); ++i) v[i] = line[i] >= '0' && line[i] <= '9' ? line[i] - '0' : 0;
  }
  f.page_feed_off = v[0] != 0;
  f.doc_feed_off = v[1] != 0;
  f.progress_off = v[2] != 0;
  return f;
}

// A "~" takes the length from the printer settings, with 40 (when an "S" stands beside it) or 60
// if the setting is 0. Anything else is an expression that must be numeric. A result of 0 switches
// paging off.
int page_length(const std::string& field) {
  if (field.find('~') != std::string::npos) {
    const bool album = field.find_first_of("Ss") != std::string::npos;
    int n = int_of(PRINTERCFG(album ? "СТРОКИАЛЬБОМ"_cp : "СТРОКИКНИГА"_cp));
    return n != 0 ? n : (album ? 40 : 60);
  }
  Value v = fmacro(Value::string(field));
  if (!v.is_numeric()) block_error(3103, "Нет длины страницы"_cp, field);
  return static_cast<int>(v.as_int());
}

bool file_exists(const std::string& dos) { return static_cast<bool>(os::dos_names().existing(dos)); }

// One report, used once: prepare() reads the control lines, positions the main area and opens the
// output, then run() prints. Leaving early at any depth is done by throwing ReportEnd.
class Report {
 public:
  explicit Report(ReportBlock b) : b_(std::move(b)) {}

  void prepare();
  void run();

 private:
  // Looked up by number on each call instead of keeping a pointer, since block expressions and the
  // INTPECH procedure run in between. eof() counts an area that is gone as ended.
  rdd::WorkArea* main() const { return rdd::Tables::get().area(main_area_); }
  bool eof() const { return main() == nullptr || main()->eof(); }
  bool indexed() const { return f_ && order_ != 0; }
  // The block numbers fields from 1, the work area from 0. Callers must make sure group_field_ is
  // above 0.
  Value group_value() const { return main()->get(group_field_ - 1); }
  bool same_group() const { return values_exact_equal(group_value(), var("KLTH")); }
  bool skip_holds() const;
  void skip_while_condition();

  void say(long row, long col, std::string_view text) {
    os::printer().move_to(static_cast<int>(row), static_cast<int>(col));
    os::printer().text(text);
  }
  std::string shown(const Value& v, int format) const;
  void band(const std::vector<BandLine>& lines);
  void item(std::size_t n, std::size_t& slot);
  void record();
  void page_break(bool feed_off);
  void position_related(bool only_changed);
  void ask_key();
  void open_progress(std::optional<long> total);
  void output_file();
  void zero(std::string_view sums);

  ReportBlock b_;
  Flags flags_;
  int main_area_ = 0, order_ = 0, group_field_ = 0;
  int rows_after_record_ = 0, rows_after_break_ = 0;
  // True when the report has a main area. Without one, run() makes a single pass and reads no
  // records.
  bool f_ = false;
  std::string skip_;
  std::vector<int> related_;
  // Parallel to related_: the key value at which each related area was last positioned.
  std::vector<Value> related_keys_;
  Value progress_;
  ScreenState saved_screen_;
  friend void lodka::PROCI02();
};

// A condition that gives something other than a logical value counts as not holding, so it skips
// nothing.
bool Report::skip_holds() const {
  if (skip_.empty()) return false;
  Value v = lang::evaluate(skip_);
  return v.is_logical() && v.as_bool();
}

void Report::skip_while_condition() {
  while (!eof() && skip_holds()) main()->skip(1);
}

// With the "x" line "x0100510" a string is cut to 10 characters from the 5th: start "005", length
// "10". Numbers use rest as a picture, and values of other types ignore the format.
std::string Report::shown(const Value& v, int format) const {
  if (format >= 0) {
    const Format& f = b_.formats[static_cast<std::size_t>(format)];
    if (v.is_string()) {
      int start = std::max(1, int_of(part(f.rest, 0, 3)));
      int len = int_of(part(f.rest, 3, 2));
      return part(v.str(), static_cast<std::size_t>(start - 1), static_cast<std::size_t>(std::max(0, len)));
    }
    if (v.is_numeric()) return rtl::transform(v, rtl::rtrim_view(f.rest));
  }
  return rtl::value_text(v);
}

// Offsets count from the row where the band begins, not from the line before. With NOM1 at -1,
// offsets 1, 2 and 4 print on rows 0, 1 and 3, and NOM1 ends at 3, moved by the last line's offset
// alone.
void Report::band(const std::vector<BandLine>& lines) {
  for (const BandLine& l : lines) {
    set("M1", l.offset);
    if (!l.content.empty() && l.content[0] == '&') {
      int format = l.ref.empty() ? -1 : find_format(b_.formats, l.ref);
      say(get("NOM1") + l.offset, l.col, shown(lang::evaluate(l.content.substr(1)), format));
    } else if (!l.content.empty() && l.content[0] == '$') {
      // Moves NOM1 in the middle of the band, so the lines after a "$" print one row lower than
      // their offsets say.
      add("NOM1", 1);
      say(get("NOM1") + l.offset, os::printer().col(), "\f");
    } else {
      std::string text = l.content;
      if (!l.ref.empty()) {
        const Format& f = b_.formats[static_cast<std::size_t>(find_format(b_.formats, l.ref))];
        text.clear();
        for (int i = int_of(f.rest); i > 0; --i) text += l.content;
      }
      say(get("NOM1") + l.offset, l.col, text);
    }
  }
  if (lines.empty()) return;
  add("NOM1", lines.back().offset);
  // CONTR counts the rows used on the page and matters only when there is a page length.
  if (get("COL") > 0) add("CONTR", lines.back().offset);
}

void Report::item(std::size_t n, std::size_t& slot) {
  const BandLine& it = b_.items[n];
  bool print = true;
  // Conditions pair with items by position; items beyond the last "z" line print unconditionally.
  if (n < b_.conditions.size()) {
    Value c = lang::evaluate(b_.conditions[n]);
    if (!c.is_logical()) block_error(3104, "Условие печати не логическое"_cp, b_.conditions[n]);
    print = c.as_bool();
  }
  if (print) {
    const bool expression = !it.content.empty() && it.content[0] == '&';
    Value v = expression ? lang::evaluate(it.content.substr(1)) : Value::string(it.content);
    if (it.kind != 'r') {
      set("M1", it.offset);
      say(get("NOM1") + it.offset, it.col, shown(v, it.format));
    }
    if (it.kind != 'p') {
      // Text is summed by its leading number; dates and logicals add 0.
      Value amount = v.is_numeric() ? v : v.is_string() ? rtl::val(v.str()) : Value::integer(0);
      for (std::string_view sums : {"SUM1", "SMS"}) {
        Value& s = engine_elem(var(sums), slot, sums);
        s = op_add(s, amount);
      }
    }
  }
  // The slot advances even when the condition suppressed the item, otherwise later sums would land
  // in the wrong slot. S thus names the slot of the next summing item while its expressions are
  // evaluated.
  if (it.kind != 'p') set("S", static_cast<long>(++slot));
}

void Report::record() {
  std::size_t slot = 1;
  for (std::size_t n = 0; n < b_.items.size(); ++n) item(n, slot);
  // Stored after the items have printed, so an item sees the previous record's values in KL.
  for (std::size_t k = 0; k < b_.previous.size(); ++k) engine_elem(var("KL"), k + 1, "KL") = lang::evaluate(b_.previous[k]);
  if (b_.prints_items) {
    // M1 holds the offset of the last line printed. With items at offsets 0 and 1 and one row
    // after each record, the step is 2.
    const long step = get("M1") + rows_after_record_;
    add("NOM1", step);
    add("NUMB", 1);
    if (get("COL") > 0) {
      add("CONTR", step);
      // The page ends only once the count passes COL: with COL 60 and a step of 2, a count of 60
      // still continues and 62 ends the page.
      if (get("CONTR") > get("COL")) {
        set("CL", 1);
        add("LIST", 1);
      }
    }
  }
  if (f_) {
    // The main area moves here, before page and document ends are handled, so the bands printed
    // afterwards already see the next record. Totals and KL still describe the one just printed.
    main()->skip(1);
    skip_while_condition();
    if (!flags_.progress_off && progress_.is_array()) SCANIR(progress_);
  }
}

// The carry line and the form feed on rows of their own, then the rows after a page break.
void Report::page_break(bool feed_off) {
  if (b_.carry) {
    add("NOM1", 1);
    say(get("NOM1"), 0, *b_.carry);
  }
  if (!feed_off) {
    add("NOM1", 1);
    say(get("NOM1"), 0, "\f");
  }
}

void Report::zero(std::string_view sums) {
  Array* a = var(sums).array_ptr();
  for (std::size_t i = 1; a && i <= a->size(); ++i) a->at1(i) = Value::integer(0);
}

// Brings each related area to the record that fits the current main record. With only_changed an
// area whose key value is unchanged is left alone, which saves a seek per record.
void Report::position_related(bool only_changed) {
  rdd::Tables& t = rdd::Tables::get();
  for (std::size_t i = 0; i < related_.size(); ++i) {
    const int area = related_[i];
    t.select(area);
    // KVIR is indexed by area number, not by position in related_, and its expression is evaluated
    // with the related area selected.
    const std::string expr(engine_elem(var("KVIR"), static_cast<std::size_t>(area), "KVIR").str());
    Value key = fmacro(Value::string(expr));
    if (!only_changed || !values_exact_equal(key, related_keys_[i])) {
      GETINDST(false);
      if (get("RETCODE") == 2) {
        set("KODER", 0);
        t.select(main_area_);
        throw ReportEnd{};
      }
      related_keys_[i] = fmacro(Value::string(expr));
      clear_typeahead();
    }
    // The main area is selected again after each one, because item and band expressions count on
    // it being current.
    t.select(main_area_);
  }
}

void Report::open_progress(std::optional<long> total) {
  ScanSpec s;
  s.total = total;
  s.title = std::string(" Печать на диск "_cp);
  progress_ = SCAN(s);
}

// The key prompt of one document per typed key; Esc ends the report.
void Report::ask_key() {
  const std::string prompt = b_.y.size() > 1 ? b_.y[1] : std::string();
  for (;;) {
    restore_screen_state(saved_screen_);
    set_cursor_shape(1);
    const std::string color = colr(2);
    fill_rect(9, 7, 13, 70, color);
    draw_frame(9, 7, 13, 70, kSingleFrame, color);
    SHA_SHADOW(9, 7, 13, 70);
    write_text(11, 10, prompt, color);
    // The GET calls this block with a value to store it in KLTH and without one to read it.
    Value block = make_block([](std::span<const Value> a) -> Value {
      if (!a.empty() && !a[0].is_nil()) var("KLTH") = a[0];
      return var("KLTH");
    });
    Value g = Value::object(ui::make_get(11, 10 + static_cast<int>(prompt.size()) + 1, block, Value::string("KLTH"), Value(),
                                         Value::string(color + "," + colr(53))));
    ui::read_modal(Value::array({g}));
    set_cursor_shape(0);
    if (last_key() == key::Esc) throw ReportEnd{};
    const std::string expr(engine_elem(var("KVIR"), static_cast<std::size_t>(main_area_), "KVIR").str());
    main()->seek(fmacro(Value::string(expr)), ctx().sets.logical(Set::SoftSeek));
    // A key that finds no record of its group leads to the prompt again. Without a group field any
    // position is accepted.
    if (group_field_ == 0 || same_group()) break;
  }
  restore_screen_state(saved_screen_);
  if (!flags_.progress_off) open_progress(0);
}

// The print file: never one that exists (its name is replaced by a free one).
void Report::output_file() {
  std::string name;
  // A Y line starting with "F" names the file; otherwise the name is UPRVIV without its first
  // character. prepare() has already checked that this Y line exists.
  if (b_.y[2].size() > 1 && b_.y[2][0] == 'F') name = std::string(rtl::rtrim_view(part(b_.y[2], 1)));
  else name = part(std::string(var("UPRVIV").str()), 1);
  if (!name.empty() && name[0] == '&') name = std::string(rtl::alltrim_view(fmacro(Value::string(without_ampersands(name))).str()));
  if (file_exists(name)) name = MODIF(name);
  // Tells the caller the name really used, which may differ from the one asked for.
  var("UPRVIV") = Value::string("F" + name);
  os::PrinterDevice& p = os::printer();
  if (int code = p.set_target(os::dos_names(), name); code != 0) {
    ErrorInfo e{.gen_code = EG_CREATE, .os_code = code, .filename = name, .operation = "PROCI02"};
    launch_error(make_error(e));
    throw ReportEnd{};
  }
  ctx().sets.set_text(Set::PrintFile, name);
  p.set_position(0, 0);
}

void Report::prepare() {
  const std::string line1 = block_line(1);
  const Value key = start_key(line1);
  const std::string areas = block_line(2);
  // Two characters per related area; a pair that does not give a nonzero number is skipped, and so
  // is a single character left at the end.
  for (std::size_t i = 0; i + 1 < areas.size(); i += 2) {
    Value a = fmacro(Value::string(areas.substr(i, 2)));
    if (a.is_numeric() && a.as_int() != 0) related_.push_back(static_cast<int>(a.as_int()));
  }
  related_keys_.assign(related_.size(), Value());
  const std::string control = block_line(3);
  var("CVET") = Value::string(colr(2) + "," + colr(53) + ",,," + colr(82));
  set_color_text(var("CVET").str());
  if (b_.y.size() < 3) block_error(3105, "В описании отчёта меньше трёх строк Y"_cp, block_line(1));
  flags_ = read_flags(b_.y);
  Value m = fmacro(Value::string(part(control, 0, 2)));
  if (!m.is_numeric()) block_error(3106, "Нет номера главной рабочей области"_cp, control);
  main_area_ = static_cast<int>(m.as_int());

  Memvars& mv = ctx().memvars;
  // LOG decides how documents are chosen: "Y" asks for a key each time, "N" runs through the
  // records, blank leads to the question below. A caller may set it beforehand, and anything that
  // is not a string is treated as blank.
  Value* log = mv.find("LOG");
  if (!log) {
    mv.declare_private("LOG");
    var("LOG") = Value::string(" ");
  } else if (!log->deref().is_string()) {
    *log = Value::string(" ");
  } else {
    *log = Value::string(cp866_upper(log->deref().str()));
    app_console().put_key(key::Enter);
  }

  rdd::Tables& t = rdd::Tables::get();
  if (main_area_ != 0) {
    t.select(main_area_);
    rdd::WorkArea* a = main();
    if (!a) block_error(3107, "Главная рабочая область не открыта"_cp, control);
    order_ = a->order_number();
    group_field_ = int_of(part(control, 4, 2));
    if (group_field_ > a->field_count()) block_error(3108, "Нет поля группы"_cp, control);
    if (group_field_ > 0) var("FRN") = Value::string(a->fields()[static_cast<std::size_t>(group_field_ - 1)].name);
    else var("LOG") = Value::string("N");
    f_ = true;
    // Key prompts and groups rest on an index order. Without one the table is read from the top in
    // record order, whatever LOG said.
    if (order_ == 0) {
      var("LOG") = Value::string("N");
      a->go_top();
    } else if (!key.is_nil()) {
      // A soft seek: if the start key does not exist, the report begins at the next key in order.
      a->seek(key, true);
    }
  } else {
    var("LOG") = Value::string("N");
  }
  set("F", f_ ? 1 : 0);

  // Control line by position: 0-1 main area, 4-5 group field, 6 rows after a record, 7-8 rows
  // after a break, 9-10 page length, 11 on the skip condition. A line ending in "0210260A>0" from
  // position 4 means field 2, 1 row, 2 rows, length 60, condition A>0.
  rows_after_record_ = int_of(part(control, 6, 1));
  rows_after_break_ = int_of(part(control, 7, 2));
  set("COL", page_length(part(control, 9, 2)));
  if (rtl::rtrim_view(control).size() > 11) skip_ = std::string(rtl::rtrim_view(part(control, 11)));
  set("S", 1);

  if (rtl::rtrim_view(var("LOG").str()).empty() && indexed()) {
    AlertSpec q;
    q.lines = {b_.y[0], ""};
    q.buttons = {std::string("  Да  "_cp), std::string("  Нет  "_cp)};
    q.colors = var("CVET");
    q.three_d = true;
    Value r = CLALERT(q);
    const long answer = r.is_numeric() ? static_cast<long>(r.as_int()) : 0;
    if (answer == 0) throw ReportEnd{};
    var("LOG") = Value::string(answer == 1 ? "Y" : "N");
  }
  if (indexed() && group_field_ > 0) var("KLTH") = group_value();
  clear_typeahead();

  if (f_ && var("LOG").str() == "N" && !flags_.progress_off) {
    rdd::WorkArea* a = main();
    long total = 0;
    // With a filter the record count would be too high, so the visible records are counted by
    // walking them, and the start position found above is then restored.
    if (!a->filter_block().is_nil()) {
      const std::uint32_t at = a->recno();
      for (a->go_top(); !a->eof(); a->skip(1)) ++total;
      a->go_to(at);
    } else {
      total = static_cast<long>(a->record_count());
    }
    open_progress(total);
  }
  output_file();
  for (std::string_view name : {"CR", "CD", "CL"}) set(name, 0);
  for (std::string_view name : {"LIST", "M1", "NUMB"}) set(name, 1);
  set("NOM1", -1);
  // ask_key() paints over this picture for each prompt, so it must be taken before run() starts.
  saved_screen_ = save_screen_state();
}

// Three nested loops: documents until CR, pages until CD, records until CL. A document end sets CD
// and CL together so that both inner loops finish, and CR is added when nothing follows.
void Report::run() {
  while (get("CR") == 0) {
    if (indexed()) {
      if (var("LOG").str() == "Y") ask_key();
      else if (group_field_ > 0) var("KLTH") = group_value();
    }
    set("CD", 0);
    if (f_) {
      skip_while_condition();
      // Skipping may have moved into another group, so KLTH is read again; with the old value the
      // first same_group() test would end the document at once.
      if (indexed() && group_field_ > 0) var("KLTH") = group_value();
    } else if (skip_holds()) {
      throw ReportEnd{};
    }
    // Nothing left to print: raising all three flags also keeps the header off the output.
    if (f_ && eof()) for (std::string_view name : {"CD", "CR", "CL"}) set(name, 1);
    set("NUMB", 1);
    set("LIST", 1);
    if (f_) position_related(false);
    set("CONTR", 0);
    if (get("CD") == 0 && get("CR") == 0) band(b_.header);

    while (get("CD") == 0) {
      if (!f_) {
        set("LIST", 1);
        if (!b_.header.empty()) add("NOM1", rows_after_break_);
      }
      // Done before the top band so that its expressions see the related records of the first
      // record on the page.
      if (f_) position_related(true);
      band(b_.top);
      if (f_) add("NOM1", rows_after_record_);
      set("CL", 0);
      while (get("CL") == 0) {
        set("S", 1);
        if (!b_.items.empty()) {
          // Needed again for each record, since record() has moved the main area on.
          if (f_) position_related(true);
          // INTPECH may name a procedure to be called before each record's items.
          const std::string hook(var("INTPECH").str());
          if (!rtl::alltrim_view(hook).empty()) ctx().call(rtl::alltrim_view(hook));
        }
        // A block without items still walks its records, so that its documents end.
        auto ended = [] { for (std::string_view name : {"CD", "CL", "NUMB"}) set(name, 1); };
        // Without an order only the table's end closes the document. With one, a change of the
        // group field closes it too, and the following group becomes the next document.
        if (!indexed()) {
          record();
          if (f_ && eof()) {
            ended();
            set("CR", 1);
          }
        } else if (group_field_ == 0 || same_group()) {
          record();
          if (eof()) {
            ended();
            // When keys are typed, reaching the table's end finishes only this document: the outer
            // loop returns to the prompt.
            if (var("LOG").str() == "N") set("CR", 1);
          }
          if (group_field_ > 0 && !same_group()) ended();
        } else {
          ended();
        }
        if (!f_) {
          set("CL", 1);
          set("LIST", 1);
          if (!b_.top.empty()) add("NOM1", rows_after_break_);
        }
        if (get("CL") == 1) {
          band(b_.page_end);
          // Only a page that ends inside a document breaks here; the last page gets its form feed
          // after the document-end band.
          if (f_ && get("CD") == 0 && get("COL") > 0) {
            page_break(flags_.page_feed_off);
            add("NOM1", rows_after_break_);
          }
          // Cleared after the page-end band, which can therefore still print the page totals. SMS
          // is cleared in the same way after the document-end band.
          zero("SUM1");
        }
      }
      if (!f_) {
        for (std::string_view name : {"CD", "CL", "LIST"}) set(name, 1);
        if (!b_.page_end.empty()) add("NOM1", rows_after_break_);
      }
      if (get("CD") == 1) {
        band(b_.doc_end);
        if (f_) {
          if (get("COL") > 0) page_break(flags_.doc_feed_off);
          add("NOM1", rows_after_break_ != 0 ? rows_after_break_ : 3);
        }
        zero("SMS");
      }
      if (!f_) for (std::string_view name : {"CD", "CR", "CL"}) set(name, 1);
      set("CONTR", 0);
    }
  }
}

}  // namespace

// Runs the report with its own private variables. KODER tells the outcome: 1 by default, also
// after Esc, and 0 when a related area could not be positioned or a BREAK cut the run short.
void PROCI02() {
  FrameGuard frame("PROCI02", kModule);
  PrivateScope privates;
  Memvars& m = ctx().memvars;
  for (const char* name : {"NUMB", "LIST", "NOM1", "COL", "CONTR", "SUM1", "SMS", "KL", "KLTH", "FRN", "CD", "CL",
                           "CR", "F", "M1", "S", "CVET"})
    m.declare_private(name);
  var("FRN") = Value::string("");
  var("KLTH") = Value();
  for (const char* name : {"NUMB", "LIST", "NOM1", "COL", "CONTR", "CD", "CL", "CR", "F", "M1", "S"}) set(name, 0);

  set("KODER", 1);
  const ScreenState screen = save_screen_state();
  const std::optional<SavedHotKey> f10 = save_hotkey(key::F10);
  // F10 acts as Esc while the report runs, so both keys leave it; the old binding is put back at
  // the end.
  set_hotkey_stuff(key::F10, key::Esc);
  bool complete = true;
  begin_sequence(
      [&] {
        // ReportEnd must be caught inside the sequence: it is a normal finish and must not be
        // taken for a BREAK, which clears KODER.
        try {
          jump();
          Report report(read_block());
          report.prepare();
          report.run();
        } catch (const ReportEnd&) {
        }
      },
      // A report cut short by a BREAK is not whole: the viewer must not take it for one.
      [&](const Value&) { complete = false; });
  if (!complete) set("KODER", 0);

  restore_color(screen);
  // The procedure name is valid for one report only; left in place, it would be called for the
  // next one too.
  make_public("INTPECH", Value::string(""));
  ctx().sets.set_logical(Set::Printer, false);
  ctx().sets.set_text(Set::PrintFile, "");
  // An empty target releases the print file, so it is closed before the caller goes on to use it.
  os::printer().set_target(os::dos_names(), "");
  ctx().sets.set_text(Set::Device, "SCREEN");
  if (!ctx().sets.text(Set::AltFile).empty()) ctx().sets.set_text(Set::AltFile, "");
  restore_hotkey(key::F10, f10);
  // Keeps the caller from reacting to the Esc that may have ended the report.
  set_last_key(0);
}

KESTREL_FUNCTION(PROCI02) {
  PROCI02();
  return {};
}

// ---- Signature blocks ---------------------------------------------------------------------

namespace {

constexpr std::string_view kSignatures = "SPR_SIGN";

// Leaves the tables as SIGNATURE found them, also when an error or a BREAK ends it early:
// the table closed when SIGNATURE opened it, the caller's area selected when it had a table.
class SignatureAreaGuard {
 public:
  explicit SignatureAreaGuard(rdd::Tables& t) : tables_(t) {
    // The alias is kept rather than the area number; if the caller's table is gone by the end, no
    // area is selected in its place.
    const rdd::WorkArea* selected = t.selected();
    caller_alias_ = selected ? selected->alias() : std::string();
  }
  ~SignatureAreaGuard() {
    // Closes first and selects afterwards, so that the caller's area is the one left current.
    if (opened_ != 0) tables_.close(opened_);
    if (caller_alias_.empty()) return;
    if (const int n = tables_.find_alias(caller_alias_)) tables_.select(n);
  }
  SignatureAreaGuard(const SignatureAreaGuard&) = delete;
  SignatureAreaGuard& operator=(const SignatureAreaGuard&) = delete;
  void opened(int area) { opened_ = area; }

 private:
  rdd::Tables& tables_;
  std::string caller_alias_;
  int opened_ = 0;
};

// The seek finds a partial character key too; only the whole code counts (trailing blanks of
// the stored key aside).
bool seek_exact(rdd::WorkArea& a, const Value& code) {
  std::vector<Value> seek_args{code};
  if (!ctx().call("DBSEEK", seek_args).as_bool()) return false;
  rdd::Order* order = a.order(a.order_number());
  if (!order || a.eof()) return false;
  const std::string have = order->current_key();
  std::string want = order->key_of(code);
  // Padding makes "AB" equal to a stored "AB   " but not to "ABC", which a partial seek would also
  // find.
  if (code.deref().is_string() && want.size() < have.size()) want.append(have.size() - want.size(), ' ');
  return have == want;
}

}  // namespace

// Returns the signature lines of a code joined with line breaks, or an empty string when the code
// is not found or its lines are all blank.
std::string SIGNATURE(const Value& code) {
  FrameGuard frame("SIGNATURE", kModule);
  rdd::Tables& t = rdd::Tables::get();
  SignatureAreaGuard guard(t);
  int area = t.find_alias(kSignatures);
  if (area == 0) {
    t.select(0);
    area = t.current();
    // Registered before the open, so that the guard also cleans up when NET_USE ends in an error.
    guard.opened(area);
    NET_USE(Value::string("SPR_SIGN/SPR_SIGN"));
  } else {
    t.select(area);
  }
  rdd::WorkArea* a = t.area(area);
  // An open that NET_USE gave up without a BREAK leaves nothing to read.
  if (!a || !seek_exact(*a, code)) return {};

  std::string text;
  bool filled_below = false;
  // Goes from the last line up so that trailing blank lines are dropped while blank ones between
  // texts stay: STR1 "A" and STR3 "B" alone give "A", an empty line and "B", each with its line
  // break.
  for (int line = 5; line >= 1; --line) {
    const Value v = GTFIELD(Value::integer(area), "STR" + std::to_string(line));
    const std::string_view s = v.is_string() ? rtl::rtrim_view(v.str()) : std::string_view();
    filled_below = filled_below || !s.empty();
    if (filled_below) text.insert(0, std::string(s) + "\r\n");
  }
  return text;
}

KESTREL_FUNCTION(SIGNATURE) { return Value::string(SIGNATURE(args[1])); }

}  // namespace lodka
