#include "kestrel/rdd/record_test.h"

#include "kestrel/core/context.h"
#include "kestrel/core/ops.h"
#include "kestrel/core/set.h"

namespace kestrel::rdd {
namespace {

using Scalar = RecordTest::Scalar;
using Operand = RecordTest::Operand;
using Kind = Operand::Kind;

// The scalar of a value of the four types a condition compares; false for any other.
bool scalar_of(const Value& v, Scalar& s) {
  s.type = v.type();
  switch (v.type()) {
    case Type::Numeric: s.number = v.as_double(); return true;
    case Type::Date: s.jd = v.as_date().jd; return true;
    case Type::Logical: s.logical = v.as_bool(); return true;
    case Type::Character: s.text = v.str(); return true;
    default: return false;
  }
}

// The type an operand has whatever the record holds; Nil for a memory variable.
Type static_type(const Operand& o) {
  switch (o.kind) {
    case Kind::Number: return Type::Numeric;
    case Kind::Date: return Type::Date;
    case Kind::Logical: return Type::Logical;
    case Kind::Text: return Type::Character;
    case Kind::Constant: return o.constant.type;
    case Kind::Memvar: return Type::Nil;
  }
  return Type::Nil;
}

// The operand of a term over this layout; false when the test cannot read it.
bool operand_of(const ConditionTerm& t, const DbfLayout& layout, Operand& o) {
  if (t.kind == ConditionTerm::Kind::Constant) {
    o.kind = Kind::Constant;
    o.value = t.constant;
    return scalar_of(o.value, o.constant);
  }
  if (!t.symbol) return false;
  int field = t.kind == ConditionTerm::Kind::Memvar ? -1 : layout.field_index(t.symbol->name);
  if (field < 0) {
    // FIELD->name of a field the table lacks is an error the evaluator raises.
    if (t.kind == ConditionTerm::Kind::Field) return false;
    o.kind = Kind::Memvar;
    o.symbol = t.symbol;
    return true;
  }
  const Field& f = layout.fields[static_cast<std::size_t>(field)];
  switch (f.type) {
    case 'N': o.kind = Kind::Number; break;
    case 'D': o.kind = Kind::Date; break;
    case 'L': o.kind = Kind::Logical; break;
    case 'C': o.kind = Kind::Text; break;
    default: return false;  // memo fields are read from their file
  }
  o.offset = f.offset;
  o.length = f.length;
  o.decimals = f.decimals;
  return true;
}

// The fields as the work area reads them (WorkArea::get).
inline double number_at(const Operand& o, const char* record) {
  NumericText n = read_numeric(std::string_view(record + o.offset, o.length));
  return !n.valid ? 0 : (n.integral && o.decimals == 0) ? static_cast<double>(n.i) : n.d;
}
inline std::int32_t date_at(const Operand& o, const char* record) {
  return Date::from_dtos(std::string_view(record + o.offset, o.length)).jd;
}
template <class T>
inline int three_way(T x, T y) {
  return x < y ? -1 : x > y ? 1 : 0;
}
inline int compare_texts(CompareOp op, std::string_view a, std::string_view b) {
  if (op == CompareOp::ExactEqual) return a == b;
  return compare_result(op, compare_strings(a, b, ctx().sets.logical(Set::Exact)));
}

// Reads an operand from the record; false when a memory variable is missing or holds a type
// a condition does not compare here.
inline bool read(const Operand& o, const char* record, Scalar& s) {
  switch (o.kind) {
    case Kind::Number:
      s.type = Type::Numeric;
      s.number = number_at(o, record);
      return true;
    case Kind::Date:
      s.type = Type::Date;
      s.jd = date_at(o, record);
      return true;
    case Kind::Logical:
      s.type = Type::Logical;
      s.logical = decode_logical(record[o.offset]);
      return true;
    case Kind::Text:
      s.type = Type::Character;
      s.text = std::string_view(record + o.offset, o.length);
      return true;
    case Kind::Constant: s = o.constant; return true;
    case Kind::Memvar: {
      VarCell* c = o.symbol->visible();
      return c && scalar_of(c->value.deref(), s);
    }
  }
  return false;
}

// a <op> b as the expression's comparison answers it for values of one type.
int compare(CompareOp op, const Scalar& a, const Scalar& b) {
  if (a.type != b.type) return RecordTest::kEvaluate;  // a type error or NIL's own rules
  switch (a.type) {
    case Type::Numeric: return compare_result(op, three_way(a.number, b.number));
    case Type::Date: return compare_result(op, three_way(a.jd, b.jd));
    case Type::Logical: return compare_result(op, static_cast<int>(a.logical) - static_cast<int>(b.logical));
    case Type::Character: return compare_texts(op, a.text, b.text);
    default: return RecordTest::kEvaluate;
  }
}

}  // namespace

std::unique_ptr<RecordTest> RecordTest::compile(const Value& block, const DbfLayout& layout) {
  Block* b = block.block_ptr();
  ConditionShape shape;
  if (!b || !b->condition_shape(shape)) return nullptr;
  auto t = std::unique_ptr<RecordTest>(new RecordTest);
  t->steps_.reserve(shape.nodes.size());
  for (const ConditionNode& n : shape.nodes) {
    Step s{.kind = n.kind, .op = n.op, .a = n.a, .b = n.b, .left = {}, .right = {}};
    switch (n.kind) {
      case ConditionNode::Kind::Compare: {
        if (!operand_of(n.left, layout, s.left) || !operand_of(n.right, layout, s.right)) return nullptr;
        Type l = static_type(s.left), r = static_type(s.right);
        // Fixed types that differ make the evaluator raise its error for every record.
        if (l != Type::Nil && r != Type::Nil && l != r) return nullptr;
        if (s.right.kind == Kind::Constant) {
          if (s.left.kind == Kind::Number) s.direct = Step::Direct::Number;
          if (s.left.kind == Kind::Date) s.direct = Step::Direct::Date;
          if (s.left.kind == Kind::Text) s.direct = Step::Direct::Text;
        }
        break;
      }
      case ConditionNode::Kind::Truth: {
        if (!operand_of(n.left, layout, s.left)) return nullptr;
        Type l = static_type(s.left);
        if (l != Type::Nil && l != Type::Logical) return nullptr;
        break;
      }
      default: break;
    }
    t->steps_.push_back(std::move(s));
  }
  t->root_ = shape.root;
  return t;
}

int RecordTest::eval(int step, const char* record) const {
  const Step& s = steps_[static_cast<std::size_t>(step)];
  switch (s.kind) {
    case ConditionNode::Kind::Compare: {
      switch (s.direct) {
        case Step::Direct::Number: return compare_result(s.op, three_way(number_at(s.left, record), s.right.constant.number));
        case Step::Direct::Date: return compare_result(s.op, three_way(date_at(s.left, record), s.right.constant.jd));
        case Step::Direct::Text:
          return compare_texts(s.op, std::string_view(record + s.left.offset, s.left.length), s.right.constant.text);
        case Step::Direct::None: break;
      }
      Scalar a, b;
      if (!read(s.left, record, a) || !read(s.right, record, b)) return kEvaluate;
      return compare(s.op, a, b);
    }
    case ConditionNode::Kind::Truth: {
      if (s.left.kind == Kind::Logical) return decode_logical(record[s.left.offset]);
      Scalar a;
      if (!read(s.left, record, a) || a.type != Type::Logical) return kEvaluate;
      return a.logical;
    }
    case ConditionNode::Kind::And: {
      int a = eval(s.a, record);
      if (a != kTrue) return a;
      return eval(s.b, record);
    }
    case ConditionNode::Kind::Or: {
      int a = eval(s.a, record);
      if (a != kFalse) return a;
      return eval(s.b, record);
    }
    case ConditionNode::Kind::Not: {
      int a = eval(s.a, record);
      return a == kEvaluate ? a : !a;
    }
    case ConditionNode::Kind::Deleted: return record[0] == kDeleted;
  }
  return kEvaluate;
}

}  // namespace kestrel::rdd
