/*
 * Implements dates as Julian day numbers and the parts of Value that need the complete heap types.
 * Factories for shared types add one count to the object they store, which the value's destructor
 * gives back. Null references become NIL, so a value of a shared type has an object behind it.
 * Accessors for the wrong type return an empty result instead of failing.
 */
#include "kestrel/core/value.h"

#include <cmath>
#include <cstdio>

#include "kestrel/core/object.h"

namespace kestrel {

namespace {
const std::string& empty_string() {
  static const std::string s;
  return s;
}

// Days from the civil calendar (proleptic Gregorian) to a Julian day number.
std::int32_t jd_from_civil(int y, int m, int d) {
  // Years are counted from March so that the leap day falls last; a is 1 for January and February.
  // For 2000-01-01, yy is 6799 and mm is 10, and the sum comes to 2451545.
  int a = (14 - m) / 12;
  int yy = y + 4800 - a;
  int mm = m + 12 * a - 3;
  return d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045;
}
}  // namespace

bool Date::valid_ymd(int y, int m, int d) {
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Century years are leap only when divisible by 400: 2000 is, 1900 is not.
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  int max = days[m - 1] + (m == 2 && leap ? 1 : 0);
  return d <= max;
}

Date Date::from_ymd(int y, int m, int d) {
  if (!valid_ymd(y, m, d)) return {};
  return Date{jd_from_civil(y, m, d)};
}

void Date::to_ymd(int& y, int& m, int& d) const {
  if (jd <= 0) {
    y = m = d = 0;
    return;
  }
  // Reverses jd_from_civil by peeling off centuries (b), years (dd) and March-based months (mm).
  // For 2451545 these are 67, 99 and 10, which gives back 2000-01-01.
  std::int64_t a = jd + 32044;
  std::int64_t b = (4 * a + 3) / 146097;
  std::int64_t c = a - 146097 * b / 4;
  std::int64_t dd = (4 * c + 3) / 1461;
  std::int64_t e = c - 1461 * dd / 4;
  std::int64_t mm = (5 * e + 2) / 153;
  d = static_cast<int>(e - (153 * mm + 2) / 5 + 1);
  m = static_cast<int>(mm + 3 - 12 * (mm / 10));
  y = static_cast<int>(100 * b + dd - 4800 + mm / 10);
}

int Date::day_of_week() const {
  if (jd <= 0) return 0;
  // Day number 2451545 leaves 6 after adding one and dividing by 7, so the result is 7, a
  // Saturday.
  return static_cast<int>((jd + 1) % 7) + 1;
}

std::string Date::dtos() const {
  if (empty()) return std::string(8, ' ');
  int y, m, d;
  to_ymd(y, m, d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
  return buf;
}

// Reads only the first eight characters and ignores the rest. A non-digit among them, blanks
// included, gives the empty date, as does an impossible day such as "20240230".
Date Date::from_dtos(std::string_view s) {
  if (s.size() < 8) return {};
  int v[3] = {0, 0, 0};
  const int len[3] = {4, 2, 2};
  std::size_t pos = 0;
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < len[k]; ++i, ++pos) {
      char c = s[pos];
      if (c < '0' || c > '9') return {};
      v[k] = v[k] * 10 + (c - '0');
    }
  }
  return from_ymd(v[0], v[1], v[2]);
}

Value Value::string(std::string s, bool memo) {
  Value v;
  v.type_ = Type::Character;
  v.flags_ = memo ? kMemo : 0;
  auto* rep = new StringRep(std::move(s));
  // A new StringRep has a count of 0; this makes the value its first owner.
  rep->add_ref();
  v.u_.p = rep;
  return v;
}

Value Value::date(Date d) {
  Value v;
  v.type_ = Type::Date;
  // Clears all eight bytes first, since jd fills only four of them.
  v.u_.i = 0;
  v.u_.jd = d.jd;
  return v;
}

Value Value::array(Ref<Array> a) {
  if (!a) return {};
  Value v;
  v.type_ = Type::Array;
  // The value needs its own count, because the parameter gives up its count on return.
  a->add_ref();
  v.u_.p = a.get();
  return v;
}

Value Value::array(std::vector<Value> items) { return array(make_ref<Array>(std::move(items))); }

Value Value::block(Ref<Block> b) {
  if (!b) return {};
  Value v;
  v.type_ = Type::Block;
  b->add_ref();
  v.u_.p = b.get();
  return v;
}

