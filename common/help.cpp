// Help topics, the help table and the help viewer.
#include "common/help.h"

#include <algorithm>
#include <optional>

#include "common/engine.h"
#include "common/menubar.h"
#include "common/net.h"
#include "common/obr.h"
#include "common/proci20.h"
#include "common/scrio.h"
#include "kestrel/core/core.h"
#include "kestrel/os/fileservice.h"
#include "kestrel/rdd/tables.h"
#include "kestrel/term/keys.h"
#include "kestrel/term/screen.h"
#include "kestrel/rtl/strings.h"

namespace lodka {

using namespace kestrel;

namespace {

// Finds, shows and prints help texts. HELPER drives a session: it works out the directory and
// file, looking them up in the help table by application and topic when they are not given, then
// calls HELP_VIEW until the reader leaves. HELP_VIEW reads a file, has help_text separate title,
// lines and links, and runs a Viewer, whose string result is either a command such as EXIT or
// BACK, or the file name of the chosen link. HELPER keeps the pages left behind on a stack of
// frames, and each frame holds the page and link to return to. Much of the state comes from script
// variables that may be absent, so they are read through helpers that tolerate this.
constexpr std::string_view kModule = "help";

// Matches rows 2 to 22 inside the window frame, which draw_page fills; page numbers, link rows and
// the last page are all derived from it.
constexpr int kPageLines = 21;
// Numbers handed to colr, not screen attributes themselves.
constexpr int kWindowColor = 50, kTextColor = 3, kLinkColor = 25, kSelectedColor = 53, kTitleColor = 77;

bool blank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

std::string trimmed(std::string_view s) { return std::string(rtl::alltrim_view(s)); }

// Text is cut at 80 characters, and an odd blank goes to the right: 5 characters get 37 blanks
// before and 38 after. The full width makes a new title cover the old one.
std::string centred80(std::string_view text) {
  std::string t(text.substr(0, std::min<std::size_t>(text.size(), 80)));
  const std::size_t pad = 80 - t.size();
  return std::string(pad / 2, ' ') + t + std::string(pad - pad / 2, ' ');
}

// A variable the scripts may or may not have created.
const Value* script_var(std::string_view name) {
  // The null result lets callers tell a variable that does not exist from one that exists but is
  // empty.
  const Value* v = ctx().memvars.find(name);
  return v ? &v->deref() : nullptr;
}

std::string text_of(const Value* v) { return v && v->is_string() ? std::string(v->str()) : std::string(); }

// AKPRIL[1] when AKPRIL is an array with elements.
std::optional<std::string> application_code() {
  const Value* v = script_var("AKPRIL");
  // No value means there is no application at all. An array whose first element is not text gives
  // an empty code instead, and HELPER still consults the help table.
  if (!v || !v->is_array() || v->array_ptr()->size() == 0) return std::nullopt;
  const Value& first = v->array_ptr()->at1(1).deref();
  return first.is_string() ? std::string(first.str()) : std::string();
}

// The extension of a label index file name, cut or padded to 3.
std::string extension3(std::string_view name) {
  // "MENU.NT" gives "NT " and a name without a dot gives three blanks. The fixed width keeps the
  // parts of the help codes in their places.
  const std::size_t dot = name.rfind('.');
  std::string ext = dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
  ext.resize(3, ' ');
  return ext;
}

// Element i of an array variable as text ("" when missing).
std::string element_text(std::string_view name, std::size_t i) {
  const Value* v = script_var(name);
  if (!v || !v->is_array() || v->array_ptr()->size() < i) return {};
  const Value& e = v->array_ptr()->at1(i).deref();
  return e.is_string() ? std::string(e.str()) : std::string();
}

std::size_t array_size(std::string_view name) {
  const Value* v = script_var(name);
  return v && v->is_array() ? v->array_ptr()->size() : 0;
}

// The running procedure's step reference: the first 7 characters of its block's first line.
std::string current_step_reference() {
  const Value* smp = script_var("SMP");
  const Value* spar = script_var("SPAR");
  if (!smp || !smp->is_array() || !spar || !spar->is_array()) return {};
  // SMP holds the number of the block's first line, and SPAR holds the lines, both counted from 1.
  // Each link of this chain is checked, and a missing or out-of-range one gives an empty
  // reference.
  if (smp->array_ptr()->size() < kStepFirstLine) return {};
  const Value& first = smp->array_ptr()->at1(kStepFirstLine).deref();
  if (!first.is_numeric() || first.as_int() < 1) return {};
  const auto at = static_cast<std::size_t>(first.as_int());
  if (spar->array_ptr()->size() < at) return {};
  const Value& line = spar->array_ptr()->at1(at).deref();
  return line.is_string() ? std::string(line.str().substr(0, std::min<std::size_t>(line.str().size(), 7))) : std::string();
}

// ---- The help table --------------------------------------------------------------------------

std::string help_dir_by_mode(int mode) {
  auto with_slash = [](std::string d) {
    if (!d.empty() && d.back() != '\\') d += '\\';
    return d;
  };
  // The lookups are wrapped in functions so that only those the mode needs are carried out.
  auto run_dir = [&] { return with_slash(trimmed(CFG_PATH("HP", 1, true))); };
  auto setup_dir = [&] {
    std::string name = "HLP";
    const Value v = NET_OPN(name, true, false);
    return with_slash(trimmed(v.is_string() ? v.str() : std::string_view()));
  };
  // HLPPATH is returned as it stands, without a backslash being added. HELP_NAME joins the table
  // name directly to it, so whoever sets the variable must end it with one, as HELPER does.
  const Value* hlppath = script_var("HLPPATH");
  switch (mode) {
    case 0: return run_dir();
    case 1: return setup_dir();
    case 2: return hlppath ? text_of(hlppath) : std::string();
    // Tries the variable first, then the run directory, and the setup directory only when the run
    // directory is blank.
    case 3: {
      if (hlppath) return text_of(hlppath);
      std::string d = run_dir();
      return trimmed(d).empty() ? setup_dir() : d;
    }
    default: return {};
  }
}

bool row_matches(std::string_view application, std::string_view topic) {
  const Value pu = GTFIELD(Value(), "P_U");
  // Rows whose P_U is not a numeric zero are passed over before their keys are looked at.
  if (!pu.is_numeric() || pu.as_double() != 0) return false;
  const Value kp = GTFIELD(Value(), "KP"), kod = GTFIELD(Value(), "KOD");
  if (!kp.is_string() || !kod.is_string()) return false;
  std::string app = cp866_upper(trimmed(application));
  // Only the first two characters of the application count: "abcd" matches a row whose KP is "AB".
  // The topic is compared whole and with its letter case.
  app.resize(std::min<std::size_t>(app.size(), 2));
  return cp866_upper(trimmed(kp.str())) == app && trimmed(kod.str()) == trimmed(topic);
}

// ---- The viewer ------------------------------------------------------------------------------

enum class Pending { None, Previous, Next, Back, History, Print };

// Which link the menu starts on at the next drawing of the page.
enum class Pick { FrameLink, First, Last, Kept };

// Shows one help text page by page and returns what the reader decided. The hot keys do not act
// themselves: they leave a request in pending_ and press Enter, so the menu or key wait ends and
// run carries the request out.
class Viewer {
 public:
  // The frame is held by reference and must outlive the viewer, which writes the page and link
  // back into it; the text is taken over.
  Viewer(HelpFrame& frame, HelpText text) : frame_(frame), text_(std::move(text)) {}

