// Array functions. Arrays are shared by reference; every function that changes one changes it
// in place and hands the same array back.
#include <algorithm>
#include <unordered_map>

#include "kestrel/core/ops.h"
#include "kestrel/core/registry.h"
#include "kestrel/rtl/argutil.h"
#include "kestrel/rtl/arrays.h"

namespace kestrel::rtl {

using namespace detail;

namespace {

// More elements than this are refused, so that a wrong size is an error and not an
// exhausted machine.
constexpr std::int64_t kMaxElements = 16 * 1024 * 1024;

// Callers return this result directly, and they call it before touching the array, so a refused
// size changes nothing.
Value bound_error(std::string_view op, const Args& a) {
  return raise_substitutable({.gen_code = EG_BOUND,
                              .sub_code = 1131,
                              .description = "Bound error: array dimension",
                              .operation = std::string(op),
                              .args = a.values()});
}

// The range [first, last) (0-based) that start and count select in an array of size n.
struct Range {
  std::size_t first = 0, last = 0;
};
// `start_arg` is the 1-based number of the start argument, and the count is the argument after it.
// A start below 1 counts as 1, a missing count means the rest, and a negative count selects
// nothing. With n = 5, start 4 and count 10, first is 3, the count is cut to 2 and last is 5.
Range range_of(const Args& args, std::size_t start_arg, std::size_t n) {
  std::int64_t start = args.int_or(start_arg, 1);
  if (start < 1) start = 1;
  Range r;
  // An empty array also leaves here, since start is at least 1. Below this line `n - r.first` is
  // therefore at least 1 and can't wrap.
  if (static_cast<std::uint64_t>(start) > n) return r;
  r.first = static_cast<std::size_t>(start - 1);
  std::int64_t count = args.int_or(start_arg + 1, static_cast<std::int64_t>(n - r.first));
  if (count < 0) count = 0;
  // The count is cut to what remains before it is added, so a huge count can't overflow the sum.
  r.last = r.first + static_cast<std::size_t>(std::min<std::int64_t>(count, static_cast<std::int64_t>(n - r.first)));
  return r;
}

// Builds dimension `dim` and recurses for the next, so ARRAY(2, 3) gives an outer array of 2 whose
// elements are two separate arrays of 3. The sizes are cast unchecked here; ARRAY must have
// checked them first.
Value make_array(const Args& args, std::size_t dim) {
  std::int64_t n = args[dim].as_int();
  auto a = make_ref<Array>(static_cast<std::size_t>(n));
  if (dim < args.count())
    for (auto& item : a->items) item = make_array(args, dim + 1);
  return Value::array(a);
}

// `done` maps each source array to its copy, so an array reached twice becomes one shared copy.
// Values other than arrays are returned as they are.
Value clone(const Value& v, std::unordered_map<const Array*, Value>& done) {
  const Array* src = v.array_ptr();
  if (!src) return v;
  if (auto it = done.find(src); it != done.end()) return it->second;
  auto copy = make_ref<Array>(src->size());
  Value result = Value::array(copy);
  // Registered before the elements are visited: an array that contains itself then finds its own
  // copy here instead of recursing without end.
  done.emplace(src, result);
  for (std::size_t i = 0; i < src->size(); ++i) copy->items[i] = clone(src->items[i], done);
  return result;
}

}  // namespace

// The types are compared first, so a search through mixed elements passes over those of another
// type without comparing their values.
bool scan_match(const Value& item_in, const Value& wanted_in) {
  const Value& item = item_in.deref();
  const Value& wanted = wanted_in.deref();
  if (item.type() != wanted.type()) return false;
  switch (item.type()) {
    case Type::Nil: return true;
    case Type::Character:
    case Type::Numeric:
    case Type::Date:
    case Type::Logical: return values_equal(item, wanted);
    default: return item.same(wanted);
  }
}

// Merges runs of width 1, 2, 4 and so on between `v` and `tmp`. For {3, 1, 2} the first pass gives
// {1, 3, 2} and the second {1, 2, 3}.
void sort_values(std::vector<Value>& v, const std::function<bool(const Value&, const Value&)>& before) {
  // A merge sort: it stays in bounds and terminates whatever the order block answers, and
  // keeps equal elements in their order.
  std::vector<Value> tmp(v.size());
  for (std::size_t width = 1; width < v.size(); width *= 2) {
    for (std::size_t lo = 0; lo < v.size(); lo += 2 * width) {
      // Both ends are clamped, so a last run without a partner has an empty right half and is just
      // copied over.
      std::size_t mid = std::min(lo + width, v.size()), hi = std::min(lo + 2 * width, v.size());
      // The right element is taken only when it sorts strictly before the left one; on a tie the
      // left goes first, which keeps the sort stable.
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) tmp[k++] = before(v[j], v[i]) ? v[j++] : v[i++];
      while (i < mid) tmp[k++] = v[i++];
      while (j < hi) tmp[k++] = v[j++];
    }
    // Each pass fills all of `tmp`, so after the swap the old contents can be overwritten by the
    // next pass.
    v.swap(tmp);
  }
}

