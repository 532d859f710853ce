// Every library function against arguments of every wrong kind and size: each call returns a
// value or raises an argument error (or the one other error its sizes or divisors call for),
// and nothing crashes (the sanitizer build checks the rest).
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "tests/kestrel/rtl/rtl_fixture.h"

namespace kestrel::rtl_test {
namespace {

using Robustness = RtlTest;

TEST_F(Robustness, OddArgumentsGiveValuesOrErrorsNeverCrashes) {
  const char* const names[] = {
      "LEN", "SUBSTR", "LEFT", "RIGHT", "AT", "RAT", "STRTRAN", "STUFF", "REPLICATE", "SPACE",
      "PADR", "PADL", "PADC", "TRIM", "RTRIM", "LTRIM", "ALLTRIM", "UPPER", "LOWER", "ISUPPER",
      "ISLOWER", "ISALPHA", "ISDIGIT", "ASC", "CHR", "DESCEND", "STR", "STRZERO", "VAL", "INT",
      "ROUND", "ABS", "MOD", "MIN", "MAX", "SQRT", "EXP", "LOG", "CTOD", "DTOC", "DTOS", "STOD",
      "DAY", "MONTH", "YEAR", "DOW", "CDOW", "CMONTH", "TRANSFORM", "EMPTY", "TYPE", "L2BIN",
      "BIN2L", "I2BIN", "BIN2I", "W2BIN", "BIN2W", "ARRAY", "AADD", "ASIZE", "AINS", "ADEL",
      "AFILL", "ASCAN", "ASORT", "ACOPY", "ACLONE", "AEVAL", "ATAIL", "MEMOLINE", "MLCOUNT",
      "MLPOS", "MLCTOPOS", "MPOSTOLC", "HARDCR", "MEMOTRAN", "GETENV", "MEMORY", "HB_RANDOM",
      "HB_RANDOMINT", "TRACELOG",
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Value> odd = {
      Value(),
      V(""),
      V("  ab\x8D\ncd\r\n\t "),
      V(0),
      V(-1),
      V(static_cast<long long>(std::numeric_limits<std::int64_t>::min())),
      V(static_cast<long long>(std::numeric_limits<std::int64_t>::max())),
      V(1e300, 0, 99),
      V(-inf),
      V(std::nan("")),
      V(5e-324, 0, 99),
      V(true),
      V(Date{}),
      V(ymd(9999, 12, 31)),
      Value::array({V(1), V("x")}),
      make_block([](std::span<const Value>) { return Value::logical(true); }),
  };
  // Besides argument errors, the errors a function may give for sizes and divisors like these.
  const std::map<std::string, int> also = {
      {"REPLICATE", EG_STROVERFLOW}, {"SPACE", EG_STROVERFLOW}, {"PADR", EG_STROVERFLOW}, {"PADL", EG_STROVERFLOW},
      {"PADC", EG_STROVERFLOW},      {"MOD", EG_ZERODIV},       {"ARRAY", EG_BOUND},      {"ASIZE", EG_BOUND},
  };
  for (const char* name : names) {
    const auto extra = also.find(name);
    ASSERT_TRUE(ctx().function_exists(name)) << name << " is not registered";
    std::map<std::string, int> unexpected;  // error kinds other than argument errors, counted
    for (std::size_t a = 0; a < odd.size(); ++a) {
      for (std::size_t b = 0; b < odd.size(); ++b) {
        std::vector<std::vector<Value>> shapes = {{odd[a]}, {odd[a], odd[b]}, {odd[a], odd[b], odd[b], odd[a]}};
        for (auto& args : shapes) {
          try {
            call(name, args);
          } catch (const ErrorException& e) {
            const Object& err = *e.error();
            const auto gen = err.slot(ERR_GENCODE).as_int();
            if (gen != EG_ARG && (extra == also.end() || gen != extra->second))
              ++unexpected[std::string(err.slot(ERR_SUBSYSTEM).str()) + "/" + std::to_string(gen) + "/" +
                           std::to_string(err.slot(ERR_SUBCODE).as_int()) + " " + std::string(err.slot(ERR_DESCRIPTION).str())];
          }
        }
      }
    }
    for (const auto& [kind, count] : unexpected) ADD_FAILURE() << name << ": " << count << " x " << kind;
  }
}

}  // namespace
}  // namespace kestrel::rtl_test
