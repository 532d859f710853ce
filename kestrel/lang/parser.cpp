/*
 * Turns expression text into the tree of nodes that is later evaluated. parse() builds one parser
 * per call, which tokenises the whole text first and then descends from assignment() through the
 * operator levels to primary(), the looser operators calling the tighter ones and wrapping their
 * results in nodes. Block parameters are tracked on a stack while the body is read, so a plain
 * name becomes either a depth and index or an interned symbol. Errors leave as a thrown
 * ParseError, and two limits, one on recursion and one on tree height, bound the stack that
 * parsing and evaluation need.
 */
#include "kestrel/lang/parser.h"

#include "kestrel/lang/lexer.h"

namespace kestrel::lang {

namespace {

// Good for one text: the position, the parameter stack and the call flag are not reset after
// run(), nor after an error.
class Parser {
 public:
  Parser(std::string_view text, SymbolTable& symbols) : text_(text), symbols_(symbols), toks_(tokenize(text)) {}

  // Accepts a comma list at the top level, so "a, b" yields a list node while "a" yields its own
  // node unwrapped. Whatever remains after the list is an error: in "a b" the second name is
  // reported as unexpected.
  ParseResult run() {
    ParseResult r;
    NodeList items;
    items.push_back(expression());
    while (is_op(",")) {
      next();
      items.push_back(expression());
    }
    if (peek().kind != Tok::End) fail(peek(), "unexpected " + describe(peek()));
    r.root = items.size() == 1 ? std::move(items[0]) : make_list(std::move(items));
    r.calls_functions = calls_functions_;
    return r;
  }

 private:
  // A view, not a copy: the text must stay alive while the parser runs, because brace() cuts the
  // source of blocks out of it.
  std::string_view text_;
  SymbolTable& symbols_;
  // Not changed after construction. The methods hold Token references across later next() calls
  // and rely on the tokens not moving.
  std::vector<Token> toks_;
  std::size_t at_ = 0;
  // Innermost level last. Blocks without parameters add no level.
  std::vector<std::vector<std::string>> params_;  // parameter names of enclosing blocks
  // Set by calls to a name or a macro at any depth, including inside block bodies. IIF and message
  // sends do not set it by themselves.
  bool calls_functions_ = false;
  // Nesting of the descent: text such as "((((..." or "!!!!..." must end in an error before
  // it exhausts the stack.
  static constexpr int kMaxNesting = 256;
  int nesting_ = 0;
  // Counts one level of recursion for the lifetime of the scope. The top-level assignment() takes
  // the first level and each open parenthesis one more, so 255 nested parentheses pass and the
  // 256th raises the error.
  struct Nest {
    Parser& p;
    explicit Nest(Parser& parser) : p(parser) {
      if (++p.nesting_ > kMaxNesting) {
        // A constructor that throws gets no destructor call, so the count is restored by hand.
        --p.nesting_;
        throw ParseError{p.peek().pos, "nested too deeply", true};
      }
    }
    ~Nest() { --p.nesting_; }
  };
  // A chain of operators ("1+1+1...") builds a tree as deep as it is long without deepening
  // the descent; evaluating and freeing such a tree recurses through every level.
  static constexpr int kMaxHeight = 1000;
  // Wraps nodes as loops build them, so a chain stops one level past the limit instead of growing
  // further. Left-leaning "1+1+..." gains one level per operator: 1000 operands pass, the next one
  // throws. Builders used without it, such as make_neg, are covered when assignment() checks its
  // result.
  NodePtr checked(NodePtr n) {
    if (n->height > kMaxHeight) throw ParseError{peek().pos, "too many operators in a row", true};
    return n;
  }