  std::string run();

 private:
  int line_count() const { return static_cast<int>(text_.lines.size()); }
  // With 42 lines, page 0 has more to follow (42 > 21) and page 1 has not (42 > 42 fails).
  bool more_follow() const { return line_count() > kPageLines * (page_ + 1); }
  int page_of(const HelpLink& l) const { return (l.line - 1) / kPageLines; }
  // Indexes (into text_.links) of the page's links, in text order.
  std::vector<std::size_t> links_on(int page) const {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < text_.links.size(); ++i)
      if (page_of(text_.links[i]) == page) out.push_back(i);
    return out;
  }

  void draw_fixed();
  void draw_page();
  // The menu of the page's links (or a key wait without links); the key that ended it.
  int choose();
  void next_link();
  void previous_link();

  // Belongs to the caller and supplies the starting page and link.
  HelpFrame& frame_;
  HelpText text_;
  // Counted from 0; the screen shows it plus 1.
  int page_ = 0;
  int selected_ = 1;  // within the page's links, from 1
  // Set by the key handling in run and used up by choose, which puts it back to FrameLink.
  Pick pick_ = Pick::FrameLink;
  // Filled by a hot key and emptied by run when it handles the Enter that follows.
  Pending pending_ = Pending::None;
};

void Viewer::draw_fixed() {
  ONORTDISP(ONORTNEW({std::string("1Инфо"_cp), std::string("2История"_cp), std::string("5Печать"_cp),
                       std::string("0Выход"_cp)}));
  write_text(0, 0, text_.title.empty() ? std::string(80, ' ') : text_.title, colr(kTitleColor));
  const std::string window = colr(kWindowColor);
  fill_rect(1, 0, 23, 79, window);
  draw_frame(1, 0, 23, 79, term::kFrameSingle, window);
  // The sign for going back appears only when this text was reached through a link.
  if (frame_.depth > 0) {
    write_text(1, 1, std::string("┤"_cp) + std::string("\x1B") + std::string("BackSpace├"_cp), window);
    // The arrow is written a second time so that it stands out from the frame in the text colour.
    write_text(1, 2, "\x1B", colr(kTextColor));
  }
}

void Viewer::draw_page() {
  term::Console& con = app_console();
  const std::string window = colr(kWindowColor), text = colr(kTextColor);
  // The whole page is drawn between disp_begin and disp_end, so the two calls must stay paired.
  con.disp_begin();
  fill_rect(2, 1, 22, 78, window);
  const std::string number = std::to_string(page_ + 1);
  write_text(23, 1, std::string("┤"_cp) + number + std::string("├─"_cp), window);
  write_text(23, 2, number, text);
  if (page_ > 0) {
    write_text(1, 72, std::string("┤PgUp"_cp) + std::string("\x18") + std::string("├"_cp), window);
    write_text(1, 77, "\x18", text);
  } else {
    // The frame is drawn once in draw_fixed, so the piece under a sign that no longer applies must
    // be redrawn here.
    write_text(1, 72, std::string("───────┐"_cp), window);
  }
  if (more_follow()) {
    write_text(23, 72, std::string("┤PgDn"_cp) + std::string("\x19") + std::string("├"_cp), window);
    write_text(23, 77, "\x19", text);
  } else {
    write_text(23, 72, std::string("───────┘"_cp), window);
  }
  for (int i = 0; i < kPageLines; ++i) {
    const int line = kPageLines * page_ + i;
    if (line >= line_count()) break;
    write_text(2 + i, 1, text_.lines[static_cast<std::size_t>(line)], text);
  }
  for (std::size_t i : links_on(page_)) {
    const HelpLink& l = text_.links[i];
    write_text(1 + l.line - kPageLines * page_, l.column, l.caption, colr(kLinkColor));
  }
  con.disp_end();
}

int Viewer::choose() {
  term::Console& con = app_console();
  const std::vector<std::size_t> links = links_on(page_);
  if (links.empty()) {
    // The wait state runs a key's assignment and goes on waiting, as the menu does.
    return con.wait_key(term::kForever);
  }
  const int n = static_cast<int>(links.size());
  int start = 1;
  switch (pick_) {
    case Pick::Last: start = n; break;
    case Pick::First: start = 1; break;
    case Pick::Kept: start = selected_; break;
    case Pick::FrameLink:
      start = frame_.link;
      // The remembered link is used once; later drawings without another wish start on the first
      // link.
      frame_.link = 1;
      break;
  }
  // A frame can come from a script, so its link number may lie outside this page's links.
  start = std::clamp(start, 1, n);
  std::vector<MenuPrompt> prompts;
  for (std::size_t i : links) {
    const HelpLink& l = text_.links[i];
    prompts.push_back({1 + l.line - kPageLines * page_, l.column, l.caption});
  }
  selected_ = start;
  const int chosen = menu_choose(prompts, start, colr(kLinkColor), colr(kSelectedColor), false);
  // Leaving the menu without a choice keeps the link it started on.
  if (chosen > 0) selected_ = chosen;
  pick_ = Pick::FrameLink;
  // The caller decides by the key, not by the menu's result, so pages with and without links are
  // handled alike.
  return con.last_key();
}

void Viewer::next_link() {
  const std::vector<std::size_t> links = links_on(page_);
  // Moves within the page first and changes the page only from its last link.
  if (!links.empty() && selected_ < static_cast<int>(links.size())) {
    ++selected_;
    pick_ = Pick::Kept;
    return;
  }
  // Links are stored in text order, so the first one on a later page is the nearest; pages without
  // links are skipped.
  for (const HelpLink& l : text_.links)
    if (page_of(l) > page_) {
      page_ = page_of(l);
      pick_ = Pick::First;
      return;
    }
  pick_ = Pick::Last;  // none below: the last link of the page stays selected
}

void Viewer::previous_link() {
  const std::vector<std::size_t> links = links_on(page_);
  if (!links.empty() && selected_ > 1) {
    --selected_;
    pick_ = Pick::Kept;
    return;
  }
  // Searching backwards finds the nearest link above, and the page opens with its last link
  // selected.
  for (auto l = text_.links.rbegin(); l != text_.links.rend(); ++l)
    if (page_of(*l) < page_) {
      page_ = page_of(*l);
      pick_ = Pick::Last;
      return;
    }
  pick_ = Pick::Last;
}

std::string Viewer::run() {
  term::Console& con = app_console();
  draw_fixed();
  const std::optional<SavedHotKey> backspace = save_hotkey(key::Backspace), f1 = save_hotkey(key::F1);
  // Backspace and F1 are not on the key stack: their assignments come back by hand, after
  // the stack is popped and the scan stopped, on every way out.
  struct Leave {
    const std::optional<SavedHotKey>& backspace;
    const std::optional<SavedHotKey>& f1;
    ~Leave() {
      restore_hotkey(key::Backspace, backspace);
      restore_hotkey(key::F1, f1);
      ONORTSCAN();
    }
  } leave{backspace, f1};
  // Must be declared after leave: C++ destroys locals in reverse order, so the key stack is popped
  // before the two assignments are put back.
  KeyStackGuard keys;
  // F10 is turned into Esc and so leaves the help in the same way.
  set_hotkey_stuff(key::F10, key::Esc);
  auto pending_key = [&](int k, Pending p) {
    con.set_hotkey(k, {.run = [this, p](const term::HotKeyCall&) {
                         // The request must be stored before Enter is queued, because run reads it
                         // as soon as Enter ends the wait.
                         pending_ = p;
                         app_console().put_key(key::Enter);
                       }});
  };
  pending_key(key::Up, Pending::Previous);
  pending_key(key::Down, Pending::Next);
  pending_key(key::Backspace, Pending::Back);
  pending_key(key::f(5), Pending::Print);
  pending_key(key::F2, Pending::History);
  // The handler gets its own copy of the path, so it does not depend on the frame.
  const std::string file = frame_.path;
  con.set_hotkey(key::F1, {.run = [file](const term::HotKeyCall&) { HELP_KEYS(file); }});
  con.clear_typeahead();
  page_ = std::max(frame_.page, 0);
  // 50 lines give (50 - 1) / 21 = 2 as the last page. A text with only a title has no lines and
  // still gets page 0, and a saved page beyond the end is pulled back.
  const int last_page = std::max(0, (line_count() - 1) / kPageLines);
  page_ = std::min(page_, last_page);

  for (;;) {
    draw_page();
    con.clear_typeahead();
    // The bar named last gets the scan again (the help's own bar has no variable).
    ONORTSCAN(std::string_view{});
    const int k = choose();
    if (k == key::PgDn) {
      if (more_follow()) {
        ++page_;
        pending_ = Pending::None;
      } else {
        // On the last page PgDn only redraws, and the selected link is kept.
        pick_ = Pick::Kept;
      }
      continue;
    }
    if (k == key::PgUp) {
      page_ = std::max(page_ - 1, 0);
      pick_ = Pick::Last;
      continue;
    }
    if (k == key::Esc) return "EXIT";
    if (k == key::Backspace) return "BACK";
    if (k != key::Enter) continue;
    // The request is taken and cleared in one step; otherwise the reader's next real Enter would
    // repeat it.
    const Pending p = std::exchange(pending_, Pending::None);
    switch (p) {
      case Pending::Next: next_link(); break;
      case Pending::Previous: previous_link(); break;
      case Pending::Back: return "BACK";
      case Pending::History: return "HISTORY";
      case Pending::Print: {
        // Printing opens the print viewer on the same screen, so the page is saved before and
        // restored after.
        const ScreenState saved = save_screen_state();
        HELP_PRINT(frame_.title, text_.lines);
        restore_screen_state(saved);
        break;
      }
      case Pending::None: {
        const std::vector<std::size_t> links = links_on(page_);
        // Enter on a page without links returns an empty string, which HELPER takes as the end of
        // the session.
        if (links.empty()) return "";
        // Stored before leaving because HELPER pushes this frame on its stack; going back then
        // opens the same page with the same link selected.
        frame_.page = page_;
        frame_.link = selected_;
        return trimmed(text_.links[links[static_cast<std::size_t>(selected_ - 1)]].target);
      }
    }
  }
}

}  // namespace

