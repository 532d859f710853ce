// Help system. Context help: HELPER works out a topic code for the place the user is at (the
// chain of label index files and steps that led there), finds the help text file for it in the
// help table HELPS.DBF and shows it in the help viewer, following links from file to file with
// a back stack.
//
// The help table (in the help directory, opened shared under the alias HLP, read in record
// order): KP application code, KOD topic code, FNAME file name relative to the help directory,
// P_U 0 for a row in use. A help text file is CP866 text with CR LF line ends; its first line
// starting with "!" is the title, and "{caption@file}" on a line is a link.
//   - HELPER returns the viewer's last result: "", "BACK", "ERROR" or "EXIT"; "ERROR" when
//     there is nothing to show (no table, no matching row, no readable file).
//   - HELP_VIEW shows one file for one frame of the back stack and says what the user asked
//     for: "EXIT", "BACK", "HISTORY", "ERROR", "" (the help closes) or a link's target.
//   - HELP_PRINT writes the shown text to the print file that UPRVIV names and opens it in the
//     print viewer, with a parameter block of its own behind the current one.
//   - On a page without links the keys act as on a page with them (F5 prints, F2 lists the
//     texts visited at once); Up and Down go to the page of the nearest link before or after.
//   - A help table another station holds exclusively brings up the busy-file dialog.
//   - Every window saves and restores the screen and pushes the key-assignment stack.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kestrel/core/value.h"

namespace lodka {

// One entry of the back stack.
struct HelpFrame {
  std::string path;   // help directory + file name
  std::string title;  // the text's title centred in 80 characters; "" until the viewer read it
  int page = 0;       // from 0
  int link = 1;       // the selected link on that page, from 1
  int depth = 0;      // frames on the back stack when this one was opened
};
// The frame as the five-element array that expressions see, and back (missing fields take
// the defaults above).
kestrel::Value help_frame_value(const HelpFrame& f);
HelpFrame help_frame_of(const kestrel::Value& array);

// A link of a shown line: caption, target (trimmed, upper case), line and column from 1.
struct HelpLink {
  std::string caption, target;
  int line = 0, column = 0;
};
// The text as the viewer shows it: title taken out (with the blank lines next to it), links
// replaced by their captions.
struct HelpText {
  std::string title;  // centred in 80; "" without a title line
  std::vector<std::string> lines;
  std::vector<HelpLink> links;
};
HelpText help_text(std::vector<std::string> lines);

// ---- Topics and the help table ------------------------------------------------------------

// The numeric topic code of the current place (digit sum over the character codes).
std::string HELP_CODE();
// The 10-character form of the topic code.
std::string HELP_CODE_NEW();
struct HelpLocation {
  std::string dir;   // help directory (trimmed, with its backslash when it came with one)
  std::string file;  // "" when the table has no row for the topic
};
// Directory mode: 0 the help application's run directory (CFG_PATH "HP"), 1 the setup
// table's directory of "HLP", 2 HLPPATH, 3 HLPPATH or else mode 0 or else mode 1.
HelpLocation HELP_NAME(std::string_view application, std::string_view topic, int mode);
std::string HELPER(std::string_view directory = {}, std::string_view file = {});

// ---- The viewer ---------------------------------------------------------------------------

std::string HELP_VIEW(HelpFrame& frame);
// The file's lines without line ends; false when it cannot be read.
bool HELP_READ(std::string_view name, std::vector<std::string>& lines);
// The key list window; false for an empty file name. Colours: window, labels, texts, arrows,
// titles (COLR indexes; missing ones take 2, 18, 2, 40, 37).
bool HELP_KEYS(std::string_view file, const std::vector<int>& colors = {});
bool HELP_PRINT(std::string_view title, const std::vector<std::string>& lines);
// The list of the frames on the back stack, oldest first; the choice is not acted on. False
// when the stack is empty (nothing is shown) or the dialog gave no answer. Colours default to
// 2, 18, 53, 4.
bool HELP_HISTORY(const std::vector<HelpFrame>& stack, const kestrel::Value& colors = {});
// The file name as the key list and the history show it: lower case, without its directory
// (a name without one is shown whole).
std::string help_short_name(std::string_view path);

}  // namespace lodka
