// Input forms and text editor. The text editor: `HBEditor` holds a text as lines with soft
// (word-wrapped) and hard ends, shows a window onto it and edits it key by key; its subclass
// `TMemoEditor` is the editor that MEMOEDIT drives, with the caller's user function taking
// part in every key.
//
// Three parts, kept apart:
//   - the text model (TextLines, text_to_lines, which_eol, text_of_lines): lines and line ends,
//     no screen;
//   - the engine (TextEditor, MemoEditor): cursor, window, word wrap, selection, keys; it
//     draws through the widgets' console port, and only the window's rows;
//   - the object face (hbeditor_class, tmemoeditor_class): instance variables in slot order and
//     the messages that xBase code sends.
//
// Line ends. A text read in loses its soft-break pairs CHR(141)+CHR(10) and is cut into lines
// at its own line end (CR LF, CR or LF); `GetText` hands every hard end back as CR LF and every
// soft end as the pair (when asked) or as nothing. In a text whose line ends are LF alone (an
// LF and no CR), CHR(141) before LF is the letter "Н" followed by a line end, so both stay.
//
// States of an editor and the calls that move between them:
//   built      New                       text, window, cursor set; the window drawn
//   editing    Edit(key) / Edit()        keys change the text (lChanged) or move the cursor
//   selecting  Shift keys, Ctrl+A        lSelActive; any other key clears it first
//   ended      Alt+W, Ctrl+W (lSaved)    lExitEdit set: the caller takes GetText
//              Esc                       lExitEdit set, lSaved false: the caller keeps its text
// A memo editor adds, between built and editing, MemoInit: the user function is called in
// mode 3 until it answers 0 (at most kStartupCalls times, or until its answers end the edit).
//
// Invariants after every positioning call: 1 <= nRow <= max(1, line count); 1 <= nCol <= the
// column limit max(nNumCols, nWordWrapCol + 1); the cursor's line and column lie inside the
// window. A text may be empty (no lines) only between DelText and the next change.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/core/object.h"
#include "kestrel/core/value.h"

namespace lodka {

// --- Text model

struct TextLine {
  std::string text;
  bool soft = false;  // cut by word wrap: the next line continues the paragraph
};
using TextLines = std::vector<TextLine>;

inline constexpr std::string_view kSoftBreak = "\x8d\n";
inline constexpr std::string_view kHardBreak = "\r\n";

// The lines of an editor, with a gap at the place of the last insertion or removal: lines come
// and go there without moving the rest, so a long text takes a change as quickly as a short
// one. Moving the gap costs the lines between its old and new place.
class LineStore {
 public:
  LineStore() = default;
  explicit LineStore(TextLines lines) : buf_(std::move(lines)), start_(buf_.size()) {}

  std::size_t size() const { return buf_.size() - gap_; }
  bool empty() const { return size() == 0; }
  TextLine& operator[](std::size_t i) { return buf_[i < start_ ? i : i + gap_]; }
  const TextLine& operator[](std::size_t i) const { return buf_[i < start_ ? i : i + gap_]; }
  TextLine& front() { return (*this)[0]; }
  TextLine& back() { return (*this)[size() - 1]; }
  const TextLine& back() const { return (*this)[size() - 1]; }

  void insert(std::size_t at, TextLine line);  // 0-based: before line `at`
  void insert(std::size_t at, TextLines lines);
  void erase(std::size_t at, std::size_t count = 1);
  void push_back(TextLine line) { insert(size(), std::move(line)); }
  void clear() { *this = LineStore(); }
  TextLines to_lines() const;

 private:
  void move_gap(std::size_t at);
  void widen_gap(std::size_t n);

