// Utilities: the program update installer. For each application of the update settings table
// SETTING it finds the newest update archive in an updates directory whose name fits one of the
// application's three name masks, extracts it with the archiver into every program directory
// that the configuration table CFG.DBF lists for the application, and records the installed
// archive's date, size and version in SETTING. The main ledger ("PS") goes first.
//
// What the installer promises:
//  - the result of every call is an update result {done, code, message, detail}; a higher code
//    is worse, and where results are combined the worse one is kept;
//  - a mask fits a file name only as a whole: every character of the mask but its wildcards
//    stands for itself, "*" for any run, "?" for at most one character, letter case ignored;
//  - the updates directory is made absolute before any directory is changed, so a relative one
//    names one directory for every program directory;
//  - the archiver runs from "update.bat" through the runtime's own command interpreter in a
//    child process that is polled while it runs (its output is read as it comes, so it cannot
//    block on a full pipe) and ended when it runs longer than LODKA_UPDATE_TIMEOUT seconds
//    (600 unless set); the archiver and the archive are quoted in the command line;
//  - "errorlvl.log" decides the exit code only when it starts with a number.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/core/value.h"

namespace lodka {

struct UpdateResult {
  bool done = false;
  int code = -1;
  std::string message;  // "Не обновлялось" for a fresh result
  std::string detail;   // lines separated by "#"

  static UpdateResult not_updated();
  kestrel::Value to_value() const;
  // An array of four as the caller keeps it in AKPR; nullopt for anything else.
  static std::optional<UpdateResult> from_value(const kestrel::Value& v);
};

UpdateResult LUPDAPPS(const kestrel::Value& updates_dir, std::string_view archiver, std::string_view switches, bool quiet);
UpdateResult FUNZIP(std::string_view slot, const kestrel::Value& updates_dir, std::string_view archiver,
                    std::string_view switches, bool quiet);

struct UnzipSpec {
  std::string updates_dir;  // ends with "\"
  std::string program_dir;
  std::string archive;      // a name in the updates directory
  std::string archiver;
  std::string switches;
  bool quiet = false;
  std::string program_name;
};
UpdateResult UNZIP(const UnzipSpec& spec);

struct AppDirectory {
  std::string dir;   // without a trailing "\"
  std::string name;  // program name
};
// The program directories CFG.DBF lists for an application code (rows whose TAG has "1" as its
// second character are left out).
std::vector<AppDirectory> AAPPPTH(std::string_view code);

bool LMASKD(std::string_view mask);  // contains both "YY" and "MM"
bool LMASKV(std::string_view mask);  // contains "##_##"
std::string CMASKD(std::string_view file_name, std::string_view mask);
std::string CMASKV(std::string_view file_name, std::string_view mask);
// Whether a file name fits a mask's wildcard as a whole, letter case ignored.
bool mask_fits(std::string_view wildcard, std::string_view name);
// The directory entry {name, size, date, time, attributes} of the archive to install, or an
// empty array.
kestrel::Value AMASKZIP(std::string_view updates_dir, std::string_view mask, const kestrel::Value& last_date,
                        std::string_view installed_version);

std::string FFULLNAME(std::string_view file_name);
std::string DFULLNAME(std::string_view directory);
std::vector<std::string> AERRMSG(const UpdateResult& result, bool wide);
kestrel::Value TRANSLIT(const kestrel::Value& character);

}  // namespace lodka
