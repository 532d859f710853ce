// Utilities: the backup utility BEKAP. It creates an archive copy of the data files through
// the archiver, restores the data files from a chosen copy, or deletes old copies, as the
// settings file "BEKAP.CFG" says; the result is the exit code (56 created, 57 restored,
// 58 deleted, 1 cancelled or failed).
//
// Creation and restore write the batch file "$$$.bat" in the current directory and run it
// through the command runner (EXECUTE); the archiver leaves its exit code in "errorlvl.log".
// What the batch files promise besides their banners:
//  - every path in them has been checked (a drive is one letter; a path holds no line end,
//    no command separator, redirection, quote or "%") and is written in double quotes;
//  - an existing copy that the user agrees to replace is deleted only after the new archive
//    is complete and tests sound; until then the new one has a temporary name beside it;
//  - a restore tests the copy, extracts it into a temporary directory beside the data, and
//    only then deletes the old data files (when the settings ask for it) and puts the
//    extracted ones in their place;
//  - a batch file that cannot be run ends the program with exit code 1, after saying so.
// Passwords of the settings are compared, never shown, echoed or written anywhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrel/core/value.h"

namespace lodka {

// BEKAP(settings file, mode, stand-alone flag): mode 1 create, 2 restore, 3 delete; NIL, 0 or
// "" asks; stand-alone: the mode is the text of an expression and LOADVAR runs first.
void BEKAP(std::string_view settings_file, const kestrel::Value& mode, bool stand_alone);

// ---- The pieces the operations share (tests use them directly) ------------------------------

// Key and value of each line of the settings text split at `eol`: the key upper-cased
// without blanks, the value trimmed; a line without "=" has an empty key.
using BekapSettings = std::vector<std::pair<std::string, std::string>>;
BekapSettings bekap_settings(std::string_view text, std::string_view eol);
// The value of the first line with the key, normalised as the key's rule says and with its
// default; "" for an unknown key.
std::string bekap_setting(const BekapSettings& settings, std::string_view key);
// The redirection appended to every archiver line (from THEREW).
std::string bekap_redirection(const BekapSettings& settings);

// A copy's date: day, month 1-12, year modulo 100.
struct CopyDate {
  int day = 1, month = 1, year = 0;
};
// The copy name from a name mask ("ДД", "МММ" or "ММ", "ГГ" replaced at their first places).
std::string copy_name(std::string_view mask, const CopyDate& d);
// "за 5 марта 09 г." for the progress message; "за " alone when the mask has no date group.
std::string copy_date_text(std::string_view mask, const CopyDate& d);
// The directory search form of a mask: every "Д", "М" and "Г" a "?".
std::string copy_search_mask(std::string_view mask);
// The sort key of an existing copy's file name by the positions of the name mask.
std::string copy_sort_key(std::string_view file_name, std::string_view mask);
// The list entry of a copy: its file name, and its date when the mask and the name give one.
std::string copy_list_entry(std::string_view file_name, std::string_view mask);
// The ending of "копи.." after a count.
std::string CEND(long count);

// The archiver command as the set-up leaves it.
struct ArchiverCommand {
  std::string program, additional, switches;
};
// Creation: the "@" list prefix is the caller's; PKZIP names become pkzip32.exe with the
// long switches.
ArchiverCommand creation_archiver(std::string program, std::string additional, std::string switches);
ArchiverCommand restore_archiver(std::string program, std::string additional, std::string switches);

// A path as typed or set may go into a batch line: no line end, no command separator,
// redirection, quote or "%". A drive is one Latin letter.
bool batch_safe_path(std::string_view path);
bool valid_drive_letter(std::string_view text);

// The archiver is there: where its name says (a directory through the drive table), else on
// the host's PATH; the DOS archiver stands for the host's zip (creation) or unzip (restore).
bool archiver_present(std::string_view program, bool for_restore);

}  // namespace lodka
