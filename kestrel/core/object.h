// Objects and classes: instance variables in slot order, methods by message name, single
// inheritance from HBObject. `o:var` reads a slot, `o:var := x` sends "_VAR", `o:msg(...)`
// calls a method.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "kestrel/core/args.h"
#include "kestrel/core/value.h"

namespace kestrel {

class Object;
using MethodFn = Value (*)(Object& self, Args& args);

class Class {
 public:
  Class(std::string name, const Class* parent);

  const std::string& name() const { return name_; }
  const Class* parent() const { return parent_; }
  // Adds an instance variable after the inherited ones; returns its slot (0-based).
  int add_var(std::string_view name);
  void add_method(std::string_view name, MethodFn fn);
  // An instance variable whose reads and assignments run native code (a slot keeps its place
  // in the order; `set` nullptr makes it read-only). Returns its slot.
  int add_property(std::string_view name, MethodFn get, MethodFn set);

  int slot_of(std::string_view name) const;      // -1 when there is no such variable
  MethodFn method(std::string_view name) const;   // nullptr when there is no such method
  std::size_t slot_count() const { return vars_.size(); }
  const std::vector<std::string>& var_names() const { return vars_; }
  bool is_kind_of(std::string_view class_name) const;

 private:
  std::string name_;
  const Class* parent_;
  std::vector<std::string> vars_;  // upper case, slot order
  std::unordered_map<std::string, int> slots_;
  std::unordered_map<std::string, MethodFn> methods_;
};

// An instance. Native classes may derive from it to keep C++ state beside the slots.
class Object : public RefCounted {
 public:
  explicit Object(const Class& cls) : cls_(&cls), slots_(cls.slot_count()) {}

  const Class& cls() const { return *cls_; }
  const std::string& class_name() const { return cls_->name(); }
  Value& slot(int i) { return slots_[static_cast<std::size_t>(i)]; }
  const Value& slot(int i) const { return slots_[static_cast<std::size_t>(i)]; }
  Value& var(std::string_view name);  // slot by name; throws std::out_of_range when absent
  std::size_t slot_count() const { return slots_.size(); }

 private:
  const Class* cls_;
  std::vector<Value> slots_;
};

// The registry of classes, by upper-case name. The base class HBObject always exists.
class ClassRegistry {
 public:
  ClassRegistry();
  // Defines (or returns the already defined) class; parent nullptr means HBObject.
  Class& define(std::string_view name, const Class* parent = nullptr);
  const Class* find(std::string_view name) const;
  const Class& base() const { return *base_; }

 private:
  std::unordered_map<std::string, std::unique_ptr<Class>> classes_;
  Class* base_;
};

// ---- Class faces ------------------------------------------------------------------------
//
// ClassBuilder<T> binds the instance variables and methods of a class whose instances are the
// native type T (derived from Object) to T's members, so a class face is one line per message:
//   ClassBuilder<BrowseObject> c(ctx().classes.define("TBROWSE"));
//   c.number<&BrowseObject::top, &BrowseObject::configure>("NTOP");  // int, then configure()
//   c.text<&BrowseObject::color_spec>("COLORSPEC");                  // std::string
//   c.logical<&BrowseObject::auto_lite>("AUTOLITE");                 // bool
//   c.value<&BrowseObject::cargo>("CARGO");                          // any Value
//   c.read_only<&BrowseObject::row_count>("ROWCOUNT");               // member or call
//   c.action<&BrowseObject::page_down>("PAGEDOWN");                  // calls it, answers self
// An assignment of another type than the variable's is ignored, and so is one to a read-only
// variable; an assignment answers the variable's value after it (a read-only one, the value
// assigned). The second argument of number/text/logical is either a
// member function run after a change, or a setter taking the new value in place of storing.
// Each binding is one instantiated function, so MethodFn stays a plain function pointer.
namespace object_detail {
inline Value to_value(int v) { return Value::integer(v); }
inline Value to_value(std::int64_t v) { return Value::integer(v); }
inline Value to_value(bool v) { return Value::logical(v); }
inline Value to_value(const std::string& v) { return Value::string(v); }
inline Value to_value(const Value& v) { return v; }
}  // namespace object_detail

template <class T>
class ClassBuilder {
 public:
  explicit ClassBuilder(Class& c) : c_(c) {}
  Class& cls() const { return c_; }

  template <auto Member, auto Then = nullptr>
  void number(std::string_view name) {
    c_.add_property(name, &get<Member>, &set_typed<Member, Then, &Value::is_numeric, &as_int_value>);
  }
  template <auto Member, auto Then = nullptr>
  void text(std::string_view name) {
    c_.add_property(name, &get<Member>, &set_typed<Member, Then, &Value::is_string, &as_text_value>);
  }
  template <auto Member, auto Then = nullptr>
  void logical(std::string_view name) {
    c_.add_property(name, &get<Member>, &set_typed<Member, Then, &Value::is_logical, &as_bool_value>);
  }
  template <auto Member>
  void value(std::string_view name) {
    c_.add_property(name, &get<Member>, &set_value<Member>);
  }
  template <auto Getter>
  void read_only(std::string_view name) {
    c_.add_property(name, &get<Getter>, nullptr);
  }
  template <auto Call>
  void action(std::string_view name) {
    c_.add_method(name, &act<Call>);
  }
  // The irregular ones keep hand-written functions.
  void property(std::string_view name, MethodFn get_fn, MethodFn set_fn) { c_.add_property(name, get_fn, set_fn); }
  void method(std::string_view name, MethodFn fn) { c_.add_method(name, fn); }

  static T& self(Object& o) { return static_cast<T&>(o); }

 private:
  static int as_int_value(const Value& v) { return static_cast<int>(v.as_int()); }
  static std::string as_text_value(const Value& v) { return std::string(v.str()); }
  static bool as_bool_value(const Value& v) { return v.as_bool(); }

  // A data member, or a member function with no arguments.
  template <auto M>
  static Value get(Object& o, Args&) {
    if constexpr (std::is_member_function_pointer_v<decltype(M)>) return object_detail::to_value((self(o).*M)());
    else return object_detail::to_value(self(o).*M);
  }
  template <auto Member, auto Then, bool (Value::*Accepts)() const, auto Convert>
  static Value set_typed(Object& o, Args& a) {
    T& t = self(o);
    if ((a[1].*Accepts)()) {
      if constexpr (std::is_same_v<decltype(Then), std::nullptr_t>) {
        t.*Member = Convert(a[1]);
      } else if constexpr (std::is_invocable_v<decltype(Then), T&, decltype(Convert(a[1]))>) {
        (t.*Then)(Convert(a[1]));
      } else {
        t.*Member = Convert(a[1]);
        (t.*Then)();
      }
    }
    return object_detail::to_value(t.*Member);
  }
  template <auto Member>
  static Value set_value(Object& o, Args& a) {
    return self(o).*Member = a[1];
  }
  template <auto Call>
  static Value act(Object& o, Args&) {
    (self(o).*Call)();
    return Value::object(Ref<Object>(&o));
  }

  Class& c_;
};

// Sends a message to a value: a method call, a variable read, or "_VAR" assignment.
// An unknown message raises the runtime's error (no method / no exported variable).
Value send(const Value& target, std::string_view message, std::span<Value> args = {});

}  // namespace kestrel