// ---- Frames and texts ---------------------------------------------------------------------------

Value help_frame_value(const HelpFrame& f) {
  // The order of the five elements is what help_frame_of reads back and what scripts see, so both
  // functions must change together.
  return Value::array({Value::string(f.path), Value::string(f.title), Value::integer(f.page),
                       Value::integer(f.link), Value::integer(f.depth)});
}

HelpFrame help_frame_of(const Value& v) {
  HelpFrame f;
  const Array* a = v.deref().array_ptr();
  if (!a) return f;
  // Elements that are missing or of the wrong type leave the default in the frame. The shared nil
  // exists because the function returns a reference.
  auto at = [&](std::size_t i) -> const Value& {
    static const Value nil;
    return a->size() >= i ? a->at1(i).deref() : nil;
  };
  if (at(1).is_string()) f.path = std::string(at(1).str());
  if (at(2).is_string()) f.title = std::string(at(2).str());
  if (at(3).is_numeric()) f.page = static_cast<int>(at(3).as_int());
  if (at(4).is_numeric()) f.link = static_cast<int>(at(4).as_int());
  if (at(5).is_numeric()) f.depth = static_cast<int>(at(5).as_int());
  return f;
}

HelpText help_text(std::vector<std::string> lines) {
  HelpText t;
  // The first line starting with '!' is the title, wherever it stands; it is taken out, so later
  // line numbers do not count it.
  auto title = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return !l.empty() && l[0] == '!'; });
  if (title != lines.end()) {
    t.title = centred80(rtl::alltrim_view(std::string_view(*title).substr(1)));
    std::size_t at = static_cast<std::size_t>(title - lines.begin());
    lines.erase(title);
    // Steps back to the line before the title so that blank lines on both sides go: "", "!T", "",
    // "A" leaves just "A".
    if (at > 0) --at;
    while (at < lines.size() && blank(lines[at])) lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
  }
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::string& in = lines[n];
    std::string shown;
    std::size_t from = 0;
    for (;;) {
      const std::size_t open = in.find('{', from);
      const std::size_t close = open == std::string::npos ? std::string::npos : in.find('}', open + 1);
      // A brace that is not closed on the same line ends the search, and the rest of the line is
      // shown as text.
      if (close == std::string::npos) {
        shown += in.substr(from);
        break;
      }
      const std::string_view inside = std::string_view(in).substr(open + 1, close - open - 1);
      shown += in.substr(from, open - from);
      const std::size_t at = inside.find('@');
      if (at == std::string_view::npos) {
        shown += in.substr(open, close - open + 1);  // braces without a target are text
      } else {
        HelpLink l;
        l.caption = std::string(inside.substr(0, at));
        l.target = cp866_upper(trimmed(inside.substr(at + 1)));
        l.line = static_cast<int>(n) + 1;
        // Column 0 of the screen belongs to the frame, so text starts at column 1.
        l.column = static_cast<int>(shown.size()) + 1;
        shown += l.caption;
        t.links.push_back(std::move(l));
      }
      from = close + 1;
    }
    t.lines.push_back(std::move(shown));
  }
  return t;
}

