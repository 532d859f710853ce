// Date functions: CTOD and DTOC under the SET table, DTOS and STOD, the parts of a date and
// their names, and SET CENTURY.
#include "kestrel/core/context.h"
#include "kestrel/core/registry.h"
#include "kestrel/rtl/argutil.h"
#include "kestrel/rtl/date.h"

namespace kestrel::rtl {

using namespace detail;

namespace {
Value date_part(Args& args, int sub_code, std::string_view op, int which) {
  if (!args[1].is_date()) return arg_error(sub_code, op, args);
  int y, m, d;
  args[1].as_date().to_ymd(y, m, d);
  // The widths xBase gives these numbers: 3 for day and month, 5 for the year.
  switch (which) {
    case 0: return Value::integer(d, 3);
    case 1: return Value::integer(m, 3);
    default: return Value::integer(y, 5);
  }
}
}  // namespace

KESTREL_FUNCTION(CTOD) {
  if (!args[1].is_string()) return arg_error(1119, "CTOD", args);
  return Value::date(ctod(args[1].str()));
}

KESTREL_FUNCTION(DTOC) {
  if (!args[1].is_date()) return arg_error(1118, "DTOC", args);
  return text(dtoc(args[1].as_date()));
}

KESTREL_FUNCTION(DTOS) {
  if (!args[1].is_date()) return arg_error(1120, "DTOS", args);
  return text(args[1].as_date().dtos());
}

KESTREL_FUNCTION(STOD) {
  if (!args[1].is_string() && !args[1].is_nil()) return arg_error(1120, "STOD", args);
  return Value::date(Date::from_dtos(args[1].str()));
}

KESTREL_FUNCTION(DAY) { return date_part(args, 1114, "DAY", 0); }
KESTREL_FUNCTION(MONTH) { return date_part(args, 1113, "MONTH", 1); }
KESTREL_FUNCTION(YEAR) { return date_part(args, 1112, "YEAR", 2); }

KESTREL_FUNCTION(DOW) {
  if (!args[1].is_date()) return arg_error(1115, "DOW", args);
  return Value::integer(args[1].as_date().day_of_week(), 3);
}

KESTREL_FUNCTION(CDOW) {
  if (!args[1].is_date()) return arg_error(1117, "CDOW", args);
  return text(day_name(args[1].as_date().day_of_week()));
}

KESTREL_FUNCTION(CMONTH) {
  if (!args[1].is_date()) return arg_error(1116, "CMONTH", args);
  int y, m, d;
  args[1].as_date().to_ymd(y, m, d);
  return text(month_name(m));
}

// SET CENTURY ON/OFF: returns the former setting. The year of SET DATE FORMAT follows, so
// the format reads "dd/mm/yyyy" with the century on and "dd/mm/yy" with it off.
KESTREL_FUNCTION(__SETCENTURY) {
  SetTable& sets = ctx().sets;
  bool old = sets.logical(Set::Century);
  if (args.has(1) && sets.set(Set::Century, args[1]))
    sets.set_text(Set::DateFormat, with_year_digits(sets.text(Set::DateFormat), sets.logical(Set::Century) ? 4 : 2));
  return Value::logical(old);
}

}  // namespace kestrel::rtl
