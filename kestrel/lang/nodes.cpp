/*
 * Implements the nodes of an expression tree and evaluates them by recursion: eval() asks the
 * children for values, and assign() writes through nodes that name a place. Env carries the block
 * parameters and the owning Expr down the tree, while fields, memory variables and functions are
 * reached through ctx(). A second path, as_term() and as_condition(), describes simple conditions
 * as data in a ConditionShape instead of running them. Blocks and macros enter evaluation again,
 * so EvalDepth limits how deep they nest. The make_ functions at the end build the nodes and
 * derive a parent's height from its children.
 */
#include "kestrel/lang/nodes.h"

#include <algorithm>
#include <array>

#include "kestrel/core/context.h"
#include "kestrel/core/error.h"
#include "kestrel/core/object.h"

namespace kestrel::lang {

namespace {

// The errors of a name that leads nowhere; the operation names it.
Value name_error(int gen_code, int sub_code, const char* description, std::string_view name) {
  // The answer to the error is returned, so callers can pass it on as the value of the missing
  // name.
  return raise_substitutable({.gen_code = gen_code,
                              .sub_code = sub_code,
                              .description = description,
                              .operation = std::string(name)});
}
Value no_variable(std::string_view name) { return name_error(EG_NOVAR, 1003, "Variable does not exist", name); }
Value no_function(std::string_view name) { return name_error(EG_NOFUNC, 1001, "Undefined function", name); }
Value no_alias(std::string_view name) { return name_error(EG_NOALIAS, 1002, "Alias does not exist", name); }

// An assignment has no place for a substituted answer, so it is dropped here.
void not_assignable() {
  raise_substitutable({.gen_code = EG_SYNTAX,
                       .sub_code = 1449,
                       .description = "Syntax error: invalid assignment target",
                       .operation = ":="});
}

// Field lookup by name in an area, cached against the area's open serial.
struct FieldCache {
  // Mutable because evaluation runs through const methods; these fields only remember the last
  // lookup.
  mutable int area = -1;
  mutable std::uint64_t serial = 0;
  mutable int pos = 0;

  int lookup(FieldAccess& fa, int a, std::string_view name) const { return check(fa, a, fa.area_serial(a), name); }
  // The current area's field; sets a to the area.
  int current(FieldAccess& fa, int& a, std::string_view name) const {
    std::uint64_t s = fa.current_serial(a);
    return check(fa, a, s, name);
  }
  int check(FieldAccess& fa, int a, std::uint64_t s, std::string_view name) const {
    // Serial 0 means no field can be found, and the remembered entry stays as it was.
    if (s == 0) return 0;
    // A zero position is remembered too, so a name that is no field of this area is not searched
    // again on each evaluation. A change of area or serial forces a new search.
    if (a != area || s != serial) {
      area = a;
      serial = s;
      pos = fa.field_pos(a, name);
    }
    return pos;
  }
};

struct Const final : Node {
  Value v;
  explicit Const(Value x) : v(std::move(x)) {}
  Value eval(Env&) const override { return v; }
  bool as_term(ConditionTerm& t) const override {
    t = ConditionTerm::of_constant(v);
    return true;
  }
};

struct Local final : Node {
  int depth, index;
  Local(int d, int i) : depth(d), index(i) {}
  // Walks depth frames outward from the innermost one. In {|a| {|b| a + b}} the inner block finds
  // b at depth 0 and a at depth 1, both with index 0. The frame must exist, since nothing is
  // checked here.
  Value& slot(Env& env) const {
    LocalFrame* f = env.locals;
    for (int d = 0; d < depth; ++d) f = f->parent.get();
    return f->vars[static_cast<std::size_t>(index)];
  }
  Value eval(Env& env) const override { return slot(env); }
  bool assignable() const override { return true; }
  // The frame is shared, so other blocks that captured it see the new value.
  void assign(Env& env, const Value& v) const override { slot(env) = v; }
};

struct Name final : Node {
  Symbol& sym;
  FieldCache cache;
  explicit Name(Symbol& s) : sym(s) {}
  Value eval(Env&) const override {
    if (FieldAccess* fa = ctx().fields) {
      int area;
      // Position 0 means no such field, and the lookup goes on to the memory variable.
      if (int pos = cache.current(*fa, area, sym.name)) return fa->field_get(area, pos);
    }
    if (VarCell* c = sym.visible()) return c->value;
    return no_variable(sym.name);
  }
  bool assignable() const override { return true; }
  void assign(Env&, const Value& v) const override {
    // The order is the reverse of eval(). When a field and a visible variable are both called X, X
    // := X + 1 reads the field and changes the variable.
    if (VarCell* c = sym.visible()) {
      c->value = v;
      return;
    }
    if (FieldAccess* fa = ctx().fields) {
      int area;
      if (int pos = cache.current(*fa, area, sym.name)) {
        fa->field_put(area, pos, v);
        return;
      }
    }
    // Reached only when there is neither a visible variable nor a field of this name.
    ctx().memvars.assign(sym, v);
  }
  // The term carries the symbol and not its present value, and it leaves open whether a field or a
  // variable answers.
  bool as_term(ConditionTerm& t) const override {
    t = ConditionTerm::of_symbol(ConditionTerm::Kind::Name, sym);
    return true;
  }
};

// Skips the field lookup, so a field of the same name in the current area does not hide the
// variable.
struct Memvar final : Node {
  Symbol& sym;
  explicit Memvar(Symbol& s) : sym(s) {}
  Value eval(Env&) const override {
    if (VarCell* c = sym.visible()) return c->value;
    return no_variable(sym.name);
  }
  bool assignable() const override { return true; }
  void assign(Env&, const Value& v) const override { ctx().memvars.assign(sym, v); }
  bool as_term(ConditionTerm& t) const override {
    t = ConditionTerm::of_symbol(ConditionTerm::Kind::Memvar, sym);
    return true;
  }
};

// The alias before "->": a name, a number, or an expression giving either.
int area_of(const Value& v, FieldAccess& fa) {
  const Value& a = v.deref();
  // A number is taken as the area number itself, without asking whether that area is in use.
  if (a.is_numeric()) return static_cast<int>(a.as_int());
  if (a.is_string()) return fa.area_of_alias(a.str());
  // Callers treat zero and below as an unknown alias.
  return 0;
}

struct Field final : Node {
  NodePtr alias;  // nullptr: the current area (FIELD->)
  std::string name;
  FieldCache cache;
  Field(NodePtr a, std::string n) : alias(std::move(a)), name(std::move(n)) {}

