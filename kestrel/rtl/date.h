// Dates as text: DTOC and CTOD under SET DATE FORMAT, SET CENTURY and SET EPOCH, and the
// names of days and months in the message language.
//
// A format is any text in which runs of d, m and y (either case) stand for the day, month and
// year; everything else is copied. The year shows four digits when its run has four letters
// or when SET CENTURY is on, two otherwise. Reading a date takes the digit groups of the text
// in the format's order; a two-digit year falls in the hundred years that start at SET EPOCH.
#pragma once

#include <string>
#include <string_view>

#include "kestrel/core/value.h"

namespace kestrel::rtl {

std::string date_format();          // effective format, e.g. "dd/mm/yy" or "dd/mm/yyyy"
std::string british_date_format();  // "dd/mm/yy" or "dd/mm/yyyy" by SET CENTURY (@E)

// The format with its year run made `digits` letters long (SET CENTURY ON/OFF).
std::string with_year_digits(std::string_view format, int digits);

std::string format_date(Date d, std::string_view format);  // blanks for the letters when empty
Date parse_date(std::string_view text, std::string_view format, int epoch);
std::string dtoc(Date d);
Date ctod(std::string_view text);
// True when the text holds no digit: the text of an empty date in any format.
bool date_text_blank(std::string_view text);

// Names in the message language (SET LANGUAGE "RU..." gives Russian, else English); "" for
// the empty date or a number out of range.
std::string day_name(int dow);      // 1 = Sunday
std::string month_name(int month);  // 1 = January

}  // namespace kestrel::rtl
