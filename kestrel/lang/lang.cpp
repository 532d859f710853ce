/*
 * Turns expression text into Expr objects and runs them. try_compile parses and hands failures
 * back in a CompileError, compile adds raising the error, evaluate adds a cache held by the
 * context, and compile_block first wraps bare text as a block. Each evaluation starts with a fresh
 * Env whose owner is the Expr, so a block created inside can hold on to its tree.
 */
#include "kestrel/lang/lang.h"

#include <unordered_map>

#include "kestrel/core/context.h"
#include "kestrel/core/error.h"
#include "kestrel/core/registry.h"
#include "kestrel/lang/nodes.h"
#include "kestrel/lang/parser.h"

namespace kestrel::lang {

Expr::Expr(std::string text, std::unique_ptr<Node> root, bool calls_functions)
    : text_(std::move(text)), root_(std::move(root)), calls_functions_(calls_functions) {}

Expr::~Expr() = default;

Value Expr::eval() {
  // Running code may drop the last outside reference, for example by clearing the macro cache;
  // this one holds the tree until the end.
  Ref<Expr> keep(this);
  Env env;
  env.owner = this;
  return root_->eval(env);
}

bool Expr::assignable() const { return root_->assignable(); }

void Expr::assign(const Value& v) {
  Ref<Expr> keep(this);
  Env env;
  env.owner = this;
  root_->assign(env, v);
}

Ref<Expr> try_compile(std::string_view text, CompileError* error) {
  try {
    ParseResult r = parse(text, ctx().symbols);
    return make_ref<Expr>(std::string(text), std::move(r.root), r.calls_functions);
  } catch (const ParseError& e) {
    if (error) {
      // Offsets are 0-based, so a fault at offset 0 is reported as position 1.
      error->position = e.pos + 1;
      error->message = e.message;
      error->too_complex = e.too_complex;
    }
    return {};
  }
}

Ref<Expr> compile(std::string_view text) {
  CompileError err;
  if (Ref<Expr> e = try_compile(text, &err)) return e;
  ErrorInfo info{.gen_code = err.too_complex ? EG_COMPLEXITY : EG_SYNTAX, .sub_code = 1449};
  info.description = (err.too_complex ? "Expression too complex: " : "Syntax error: ") + err.message +
                     " at position " + std::to_string(err.position);
  info.operation = "&";
  info.args = {Value::string(text)};
  Value substitute = raise_substitutable(std::move(info));
  // The answer becomes the whole tree, so each later eval() returns it without parsing.
  return make_ref<Expr>(std::string(text), make_const(substitute), false);
}

namespace {
// Recently compiled macro texts: evaluating the same text again skips the parser.
struct MacroCache final : Service {
  static constexpr std::size_t kLimit = 4096;
  std::unordered_map<std::string, Ref<Expr>> map;
};
}  // namespace

Value evaluate(std::string_view text) {
  EvalDepth depth;
  // A macro whose text evaluates itself ends here.
  if (depth.too_deep()) return EvalDepth::deep_error("&");
  auto& cache = ctx().service<MacroCache>();
  std::string key(text);
  auto it = cache.map.find(key);
  Ref<Expr> e;
  if (it != cache.map.end()) {
    e = it->second;
  } else {
    CompileError err;
    e = try_compile(text, &err);
    // The result is not cached, so a substituted answer serves this call alone.
    if (!e) return compile(text)->eval();  // raises the syntax error
    // Expressions still running survive the clearing through their own references.
    if (cache.map.size() >= MacroCache::kLimit) cache.map.clear();
    cache.map.emplace(std::move(key), e);
  }
  return e->eval();
}

Value compile_block(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  std::string src;
  // "{ |x| x }" is kept as it is, while "{1, 2}" becomes "{||{1, 2}}".
  if (i + 1 < text.size() && text[i] == '{' && text.find('|', i + 1) != std::string_view::npos) {
    std::size_t j = i + 1;
    while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
    if (j < text.size() && text[j] == '|') src = std::string(text);
  }
  if (src.empty()) src = "{||" + std::string(text) + "}";
  Value b = compile(src)->eval();
  if (!b.is_block()) return raise_arg_error(1449, "&", {Value::string(text)}, "Syntax error: not a code block");
  return b;
}

}  // namespace kestrel::lang

namespace kestrel {
namespace {
using lang::evaluate;
}

// &(text) from C++ code and expressions that build their macro text at run time.
KESTREL_FUNCTION(__MACRO) {
  if (!args[1].is_string()) return raise_arg_error(1065, "&", args.values());
  return evaluate(args[1].str());
}

}  // namespace kestrel