std::string help_short_name(std::string_view path) {
  // A name without a directory is shown whole.
  const std::size_t slash = path.find_last_of("\\/");
  return cp866_lower(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// ---- Topics and the help table ------------------------------------------------------------------

std::string HELP_CODE() {
  FrameGuard frame("HELP_CODE", kModule);
  std::string text;
  // The two arrays are read in pairs, so the shorter one sets the number of levels.
  const std::size_t levels = std::min(array_size("MOFF"), array_size("MSPR"));
  for (std::size_t i = 1; i <= levels; ++i) text += extension3(element_text("MOFF", i)) + element_text("MSPR", i);
  text += extension3(text_of(script_var("OFFSET"))) + current_step_reference();
  std::string digits;
  // Each character becomes three decimal digits, so 'A' (65) is written as 065.
  for (char c : text) {
    const unsigned code = static_cast<unsigned char>(c);
    digits += static_cast<char>('0' + code / 100);
    digits += static_cast<char>('0' + code / 10 % 10);
    digits += static_cast<char>('0' + code % 10);
  }
  long sum = 0;
  // Each digit is weighted by its position from 1. With no levels, no step reference and an OFFSET
  // ending in ".A", the text is "A" and two blanks, the digits are 065032032 and the result is
  // "96". HELPER looks this number up in the table, so another formula would no longer find the
  // stored topics.
  for (std::size_t i = 0; i < digits.size(); ++i) sum += (digits[i] - '0') * static_cast<long>(i + 1);
  return std::to_string(sum);
}

std::string HELP_CODE_NEW() {
  FrameGuard frame("HELP_CODE_NEW", kModule);
  std::vector<std::string> elements;
  const std::size_t levels = std::min(array_size("MOFF"), array_size("MSPR"));
  for (std::size_t i = 1; i <= levels; ++i) {
    const std::string ret = element_text("MSPR", i);
    // Takes characters 2 to 7 of the MSPR element; with the three of the extension this makes at
    // most nine.
    elements.push_back(extension3(element_text("MOFF", i)) + (ret.size() > 1 ? ret.substr(1, 6) : std::string()));
  }
  std::string code, label;
  if (const Value* ustk = script_var("USTK"); ustk && ustk->is_numeric()) {
    const auto level = static_cast<std::size_t>(std::max<std::int64_t>(ustk->as_int(), 0));
    const Value* stk = script_var("STK");
    // STK is an array of columns, each indexed by stack level. A missing column or a level outside
    // it gives null, and the code or label then stays blank.
    auto column = [&](std::size_t slot) -> const Value* {
      if (!stk || !stk->is_array() || stk->array_ptr()->size() < slot) return nullptr;
      const Array* c = stk->array_ptr()->at1(slot).deref().array_ptr();
      return c && level >= 1 && c->size() >= level ? &c->at1(level).deref() : nullptr;
    };
    if (const Value* c = column(kStackCode); c && c->is_string()) code = std::string(c->str());
    if (const Value* l = column(kStackLabel); l && l->is_numeric()) {
      const std::string n = std::to_string(l->as_int());
      // The label is padded with zeros: 7 becomes "007".
      label = n.size() < 3 ? std::string(3 - n.size(), '0') + n : n;
    }
  }
  code.resize(3, ' ');
  label.resize(3, ' ');
  elements.push_back(extension3(text_of(script_var("OFFSET"))) + code + label);
  // The result starts with the last digit of the number of elements; ten elements give '0'.
  std::string out(1, static_cast<char>('0' + elements.size() % 10));
  for (std::size_t j = 0; j < 9; ++j) {
    unsigned sum = 0;
    for (std::string& e : elements) {
      e.resize(9, ' ');
      sum += static_cast<unsigned char>(e[j]);
    }
    // The remainder by 95 keeps each sum within the printable codes 32 to 126. 'A' and 'B' in one
    // column give 131, remainder 36 and code 68, which is 'D'.
    out += static_cast<char>(32 + sum % 95);
  }
  return out;
}

HelpLocation HELP_NAME(std::string_view application, std::string_view topic, int mode) {
  FrameGuard frame("HELP_NAME", kModule);
  // The directory is filled in whatever happens next; an empty file name tells the caller that no
  // topic was found.
  HelpLocation where{trimmed(help_dir_by_mode(mode)), {}};
  const std::string table = where.dir + "HELPS.DBF";
  if (!os::dos_names().existing(table)) return where;
  rdd::Tables& tables = rdd::Tables::get();
  rdd::AreaSelection keep(tables, 0);
  NET_USE(Value::string(table + ";ALIASHLP"));
  if (!tables.selected()) return where;
  // Rows are read in order from the top and the first match wins.
  for (ctx().call("DBGOTOP"); !ctx().call("EOF").as_bool(); ctx().call("DBSKIP"))
    if (row_matches(application, topic)) {
      where.file = trimmed(GTFIELD(Value(), "FNAME").str());
      break;
    }
  ctx().call("DBCLOSEAREA");
  return where;
}

std::string HELPER(std::string_view directory, std::string_view file) {
  FrameGuard frame("HELPER", kModule);
  DialogScreen screen;
  set_cursor_shape(0);
  std::string dir = trimmed(directory);
  if (!dir.empty() && dir.back() != '\\') dir += '\\';
  PrivateScope scope;
  if (!dir.empty()) {
    ctx().memvars.declare_private("HLPPATH");
    // The variable is declared private inside scope, so a directory passed in applies to this
    // session and to the lookups made during it.
    ctx().memvars.assign("HLPPATH", Value::string(dir));
  }
  // HLPPATH may have been set just above or by the caller; either way it takes precedence over the
  // configured directory.
  const int mode = script_var("HLPPATH") ? 2 : 0;
  std::string name = trimmed(file);
  std::string result;
  // Both ways out go through here, so the screen is restored and the closing key does not reach
  // the caller.
  auto finish = [&](std::string r) {
    screen.restore_all();
    clear_typeahead();
    set_last_key(0);
    return r;
  };
  if (dir.empty() || name.empty()) {
    if (std::optional<std::string> app = application_code()) {
      const std::string pos = text_of(script_var("HELP_POS"));
      // A position set by the script takes precedence over the code computed from the menu levels.
      const std::string topic = trimmed(pos).empty() ? HELP_CODE() : pos;
      const HelpLocation found = HELP_NAME(*app, topic, mode);
      // Only the part that was not passed is taken from the table, so a given directory or name
      // stays in force.
      if (dir.empty()) dir = found.dir;
      if (name.empty()) name = found.file;
    } else if (name.empty()) {
      return finish("ERROR");
    }
  }
  std::vector<HelpFrame> back;
  HelpFrame current{dir + name, "", 0, 1, 0};
  for (;;) {
    result = HELP_VIEW(current);
    const std::string r = cp866_upper(result);
    if (r.empty() || r == "EXIT") break;
    // A text that cannot be read is treated like a step back, so a broken link returns the reader
    // to the page it was on. With nothing to go back to, the session ends and returns that word.
    if (r == "BACK" || r == "ERROR") {
      if (back.empty()) break;
      current = back.back();
      back.pop_back();
    } else if (r == "HISTORY") {
      // The list only informs; the loop then shows the current text again.
      HELP_HISTORY(back);
    } else {
      back.push_back(current);
      // The depth is taken after the push, so the first text reached through a link gets 1 and
      // shows the Backspace sign. Link targets are looked for in the directory of the session.
      current = HelpFrame{dir + r, "", 0, 1, static_cast<int>(back.size())};
    }
  }
  return finish(result);
}

// ---- The viewer ---------------------------------------------------------------------------------

std::string HELP_VIEW(HelpFrame& frame) {
  FrameGuard guard("HELP_VIEW", kModule);
  std::vector<std::string> lines;
  if (!HELP_READ(frame.path, lines)) return "ERROR";
  if (lines.empty()) return "";
  HelpText text = help_text(std::move(lines));
  // Kept in the frame because HELP_HISTORY lists earlier texts by title.
  if (!text.title.empty()) frame.title = text.title;
  return Viewer(frame, std::move(text)).run();
}

bool HELP_READ(std::string_view name, std::vector<std::string>& lines) {
  FrameGuard frame("HELP_READ", kModule);
  lines.clear();
  const std::string file = trimmed(name);
  if (file.empty()) return false;
  os::LowFiles& files = os::low_files();
  const int h = files.open(file, os::kOpenRead);
  if (h < 0) return false;
  std::string text, piece;
  bool failed = false;
  for (;;) {
    char buf[80];
    const std::int64_t got = files.read(h, buf, sizeof buf);
    if (got <= 0) {
      failed = files.error() != 0;  // a directory, or a read error: not the end of a file
      break;
    }
    text.append(buf, static_cast<std::size_t>(got));
    // Complete lines are taken off as they arrive. A line end split between two reads stays in
    // text until its second half comes, so no line is cut at a buffer border.
    for (std::size_t at; (at = text.find("\r\n")) != std::string::npos; text.erase(0, at + 2)) lines.push_back(text.substr(0, at));
  }
  files.close(h);
  if (failed) {
    lines.clear();
    return false;
  }
  // A last line without a line end is kept unless it is blank.
  if (!blank(text)) lines.push_back(text);
  return true;
}

bool HELP_KEYS(std::string_view file, const std::vector<int>& colors) {
  FrameGuard frame("HELP_KEYS", kModule);
  // The file is not opened here; its name is only displayed.
  if (file.empty()) return false;
  // A missing or zero colour falls back to the default for its place.
  auto color = [&](std::size_t i, int dflt) { return colr(colors.size() > i && colors[i] > 0 ? colors[i] : dflt); };
  const std::string window = color(0, 2), label = color(1, 18), text = color(2, 2), arrow = color(3, 40),
                    title = color(4, 37);
  std::string app = "??";
  if (std::optional<std::string> a = application_code(); a && !a->empty()) {
    app = cp866_upper(*a);
    app.resize(std::min<std::size_t>(app.size(), 2));
  }
  DialogScreen screen;
  KeyStackGuard keys;
  clear_typeahead();
  term::Console& con = app_console();
  con.disp_begin();
  fill_rect(5, 11, 17, 68, window);
  draw_frame(5, 11, 17, 68, term::kFrameSingle, window);
  write_text(8, 11, std::string("├"_cp) + std::string(56, '\xC4') + std::string("┤"_cp), window);
  write_text(5, 13, std::string(" Инфо "_cp), title);
  write_text(8, 13, std::string(" Клавиши "_cp), title);
  SHA_SHADOW(5, 11, 17, 68);
  struct Row {
    int row;
    std::string_view label, text;
  };
  // Labels go to column 12 and descriptions to column 26. The first two rows have no description
  // here because it depends on the application and file and is written after the loop.
  const Row rows[] = {
      {6, "Приложение"_cp, {}},
      {7, "Файл помощи"_cp, {}},
      {9, "PgDn", "- листание на следующую страницу"_cp},
      {10, "PgUp", "- листание на предыдущую страницу"_cp},
      {11, "Стрелка вниз"_cp, "- перемещение курсора на следующую ссылку"_cp},
      {12, "Стрелка вверх"_cp, "- перемещение курсора не предыдущую ссылку"_cp},
      {13, "Enter", "- вызов текста по ссылке"_cp},
      {14, " BackSpace", "- возврат к тексту по предыдущей ссылке"_cp},
      {15, "Esc", "- выход"_cp},
      {16, "F10", "- выход"_cp},
  };
  for (const Row& r : rows) {
    write_text(r.row, 12, r.label, label);
    write_text(r.row, 26, r.text, text);
  }
  write_text(6, 26, std::string("- "_cp) + app, text);
  write_text(7, 26, std::string("- "_cp) + help_short_name(trimmed(file)), text);
  // The arrows go into free cells: column 16 follows the four letters of PgDn and PgUp, and the
  // BackSpace label starts with a blank for its own.
  write_text(9, 16, "\x19", arrow);
  write_text(10, 16, "\x18", arrow);
  write_text(14, 12, "\x1B", arrow);
  con.disp_end();
  con.inkey(term::kForever);
  // The key that closes the box is cleared so that the code which opened it does not act on it.
  set_last_key(0);
  screen.restore_all();
  return true;
}

bool HELP_PRINT(std::string_view title, const std::vector<std::string>& lines) {
  FrameGuard frame("HELP_PRINT", kModule);
  if (!script_var("UPRVIV")) return false;
  // The very file the print viewer opens.
  const std::string name = viewer_file_name();
  os::LowFiles& files = os::low_files();
  if (os::dos_names().existing(name)) files.erase(name);
  const int h = files.create(name);
  if (h < 0) return false;
  std::string out = std::string(title) + "\r\n\r\n";
  for (const std::string& l : lines) out += l + "\r\n";
  // A short write counts as a failure, so the viewer is not started on half a text.
  const bool written = files.write(h, out) == static_cast<std::int64_t>(out.size());
  files.close(h);
  if (!written) return false;

  // The viewer's parameter block goes right behind the current one; the current block comes
  // back from the stack level afterwards, whatever way the viewer is left.
  Value& spar = engine_var("SPAR");
  Array* block = spar.array_ptr();
  if (!block) return false;
  // The first line behind the current block: a block that starts at 10 with 5 lines gives 15.
  const std::int64_t at = step(kStepFirstLine).as_int() + step(kStepLineCount).as_int();
  std::string label = std::to_string(step(kStepLabel).as_int());
  if (label.size() < 3) label.insert(0, 3 - label.size(), ' ');
  const Value& prstk = engine_var("PRSTK");
  const std::string first = std::to_string((prstk.is_numeric() ? prstk.as_int() : 0) % 10) +
                            std::string(step(kStepCode).str()) + label + "000;a;0;80;a;1;1";
  const Value* txtpath = script_var("TXTPATH");
  const std::vector<std::string> viewer_block = {first, "000023790331", std::string("Предварительный просмотр"_cp),
                                                 text_of(txtpath)};
  // Cuts SPAR to the end of the current block, here 14 elements, so that the four lines pushed
  // next take 15 to 18.
  block->items.resize(static_cast<std::size_t>(at - 1));
  for (const std::string& l : viewer_block) block->items.push_back(Value::string(l));
  step(kStepFirstLine) = Value::integer(at);
  // Must equal the number of lines in viewer_block.
  step(kStepLineCount) = Value::integer(4);
  // The destructor takes the old start and length from the current stack level, which is how the
  // caller's block returns even when PROCI20 is left by an exception. Once step is restored, SPAR
  // is cut back to the end of that block.
  struct PutBack {
    ~PutBack() {
      const std::size_t level = stack_level();
      step(kStepFirstLine) = stack(kStackBlockStart, level);
      step(kStepLineCount) = stack(kStackBlockLength, level);
      if (Array* b = engine_var("SPAR").array_ptr())
        b->items.resize(static_cast<std::size_t>(step(kStepFirstLine).as_int() + step(kStepLineCount).as_int() - 1));
    }
  } put_back;
  PROCI20();
  set_last_key(0);
  return true;
}

bool HELP_HISTORY(const std::vector<HelpFrame>& stack, const Value& colors) {
  FrameGuard frame("HELP_HISTORY", kModule);
  clear_typeahead();
  // Without earlier pages no box is opened and the answer is false.
  if (stack.empty()) return false;
  AlertSpec s;
  s.lines = {std::string("Какие пункты помощи загружены:"_cp), ""};
  for (const HelpFrame& f : stack) {
    // A text without a title is listed by its short file name alone.
    const std::string title = trimmed(f.title), name = help_short_name(f.path);
    s.buttons.push_back(title.empty() ? name : title + " (" + name + ")");
  }
  s.colors = colors.is_nil() ? Value::array({Value::integer(2), Value::integer(18), Value::integer(53), Value::integer(4)})
                             : colors;
  s.horizontal = false;
  s.margin = false;
  s.three_d = false;
  return !CLALERT(s).is_nil();
}

// ---- Registered under the names that expressions use ---------------------------------------------

KESTREL_FUNCTION(HELPER) { return Value::string(HELPER(args.text_or(1), args.text_or(2))); }

KESTREL_FUNCTION(HELP_NAME) {
  const HelpLocation l = HELP_NAME(args.text_or(1), args.text_or(2), static_cast<int>(args.int_or(3, 0)));
  // Scripts get the directory first and the file second; the file is empty when no topic matched.
  return Value::array({Value::string(l.dir), Value::string(l.file)});
}

KESTREL_FUNCTION(HELP_CODE) { return Value::string(HELP_CODE()); }
KESTREL_FUNCTION(HELP_CODE_NEW) { return Value::string(HELP_CODE_NEW()); }

KESTREL_FUNCTION(HELP_VIEW) {
  // The first argument must be a non-empty array, because its elements describe what to show and
  // later carry the result back.
  Array* a = args[1].array_ptr();
  if (!a || a->size() == 0) return Value::string("ERROR");
  HelpFrame f = help_frame_of(args[1]);
  const std::string r = HELP_VIEW(f);
  // The caller's array is the frame: it gets its five fields, and what the viewer set.
  a->items.resize(std::max<std::size_t>(a->size(), 5));
  const Value fresh = help_frame_value(f);
  for (std::size_t i = 1; i <= 5; ++i) a->at1(i) = fresh.array_ptr()->at1(i);
  return Value::string(r);
}

KESTREL_FUNCTION(HELP_READ) {
  std::vector<std::string> lines;
  const bool ok = HELP_READ(args.text_or(1), lines);
  std::vector<Value> out;
  for (std::string& l : lines) out.push_back(Value::string(std::move(l)));
  // The lines go back through the second argument, also after a failure, when the array is empty.
  args.set_ref(2, Value::array(std::move(out)));
  return Value::logical(ok);
}

KESTREL_FUNCTION(HELP_KEYS) {
  // An element that is not a number becomes 0, which HELP_KEYS replaces with its default colour.
  std::vector<int> colors;
  if (const Array* a = args[2].array_ptr())
    for (std::size_t i = 1; i <= a->size(); ++i) colors.push_back(a->at1(i).is_numeric() ? static_cast<int>(a->at1(i).as_int()) : 0);
  return Value::logical(HELP_KEYS(args.text_or(1), colors));
}

KESTREL_FUNCTION(HELP_PRINT) { return Value::logical(HELP_PRINT(args.text_or(1), args.texts(2))); }

KESTREL_FUNCTION(HELP_HISTORY) {
  // Each element is itself a frame array in the layout that help_frame_value writes.
  std::vector<HelpFrame> stack;
  if (const Array* a = args[1].array_ptr())
    for (std::size_t i = 1; i <= a->size(); ++i) stack.push_back(help_frame_of(a->at1(i)));
  return Value::logical(HELP_HISTORY(stack, args[2]));
}

}  // namespace lodka
