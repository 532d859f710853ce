// Common services. Code-page conversion: texts between CP866 (DOS), CP1251 (Windows) and UTF-8, and RECODE,
// which converts a whole file in place.
//
// CP866 and CP1251 are paired one to one (the letters by their published positions, the other
// characters by a fixed table), so a text converted there and back is unchanged. CP1251 byte
// 98, unassigned in that code page, stands for U+200B in UTF-8. A UTF-8 character that CP1251
// cannot hold becomes "?".
//
// RECODE writes the converted text to a new file beside the original and renames it over the
// original only when the whole file is converted: a failure at any step leaves the original as
// it was, and nothing else in the directory is touched. A byte-order mark is read only at the
// start of a file and written only there; a character split between two reads converts whole.
#pragma once

#include <string>
#include <string_view>

namespace lodka {

std::string DOS2WIN(std::string_view text);
std::string WIN2DOS(std::string_view text);
std::string WIN2UTF8(std::string_view text, bool byte_order_mark = false);
std::string UTF82WIN(std::string_view text);

// Modes "dos", "win", "utf8", "utf8b" (any case); an empty or unknown one is the default.
// keep: the unconverted file stays as file + "." + from.
bool RECODE(std::string_view file, std::string_view from = "dos", std::string_view to = "win", bool keep = false);

}  // namespace lodka