  // Area and field position; 0 when unknown (error already raised and resolved).
  bool locate(Env& env, int& area, int& pos, Value& failure) const {
    FieldAccess* fa = ctx().fields;
    Value av;
    // Evaluated before the test for field access, so that the error can name the alias.
    if (alias) av = alias->eval(env);
    if (!fa) {
      failure = alias ? no_alias(av.is_string() ? av.str() : "?") : no_variable(name);
      return false;
    }
    if (alias) {
      area = area_of(av, *fa);
      if (area <= 0) {
        // An alias that is not a string, such as an area number, appears as "?" in the error.
        failure = no_alias(av.is_string() ? av.str() : std::string_view("?"));
        return false;
      }
      pos = cache.lookup(*fa, area, name);
    } else {
      pos = cache.current(*fa, area, name);
    }
    if (pos <= 0) {
      failure = no_variable(name);
      return false;
    }
    return true;
  }
  Value eval(Env& env) const override {
    int area = 0, pos = 0;
    Value failure;
    // The answer to the error takes the place of the field's value; assign() below writes nothing
    // in that case.
    if (!locate(env, area, pos, failure)) return failure;
    return ctx().fields->field_get(area, pos);
  }
  bool assignable() const override { return true; }
  void assign(Env& env, const Value& v) const override {
    int area = 0, pos = 0;
    Value failure;
    if (locate(env, area, pos, failure)) ctx().fields->field_put(area, pos, v);
  }
  bool as_term(ConditionTerm& t) const override {
    if (alias) return false;  // another area's field is read by the evaluator
    t = ConditionTerm::of_symbol(ConditionTerm::Kind::Field, ctx().symbols.intern(name));
    return true;
  }
};

struct AliasExpr final : Node {
  NodePtr alias, expr;
  AliasExpr(NodePtr a, NodePtr e) : alias(std::move(a)), expr(std::move(e)) {}
  Value eval(Env& env) const override {
    FieldAccess* fa = ctx().fields;
    Value av = alias->eval(env);
    // Without field access no area can be selected, so any alias ends in the alias error.
    int area = fa ? area_of(av, *fa) : 0;
    if (area <= 0) return no_alias(av.is_string() ? av.str() : std::string_view("?"));
    // select_area() gives back the area being left. The destructor selects it again on every way
    // out, also when the expression throws, so the caller's current area is kept.
    struct Restore {
      FieldAccess* fa;
      int prev;
      ~Restore() { fa->select_area(prev); }
    } restore{fa, fa->select_area(area)};
    return expr->eval(env);
  }
};

// Evaluates call arguments into a buffer; small calls stay off the heap.
class ArgBuffer {
 public:
  // Evaluates the arguments from left to right. Slots start as NIL, and an omitted argument leaves
  // its slot untouched.
  ArgBuffer(Env& env, const NodeList& args) : n_(args.size()) {
    if (n_ > small_.size()) big_.resize(n_);
    Value* p = data();
    for (std::size_t i = 0; i < n_; ++i) {
      if (args[i]) p[i] = args[i]->eval(env);  // an empty argument is NIL
    }
  }
  // Must make the same choice as the constructor: six arguments fit in the array, a seventh moves
  // them all to the vector.
  Value* data() { return n_ > small_.size() ? big_.data() : small_.data(); }
  std::size_t size() const { return n_; }

