// The compiled form of an expression: a tree of nodes evaluated in place.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kestrel/core/condition.h"
#include "kestrel/core/ops.h"
#include "kestrel/core/symbol.h"
#include "kestrel/core/value.h"
#include "kestrel/lang/lang.h"
#include "kestrel/lang/lexer.h"

namespace kestrel::lang {

// Parameters of the code blocks being evaluated, innermost last.
struct LocalFrame final : RefCounted {
  std::vector<Value> vars;
  Ref<LocalFrame> parent;
};

struct Env {
  LocalFrame* locals = nullptr;
  Expr* owner = nullptr;  // blocks created during evaluation keep it alive
};

struct Node {
  virtual ~Node() = default;
  int height = 1;  // levels of the tree below and including this node (its evaluation depth)
  virtual Value eval(Env& env) const = 0;
  virtual bool assignable() const { return false; }
  virtual void assign(Env& env, const Value& v) const;
  // The node in a condition shape (kestrel/core/condition.h): as an operand, or as a logical
  // node added to the shape (answers its index). False / -1 when it is neither.
  virtual bool as_term(ConditionTerm&) const { return false; }
  virtual int as_condition(ConditionShape&) const { return -1; }
};

// The node as a logical node of the shape: itself, or the truth of the operand it is.
int condition_of(const Node& n, ConditionShape& shape);

using NodePtr = std::unique_ptr<Node>;
using NodeList = std::vector<NodePtr>;

// Depth of blocks and macros being evaluated. A block or a macro text that calls itself
// (b := {|| EVAL(b)}, x := "&x") ends in an error before it exhausts the stack: past the
// limit the scope is too_deep and the caller answers with deep_error() instead of going on.
class EvalDepth {
 public:
  EvalDepth();
  ~EvalDepth() { --depth_; }
  EvalDepth(const EvalDepth&) = delete;
  EvalDepth& operator=(const EvalDepth&) = delete;
  bool too_deep() const { return too_deep_; }
  // Raises the complexity error (the block's substitute is the answer); far past the limit,
  // where the error block itself would go deeper, the error is thrown without the block.
  static Value deep_error(std::string_view operation);

 private:
  static thread_local int depth_;
  static thread_local const char* base_;  // frame of the outermost scope
  bool too_deep_;
};

// Node builders used by the parser.
NodePtr make_const(Value v);
NodePtr make_local(int depth, int index);
NodePtr make_name(Symbol& s);            // field of the current area, else memory variable
NodePtr make_memvar(Symbol& s);          // M->name
NodePtr make_field(NodePtr alias, std::string name);  // alias->name; alias nullptr = FIELD->
NodePtr make_alias_name(std::string alias);           // the alias of alias->... as a value
NodePtr make_alias_expr(NodePtr alias, NodePtr expr); // alias->(expr)
NodePtr make_call(Symbol& s, NodeList args);
NodePtr make_iif(NodePtr c, NodePtr a, NodePtr b);
NodePtr make_binary(char op, NodePtr l, NodePtr r);   // + - * / % ^ $
NodePtr make_compare(CompareOp op, NodePtr l, NodePtr r);
NodePtr make_and(NodePtr l, NodePtr r);
NodePtr make_or(NodePtr l, NodePtr r);
NodePtr make_not(NodePtr e);
NodePtr make_neg(NodePtr e);
NodePtr make_index(NodePtr base, NodePtr index);
NodePtr make_send(NodePtr obj, std::string msg, NodeList args, bool call);
NodePtr make_assign(NodePtr target, NodePtr value);
NodePtr make_compound(char op, NodePtr target, NodePtr value);
NodePtr make_incdec(NodePtr target, int delta, bool prefix);
NodePtr make_array(NodeList items);
NodePtr make_block(int nparams, NodeList body, std::string text);
NodePtr make_list(NodeList items);
NodePtr make_ref_arg(Symbol& s);          // @name
NodePtr make_macro_var(Symbol& s);        // &name: the variable's text as an expression
NodePtr make_macro_expr(NodePtr e);       // &(expr)
NodePtr make_macro_name(std::vector<MacroPart> parts);           // pre&name.suf as a name
NodePtr make_macro_call(std::vector<MacroPart> parts, NodeList args);  // &name(...)

}  // namespace kestrel::lang
