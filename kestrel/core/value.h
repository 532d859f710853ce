// Value: the one tagged value of the runtime (NIL, logical, numeric, character/memo, date,
// array, code block, object, pointer). Numbers, logicals and dates live inside the value;
// strings, arrays, blocks and objects are shared by reference, as in xBase.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/core/ref.h"

namespace kestrel {

class Array;
class Block;
class Object;
struct ConditionShape;
struct VarCell;

// A calendar date as a Julian day number; 0 is the empty date.
struct Date {
  std::int32_t jd = 0;
  constexpr bool empty() const { return jd == 0; }
  constexpr auto operator<=>(const Date&) const = default;

  static Date from_ymd(int year, int month, int day);  // empty when not a real date
  void to_ymd(int& year, int& month, int& day) const;   // 0,0,0 for the empty date
  static bool valid_ymd(int year, int month, int day);
  int day_of_week() const;  // 1 = Sunday ... 7 = Saturday, 0 for the empty date
  std::string dtos() const; // "YYYYMMDD", 8 blanks when empty
  static Date from_dtos(std::string_view s);
};

// Immutable shared string bytes (CP866).
struct StringRep final : RefCounted {
  explicit StringRep(std::string s) : text(std::move(s)) {}
  std::string text;
};

enum class Type : std::uint8_t { Nil, Logical, Numeric, Character, Date, Array, Block, Object, Pointer, Reference };

class Value {
 public:
  Value() noexcept : type_(Type::Nil) { u_.i = 0; }
  Value(const Value& o) noexcept : type_(o.type_), flags_(o.flags_), width_(o.width_), decimals_(o.decimals_), u_(o.u_) {
    if (holds_ref()) u_.p->add_ref();
  }
  Value(Value&& o) noexcept : type_(o.type_), flags_(o.flags_), width_(o.width_), decimals_(o.decimals_), u_(o.u_) {
    o.type_ = Type::Nil;
  }
  Value& operator=(const Value& o) noexcept {
    if (this != &o) {
      if (o.holds_ref()) o.u_.p->add_ref();
      drop();
      copy_bits(o);
    }
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      drop();
      copy_bits(o);
      o.type_ = Type::Nil;
    }
    return *this;
  }
  ~Value() { drop(); }

  // Construction. A numeric keeps its display width and decimals; width 0 means "the default
  // width" (10 digits for the integer part).
  static Value nil() { return {}; }
  static Value logical(bool b) {
    Value v;
    v.type_ = Type::Logical;
    v.u_.b = b;
    return v;
  }
  static Value integer(std::int64_t n, int width = 0) {
    Value v;
    v.type_ = Type::Numeric;
    v.u_.i = n;
    v.width_ = clamp_byte(width, 255);
    return v;
  }
  static Value number(double d, int width = 0, int decimals = 0) {
    Value v;
    v.type_ = Type::Numeric;
    v.flags_ = kDouble;
    v.u_.d = d;
    v.width_ = clamp_byte(width, 255);
    v.decimals_ = clamp_byte(decimals, 99);
    return v;
  }
  static Value string(std::string s, bool memo = false);
  static Value string(std::string_view s, bool memo = false) { return string(std::string(s), memo); }
  static Value string(const char* s, bool memo = false) { return string(std::string(s), memo); }
  static Value date(Date d);
  static Value array(Ref<Array> a);
  static Value array(std::vector<Value> items);
  static Value block(Ref<Block> b);
  static Value object(Ref<Object> o);
  static Value pointer(void* p);
  static Value reference(Ref<VarCell> cell);

  Type type() const { return type_; }
  bool is_nil() const { return type_ == Type::Nil; }
  bool is_logical() const { return type_ == Type::Logical; }
  bool is_numeric() const { return type_ == Type::Numeric; }
  bool is_string() const { return type_ == Type::Character; }
  bool is_memo() const { return type_ == Type::Character && (flags_ & kMemo); }
  bool is_date() const { return type_ == Type::Date; }
  bool is_array() const { return type_ == Type::Array; }
  bool is_block() const { return type_ == Type::Block; }
  bool is_object() const { return type_ == Type::Object; }
  bool is_pointer() const { return type_ == Type::Pointer; }
  bool is_reference() const { return type_ == Type::Reference; }
  // The xBase type letter: U L N C M D A B O P.
  char type_letter() const;