  // Looking past the end gives the last token again, so callers need no bounds check. The token
  // list must not be empty.
  const Token& peek(std::size_t ahead = 0) const {
    std::size_t i = at_ + ahead;
    return toks_[i < toks_.size() ? i : toks_.size() - 1];
  }
  // Returns the token it steps over. On the last token it stays put, so repeated calls at the end
  // are harmless.
  const Token& next() { return toks_[at_ < toks_.size() - 1 ? at_++ : at_]; }
  // The kind is tested as well as the text, so a string literal containing "(" is not mistaken for
  // a parenthesis.
  bool is_op(std::string_view op, std::size_t ahead = 0) const {
    const Token& t = peek(ahead);
    return t.kind == Tok::Op && t.text == op;
  }
  [[noreturn]] void fail(const Token& t, std::string msg) { throw ParseError{t.pos, std::move(msg)}; }
  static std::string describe(const Token& t) {
    switch (t.kind) {
      case Tok::End: return "end of text";
      case Tok::Op: return "'" + t.text + "'";
      case Tok::Number: return "number " + t.text;
      case Tok::String: return "string";
      default: return "'" + t.text + "'";
    }
  }
  void expect(std::string_view op) {
    if (!is_op(op)) fail(peek(), "expected '" + std::string(op) + "' but found " + describe(peek()));
    next();
  }

  NodePtr expression() { return assignment(); }

  // Right associative through its own recursion: "a := b := 1" assigns 1 to b first in the tree,
  // then that result to a. The target is read as an ordinary expression and only afterwards tested
  // with assignable().
  NodePtr assignment() {
    Nest nest(*this);
    NodePtr lhs = or_expr();
    const Token& t = peek();
    if (t.kind == Tok::Op) {
      char op = 0;
      if (t.text == ":=") op = '=';
      else if (t.text == "+=") op = '+';
      else if (t.text == "-=") op = '-';
      else if (t.text == "*=") op = '*';
      else if (t.text == "/=") op = '/';
      else if (t.text == "%=") op = '%';
      else if (t.text == "^=" || t.text == "**=") op = '^';
      if (op) {
        if (!lhs->assignable()) fail(t, "invalid assignment target");
        next();
        NodePtr rhs = assignment();
        return checked(op == '=' ? make_assign(std::move(lhs), std::move(rhs))
                                 : make_compound(op, std::move(lhs), std::move(rhs)));
      }
    }
    return checked(std::move(lhs));
  }

  NodePtr or_expr() {
    NodePtr l = and_expr();
    while (is_op(".OR.")) {
      next();
      l = checked(make_or(std::move(l), and_expr()));
    }
    return l;
  }

  NodePtr and_expr() {
    NodePtr l = not_expr();
    while (is_op(".AND.")) {
      next();
      l = checked(make_and(std::move(l), not_expr()));
    }
    return l;
  }

  // Binds looser than comparison here: "!a = b" negates the whole comparison. After a tighter
  // operator, unary() handles the sign instead and takes just the operand.
  NodePtr not_expr() {
    if (is_op(".NOT.") || is_op("!")) {
      next();
      Nest nest(*this);
      return make_not(not_expr());
    }
    return relational();
  }

  // The comparisons and "$" share one level and group to the left, so "a < b = c" compares the
  // result of "a < b" with c.
  NodePtr relational() {
    NodePtr l = additive();
    for (;;) {
      const Token& t = peek();
      if (t.kind != Tok::Op) return l;
      if (t.text == "$") {
        next();
        l = checked(make_binary('$', std::move(l), additive()));
        continue;
      }
      CompareOp op;
      if (t.text == "=") op = CompareOp::Equal;
      else if (t.text == "==") op = CompareOp::ExactEqual;
      else if (t.text == "!=" || t.text == "<>" || t.text == "#") op = CompareOp::NotEqual;
      else if (t.text == "<") op = CompareOp::Less;
      else if (t.text == "<=") op = CompareOp::LessEqual;
      else if (t.text == ">") op = CompareOp::Greater;
      else if (t.text == ">=") op = CompareOp::GreaterEqual;
      else return l;
      next();
      l = checked(make_compare(op, std::move(l), additive()));
    }
  }

