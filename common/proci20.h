// Printing and print viewer. Printer profiles and the workstation print settings: the sections of printer.cfg that
// describe one printer each, the print keys of the workstation settings file (CFGFILE), and
// the operations on them: PRINTERCFG (a key of the workstation's profile), STARTPARAM (the
// start string of a print run), PRINIT (the printer start command) and FLASH_PRN (the
// printer output target).
//
// Sections are found by their whole number ("[1]" is never "[12]") and keys by their whole
// name ("СЖАТИЕ=1" is never the line of mode 10). Settings are written into the text in place
// without touching a line end, and the file is replaced whole, in one step.
#pragma once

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

}  // namespace lodka