Value clone_array(const Value& v) {
  std::unordered_map<const Array*, Value> done;
  return clone(v, done);
}

KESTREL_FUNCTION(ARRAY) {
  if (args.count() == 0) return {};
  for (std::size_t i = 1; i <= args.count(); ++i)
    if (!args[i].is_numeric() || args[i].as_int() < 0 || args[i].as_int() > kMaxElements) return bound_error("ARRAY", args);
  // Nested dimensions multiply; refuse what cannot be meant.
  double total = 1;
  // Summed up in a double so that the product can't wrap around. ARRAY(5000, 5000) passes the
  // check of each dimension but is refused here, as 25,000,000 exceeds 16,777,216.
  for (std::size_t i = 1; i <= args.count(); ++i) total *= static_cast<double>(args[i].as_int());
  if (total > kMaxElements) return bound_error("ARRAY", args);
  return make_array(args, 1);
}

// Returns the added value, not the array.
KESTREL_FUNCTION(AADD) {
  Array* a = args[1].array_ptr();
  if (!a) return arg_error(1123, "AADD", args);
  if (static_cast<std::int64_t>(a->size()) >= kMaxElements) return bound_error("AADD", args);
  a->items.push_back(args[2]);
  return args[2];
}

// A negative size counts as 0 and empties the array.
KESTREL_FUNCTION(ASIZE) {
  Array* a = args[1].array_ptr();
  if (!a || !args[2].is_numeric()) return arg_error(2023, "ASIZE", args);
  std::int64_t n = std::max<std::int64_t>(args[2].as_int(), 0);
  if (n > kMaxElements) return bound_error("ASIZE", args);
  a->items.resize(static_cast<std::size_t>(n));
  return args[1];
}

// The length stays the same, so the last element drops out: {1, 2, 3} with position 2 becomes {1,
// empty, 2}. A missing or out-of-range position leaves the array unchanged.
KESTREL_FUNCTION(AINS) {
  Array* a = args[1].array_ptr();
  if (!a) return {};
  std::int64_t pos = args.int_or(2, 0);
  if (pos >= 1 && static_cast<std::uint64_t>(pos) <= a->size()) {
    auto at = a->items.begin() + (pos - 1);
    // Moves from the back because the ranges overlap; going forward would overwrite elements not
    // yet moved.
    std::move_backward(at, a->items.end() - 1, a->items.end());
    *at = Value();
  }
  return args[1];
}

// Closes the gap but keeps the length: {1, 2, 3} with position 2 becomes {1, 3, empty}.
KESTREL_FUNCTION(ADEL) {
  Array* a = args[1].array_ptr();
  if (!a) return {};
  std::int64_t pos = args.int_or(2, 0);
  if (pos >= 1 && static_cast<std::uint64_t>(pos) <= a->size()) {
    std::move(a->items.begin() + pos, a->items.end(), a->items.begin() + (pos - 1));
    a->items.back() = Value();
  }
  return args[1];
}