  NodePtr additive() {
    NodePtr l = multiplicative();
    while (is_op("+") || is_op("-")) {
      char op = next().text[0];
      l = checked(make_binary(op, std::move(l), multiplicative()));
    }
    return l;
  }

  NodePtr multiplicative() {
    NodePtr l = power();
    while (is_op("*") || is_op("/") || is_op("%")) {
      char op = next().text[0];
      l = checked(make_binary(op, std::move(l), power()));
    }
    return l;
  }

  // Groups to the left: "2^3^2" is (2^3)^2, which is 64, not 512. Operands come from unary(), so a
  // sign binds tighter than the power and "-2^2" is (-2)^2, which is 4.
  NodePtr power() {
    NodePtr l = unary();
    while (is_op("**") || is_op("^")) {
      next();
      l = checked(make_binary('^', std::move(l), unary()));
    }
    return l;
  }

  // The prefix operators recurse, so they take a nesting level; the common case without a prefix
  // leaves before that.
  NodePtr unary() {
    if (!is_op("-") && !is_op("+") && !is_op("++") && !is_op("--") && !is_op(".NOT.") && !is_op("!"))
      return postfix();
    Nest nest(*this);
    if (is_op("-")) {
      next();
      // A minus before a number literal is part of the literal, whose width then counts the
      // sign ("-2.5" is four characters wide, as it is written).
      if (peek().kind == Tok::Number) {
        const Token& t = next();
        if (t.is_double) return make_const(Value::number(-t.dval, t.width + 1, t.decimals));
        return make_const(Value::integer(-t.ival));
      }
      NodePtr e = unary();
      return make_neg(std::move(e));
    }
    if (is_op("+")) {
      next();
      return unary();
    }
    if (is_op("++") || is_op("--")) {
      const Token& t = next();
      int delta = t.text == "++" ? 1 : -1;
      NodePtr e = unary();
      if (!e->assignable()) fail(t, "invalid increment target");
      return make_incdec(std::move(e), delta, true);
    }
    // Reached when a negation is the operand of a tighter operator, as in "a = !b"; a leading one
    // is consumed by not_expr().
    if (is_op(".NOT.") || is_op("!")) {
      next();
      return make_not(unary());
    }
    return postfix();
  }

  // Suffixes apply left to right, each wrapping what was built so far, so "a[1]:b[2]" indexes the
  // result of the send.
  NodePtr postfix() {
    NodePtr e = primary();
    for (;;) {
      if (is_op("[")) {
        next();
        e = checked(make_index(std::move(e), expression()));
        // "a[1,2]" builds the same tree as "a[1][2]".
        while (is_op(",")) {
          next();
          e = checked(make_index(std::move(e), expression()));
        }
        expect("]");
      } else if (is_op(":") && (peek(1).kind == Tok::Ident)) {
        next();
        std::string msg = next().text;
        NodeList args;
        // Keeps "obj:msg" and "obj:msg()" apart, since both have an empty argument list.
        bool call = false;
        if (is_op("(")) {
          call = true;
          args = arguments();
        }
        e = checked(make_send(std::move(e), std::move(msg), std::move(args), call));
      } else if (is_op("->")) {
        // (expr)->name or a number/alias expression before the arrow.
        const Token& arrow = next();
        e = checked(aliased(std::move(e), arrow));
      } else if (is_op("++") || is_op("--")) {
        const Token& t = next();
        if (!e->assignable()) fail(t, "invalid increment target");
        e = checked(make_incdec(std::move(e), t.text == "++" ? 1 : -1, false));
      } else {
        return e;
      }
    }
  }

  // What follows "alias->": a field name or a parenthesised expression.
  NodePtr aliased(NodePtr alias, const Token& arrow) {
    // A null alias stands for FIELD-> and must not get into this branch; identifier() rejects
    // "FIELD->(" beforehand.
    if (is_op("(")) {
      next();
      NodePtr inner = list_until(")");
      return make_alias_expr(std::move(alias), std::move(inner));
    }
    if (peek().kind != Tok::Ident) fail(arrow, "expected a field name after '->'");
    return make_field(std::move(alias), next().text);
  }

