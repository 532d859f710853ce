// Printing and print viewer. Printer profiles and the workstation print settings: the sections of printer.cfg that
// describe one printer each, the print keys of the workstation settings file (CFGFILE), and
// the operations on them: PRINTERCFG (a key of the workstation's profile), STARTPARAM (the
// start string of a print run), PRINIT (the printer start command) and FLASH_PRN (the
// printer output target); and the text model of the print viewer: a file held as overlapping
// segments, its code-page guess, the page-break line, the search and the save (FSAVE).
//
// Sections are found by their whole number ("[1]" is never "[12]") and keys by their whole
// name ("СЖАТИЕ=1" is never the line of mode 10). Settings are written into the text in place
// without touching a line end, and the file is replaced whole, in one step.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/core/memvar.h"
#include "kestrel/core/value.h"

namespace lodka {

// ---- Workstation settings file --------------------------------------------------------------

struct PrintSetting {
  std::string_view key;
  int width;
};
inline constexpr PrintSetting kI20Printer{"i20_Printer=", 2};
inline constexpr PrintSetting kI20Orientation{"i20_Orientation=", 1};
inline constexpr PrintSetting kI20Mode{"i20_Mode=", 2};
inline constexpr PrintSetting kI20Margin{"i20_Margin=", 2};
inline constexpr PrintSetting kI20ElPause{"i20_ElPause=", 1};
inline constexpr PrintSetting kI20ElEject{"i20_ElEject=", 1};
inline constexpr PrintSetting kI20PrInit{"i20_PrInit=", 2};

// The workstation settings file's name (CFGFILE) and its whole text.
std::string workstation_file();
std::string read_workstation_text();
// The number stored after the first occurrence of the key (0 when it is missing).
int workstation_setting(std::string_view text, const PrintSetting& s);

// One change of the write rule: the new value, and the value the dialog started with.
struct SettingChange {
  PrintSetting setting;
  int value;
  int start;
};
// Applies the changes to the text ("1" when it is empty); a value equal to its start is left.
std::string apply_settings(std::string text, const std::vector<SettingChange>& changes);
// Replaces the workstation settings file with the text; false when it could not be written
// (the old file is then as it was).
bool write_workstation_text(std::string_view text);

// ---- Printer profiles -----------------------------------------------------------------------

// printer.cfg: in the directory of the logical name "printer", else the current one.
std::string profile_file();
std::string read_profile_file();
// The section of a profile number, from the character after "["; the text from the third
// character of the file when no section has that number. `cut_at_any_bracket`: the section
// ends at the next "[" wherever it stands (the printer start's reading).
std::string profile_section(std::string_view cfg_text, int number, bool cut_at_any_bracket = false);
// A key's value in a section ("" when the key is not there); the key in upper case.
std::string profile_key(std::string_view section, std::string_view key);
// The workstation's profile (its i20_Printer= number), read now.
std::string workstation_profile();

struct ProfileEntry {
  int number;
  std::string name;
};
// Every section in file order: its number and its ИМЯ (or the number right-aligned in 10).
std::vector<ProfileEntry> profile_list(std::string_view cfg_text);

// PRINTERCFG: a key of the workstation's profile, both files read again.
std::string PRINTERCFG(std::string_view key);
// ОТСТУП with its "#" expression evaluated for the margin.
std::string margin_text(std::string_view value, int margin);
// STARTPARAM: RESET, the orientation (ORNT), the margin (MARGIN) and the escape string of the
// compression mode, from a profile's text; sets FUPR to 1.
std::string STARTPARAM(int mode, std::string_view profile_text);
// PRINIT: the profile's start command, asked for when the profile says so, run; on success
// "i20_PrInit=" records the profile in the workstation text and file. True when it ran well.
bool PRINIT(std::string& workstation_text, int profile_number, std::string_view profile_text);
// FLASH_PRN: the printer output target switched; the previous one.
std::string FLASH_PRN(std::string_view target);

// ---- The print viewer's text ------------------------------------------------------------------

// A text as the viewer holds it: segments of five chunks followed by an overlap that is also
// the start of the next segment; lines are counted at most 254 characters long, a segment's
// count without its overlap tail.
struct ViewerText {
  std::vector<std::string> segments;  // MBUF
  std::vector<std::string> copies;    // MBUF1: the unchanged segments; empty when none are kept
  std::vector<long> lines;            // MLSI
  std::size_t overlap = 0;            // V
  long lines_before_last() const;     // LSD
};

struct SegmentSizes {
  std::size_t segment = 25500, overlap = 5500;
};
// The sizes for free memory of `free_bytes` (they shrink when it is low).
SegmentSizes segment_sizes(long free_bytes);
// Whether no unchanged copy is kept (low memory or a large file).
bool low_memory(long free_bytes, long file_size);
// The segments of a file's bytes.
ViewerText load_segments(std::string_view bytes, SegmentSizes sizes, bool keep_copies);
// "866" when the text holds more than one of the CP866 letters а, е, и, о, else "1251".
std::string guess_code_page(const std::vector<std::string>& segments);
// Lines of a text as the viewer counts them (at most 254 characters each).
long viewer_line_count(std::string_view text);
// The byte where a line (from 1) of a segment starts, and back.
std::size_t viewer_line_start(std::string_view text, long line);
long viewer_line_of(std::string_view text, std::size_t pos, long* column = nullptr);
// F9: a page-break line at the start of `line` removed when it is there, else inserted; the
// segment's line count follows. True when one was inserted.
bool toggle_page_break(ViewerText& t, std::size_t segment, long line);
// F7: the text without trailing blanks, case-sensitive, from the character after `from` in
// the current segment, then in each later segment after its first V bytes.
struct FoundText {
  std::size_t segment;
  long line, column;  // line from 1, column from 0
};
std::optional<FoundText> find_in_text(const ViewerText& t, std::size_t segment, std::size_t from, std::string_view what);
// FSAVE: every segment but the last without its final V bytes, then the last whole, converted
// from `cp_text` to `cp_save` ("866" / "1251"); the copies refreshed when kept. The file is
// written beside itself and renamed over it, so a failed write leaves the old file. True when
// written.
bool FSAVE(ViewerText& t, std::string_view dos_name, std::string_view cp_text, std::string_view cp_save);
// The file the viewer shows: UPRVIV without its "F" (an "&" name evaluated), else "forma.out".
std::string viewer_file_name();
// The delete mode's end: the file UPRVIV names is deleted, unless the user saved under that
// very name during the view.
bool delete_viewed_file(const std::vector<std::string>& saved_names);

// ---- The print viewer (procedure i20) -------------------------------------------------------
//
// States of one run:
//   starting   the parameter block read (next step, modes, window, title, directory), the
//              window drawn with its wait mark, the file loaded as segments, the code page
//              guessed, the print settings read, hot keys pushed, F1/Alt+F1 help, F10 as Esc
//   editing    one segment in the editor (MEMOEDIT with USERI20); a key with an action makes
//              USERI20 set the pending action and type Alt+W, so the editor hands back the
//              segment's text and ends
//   acting     the main loop carries out the pending action (segments, save, search, page
//              break, code page, window, the print actions) and edits again
//   ending     Esc or F10 (with the save question when the text was changed and is kept);
//              colours, cursor, insert state, hot keys and tracing as they were; the file
//              deleted in delete mode unless the user saved under its name

// Pending actions (FKEY), set by USERI20 and carried out by the main loop.
enum class ViewerAction : int {
  None = 0,
  Save = 2,
  Zoom = 4,
  Print = 5,
  PageBreak = 9,
  Exit = 10,
  PreviousSegment = 11,
  NextSegment = 12,
  EditMode = 13,
  FirstSegment = 15,
  LastSegment = 16,
  PrintSettings = 17,
  Eject = 18,
  PrinterStart = 19,
  Search = 20,
  Shrink = 21,
  TestPage = 22,
  CodePage = 23,
  PrintFromCursor = 55,
};

struct ViewerWindow {
  int top = 0, left = 0, bottom = 0, right = 0;  // NSTR1, NCOL1, NSTR2, NCOL2
};

// The print settings the viewer carries: from the parameter block, or from the workstation
// file where the block leaves them to it; the print dialog changes them for the viewer's
// duration (or for one print).
struct ViewerPrintSettings {
  int printer = 0;           // profile number ("i20_Printer=")
  int orientation = 0;       // ORNT: 0 portrait, 1 landscape
  int mode = 1;              // compression mode, the number of an "СЖАТИЕ" line
  int text_width = 0;        // 0 none; otherwise the compression is chosen from it
  bool width_pending = false;  // the mode is still to be chosen from the text width
  int margin = 0;            // MARGIN, characters
  int feed = 0;              // 0 pause for each sheet, 1 continuous paper
  int eject = 0;             // 0 none, 1 automatic at page breaks
  int copies = 1;
  // Which settings the block left to the workstation file (the dialog reads those again).
  bool workstation_margin = false, workstation_orientation = false, workstation_mode = false;
  bool workstation_feed = false, workstation_eject = false;
  std::string profile_text;     // the current profile's section text (BLCFG looks in it)
  std::string target;           // the printer target, fixed when the viewer starts
  std::string previous_target;  // the output target that was current then
};

// The viewer's state. The main loop, USERI20, HELPI20 and the print actions work on it; the
// procedure's privates of the same meaning (IMFILE, NB, LES, NSTR, NCOL, CPTEXT, CPSAVE,
// NEDIT, NZOOM, FKEY, MARGIN, ORNT, ...) are published from it for control-file expressions.
struct ViewerState {
  ViewerText text;            // MBUF, MBUF1, MLSI, V; LMLS is text.segments.size()
  std::size_t segment = 0;    // the current segment, from 0 (NB - 1)
  long lines_before = 0;      // LES: lines before the current segment
  long line = 1;              // NSTR: cursor line within the segment, from 1
  long column = 0;            // NCOL: cursor column, from 0
  int window_row = 0, window_col = 0;  // the cursor's place in the editor window when it last ended
  ViewerWindow window;        // the window now
  ViewerWindow block_window;  // the window as the block's line 2 gives it
  int text_color = 0;         // COLR index of the text
  int frame_color = 0;        // NCOLR2
  int zoom = 1;               // NZOOM: 1 normal, 2 enlarged, 3 full-size from the block
  bool edit = false;          // NEDIT
  bool keep = false;          // keep the file and ask at exit; false: delete it at exit
  std::string cp_text = "866";  // CPTEXT: the code page of the text in memory
  std::string cp_save = "866";  // CPSAVE: the code page of a save
  ViewerAction pending = ViewerAction::None;  // FKEY
  std::string file;           // IMFILE: the file shown and saved
  std::string title;
  std::string directory;      // line 4: saved files and the low-memory copy
  bool f1_taken = false;      // F1 had a hot-key block when the viewer started
  bool saved_once = false;    // a save offers the file part of IMFILE after the first
  std::vector<std::string> saved_names;  // files the user saved during the view
  ViewerPrintSettings print;
  kestrel::Value scroll_bar;  // ASCROLL
  kestrel::Value hint_bar;    // NORT

