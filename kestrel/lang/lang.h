// Expression compiler and evaluator: xBase expression and code-block text compiled once into a
// tree whose names (variables, functions, fields) are resolved at compile time as far as xBase
// allows, then evaluated against the current memory variables and work area.
//
// Name resolution: an unaliased name reads the field of the current work area when there is
// one, else the memory variable; an assignment goes to a visible memory variable, else to a
// field of that name, else creates a private variable. M->/MEMVAR-> force the variable,
// FIELD->/alias-> the field.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "kestrel/core/value.h"

namespace kestrel::lang {

struct Node;

// A compiled expression. Shared: blocks made by it keep it alive.
class Expr : public RefCounted {
 public:
  Expr(std::string text, std::unique_ptr<Node> root, bool calls_functions);
  ~Expr() override;

  Value eval();
  bool assignable() const;
  // Assigns to the expression when it names a variable, field, element or object variable.
  void assign(const Value& v);
  const std::string& text() const { return text_; }
  // True when evaluating it would call a function (TYPE() does not evaluate those).
  bool calls_functions() const { return calls_functions_; }

 private:
  std::string text_;
  std::unique_ptr<Node> root_;
  bool calls_functions_;
};

struct CompileError {
  std::size_t position = 0;  // 1-based character position in the text
  std::string message;
  bool too_complex = false;  // nested deeper than the compiler takes (else a syntax error)
};

// Compiles without raising: nullptr on bad text, with the error filled in.
Ref<Expr> try_compile(std::string_view text, CompileError* error = nullptr);
// Compiles; bad text launches a syntax error (generic code 7; 8 for text nested too deeply)
// through the error block, and a value the block substitutes becomes the expression's
// constant result.
Ref<Expr> compile(std::string_view text);
// Compiles through a cache of recent texts (macro "&" and FMACRO-style callers) and evaluates.
Value evaluate(std::string_view text);
// A code block from text: "{|a, b| ...}" or a bare expression, which becomes {|| expr}.
Value compile_block(std::string_view text);

}  // namespace kestrel::lang