  std::vector<TextLine> buf_;
  std::size_t start_ = 0, gap_ = 0;  // the gap is buf_[start_, start_ + gap_)
};

// The line end of a text, judged by its first CR and first LF (CR LF when unclear).
std::string which_eol(std::string_view text);
// A text cut into lines: soft-break pairs dropped, lines longer than `cut` (0: no cut) cut into
// soft pieces after their last fitting blank; a final line end gives an empty last line.
TextLines text_to_lines(std::string_view text, int cut);
// The lines as one text (see GetText).
std::string text_of_lines(const TextLines& lines, bool word_wrap, bool mark_soft);
std::string text_of_lines(const LineStore& lines, bool word_wrap, bool mark_soft);

// --- Engine

class TextEditor {
 public:
  // What New takes; numbers left empty take their defaults.
  struct Setup {
    std::string text;
    kestrel::Value top, left, bottom, right;  // NIL: 0, 0, MAXROW(), MAXCOL()
    kestrel::Value edit_mode;                  // NIL: editing allowed
    kestrel::Value line_length;                // NIL: the window width; < 0: no word wrap
    kestrel::Value tab_width;                  // NIL: 5
    kestrel::Value text_row, text_col, wnd_row, wnd_col;
  };

  explicit TextEditor(kestrel::Object* face = nullptr) : face_(face) {}
  virtual ~TextEditor() = default;

  // False (after raising the argument error) when the box is upside down.
  bool create(const Setup& s);

  // Text and lines. Line numbers are 1-based; 0 or none means the cursor line.
  std::string get_text(bool mark_soft) const { return text_of_lines(lines_, word_wrap, mark_soft); }
  std::size_t last_row() const { return lines_.size(); }
  std::string get_line(std::size_t n) const;
  int line_len(std::size_t n) const;
  TextLines lines() const { return lines_.to_lines(); }  // a copy
  const TextLine* line(std::size_t n) const { return line_at(n); }
  void set_lines(TextLines lines);
  void add_line(std::string text, bool soft);
  void insert_line(std::string text, bool soft, std::size_t before);
  void remove_line(std::size_t n);
  std::string get_col(std::size_t line, int col) const;
  bool is_empty_line(std::size_t line) const;
  std::size_t text_index() const;
  void load_text(std::string_view text);
  void load_file(std::string_view name);
  bool save_file();

  // Word wrap of the paragraph that starts at line n, after an edit.
  void split_line(std::size_t n);

  // Positioning and drawing.
  void goto_line(std::size_t n);
  void goto_col(int n);
  void goto_pos(std::size_t line, int col, bool redraw);
  void refresh_window();
  void refresh_line(bool with_selection = false);
  void refresh_column();
  std::string line_color(std::size_t n) const;
  std::string col_color() const;
  std::string set_color(const kestrel::Value& colors);
  void hilite();
  int set_pos(const kestrel::Value& row, const kestrel::Value& col);
  void resize(const kestrel::Value& top, const kestrel::Value& left, const kestrel::Value& bottom,
              const kestrel::Value& right);
  void insert_state(bool on);
  void display_insert(bool on);
  int col_limit() const;

  // Keys: one key handled (Edit with a key), or the editor's own loop (Edit without one).
  void edit_key(int key);
  virtual void edit_loop();
  virtual void keyboard_hook(int /*key*/) {}
  virtual void idle_hook() {}
  bool move_cursor(int key);
  void browse_text(int key, bool one_key);

  // Movement.
  void down();
  void up();
  void page_down();
  void page_up();
  void bottom();
  void go_bottom();
  void top();
  void go_top();
  void right();
  void left();
  void end();
  void home();
  void word_right(bool may_go_back = true);
  void word_left(bool may_go_on = true);

  // Editing.
  void k_ascii(int key);
  void k_return();
  void k_del();
  void k_bs();
  void k_tab();
  void k_esc();
  void k_mouse(int key);
  void del_word_right();
  void del_text_right(std::size_t line);
  void reform_paragraph();
  void del_text();
  void add_text(std::string_view text, bool at_cursor);
  // The clipboard text as the editor inserts it: line ends become CR LF, NUL a blank, other
  // control bytes but tab dropped.
  static std::string paste_text(std::string_view clip);

  // Selection.
  void set_text_selection(std::string_view mode, int direction);
  std::string get_text_selection(bool mark_soft) const;
  void del_text_selection();
  void clr_text_selection();