  std::size_t segment_count() const { return text.segments.size(); }  // LMLS
  long cursor_line() const { return lines_before + line; }            // LES + NSTR
  long total_lines() const;   // LSD + the last segment's line count
  std::string& current() { return text.segments.at(segment); }
  // The cursor's byte in the current segment.
  std::size_t cursor_offset() const;
};

// Makes a state the running viewer for the scope's life: the viewer's privates are declared in
// a private scope of their own and USERI20 and HELPI20 find the state (the innermost viewer
// when one is opened from within another).
class RunningViewer {
 public:
  explicit RunningViewer(ViewerState& v);
  RunningViewer(const RunningViewer&) = delete;
  RunningViewer& operator=(const RunningViewer&) = delete;

 private:
  kestrel::PrivateScope scope_;
};

// The privates of the viewer's state set from it (STARTPARAM reads MARGIN and ORNT: a print
// action that changes them publishes again).
void publish_viewer_state(const ViewerState& v);
// A note on the top border at column right - 15 ("[ Ждите... ]" in colour 78, " Не найдено "
// in colour 35), and the border line that replaces it.
void viewer_border_note(const ViewerState& v, std::string_view text, int color_index);
void viewer_border_clear(const ViewerState& v);

// The print settings of the block's line 1 (from position 10: the compression mode, then the
// settings after the first ";"), the workstation file's where the line leaves them to it; a
// text width of 0 is the longest line of the text, so the text is loaded first.
void read_viewer_print_settings(ViewerState& v, std::string_view line1);

// The whole text written to a file by FSAVE in the save code page (CPSAVE), which is then
// the code page of the text in memory too (shown on the frame). True when written.
bool viewer_save(ViewerState& v, std::string_view name);

// The pending action a key sets in USERI20, for the state as it is (None: the key is the
// editor's).
ViewerAction viewer_key_action(const ViewerState& v, int key);

// PROCI20: the viewer of the print file over the current step's parameter block (code i20,
// and called straight from the help's print, which puts its block behind the current one).
void PROCI20();
// HELPI20: the viewer's key help window (F1, or Alt+F1 when F1 had a block of its own).
void HELPI20();

// USERI20: the editor's user function (called by the name "UserI20"): the cursor's line and
// column kept, the key's action made pending and the editor ended with Alt+W (answer 32 for
// Esc and F10, so the key itself is not the editor's; else 0). Ins in edit mode switches the
// insert mode with the viewer's cursor shapes (1 insert, 3 overwrite).
kestrel::Value USERI20(int mode, long line, long column);

// The print actions (their own section at the end of proci20.cpp). Output goes to the
// viewer's printer target and back to the previous one afterwards, so a print queue gets a
// whole run (every copy) as one raw job. A "WINDOWS-" profile's job files are made afresh
// (never one that is there) under a name no other station can guess and removed after each
// copy; the converter is one program with its words quoted, and an exit code other than 0 is
// reported and ends the run. A print never counts as a save: the viewer's text and its
// unchanged copies stay as they are.
void viewer_print(ViewerState& v, bool from_cursor);  // F5, Alt+F5
void viewer_print_settings(ViewerState& v);           // F6
void viewer_eject(ViewerState& v);                    // F3
void viewer_printer_start(ViewerState& v);            // Alt+F6
void viewer_test_page(ViewerState& v);                // Alt+F9

}  // namespace lodka
