// Condition shapes: how a compiled block describes a simple condition (comparisons of names,
// fields, memory variables and constants joined by .AND., .OR. and .NOT.) to the table runtime,
// which then tests it straight against the bytes of each record instead of evaluating the
// block. The shape says only what the expression is; the table runtime decides which fields
// the names are and whether it can test the shape at all (else it evaluates the block).
#pragma once

#include <cstdint>
#include <vector>

#include "kestrel/core/ops.h"
#include "kestrel/core/symbol.h"
#include "kestrel/core/value.h"

namespace kestrel {

struct ConditionTerm {
  enum class Kind : std::uint8_t {
    Name,      // a field of the current area when it has one, else the memory variable
    Field,     // FIELD->name: a field of the current area
    Memvar,    // M->name
    Constant,
  };
  Kind kind = Kind::Constant;
  Symbol* symbol = nullptr;  // Name, Field, Memvar
  Value constant;

  static ConditionTerm of_constant(Value v) {
    ConditionTerm t;
    t.constant = std::move(v);
    return t;
  }
  static ConditionTerm of_symbol(Kind k, Symbol& s) {
    ConditionTerm t;
    t.kind = k;
    t.symbol = &s;
    return t;
  }
};

struct ConditionNode {
  enum class Kind : std::uint8_t {
    Compare,  // left op right
    And,      // nodes[a] .AND. nodes[b]
    Or,       // nodes[a] .OR. nodes[b]
    Not,      // .NOT. nodes[a]
    Truth,    // the logical value of left
    Deleted,  // DELETED() of the current area
  };
  Kind kind = Kind::Truth;
  CompareOp op = CompareOp::Equal;
  ConditionTerm left, right;
  int a = -1, b = -1;
};

// Nodes in any order; root names the one whose value is the condition's.
struct ConditionShape {
  std::vector<ConditionNode> nodes;
  int root = -1;

  // Adds a node and answers its index.
  int add(ConditionNode n) {
    nodes.push_back(std::move(n));
    return static_cast<int>(nodes.size()) - 1;
  }
  int add(ConditionNode::Kind k, int a = -1, int b = -1) {
    ConditionNode n;
    n.kind = k;
    n.a = a;
    n.b = b;
    return add(std::move(n));
  }
};

}  // namespace kestrel
