// Pictures: the "@functions template" texts that format a value for display and that the GET
// object edits through. One parser and one formatter, shared with TRANSFORM.
#pragma once

#include <string>
#include <string_view>

#include "kestrel/core/value.h"

namespace kestrel::ui {

struct Picture {
  std::string functions;  // upper-case function letters, e.g. "KR!"
  int scroll = 0;         // @S width; 0 = none
  std::string tmpl;       // the template after the functions
  bool has(char f) const { return functions.find(f) != std::string::npos; }
};

Picture parse_picture(std::string_view text);

// Template characters that take a character of the value (editable positions of a GET).
bool is_mask_char(char c, char type);

// The display text of a value under a picture (TRANSFORM).
std::string format_value(const Value& v, const Picture& p);
std::string transform(const Value& v, std::string_view picture);

// The default text of a number (STR with the value's width and decimals).
std::string number_text(const Value& v);
// Number of width w with d decimals, right-aligned; asterisks when it does not fit.
std::string str_number(double n, int width, int decimals);

// Dates under SET DATE FORMAT, SET CENTURY and SET EPOCH.
std::string date_format();        // the effective format, e.g. "dd/mm/yy"
std::string dtoc(Date d);
Date ctod(std::string_view text);  // empty date when the text is not a date
// True when the text is blank apart from the format's separators (an empty date).
bool date_text_blank(std::string_view text);

}  // namespace kestrel::ui