  // The instance variables (named as the face shows them).
  std::string file;                        // cFile
  int top_ = 0, left_ = 0, bottom_ = 0, right_ = 0;
  int first_col = 1, first_row = 1;        // nFirstCol, nFirstRow
  int row = 1, col = 1;                    // nRow, nCol
  int phys_row = 0, phys_col = 0;          // nPhysRow, nPhysCol
  int text_row = 0, text_col = 0, wnd_row = 0, wnd_col = 0;
  int num_cols = 1, num_rows = 1;
  int tab_width = 5;
  bool edit_allow = true, saved = false, word_wrap = true;
  int wrap_col = 0;                        // nWordWrapCol: line length - 1
  bool changed = false, exit_edit = false;
  std::string color_spec;
  bool right_scroll = true;
  kestrel::Value mark_pos, mark_len;
  int orig_cursor = 1;
  std::string proc_name;
  int proc_line = 0;
  int current_cursor = 1;
  bool sel_active = false;
  int row_sel_start = 0, row_sel_end = 0, col_sel_row = 0, col_sel_start = 0, col_sel_end = 0;
  kestrel::Value ins_label;                // the screen under "<insert>", once saved
  bool vertical_scroll = true;
  kestrel::Value key_block;

 protected:
  bool insert_mode() const;
  void set_insert_mode(bool on);
  void mark_changed() { changed = true; }
  TextLine& cur() { return lines_[static_cast<std::size_t>(row) - 1]; }
  TextLine* line_at(std::size_t n) { return n >= 1 && n <= lines_.size() ? &lines_[n - 1] : nullptr; }
  const TextLine* line_at(std::size_t n) const { return n >= 1 && n <= lines_.size() ? &lines_[n - 1] : nullptr; }
  void place_cursor();
  void draw_row(int screen_row, std::size_t line);
  // Replaces lines [first, first + count) (1-based) with `with`, shifting the rest once.
  void replace_lines(std::size_t first, std::size_t count, TextLines with);
  bool has_line_range() const { return row_sel_start > 0 && row_sel_end > 0; }
  bool has_col_range() const { return col_sel_start > 0 && col_sel_end > 0; }
  std::string line_end_of(const TextLine& l, bool mark_soft) const;
  void clamp_cursor();
  bool blank_at_cursor() const;

  // The editor object whose engine this is (handed to hot-key blocks and user functions);
  // nullptr for an engine used from C++ alone.
  kestrel::Value face() const;

  LineStore lines_;  // aText
  kestrel::Object* face_;
};

// The memo editor: the key lists and the user-function contract of MEMOEDIT.
class MemoEditor : public TextEditor {
 public:
  // At most this many start-up calls in mode 3: a user function that never answers 0 must
  // not keep the editor from starting.
  static constexpr int kStartupCalls = 64;

  explicit MemoEditor(kestrel::Object* face) : TextEditor(face) {}

  void memo_init(const kestrel::Value& user_function);
  void edit_loop() override;
  void keyboard_hook(int key) override;
  bool exist_udf() const { return !udf_name().empty(); }
  void handle_udf(int key, const kestrel::Value& answer, bool handled, bool key_taken = false);
  kestrel::Value call_udf(int mode);
  std::string udf_name() const;

  static bool in_edit_keys(int key);
  static bool in_ascii_keys(int key) { return key >= 32 && key <= 255; }
  static bool in_configurable_keys(int key);
  static bool in_mouse_keys(int key);
  static bool in_ext_keys(int key);
  static kestrel::Value key_list(int which);  // 0 edit .. 4 extended, as arrays of codes

  kestrel::Value user_function;  // xUserFunction
  kestrel::Value key_lists[5];   // aEditKeys, aAsciiKeys, aConfigurableKeys, aMouseKeys, aExtKeys

 private:
  int hook_depth_ = 0;
};

// The class objects (built once per context, on first use) and new instances.
const kestrel::Class& hbeditor_class();
const kestrel::Class& tmemoeditor_class();
kestrel::Value make_hbeditor();
kestrel::Value make_tmemoeditor();
// The engine behind an editor object; nullptr for another object.
TextEditor* editor_of(const kestrel::Value& v);

}  // namespace lodka
