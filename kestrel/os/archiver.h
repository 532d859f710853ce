// The DOS archiver on this host: the command line of the DOS zip archiver ("PKZIP32" with its
// long switches) carried out by the host's zip and unzip programs.
//
// What it promises to the command interpreter:
//  - one table (archiver_switches) says what each DOS switch becomes for zip and for unzip,
//    and what its absence becomes; nothing else in the code base knows the switches;
//  - "-add" writes with zip, "-extr" extracts and "-test" tests with unzip; exactly one of them;
//  - names are DOS names through the drive table: the archive, the data masks ("*.db?", the
//    DOS wildcards matched without regard to case, "-rec" through the sub-directories), a list
//    file "@LIST" of such masks, one a line, and the target directory of an extraction (a word
//    ending in "\" or naming an existing directory);
//  - archives are ordinary zip files that any zip tool reads;
//  - a command line it cannot carry out is refused with the archiver's own kind of code
//    (16 a bad switch or no archive, 12 nothing to add) and a line saying why.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kestrel/os/dosname.h"

namespace kestrel::os {

// What the stand-in does with a switch besides handing host options on.
enum class ArchiverEffect {
  none,
  add,      // the archive is written (zip)
  extract,  // the archive's files are extracted (unzip)
  test,     // the archive is tested (unzip)
  recurse,  // the data masks are matched in the sub-directories too
  exclude,  // files matching the value's mask are left out
};

// One DOS switch. A switch with a value is written "-excl=VALUE"; its host option is followed
// by the value as an argument of its own.
struct ArchiverSwitch {
  std::string_view dos;  // as written, without its value: "-add", "-excl="
  bool takes_value;
  ArchiverEffect effect;
  std::string_view zip, zip_absent;      // zip's option when given / when not given ("" none)
  std::string_view unzip, unzip_absent;  // the same for unzip
};
const std::vector<ArchiverSwitch>& archiver_switches();

// The DOS program names the stand-in answers to (upper case, without extension).
bool is_dos_archiver(std::string_view stem);

// The host call a DOS archiver command line becomes.
struct ArchiverCall {
  std::string program;            // "zip" or "unzip", found on the host's PATH by the caller
  std::vector<std::string> args;  // UTF-8 host arguments
  std::string directory;          // host working directory
  int refusal = 0;                // non-zero: not carried out, with this exit code
  std::string message;            // why (CP866)
  bool refused() const { return refusal != 0; }
};
ArchiverCall plan_archiver_call(const DosNames& names, const std::vector<std::string>& words);

}  // namespace kestrel::os