Value Value::object(Ref<Object> o) {
  if (!o) return {};
  Value v;
  v.type_ = Type::Object;
  o->add_ref();
  v.u_.p = o.get();
  return v;
}

Value Value::pointer(void* p) {
  Value v;
  v.type_ = Type::Pointer;
  v.u_.ptr = p;
  return v;
}

Value Value::reference(Ref<VarCell> cell) {
  if (!cell) return {};
  Value v;
  v.type_ = Type::Reference;
  cell->add_ref();
  v.u_.p = cell.get();
  return v;
}

char Value::type_letter() const {
  switch (type_) {
    case Type::Nil: return 'U';
    case Type::Logical: return 'L';
    case Type::Numeric: return 'N';
    case Type::Character: return (flags_ & kMemo) ? 'M' : 'C';
    case Type::Date: return 'D';
    case Type::Array: return 'A';
    case Type::Block: return 'B';
    case Type::Object: return 'O';
    case Type::Pointer: return 'P';
    // A reference reports the letter of the value it leads to, so it has no letter of its own.
    case Type::Reference: return deref().type_letter();
  }
  return 'U';
}

std::int64_t Value::double_to_int(double d) {
  if (std::isnan(d)) return 0;
  // The limits lie just inside the 64-bit range (about 9.223e18), because casting a double outside
  // it is undefined in C++. Larger values saturate, and NaN becomes 0.
  if (d >= 9.2e18) return INT64_MAX;
  if (d <= -9.2e18) return INT64_MIN;
  return static_cast<std::int64_t>(d);
}

// The view points into the shared text and is valid only while some value still holds that text.
std::string_view Value::str() const {
  if (type_ != Type::Character) return {};
  return static_cast<StringRep*>(u_.p)->text;
}

const std::string& Value::string_ref() const {
  if (type_ != Type::Character) return empty_string();
  return static_cast<StringRep*>(u_.p)->text;
}

Object* Value::object_ptr() const { return type_ == Type::Object ? static_cast<Object*>(u_.p) : nullptr; }

Ref<Array> Value::array_ref() const { return Ref<Array>(array_ptr()); }
Ref<Block> Value::block_ref() const { return Ref<Block>(block_ptr()); }
Ref<Object> Value::object_ref() const { return Ref<Object>(object_ptr()); }

// The copy shares the same text; only the flag in the new value differs.
Value Value::with_memo(bool memo) const {
  Value v = *this;
  if (v.type_ == Type::Character) v.flags_ = memo ? kMemo : 0;
  return v;
}

Value Value::with_format(int width, int decimals) const {
  Value v = *this;
  if (v.type_ == Type::Numeric) {
    // Out-of-range arguments are clamped, not wrapped into the byte: a width of 300 becomes 255.
    // The number itself is unchanged.
    v.width_ = static_cast<std::uint8_t>(width < 0 ? 0 : width > 255 ? 255 : width);
    v.decimals_ = static_cast<std::uint8_t>(decimals < 0 ? 0 : decimals > 99 ? 99 : decimals);
  }
  return v;
}

// Follows chains of references to the end. The result points into the last variable cell, so it
// lives no longer than that cell and shows later assignments to it.
const Value& Value::deref() const {
  const Value* v = this;
  while (v->type_ == Type::Reference) v = &static_cast<VarCell*>(v->u_.p)->value;
  return *v;
}

// References are not followed here, so callers dereference first. Integer 1 and double 1.0 are the
// same, and strings match by content, not by shared storage.
bool Value::same(const Value& o) const {
  if (type_ != o.type_) return false;
  switch (type_) {
    case Type::Nil: return true;
    case Type::Logical: return u_.b == o.u_.b;
    case Type::Numeric: return as_double() == o.as_double();
    case Type::Character: return str() == o.str();
    case Type::Date: return u_.jd == o.u_.jd;
    case Type::Pointer: return u_.ptr == o.u_.ptr;
    default: return u_.p == o.u_.p;
  }
}

Value eval_block(const Value& block, std::span<const Value> args) {
  Block* b = block.deref().block_ptr();
  if (!b) return {};
  // The extra count keeps the block alive while it runs, even if its code overwrites the variable
  // that held it.
  Ref<Block> keep(b);
  return b->eval(args);
}

}  // namespace kestrel
