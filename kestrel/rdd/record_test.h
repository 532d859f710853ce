// Record tests: a FOR, WHILE or filter condition tested straight against the bytes of a record.
//
// A block that is a simple condition (comparisons of this table's fields, memory variables and
// constants, joined by .AND., .OR. and .NOT.; logical fields; DELETED()) describes its shape
// (kestrel/core/condition.h), and the test reads the fields it names from the record in place:
// numbers, dates and logicals decoded without a value, character fields compared where they
// lie. It answers what evaluating the block answers for the same bytes. Where that answer would
// come from somewhere else (a memory variable missing or of an unexpected type: the evaluator
// raises the error) the test says so and the caller evaluates the block; a block of any other
// shape gets no test at all.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kestrel/core/condition.h"
#include "kestrel/core/value.h"
#include "kestrel/rdd/dbf.h"

namespace kestrel::rdd {

class RecordTest {
 public:
  static constexpr int kFalse = 0;
  static constexpr int kTrue = 1;
  static constexpr int kEvaluate = -1;  // the block must be evaluated for this record

  // The test of a condition block over records of this layout; nullptr when the block is not
  // a condition the test covers.
  static std::unique_ptr<RecordTest> compile(const Value& block, const DbfLayout& layout);

  // kTrue, kFalse or kEvaluate for the record bytes (record_length bytes, the deletion flag
  // first).
  int test(const char* record) const { return eval(root_, record); }

  // What a test reads an operand as.
  struct Scalar {
    Type type = Type::Nil;
    bool logical = false;
    std::int32_t jd = 0;
    double number = 0;
    std::string_view text;
  };
  struct Operand {
    enum class Kind : std::uint8_t { Number, Date, Logical, Text, Constant, Memvar };
    Kind kind = Kind::Constant;
    std::uint8_t decimals = 0;
    std::uint16_t length = 0;
    std::uint32_t offset = 0;
    Scalar constant;  // Constant; its text points into value
    Value value;
    Symbol* symbol = nullptr;  // Memvar
  };
  struct Step {
    ConditionNode::Kind kind;
    CompareOp op;
    int a, b;
    Operand left, right;
    // A comparison of a field with a constant of its type, the usual condition, read without
    // the general operand path.
    enum class Direct : std::uint8_t { None, Number, Date, Text } direct = Direct::None;
  };

 private:
  int eval(int step, const char* record) const;

  std::vector<Step> steps_;
  int root_ = 0;
};

}  // namespace kestrel::rdd