  // Omitted arguments are kept as null entries so that later ones hold their positions. "()" gives
  // no arguments, "(,)" two nulls, "(a,)" a and a null, and "(a,,b)" three entries with the middle
  // one null.
  NodeList arguments() {
    expect("(");
    NodeList args;
    if (is_op(")")) {
      next();
      return args;
    }
    for (;;) {
      if (is_op(",")) {
        args.push_back(nullptr);
        next();
        if (is_op(")")) {
          args.push_back(nullptr);
          next();
          return args;
        }
        continue;
      }
      if (is_op(")")) {
        args.push_back(nullptr);
        next();
        return args;
      }
      args.push_back(argument());
      if (is_op(",")) {
        next();
        if (is_op(")")) {
          args.push_back(nullptr);
          next();
          return args;
        }
        continue;
      }
      expect(")");
      return args;
    }
  }

  // A reference takes a bare name and nothing after it: in "f(@a[1])" the "[" is reported where
  // ")" was expected.
  NodePtr argument() {
    if (is_op("@") && peek(1).kind == Tok::Ident) {
      next();
      return make_ref_arg(symbols_.intern(next().text));
    }
    return expression();
  }

  // A single item comes back as its own node, so parentheses do not change whether it is
  // assignable.
  NodePtr list_until(std::string_view close) {
    NodeList items;
    items.push_back(expression());
    while (is_op(",")) {
      next();
      items.push_back(expression());
    }
    expect(close);
    return items.size() == 1 ? std::move(items[0]) : make_list(std::move(items));
  }

  // A block parameter visible here: depth counts the parameter levels outward.
  bool find_local(const std::string& name, int& depth, int& index) const {
    // Searches from the innermost level outward, so an inner parameter hides an outer one of the
    // same name. In "{|a| {|b| a + b}}" b is depth 0 and a is depth 1, both with index 0; in "{|a|
    // {|| a}}" a has depth 0, as the inner block adds no level.
    for (std::size_t d = 0; d < params_.size(); ++d) {
      const auto& level = params_[params_.size() - 1 - d];
      for (std::size_t i = 0; i < level.size(); ++i)
        if (level[i] == name) {
          depth = static_cast<int>(d);
          index = static_cast<int>(i);
          return true;
        }
    }
    return false;
  }

  NodePtr primary() {
    const Token& t = peek();
    switch (t.kind) {
      case Tok::Number: {
        next();
        if (t.is_double) return make_const(Value::number(t.dval, t.width, t.decimals));
        return make_const(Value::integer(t.ival));
      }
      case Tok::String: next(); return make_const(Value::string(t.text));
      case Tok::True: next(); return make_const(Value::logical(true));
      case Tok::False: next(); return make_const(Value::logical(false));
      case Tok::Ident: return identifier();
      case Tok::Macro: return macro();
      case Tok::Op:
        if (t.text == "(") {
          next();
          return list_until(")");
        }
        if (t.text == "{") return brace();
        if (t.text == "@") fail(t, "'@' is allowed only before a variable passed to a function");
        break;
      case Tok::End: fail(t, "unexpected end of text");
    }
    fail(t, "unexpected " + describe(t));
  }

  NodePtr identifier() {
    const Token& t = next();
    const std::string& name = t.text;
    if (is_op("->")) {
      const Token& arrow = next();
      if (name == "M" || name == "MEMVAR") {
        if (peek().kind != Tok::Ident) fail(arrow, "expected a variable name after '->'");
        return make_memvar(symbols_.intern(next().text));
      }
      if (name == "FIELD" || name == "_FIELD") {
        if (is_op("(")) fail(arrow, "expected a field name after '->'");
        return aliased(nullptr, arrow);
      }
      return aliased(make_alias_name(name), arrow);
    }
    // A name before "(" is a call even if a block parameter has the same name, since parameters
    // are looked up further down.
    if (is_op("(")) {
      if (name == "IIF" || name == "IF") return iif(t);
      NodeList args = arguments();
      calls_functions_ = true;
      return make_call(symbols_.intern(name), std::move(args));
    }
    // Tested before the parameters, so a block parameter named NIL is never found.
    if (name == "NIL") return make_const(Value());
    int depth, index;
    if (find_local(name, depth, index)) return make_local(depth, index);
    return make_name(symbols_.intern(name));
  }