 private:
  std::size_t n_;
  std::array<Value, 6> small_;
  std::vector<Value> big_;
};

// Yields a reference to the variable's cell instead of its value, so the called function can
// change the caller's variable.
struct RefArg final : Node {
  Symbol& sym;
  explicit RefArg(Symbol& s) : sym(s) {}
  Value eval(Env&) const override { return Value::reference(ctx().memvars.cell_for(sym)); }
};

struct Call final : Node {
  Symbol& sym;
  NodeList args;
  Call(Symbol& s, NodeList a) : sym(s), args(std::move(a)) {}
  Value eval(Env& env) const override {
    // Read from the symbol at each call, so a function registered after compilation is still
    // found.
    NativeFn fn = sym.function;
    // Tested before the arguments are evaluated, so a call to an undefined function has no side
    // effects from them.
    if (!fn) return no_function(sym.name);
    ArgBuffer buf(env, args);
    Args a(buf.data(), buf.size());
    return fn(a);
  }
  // Compares function pointers and not names, so any symbol bound to the same function qualifies.
  // Other calls, and a call with arguments, give -1.
  int as_condition(ConditionShape& shape) const override {
    // DELETED() is the deletion mark of the record the area stands on.
    if (!args.empty() || !sym.function || sym.function != ctx().find_function("DELETED")) return -1;
    return shape.add(ConditionNode::Kind::Deleted);
  }
};

struct IIf final : Node {
  NodePtr c, a, b;
  IIf(NodePtr x, NodePtr y, NodePtr z) : c(std::move(x)), a(std::move(y)), b(std::move(z)) {}
  Value eval(Env& env) const override {
    // Only the chosen branch is evaluated, and an omitted one yields NIL.
    if (truth(c->eval(env), "IIF")) return a ? a->eval(env) : Value();
    return b ? b->eval(env) : Value();
  }
};

struct Binary final : Node {
  char op;
  NodePtr l, r;
  const Value* constant = nullptr;  // the right operand when it is a literal
  Binary(char o, NodePtr x, NodePtr y) : op(o), l(std::move(x)), r(std::move(y)) {
    // Points into the Const node that r owns, so it is valid as long as this node. It spares a
    // copy of the literal on each evaluation.
    if (auto* c = dynamic_cast<const Const*>(r.get())) constant = &c->v;
  }
  Value eval(Env& env) const override {
    Value a = l->eval(env);
    if (constant) return combine(a, *constant);
    Value b = r->eval(env);
    return combine(a, b);
  }
  Value combine(const Value& a, const Value& b) const {
    if (a.is_numeric() && b.is_numeric()) {
      // The common case without the general operator's checks.
      if (a.is_integer() && b.is_integer()) {
        // Each result is used only when it fits in 64 bits. The largest integer plus 1 overflows
        // and goes on to the general operator below.
        std::int64_t x = a.as_int(), y = b.as_int(), z;
        if (op == '+' && !__builtin_add_overflow(x, y, &z)) return Value::integer(z);
        if (op == '-' && !__builtin_sub_overflow(x, y, &z)) return Value::integer(z);
        if (op == '*' && !__builtin_mul_overflow(x, y, &z)) return Value::integer(z);
      } else {
        double x = a.as_double(), y = b.as_double();
        int da = a.decimals(), db = b.decimals();
        // Sums keep the larger number of decimals and products add them up: 1.5 + 2.25 is 3.75
        // with 2 decimals, 1.5 * 2.25 is 3.375 with 3.
        if (op == '+') return Value::number(x + y, 0, da > db ? da : db);
        if (op == '-') return Value::number(x - y, 0, da > db ? da : db);
        if (op == '*') return Value::number(x * y, 0, da + db);
      }
    }
    // Division, modulo, power and "$" come here for all operands, the others for non-numeric
    // operands or an integer overflow.
    return apply(op, a, b);
  }
  // Static because Compound applies its operator without a Binary node. A character outside the
  // list yields NIL.
  static Value apply(char op, const Value& a, const Value& b) {
    switch (op) {
      case '+': return op_add(a, b);
      case '-': return op_sub(a, b);
      case '*': return op_mul(a, b);
      case '/': return op_div(a, b);
      case '%': return op_mod(a, b);
      case '^': return op_pow(a, b);
      case '$': return op_substr(a, b);
    }
    return {};
  }
};

struct Compare final : Node {
  CompareOp op;
  NodePtr l, r;
  Compare(CompareOp o, NodePtr x, NodePtr y) : op(o), l(std::move(x)), r(std::move(y)) {}
  Value eval(Env& env) const override {
    Value a = l->eval(env);
    Value b = r->eval(env);
    int c;
    // Two numbers or two dates are reduced to a sign that compare_result() matches against the
    // operator: 5 < 7 gives c = -1. Other pairs, strings among them, take the general comparison.
    if (a.is_numeric() && b.is_numeric()) {
      double x = a.as_double(), y = b.as_double();
      c = x < y ? -1 : x > y ? 1 : 0;
    } else if (a.is_date() && b.is_date()) {
      auto x = a.as_date().jd, y = b.as_date().jd;
      c = x < y ? -1 : x > y ? 1 : 0;
    } else {
      return compare_values(op, a, b);
    }
    return Value::logical(compare_result(op, c));
  }
  int as_condition(ConditionShape& shape) const override {
    ConditionNode n;
    n.kind = ConditionNode::Kind::Compare;
    n.op = op;
    // Both sides must be plain terms. X = 5 gives the name X and the constant 5; the node joins
    // the shape only after both succeed.
    if (!l->as_term(n.left) || !r->as_term(n.right)) return -1;
    return shape.add(std::move(n));
  }
};

// A logical node of kind k over the shapes of the given operands; -1 when one has none.
int logical_node(ConditionShape& shape, ConditionNode::Kind k, const Node& x, const Node* y) {
  // Operands are added before the node that refers to them: for X .AND. Y the nodes of X and Y
  // come first and And last. When one operand fails, nodes of the other may remain, so a shape is
  // useless after -1.
  int a = condition_of(x, shape);
  int b = y ? condition_of(*y, shape) : -1;
  if (a < 0 || (y && b < 0)) return -1;
  return shape.add(k, a, b);
}

struct And final : Node {
  NodePtr l, r;
  And(NodePtr x, NodePtr y) : l(std::move(x)), r(std::move(y)) {}
  Value eval(Env& env) const override {
    Value a = l->eval(env);
    // A false left side settles the result, so the right side is not evaluated and its side
    // effects and errors do not occur.
    if (!(a.is_logical() ? a.as_bool() : truth(a, ".AND."))) return Value::logical(false);
    Value b = r->eval(env);
    return Value::logical(b.is_logical() ? b.as_bool() : truth(b, ".AND."));
  }
  int as_condition(ConditionShape& shape) const override {
    return logical_node(shape, ConditionNode::Kind::And, *l, r.get());
  }
};

struct Or final : Node {
  NodePtr l, r;
  Or(NodePtr x, NodePtr y) : l(std::move(x)), r(std::move(y)) {}
  Value eval(Env& env) const override {
    Value a = l->eval(env);
    // A true left side settles the result, and the right side is skipped.
    if (a.is_logical() ? a.as_bool() : truth(a, ".OR.")) return Value::logical(true);
    Value b = r->eval(env);
    return Value::logical(b.is_logical() ? b.as_bool() : truth(b, ".OR."));
  }
  int as_condition(ConditionShape& shape) const override {
    return logical_node(shape, ConditionNode::Kind::Or, *l, r.get());
  }
};

struct Not final : Node {
  NodePtr e;
  explicit Not(NodePtr x) : e(std::move(x)) {}
  Value eval(Env& env) const override { return op_not(e->eval(env)); }
  int as_condition(ConditionShape& shape) const override {
    return logical_node(shape, ConditionNode::Kind::Not, *e, nullptr);
  }
};

struct Neg final : Node {
  NodePtr e;
  explicit Neg(NodePtr x) : e(std::move(x)) {}
  Value eval(Env& env) const override { return op_neg(e->eval(env)); }
  bool as_term(ConditionTerm& t) const override {
    // A negative literal: its value is known now.
    ConditionTerm inner;
    // Lets X = -5 have a shape: the literal 5 under this node becomes the constant -5. It also
    // holds for nested signs, since an inner Neg answers with a constant.
    if (!e->as_term(inner) || inner.kind != ConditionTerm::Kind::Constant || !inner.constant.is_numeric()) return false;
    t = ConditionTerm::of_constant(op_neg(inner.constant));
    return true;
  }
};

Value bound_error(int sub_code, std::string_view op, const Value& base, const Value& index) {
  return raise_substitutable({.gen_code = EG_BOUND,
                              .sub_code = sub_code,
                              .description = "Bound error",
                              .operation = std::string(op),
                              .args = {base, index}});
}

// Reads and writes share element(), which tells them apart by the sub-code: 1132 for a read, 1133
// for a write.
struct Index final : Node {
  NodePtr base, index;
  Index(NodePtr b, NodePtr i) : base(std::move(b)), index(std::move(i)) {}
  // The element, or nullptr after a bound error (whose answer is in failure).
  Value* element(Env& env, Value& holder, Value& failure, int sub_code) const {
    // The caller provides holder so that it outlives this method: it keeps the array alive while
    // the returned pointer into it is used.
    holder = base->eval(env);
    Value i = index->eval(env);
    Array* a = holder.deref().array_ptr();
    if (!a || !i.deref().is_numeric()) {
      failure = raise_arg_error(sub_code == 1132 ? 1068 : 1069, "array access", {holder, i});
      return nullptr;
    }
    std::int64_t k = i.deref().as_int();
    // Subscripts start at 1, so 0 and 4 both fail on an array of three. Testing k < 1 first keeps
    // a negative value out of the unsigned cast.
    if (k < 1 || static_cast<std::size_t>(k) > a->size()) {
      failure = bound_error(sub_code, sub_code == 1132 ? "array access" : "array assign", holder, i);
      return nullptr;
    }
    return &a->at1(static_cast<std::size_t>(k));
  }
  Value eval(Env& env) const override {
    Value holder, failure;
    Value* e = element(env, holder, failure, 1132);
    return e ? *e : failure;
  }
  bool assignable() const override { return true; }
  void assign(Env& env, const Value& v) const override {
    Value holder, failure;
    if (Value* e = element(env, holder, failure, 1133)) *e = v;
  }
};

struct Send final : Node {
  NodePtr obj;
  std::string msg;
  NodeList args;
  bool call;
  Send(NodePtr o, std::string m, NodeList a, bool c) : obj(std::move(o)), msg(std::move(m)), args(std::move(a)), call(c) {}
  Value eval(Env& env) const override {
    Value o = obj->eval(env);
    ArgBuffer buf(env, args);
    return send(o, msg, std::span<Value>(buf.data(), buf.size()));
  }
  // obj:name can be assigned, obj:name() cannot.
  bool assignable() const override { return !call; }
  void assign(Env& env, const Value& v) const override {
    Value o = obj->eval(env);
    // send() takes a span of writable values, so the constant v is copied first.
    Value arg = v;
    // A write is a message of its own, the name with "_" in front and the new value as its one
    // argument.
    send(o, "_" + msg, std::span<Value>(&arg, 1));
  }
};

struct Assign final : Node {
  NodePtr target, value;
  Assign(NodePtr t, NodePtr v) : target(std::move(t)), value(std::move(v)) {}
  Value eval(Env& env) const override {
    // The value is complete before the target is touched. Returning it lets assignments chain: in
    // a := b := 5 the inner one yields 5, which a then receives.
    Value v = value->eval(env);
    target->assign(env, v);
    return v;
  }
};

struct Compound final : Node {
  char op;
  NodePtr target, value;
  Compound(char o, NodePtr t, NodePtr v) : op(o), target(std::move(t)), value(std::move(v)) {}
  Value eval(Env& env) const override {
    // The old value is copied before the right side runs: with a memory variable x = 1, x += (x :=
    // 5) stores 1 + 5 = 6.
    Value cur = target->eval(env);
    Value v = Binary::apply(op, cur, value->eval(env));
    target->assign(env, v);
    return v;
  }
};

struct IncDec final : Node {
  NodePtr target;
  int delta;
  bool prefix;
  IncDec(NodePtr t, int d, bool p) : target(std::move(t)), delta(d), prefix(p) {}
  Value eval(Env& env) const override {
    Value cur = target->eval(env);
    Value next = op_add(cur, Value::integer(delta));
    target->assign(env, next);
    // With x = 5 both forms store 6; ++x yields 6 and x++ yields the 5 read before.
    return prefix ? next : cur;
  }
};

struct ArrayLit final : Node {
  NodeList items;
  explicit ArrayLit(NodeList i) : items(std::move(i)) {}
  Value eval(Env& env) const override {
    std::vector<Value> v;
    v.reserve(items.size());
    // A gap keeps its place as NIL, so later elements do not move down.
    for (auto& n : items) v.push_back(n ? n->eval(env) : Value());
    return Value::array(std::move(v));
  }
};

// Evaluates its items in order for their effects and yields the last value. A list of one item
// passes assignment and condition requests on to that item.
struct List final : Node {
  NodeList items;
  explicit List(NodeList i) : items(std::move(i)) {}
  Value eval(Env& env) const override {
    Value last;
    for (auto& n : items) last = n->eval(env);
    return last;
  }
  bool assignable() const override { return items.size() == 1 && items[0]->assignable(); }
  // Relies on assignable() having been true, because only then is the first item known to be the
  // only one.
  void assign(Env& env, const Value& v) const override { items[0]->assign(env, v); }
  bool as_term(ConditionTerm& t) const override { return items.size() == 1 && items[0]->as_term(t); }
  int as_condition(ConditionShape& shape) const override {
    return items.size() == 1 ? condition_of(*items[0], shape) : -1;
  }
};

struct BlockLit;

// A block value: the code of a BlockLit together with the parameter frame that was current when
// the literal was evaluated.
class CompiledBlock final : public Block {
 public:
  CompiledBlock(const BlockLit& lit, Ref<Expr> owner, Ref<LocalFrame> outer)
      : lit_(lit), owner_(std::move(owner)), outer_(std::move(outer)) {}
  Value eval(std::span<const Value> args) override;
  std::string_view text() const override;
  bool condition_shape(ConditionShape& shape) const override;

