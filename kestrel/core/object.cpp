/*
 * Classes map upper-case names to slots and native functions, and send() turns a message into one
 * of them. It tries a method first, along the parent chain, then a slot write for a leading
 * underscore or a slot read otherwise, then the built-in messages, and finally raises an error. An
 * object gets its slots when it is created, so a class needs all its variables before its first
 * instance.
 */
#include "kestrel/core/object.h"

#include <stdexcept>

#include "kestrel/core/error.h"
#include "kestrel/core/symbol.h"

namespace kestrel {

// Variables are copied from the parent now, so ones added to the parent later do not reach this
// class. Methods are looked up through the parent at call time and do.
Class::Class(std::string name, const Class* parent) : name_(upper_name(name)), parent_(parent) {
  if (parent_) {
    vars_ = parent_->vars_;
    slots_ = parent_->slots_;
  }
}

int Class::add_var(std::string_view name) {
  std::string key = upper_name(name);
  auto it = slots_.find(key);
  // A known name, inherited or not, keeps its slot. After inherited A and B, adding C gives 2 and
  // adding A again gives 0.
  if (it != slots_.end()) return it->second;
  int slot = static_cast<int>(vars_.size());
  vars_.push_back(key);
  slots_.emplace(std::move(key), slot);
  return slot;
}

void Class::add_method(std::string_view name, MethodFn fn) { methods_[upper_name(name)] = fn; }

int Class::add_property(std::string_view name, MethodFn get, MethodFn set) {
  int slot = add_var(name);
  add_method(name, get);
  // The underscore name is what an assignment sends, so NTOP gets its setter as _NTOP.
  if (set) add_method("_" + std::string(name), set);
  return slot;
}

int Class::slot_of(std::string_view name) const {
  auto it = slots_.find(upper_name(name));
  return it == slots_.end() ? -1 : it->second;
}

MethodFn Class::method(std::string_view name) const {
  std::string key = upper_name(name);
  // The search starts at the class itself, so its own method overrides an inherited one.
  for (const Class* c = this; c; c = c->parent_) {
    auto it = c->methods_.find(key);
    if (it != c->methods_.end()) return it->second;
  }
  return nullptr;
}

bool Class::is_kind_of(std::string_view class_name) const {
  std::string key = upper_name(class_name);
  for (const Class* c = this; c; c = c->parent_)
    if (c->name_ == key) return true;
  return false;
}

Value& Object::var(std::string_view name) {
  int slot = cls_->slot_of(name);
  if (slot < 0) throw std::out_of_range("no instance variable " + std::string(name));
  return slots_[static_cast<std::size_t>(slot)];
}

ClassRegistry::ClassRegistry() {
  auto base = std::make_unique<Class>("HBObject", nullptr);
  base_ = base.get();
  // The key is read through base_, which stays valid while ownership moves into the map.
  classes_.emplace(base_->name(), std::move(base));
}

Class& ClassRegistry::define(std::string_view name, const Class* parent) {
  std::string key = upper_name(name);
  auto it = classes_.find(key);
  // An existing class comes back as it is, and the parent argument is then ignored.
  if (it != classes_.end()) return *it->second;
  auto cls = std::make_unique<Class>(key, parent ? parent : base_);
  Class& ref = *cls;
  classes_.emplace(std::move(key), std::move(cls));
  return ref;
}

const Class* ClassRegistry::find(std::string_view name) const {
  auto it = classes_.find(upper_name(name));
  return it == classes_.end() ? nullptr : it->second.get();
}

namespace {
// Messages every object answers.
Value builtin_message(Object& self, std::string_view msg, bool& handled) {
  // The flag separates a message answered with NIL from one that is not known here.
  handled = true;
  if (msg == "CLASSNAME") return Value::string(self.class_name());
  handled = false;
  return {};
}
}  // namespace

Value send(const Value& target_in, std::string_view message, std::span<Value> args) {
  const Value& target = target_in.deref();
  std::string msg = upper_name(message);
  Object* obj = target.object_ptr();
  if (!obj) {
    return raise_substitutable({.gen_code = EG_NOMETHOD,
                                .sub_code = 1004,
                                .description = "No exported method",
                                .operation = msg,
                                .args = {target},
                                .can_substitute = true});
  }
  // Holds the object for the whole call, even if the method drops the last other reference to it.
  Ref<Object> keep(obj);
  if (MethodFn m = obj->cls().method(msg)) {
    Args a(args);
    return m(*obj, a);
  }
  // Reached only when no setter method exists. _ROW stores into slot ROW, and without an argument
  // it stores NIL.
  if (!msg.empty() && msg[0] == '_') {
    int slot = obj->cls().slot_of(std::string_view(msg).substr(1));
    if (slot >= 0) {
      Value v = args.empty() ? Value() : args[0].deref();
      obj->slot(slot) = v;
      return v;
    }
  } else {
    int slot = obj->cls().slot_of(msg);
    // Slots come before the built-in messages, so a class with its own CLASSNAME variable answers
    // with that.
    if (slot >= 0) return obj->slot(slot);
    bool handled;
    Value v = builtin_message(*obj, msg, handled);
    if (handled) return v;
  }
  return raise_substitutable({.gen_code = EG_NOMETHOD,
                              .sub_code = 1004,
                              .description = msg[0] == '_' ? "No exported variable" : "No exported method",
                              .operation = msg,
                              .args = {target},
                              .can_substitute = true});
}

}  // namespace kestrel
