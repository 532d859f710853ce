// Lexer of xBase expression text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::lang {

enum class Tok { End, Number, String, Ident, Macro, True, False, Op };

// One piece of a macro token: literal name text, or the name of a variable whose text is
// substituted (`&name`), or `&(` (an expression macro; the parser reads the expression).
struct MacroPart {
  bool is_var;
  std::string text;
};

struct Token {
  Tok kind = Tok::End;
  std::size_t pos = 0;       // 0-based offset in the text
  std::string text;          // identifier (upper case), string contents, operator
  bool is_double = false;    // numbers
  std::int64_t ival = 0;
  double dval = 0;
  int width = 0;
  int decimals = 0;
  std::vector<MacroPart> parts;  // Macro
  bool expr_macro = false;       // Macro: "&(" — the expression follows
};

struct LexError {
  std::size_t pos;
  std::string message;
};

// Splits the whole text into tokens; throws LexError on a character that cannot start one or
// an unterminated string.
std::vector<Token> tokenize(std::string_view text);

}  // namespace kestrel::lang