// An array given as the fill value is shared by all filled elements, not cloned for each.
KESTREL_FUNCTION(AFILL) {
  Array* a = args[1].array_ptr();
  if (!a) return arg_error(6004, "AFILL", args);
  Range r = range_of(args, 3, a->size());
  for (std::size_t i = r.first; i < r.last; ++i) a->items[i] = args[2];
  return args[1];
}

KESTREL_FUNCTION(ASCAN) {
  Array* a = args[1].array_ptr();
  if (!a) return Value::integer(0);
  // The block may drop the last other reference to the array, so one is held for the whole scan.
  Ref<Array> keep(a);
  const Value& wanted = args[2];
  Range r = range_of(args, 3, a->size());
  // The range is fixed before the loop, but the block may shrink the array, hence the size test on
  // each step.
  for (std::size_t i = r.first; i < r.last && i < a->size(); ++i) {
    bool hit;
    if (wanted.is_block()) {
      // A copy, so the element outlives a resize done by the block.
      Value item = a->items[i];
      hit = eval_block(wanted, {item, Value::integer(static_cast<std::int64_t>(i) + 1)}).as_bool();
    } else {
      hit = scan_match(a->items[i], wanted);
    }
    if (hit) return Value::integer(static_cast<std::int64_t>(i) + 1);
  }
  return Value::integer(0);
}

KESTREL_FUNCTION(ASORT) {
  Array* a = args[1].array_ptr();
  if (!a) return {};
  Ref<Array> keep(a);
  Range r = range_of(args, 2, a->size());
  if (r.last - r.first < 2) return args[1];
  // Sorted on a copy, so a BREAK out of the order block leaves the array as it was.
  std::vector<Value> part(a->items.begin() + static_cast<std::ptrdiff_t>(r.first),
                          a->items.begin() + static_cast<std::ptrdiff_t>(r.last));
  Value block = args[4];
  if (block.is_block()) {
    sort_values(part, [&block](const Value& x, const Value& y) { return eval_block(block, {x, y}).as_bool(); });
  } else {
    sort_values(part, [](const Value& x, const Value& y) { return value_less(x, y); });
  }
  // Writes back only as far as the array still reaches, in case the order block shortened it.
  for (std::size_t i = 0; i < part.size() && r.first + i < a->size(); ++i) a->items[r.first + i] = std::move(part[i]);
  return args[1];
}

// The target is never enlarged: copying 5 elements into an array of 3 from position 2 fills
// positions 2 and 3 and stops.
KESTREL_FUNCTION(ACOPY) {
  Array* src = args[1].array_ptr();
  Array* dst = args[2].array_ptr();
  if (!src || !dst) return {};
  Range r = range_of(args, 3, src->size());
  std::int64_t to = args.int_or(5, 1);
  if (to < 1) to = 1;
  for (std::size_t i = r.first, j = static_cast<std::size_t>(to - 1); i < r.last && j < dst->size(); ++i, ++j)
    dst->items[j] = src->items[i];
  return args[2];
}

KESTREL_FUNCTION(ACLONE) {
  if (!args[1].is_array()) return {};
  return clone_array(args[1]);
}

// The block's results are ignored. Elements it appends beyond the starting range are not visited.
KESTREL_FUNCTION(AEVAL) {
  Array* a = args[1].array_ptr();
  if (!a || !args[2].is_block()) return arg_error(2017, "AEVAL", args);
  Ref<Array> keep(a);
  Value block = args[2];
  Range r = range_of(args, 3, a->size());
  for (std::size_t i = r.first; i < r.last && i < a->size(); ++i) {
    Value item = a->items[i];
    eval_block(block, {item, Value::integer(static_cast<std::int64_t>(i) + 1)});
  }
  return args[1];
}

KESTREL_FUNCTION(ATAIL) {
  Array* a = args[1].array_ptr();
  if (!a || a->items.empty()) return {};
  return a->items.back();
}

}  // namespace kestrel::rtl