  bool as_bool() const { return type_ == Type::Logical && u_.b; }
  bool is_integer() const { return type_ == Type::Numeric && !(flags_ & kDouble); }
  // Numbers truncated toward zero; 0 for other types.
  std::int64_t as_int() const {
    if (type_ != Type::Numeric) return 0;
    return (flags_ & kDouble) ? double_to_int(u_.d) : u_.i;
  }
  double as_double() const {  // 0 for other types
    if (type_ != Type::Numeric) return 0;
    return (flags_ & kDouble) ? u_.d : static_cast<double>(u_.i);
  }
  int width() const { return width_; }
  int decimals() const { return decimals_; }
  std::string_view str() const;   // bytes of a character value; empty for other types
  const std::string& string_ref() const;  // same, as the shared std::string
  Date as_date() const { return type_ == Type::Date ? Date{u_.jd} : Date{}; }
  Array* array_ptr() const;
  Block* block_ptr() const;
  Object* object_ptr() const;
  Ref<Array> array_ref() const;
  Ref<Block> block_ref() const;
  Ref<Object> object_ref() const;
  void* as_pointer() const { return type_ == Type::Pointer ? u_.ptr : nullptr; }
  VarCell* cell() const;

  // The same value with the memo flag set or cleared (character values only).
  Value with_memo(bool memo) const;
  // The same number with another display width / decimals.
  Value with_format(int width, int decimals) const;
  // Follows a reference to the value it names.
  const Value& deref() const;

  // "Same thing" identity: arrays, blocks and objects compare by reference.
  bool same(const Value& o) const;

 private:
  static constexpr std::uint8_t kMemo = 1;
  static constexpr std::uint8_t kDouble = 2;
  bool holds_ref() const { return type_ >= Type::Character && type_ != Type::Date && type_ != Type::Pointer; }
  void drop() noexcept {
    if (holds_ref()) u_.p->release();
    type_ = Type::Nil;
  }
  void copy_bits(const Value& o) noexcept {
    type_ = o.type_;
    flags_ = o.flags_;
    width_ = o.width_;
    decimals_ = o.decimals_;
    u_ = o.u_;
  }
  static std::uint8_t clamp_byte(int n, int max) {
    return static_cast<std::uint8_t>(n < 0 ? 0 : n > max ? max : n);
  }
  static std::int64_t double_to_int(double d);

  Type type_;
  std::uint8_t flags_ = 0;
  std::uint8_t width_ = 0;
  std::uint8_t decimals_ = 0;
  union {
    bool b;
    std::int64_t i;
    double d;
    std::int32_t jd;
    RefCounted* p;
    void* ptr;
  } u_;
};

// A memory variable's storage; references (@var) share it.
struct VarCell final : RefCounted {
  Value value;
};

// xBase arrays: shared, 1-based from the language, 0-based from C++ through items.
class Array final : public RefCounted {
 public:
  Array() = default;
  explicit Array(std::vector<Value> v) : items(std::move(v)) {}
  explicit Array(std::size_t n) : items(n) {}
  std::size_t size() const { return items.size(); }
  // 1-based element access for code that mirrors xBase indexes; no bounds check.
  Value& at1(std::size_t i) { return items[i - 1]; }
  const Value& at1(std::size_t i) const { return items[i - 1]; }
  std::vector<Value> items;
};

// A code block: compiled expression text or a C++ callable.
class Block : public RefCounted {
 public:
  virtual Value eval(std::span<const Value> args) = 0;
  // The block's source text when it was compiled from text ("{|| ... }"), else empty.
  virtual std::string_view text() const { return {}; }
  // Describes the block as a simple condition (kestrel/core/condition.h) so that a table scan
  // can test it against record bytes; false when it is anything else.
  virtual bool condition_shape(ConditionShape&) const { return false; }
};

template <class F>
class NativeBlock final : public Block {
 public:
  explicit NativeBlock(F f) : f_(std::move(f)) {}
  Value eval(std::span<const Value> args) override { return f_(args); }

 private:
  F f_;
};

// A block made from a C++ callable taking std::span<const Value>.
template <class F>
Value make_block(F f) {
  return Value::block(Ref<Block>(new NativeBlock<F>(std::move(f))));
}

inline Array* Value::array_ptr() const { return type_ == Type::Array ? static_cast<Array*>(u_.p) : nullptr; }
inline Block* Value::block_ptr() const { return type_ == Type::Block ? static_cast<Block*>(u_.p) : nullptr; }
inline VarCell* Value::cell() const { return type_ == Type::Reference ? static_cast<VarCell*>(u_.p) : nullptr; }

// Evaluates a block value with arguments; a non-block gives NIL.
Value eval_block(const Value& block, std::span<const Value> args = {});
inline Value eval_block(const Value& block, std::initializer_list<Value> args) {
  return eval_block(block, std::span<const Value>(args.begin(), args.size()));
}

}  // namespace kestrel