  NodePtr iif(const Token& t) {
    NodeList args = arguments();
    // Either branch may be left out, as in "IIF(c,,x)", and reaches the node as null; the
    // condition may not.
    if (args.size() != 3 || !args[0]) fail(t, "IIF needs three arguments");
    return make_iif(std::move(args[0]), std::move(args[1]), std::move(args[2]));
  }

  // What follows the macro decides its role: a call, an alias, or a value. The first two are
  // tested first, so a lone variable such as "&x" becomes an expression macro only when neither
  // "(" nor "->" comes next.
  NodePtr macro() {
    const Token& t = next();
    if (t.expr_macro) {
      expect("(");
      NodePtr inner = list_until(")");
      return make_macro_expr(std::move(inner));
    }
    if (is_op("(")) {
      NodeList args = arguments();
      calls_functions_ = true;
      return make_macro_call(t.parts, std::move(args));
    }
    if (is_op("->")) {
      // &alias->field: the macro gives the alias.
      const Token& arrow = next();
      return aliased(make_macro_name(t.parts), arrow);
    }
    if (t.parts.size() == 1 && t.parts[0].is_var) return make_macro_var(symbols_.intern(t.parts[0].text));
    return make_macro_name(t.parts);
  }

  // A "|" directly after the brace makes it a code block, anything else an array literal.
  NodePtr brace() {
    const Token& open = next();  // "{"
    if (is_op("|")) {
      next();
      std::vector<std::string> names;
      if (!is_op("|")) {
        for (;;) {
          if (peek().kind != Tok::Ident) fail(peek(), "expected a block parameter name");
          names.push_back(next().text);
          if (is_op(",")) {
            next();
            continue;
          }
          break;
        }
      }
      expect("|");
      // Taken before the names are moved away; it also decides whether a level has to be popped
      // after the body.
      int nparams = static_cast<int>(names.size());
      if (nparams) params_.push_back(std::move(names));
      NodeList body;
      if (!is_op("}")) {
        body.push_back(expression());
        while (is_op(",")) {
          next();
          body.push_back(expression());
        }
      }
      const Token& close = peek();
      expect("}");
      if (nparams) params_.pop_back();
      // The block keeps its own copy of its source, both braces included: "{|a| a+1}" starting at
      // 0 closes at 8, which gives 9 characters.
      std::string text(text_.substr(open.pos, close.pos + 1 - open.pos));
      return make_block(nparams, std::move(body), std::move(text));
    }
    NodeList items;
    if (is_op("}")) {
      next();
      return make_array(std::move(items));
    }
    // Gaps become null items, as in an argument list: "{}" is empty, "{,}" has two nulls and
    // "{1,}" has 1 and a null.
    for (;;) {
      if (is_op(",")) {
        items.push_back(nullptr);
        next();
        continue;
      }
      if (is_op("}")) {
        items.push_back(nullptr);
        next();
        return make_array(std::move(items));
      }
      items.push_back(expression());
      if (is_op(",")) {
        next();
        if (is_op("}")) {
          items.push_back(nullptr);
          next();
          return make_array(std::move(items));
        }
        continue;
      }
      expect("}");
      return make_array(std::move(items));
    }
  }
};

}  // namespace

ParseResult parse(std::string_view text, SymbolTable& symbols) {
  // The constructor already tokenises, so it has to be inside the try for a lexical error to reach
  // the caller as a ParseError with its position and message.
  try {
    Parser p(text, symbols);
    return p.run();
  } catch (const LexError& e) {
    throw ParseError{e.pos, e.message};
  }
}

}  // namespace kestrel::lang
