// Shared set-up of the fuzz drivers: a fresh runtime context whose function registry keeps
// only functions without effects outside the process (no files, processes, console, tables),
// so that a mutated expression cannot touch the machine, and error blocks of the two kinds
// the application installs.
#pragma once

#include <set>
#include <string>

#include "kestrel/core/core.h"

namespace fuzz {

inline void keep_pure_functions(kestrel::Context& c, bool tables = false) {
  static const std::set<std::string> pure = {
      "AADD", "ABS", "ACLONE", "ACOPY", "ADEL", "AEVAL", "AFILL", "AINS", "ALLTRIM", "ARRAY",
      "ASC", "ASCAN", "ASIZE", "ASORT", "AT", "ATAIL", "BIN2I", "BIN2L", "BIN2W", "BREAK", "CDOW",
      "CHR", "CMONTH", "CTOD", "DATE", "DAY", "DESCEND", "DOW", "DTOC", "DTOS", "EMPTY",
      "ERRORNEW", "EVAL", "EXP", "HARDCR", "I2BIN", "INT", "ISALPHA", "ISDIGIT", "ISLOWER",
      "ISUPPER", "L2BIN", "LEFT", "LEN", "LOG", "LOWER", "LTRIM", "MAX", "MEMOLINE", "MEMOTRAN",
      "MEMVARBLOCK", "MIN", "MLCOUNT", "MLCTOPOS", "MLPOS", "MOD", "MONTH", "MPOSTOLC", "PAD",
      "PADC", "PADL", "PADR", "RAT", "REPLICATE", "RIGHT", "ROUND", "RTRIM", "SPACE", "SQRT",
      "STOD", "STR", "STRTRAN", "STRZERO", "STUFF", "SUBSTR", "TRANSFORM", "TRIM", "TYPE",
      "UPPER", "VAL", "VALTYPE", "W2BIN", "YEAR", "__MACRO", "__MVEXIST", "__MVGET",
      "__MVPRIVATE", "__MVPUBLIC", "__MVPUT", "__MVXRELEASE", "PROCNAME", "PROCLINE",
      // table functions a key or filter uses; they only read the open areas
      "RECNO", "EOF", "BOF", "DELETED", "FIELDGET", "FIELDPOS", "FCOUNT", "ALIAS", "FOUND"};
  // what the table drivers call; they change only the scratch files
  static const std::set<std::string> table = {
      "DBUSEAREA", "USED", "DBGOTOP", "DBGOBOTTOM", "DBSKIP", "DBGOTO", "LASTREC", "FIELDPUT",
      "DBRLOCK", "DBAPPEND", "DBCOMMIT", "DBCLOSEAREA", "DBCLOSEALL", "DBSETINDEX", "DBSEEK",
      "DBREINDEX", "DBSETORDER", "DBDELETE"};
  c.symbols.for_each([&](kestrel::Symbol& s) {
    if (s.function && !pure.count(s.name) && !(tables && table.count(s.name))) s.function = nullptr;
  });
}

// The application's kind of error block: every error gets a substitute value (0).
inline kestrel::Value substituting_block() {
  return kestrel::make_block([](std::span<const kestrel::Value>) { return kestrel::Value::integer(0); });
}

// An error block that leaves the failing operation with BREAK.
inline kestrel::Value breaking_block() {
  return kestrel::make_block([](std::span<const kestrel::Value>) -> kestrel::Value {
    kestrel::do_break(kestrel::Value::integer(1));
  });
}

}  // namespace fuzz