 private:
  // Refers into the tree that owner_ holds, so the block stays usable after others let go of the
  // Expr.
  const BlockLit& lit_;
  Ref<Expr> owner_;
  // Null when no enclosing block has parameters. Otherwise it keeps those parameters alive after
  // the enclosing call has returned.
  Ref<LocalFrame> outer_;
};

struct BlockLit final : Node {
  int nparams;
  NodeList body;
  std::string text;
  BlockLit(int n, NodeList b, std::string t) : nparams(n), body(std::move(b)), text(std::move(t)) {}
  // Each evaluation creates a new block. Env has plain pointers, and the references taken here
  // make the block a co-owner of the tree and the frame.
  Value eval(Env& env) const override {
    return Value::block(Ref<Block>(new CompiledBlock(*this, Ref<Expr>(env.owner), Ref<LocalFrame>(env.locals))));
  }
};

Value CompiledBlock::eval(std::span<const Value> args) {
  EvalDepth depth;
  if (depth.too_deep()) return EvalDepth::deep_error("EVAL");
  Env env;
  env.owner = owner_.get();
  Ref<LocalFrame> frame;
  if (lit_.nparams > 0) {
    // Each call gets its own frame, so recursive calls do not overwrite each other's parameters,
    // and a block returned from the body keeps those of its call.
    frame = make_ref<LocalFrame>();
    frame->vars.resize(static_cast<std::size_t>(lit_.nparams));
    // Missing arguments stay NIL and extra ones are ignored: {|a, b| ...} called with one value
    // leaves b NIL. A reference is replaced by its value, so assigning to the parameter does not
    // reach the caller's variable.
    for (std::size_t i = 0; i < frame->vars.size() && i < args.size(); ++i) frame->vars[i] = args[i].deref();
    // Links to the frame captured at creation and not to that of the caller, which makes outer
    // names resolve by where the block was written.
    frame->parent = outer_;
    env.locals = frame.get();
  } else {
    // A block without parameters adds no level (the compiler counts only parameter levels),
    // so a key or filter block evaluated per record allocates nothing.
    env.locals = outer_.get();
  }
  // An empty body yields NIL.
  Value last;
  for (auto& n : lit_.body) last = n->eval(env);
  return last;
}

std::string_view CompiledBlock::text() const { return lit_.text; }

bool CompiledBlock::condition_shape(ConditionShape& shape) const {
  // Clears whatever the caller's shape held. On false it may still contain part of the condition
  // and must not be used.
  shape = {};
  // With several expressions the earlier ones matter for their effects, which a shape cannot
  // express.
  if (lit_.body.size() != 1) return false;
  shape.root = condition_of(*lit_.body[0], shape);
  return shape.root >= 0;
}

// Yields the variable's text or the answer to an error. Callers tell them apart only by
// is_string(), so a string given as the answer is used as the macro text.
Value macro_text_of(const Symbol& s) {
  VarCell* c = s.visible();
  if (!c) return no_variable(s.name);
  const Value& v = c->value.deref();
  if (!v.is_string()) return raise_arg_error(1065, "&", {v});
  return v;
}

struct MacroVar final : Node {
  Symbol& sym;
  explicit MacroVar(Symbol& s) : sym(s) {}
  Value eval(Env&) const override {
    Value t = macro_text_of(sym);
    if (!t.is_string()) return t;
    // The variable's text is looked up at every evaluation, so a changed text takes effect at
    // once; unchanged text is found in the cache.
    return evaluate(t.str());
  }
  bool assignable() const override { return true; }
  void assign(Env&, const Value& v) const override {
    // Assignment does not pass through evaluate(), which counts levels, so it must count its own.
    // Otherwise a variable whose text is a macro of itself would recurse without end.
    EvalDepth depth;
    if (depth.too_deep()) {
      EvalDepth::deep_error("&");
      return;
    }
    Value t = macro_text_of(sym);
    if (!t.is_string()) return;
    Ref<Expr> e = compile(t.str());
    // The text may hold any expression: "A[1]" can be assigned to, "A + 1" raises the error.
    if (e->assignable()) e->assign(v);
    else not_assignable();
  }
};

struct MacroExpr final : Node {
  NodePtr e;
  explicit MacroExpr(NodePtr x) : e(std::move(x)) {}
  Value eval(Env& env) const override {
    Value t = e->eval(env);
    if (!t.deref().is_string()) return raise_arg_error(1065, "&", {t});
    return evaluate(t.deref().str());
  }
};

std::string build_name(const std::vector<MacroPart>& parts, bool& ok, Value& failure) {
  std::string name;
  ok = true;
  for (auto& p : parts) {
    if (!p.is_var) {
      name += p.text;
      continue;
    }
    Symbol& s = ctx().symbols.intern(p.text);
    Value t = macro_text_of(s);
    if (!t.is_string()) {
      ok = false;
      failure = t;
      return {};
    }
    name += t.str();
  }
  return name;
}

struct MacroName final : Node {
  std::vector<MacroPart> parts;
  explicit MacroName(std::vector<MacroPart> p) : parts(std::move(p)) {}
  Value eval(Env&) const override {
    bool ok;
    Value failure;
    std::string name = build_name(parts, ok, failure);
    if (!ok) return failure;
    // The joined text is evaluated as an expression and need not be a name: with F = "A+B", "&f.1"
    // becomes "A+B1".
    return evaluate(name);
  }
  bool assignable() const override { return true; }
  void assign(Env&, const Value& v) const override {
    // Counts a level for the same reason as the assignment in MacroVar.
    EvalDepth depth;
    if (depth.too_deep()) {
      EvalDepth::deep_error("&");
      return;
    }
    bool ok;
    Value failure;
    std::string name = build_name(parts, ok, failure);
    if (!ok) return;
    Ref<Expr> e = compile(name);
    if (e->assignable()) e->assign(v);
    else not_assignable();
  }
};

struct MacroCall final : Node {
  std::vector<MacroPart> parts;
  NodeList args;
  MacroCall(std::vector<MacroPart> p, NodeList a) : parts(std::move(p)), args(std::move(a)) {}
  Value eval(Env& env) const override {
    bool ok;
    Value failure;
    std::string name = build_name(parts, ok, failure);
    if (!ok) return failure;
    // The name is known only now, so the function is searched on each call. This happens before
    // the arguments are evaluated, which a failed search skips.
    NativeFn fn = ctx().find_function(name);
    if (!fn) return no_function(upper_name(name));
    ArgBuffer buf(env, args);
    Args a(buf.data(), buf.size());
    return fn(a);
  }
};

}  // namespace

// Applies to nodes without an assign() of their own, such as constants and calls.
void Node::assign(Env&, const Value&) const { not_assignable(); }

int condition_of(const Node& n, ConditionShape& shape) {
  // A node's own condition has precedence. A bare term, such as the name in .NOT. PAID, is wrapped
  // as a Truth node, and -1 tells the caller that the condition has no shape.
  int i = n.as_condition(shape);
  if (i >= 0) return i;
  ConditionNode truth;
  truth.kind = ConditionNode::Kind::Truth;
  if (!n.as_term(truth.left)) return -1;
  return shape.add(std::move(truth));
}

namespace {
// Levels of blocks and macros, and the stack they may take: either limit ends the descent.
// The stack budget keeps well inside the usual 8 MiB of a thread, sanitizer frames included.
constexpr int kMaxEvalDepth = 1000;
// 3 * 1048576 = 3145728 bytes, measured from the outermost guard and not from the start of the
// thread's stack.
constexpr std::ptrdiff_t kStackBudget = 3 << 20;
constexpr int kErrorHeadroom = 50;  // levels the error block may use past the limit
}  // namespace

// Kept per thread, because each thread has its own stack and its own nesting.
thread_local int EvalDepth::depth_ = 0;
thread_local const char* EvalDepth::base_ = nullptr;

EvalDepth::EvalDepth() {
  auto* frame = static_cast<const char*>(__builtin_frame_address(0));
  // The outermost guard sets the base from which stack use is measured; nested guards only raise
  // the count.
  if (depth_++ == 0) base_ = frame;
  // The subtraction is positive for deeper frames because the stack grows downward. Level 1000
  // still runs and level 1001 is too deep.
  too_deep_ = depth_ > kMaxEvalDepth || base_ - frame > kStackBudget;
}

// Its callers still hold the guard that failed, so depth_ includes their level.
Value EvalDepth::deep_error(std::string_view operation) {
  ErrorInfo e{.gen_code = EG_COMPLEXITY,
              .sub_code = 1449,
              .description = "Expression too complex: blocks or macros nested too deeply",
              .operation = std::string(operation)};
  auto* frame = static_cast<const char*>(__builtin_frame_address(0));
  // Answering the error may itself run blocks that fail here again. From level 1051, or at 1 MiB
  // past the stack budget, the error is thrown directly, which ends that cycle.
  if (depth_ > kMaxEvalDepth + kErrorHeadroom || base_ - frame > kStackBudget + (1 << 20)) {
    e.can_substitute = true;
    throw ErrorException(make_error(e));
  }
  return raise_substitutable(std::move(e));
}

namespace {
// An omitted child, such as an empty argument or a missing IIF branch, counts as height 0.
int height_of(const NodePtr& n) { return n ? n->height : 0; }
int height_of(const NodeList& list) {
  int h = 0;
  for (const NodePtr& n : list) h = std::max(h, height_of(n));
  return h;
}
// A node one level above its highest child.
template <class T, class... A>
NodePtr node_above(int child_height, A&&... a) {
  // The children move into the new node here, so their height has to be measured by the caller
  // beforehand.
  NodePtr n = std::make_unique<T>(std::forward<A>(a)...);
  n->height = child_height + 1;
  return n;
}
}  // namespace

NodePtr make_const(Value v) { return std::make_unique<Const>(std::move(v)); }
NodePtr make_local(int depth, int index) { return std::make_unique<Local>(depth, index); }
NodePtr make_name(Symbol& s) { return std::make_unique<Name>(s); }
NodePtr make_memvar(Symbol& s) { return std::make_unique<Memvar>(s); }
NodePtr make_field(NodePtr alias, std::string name) {
  // Without an alias this is 0, which gives the field node height 1.
  int h = height_of(alias);
  return node_above<Field>(h, std::move(alias), std::move(name));
}
// The alias stays a string constant and becomes an area number only during evaluation, so the area
// need not be open at compile time.
NodePtr make_alias_name(std::string alias) { return make_const(Value::string(std::move(alias))); }
NodePtr make_alias_expr(NodePtr alias, NodePtr expr) {
  int h = std::max(height_of(alias), height_of(expr));
  return node_above<AliasExpr>(h, std::move(alias), std::move(expr));
}
NodePtr make_call(Symbol& s, NodeList args) {
  int h = height_of(args);
  return node_above<Call>(h, s, std::move(args));
}
NodePtr make_iif(NodePtr c, NodePtr a, NodePtr b) {
  int h = std::max({height_of(c), height_of(a), height_of(b)});
  return node_above<IIf>(h, std::move(c), std::move(a), std::move(b));
}
NodePtr make_binary(char op, NodePtr l, NodePtr r) {
  int h = std::max(height_of(l), height_of(r));
  return node_above<Binary>(h, op, std::move(l), std::move(r));
}
NodePtr make_compare(CompareOp op, NodePtr l, NodePtr r) {
  int h = std::max(height_of(l), height_of(r));
  return node_above<Compare>(h, op, std::move(l), std::move(r));
}
NodePtr make_and(NodePtr l, NodePtr r) {
  int h = std::max(height_of(l), height_of(r));
  return node_above<And>(h, std::move(l), std::move(r));
}
NodePtr make_or(NodePtr l, NodePtr r) {
  int h = std::max(height_of(l), height_of(r));
  return node_above<Or>(h, std::move(l), std::move(r));
}
NodePtr make_not(NodePtr e) {
  int h = height_of(e);
  return node_above<Not>(h, std::move(e));
}
NodePtr make_neg(NodePtr e) {
  int h = height_of(e);
  return node_above<Neg>(h, std::move(e));
}
NodePtr make_index(NodePtr base, NodePtr index) {
  int h = std::max(height_of(base), height_of(index));
  return node_above<Index>(h, std::move(base), std::move(index));
}
// The call flag does not change how the message is sent; it only decides whether the node can be
// assigned to.
NodePtr make_send(NodePtr obj, std::string msg, NodeList args, bool call) {
  int h = std::max(height_of(obj), height_of(args));
  return node_above<Send>(h, std::move(obj), std::move(msg), std::move(args), call);
}
NodePtr make_assign(NodePtr target, NodePtr value) {
  int h = std::max(height_of(target), height_of(value));
  return node_above<Assign>(h, std::move(target), std::move(value));
}
// Takes the plain operator, '+' for "+=", because it is handed to Binary::apply().
NodePtr make_compound(char op, NodePtr target, NodePtr value) {
  int h = std::max(height_of(target), height_of(value));
  return node_above<Compound>(h, op, std::move(target), std::move(value));
}
// The step is added, so a decrement passes -1.
NodePtr make_incdec(NodePtr target, int delta, bool prefix) {
  int h = height_of(target);
  return node_above<IncDec>(h, std::move(target), delta, prefix);
}
NodePtr make_array(NodeList items) {
  int h = height_of(items);
  return node_above<ArrayLit>(h, std::move(items));
}
// The body counts toward the height although it runs only when the block is called. nparams must
// match the frame levels used by the Local nodes inside: zero parameters add no level.
NodePtr make_block(int nparams, NodeList body, std::string text) {
  int h = height_of(body);
  return node_above<BlockLit>(h, nparams, std::move(body), std::move(text));
}
NodePtr make_list(NodeList items) {
  int h = height_of(items);
  return node_above<List>(h, std::move(items));
}
NodePtr make_ref_arg(Symbol& s) { return std::make_unique<RefArg>(s); }
NodePtr make_macro_var(Symbol& s) { return std::make_unique<MacroVar>(s); }
NodePtr make_macro_expr(NodePtr e) {
  int h = height_of(e);
  return node_above<MacroExpr>(h, std::move(e));
}
NodePtr make_macro_name(std::vector<MacroPart> parts) { return std::make_unique<MacroName>(std::move(parts)); }
// Only the arguments add height, since the name parts are plain text and not nodes.
NodePtr make_macro_call(std::vector<MacroPart> parts, NodeList args) {
  int h = height_of(args);
  return node_above<MacroCall>(h, std::move(parts), std::move(args));
}

}  // namespace kestrel::lang
