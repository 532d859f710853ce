/*
 * Cuts the text into tokens from left to right in one pass and closes the vector with an End
 * token. At each position it tries numbers, dotted words, strings, names with macro pieces and
 * then operators, and the first that fits takes the characters. Only "[" depends on what came
 * before: the previous token decides whether it opens a string or an index. Names come out in
 * upper case and string contents unchanged; a failure throws LexError with the 0-based offset.
 */
#include "kestrel/lang/lexer.h"

#include <cctype>
#include <cstdlib>

#include "kestrel/core/cp866.h"

namespace kestrel::lang {

namespace {

// Bytes from 0x80 up count as letters, which admits CP866 letters in names. The unsigned parameter
// keeps isalpha within its valid range.
bool ident_start(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool ident_char(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }

std::string upper(std::string_view s) { return cp866_upper(s); }

// Tokens after which an operand has ended: "[" then indexes instead of opening a string.
bool ends_operand(const std::vector<Token>& toks) {
  if (toks.empty()) return false;
  const Token& t = toks.back();
  switch (t.kind) {
    case Tok::Number:
    case Tok::String:
    case Tok::Ident:
    case Tok::True:
    case Tok::False: return true;
    // After "&(" the operand has only begun, so a "[" there would open a string.
    case Tok::Macro: return !t.expr_macro;
    case Tok::Op: return t.text == ")" || t.text == "]" || t.text == "}" || t.text == "++" || t.text == "--";
    default: return false;
  }
}

// The first match wins, so a longer operator must stand before its own prefixes: with "*" ahead of
// "**=", that text would split into several tokens.
const char* const kOps[] = {"**=", ":=", "+=", "-=", "*=", "/=", "%=", "^=", "**", "==", "!=", "<>", "<=", ">=",
                            "->", "++", "--", "::", "=",  "<",  ">",  "#",  "+",  "-",  "*",  "/",  "%",  "^",
                            "$",  "!",  "(",  ")",  "[",  "]",  "{",  "}",  ",",  ":",  "|",  "@"};

}  // namespace

std::vector<Token> tokenize(std::string_view s) {
  std::vector<Token> out;
  std::size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    Token t;
    t.pos = i;
    // Numbers: 12, 12.5, .5 ("1.AND." keeps the point for the operator).
    if (std::isdigit(c) || (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      std::size_t j = i;
      while (j < n && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
      std::size_t int_digits = j - i;
      bool point = false;
      std::size_t dec = 0;
      // "12." takes the point and becomes a double with 0 decimals.
      if (j < n && s[j] == '.' && !(j + 1 < n && std::isalpha(static_cast<unsigned char>(s[j + 1])))) {
        point = true;
        ++j;
        while (j < n && std::isdigit(static_cast<unsigned char>(s[j]))) ++j, ++dec;
      }
      std::string num(s.substr(i, j - i));
      t.kind = Tok::Number;
      t.text = num;
      // 18 digits always fit in 64 bits; a longer integer is kept as a double.
      if (!point && int_digits <= 18) {
        t.ival = std::strtoll(num.c_str(), nullptr, 10);
      } else {
        t.is_double = true;
        t.dval = std::strtod(num.c_str(), nullptr);
        t.decimals = static_cast<int>(dec);
        // "12.50" has width 2 + 3 = 5. ".5" counts a leading zero, so its width is 1 + 2 = 3.
        t.width = static_cast<int>((int_digits ? int_digits : 1) + (dec ? dec + 1 : 0));
      }
      i = j;
      out.push_back(std::move(t));
      continue;
    }
    // Logical literals and dotted operators.
    if (c == '.') {
      std::size_t j = i + 1;
      while (j < n && std::isalpha(static_cast<unsigned char>(s[j]))) ++j;
      if (j < n && s[j] == '.' && j > i + 1) {
        std::string w = upper(s.substr(i + 1, j - i - 1));
        if (w == "T" || w == "Y") t.kind = Tok::True;
        else if (w == "F" || w == "N") t.kind = Tok::False;
        else if (w == "AND" || w == "OR" || w == "NOT") {
          t.kind = Tok::Op;
          t.text = "." + w + ".";
        }
        // The kind is still End when the word is none of the known ones, and the error below
        // follows.
        if (t.kind != Tok::End) {
          i = j + 1;
          out.push_back(std::move(t));
          continue;
        }
      }
      throw LexError{i, "unexpected '.'"};
    }
    // Strings.
    if (c == '"' || c == '\'' || (c == '[' && !ends_operand(out))) {
      char close = c == '[' ? ']' : static_cast<char>(c);
      // There are no escapes: the first closing character ends the string, so a quote inside needs
      // another delimiter.
      std::size_t j = s.find(close, i + 1);
      if (j == std::string_view::npos) throw LexError{i, "unterminated string"};
      t.kind = Tok::String;
      t.text = std::string(s.substr(i + 1, j - i - 1));
      i = j + 1;
      out.push_back(std::move(t));
      continue;
    }
    // Identifiers, possibly with macro pieces: abc, &name, &name.suffix, pre&name.
    if (ident_start(c) || c == '&') {
      if (c == '&' && i + 1 < n && s[i + 1] == '(') {
        t.kind = Tok::Macro;
        t.expr_macro = true;
        i += 1;  // the "(" is read by the parser
        out.push_back(std::move(t));
        continue;
      }
      bool macro = false;
      std::vector<MacroPart> parts;
      std::size_t j = i;
      // "pre&name.suffix" yields three parts: the text PRE, the variable NAME and the text SUFFIX.
      while (j < n) {
        unsigned char d = static_cast<unsigned char>(s[j]);
        if (d == '&') {
          std::size_t k = j + 1;
          // An "&" with no name after it ends the token; if nothing was collected before it, the
          // error below is thrown.
          if (k >= n || !ident_start(static_cast<unsigned char>(s[k]))) break;
          while (k < n && ident_char(static_cast<unsigned char>(s[k]))) ++k;
          parts.push_back({true, upper(s.substr(j + 1, k - j - 1))});
          macro = true;
          j = k;
          // The point is dropped: "&a.1" is the value of A followed by "1", while "&a1" reads the
          // variable A1.
          if (j < n && s[j] == '.') ++j;  // the point ends the macro name
        } else if (ident_char(d)) {
          std::size_t k = j;
          while (k < n && ident_char(static_cast<unsigned char>(s[k]))) ++k;
          parts.push_back({false, upper(s.substr(j, k - j))});
          j = k;
        } else {
          break;
        }
      }
      if (parts.empty()) throw LexError{i, "unexpected '&'"};
      if (macro) {
        t.kind = Tok::Macro;
        t.parts = std::move(parts);
      } else {
        t.kind = Tok::Ident;
        for (auto& p : parts) t.text += p.text;
      }
      i = j;
      out.push_back(std::move(t));
      continue;
    }
    bool found = false;
    for (const char* op : kOps) {
      std::string_view o(op);
      if (s.substr(i, o.size()) == o) {
        t.kind = Tok::Op;
        t.text = std::string(o);
        i += o.size();
        found = true;
        break;
      }
    }
    if (!found) throw LexError{i, std::string("unexpected character '") + static_cast<char>(c) + "'"};
    out.push_back(std::move(t));
  }
  Token end;
  end.kind = Tok::End;
  // Places the end token just past the last character, giving it an offset like the others.
  end.pos = n;
  out.push_back(end);
  return out;
}

}  // namespace kestrel::lang
