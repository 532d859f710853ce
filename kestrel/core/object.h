// Objects and classes: instance variables in slot order, methods by message name, single
// inheritance from HBObject. `o:var` reads a slot, `o:var := x` sends "_VAR", `o:msg(...)`
// calls a method.
#pragma once

#include <memory>
#include <string>
#include <string_view>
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

// Sends a message to a value: a method call, a variable read, or "_VAR" assignment.
// An unknown message raises the runtime's error (no method / no exported variable).
Value send(const Value& target, std::string_view message, std::span<Value> args = {});

}  // namespace kestrel
