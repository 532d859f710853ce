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

}  // namespace lodka
