// Parser of xBase expression text into nodes.
#pragma once

#include <string_view>

#include "kestrel/lang/nodes.h"

namespace kestrel::lang {

struct ParseResult {
  NodePtr root;
  bool calls_functions = false;
};

struct ParseError {
  std::size_t pos;  // 0-based
  std::string message;
  bool too_complex = false;  // nested deeper than the compiler takes
};

// Parses a whole text (an expression or a comma list of expressions); throws ParseError.
ParseResult parse(std::string_view text, SymbolTable& symbols);

}  // namespace kestrel::lang
