// Memory variables: publics and privates by name (case-insensitive), with dynamic scope.
// A procedure opens a PrivateScope; privates it declares (or that an assignment to an unknown
// name creates) disappear when the scope ends, and while it lasts every expression sees them.
#pragma once

#include <initializer_list>
#include <string_view>
#include <vector>

#include "kestrel/core/symbol.h"
#include "kestrel/core/value.h"

namespace kestrel {

class Memvars {
 public:
  explicit Memvars(SymbolTable& symbols) : symbols_(symbols) {}

  // PUBLIC name: a new public holds .F.; an existing one keeps its value.
  void declare_public(Symbol& s);
  void declare_public(std::string_view name) { declare_public(symbols_.intern(name)); }
  // PRIVATE name: a new NIL variable in the current scope, hiding outer ones.
  void declare_private(Symbol& s);
  void declare_private(std::string_view name) { declare_private(symbols_.intern(name)); }

  bool exists(std::string_view name) const;
  bool exists(const Symbol& s) const { return s.visible() != nullptr; }
  // The visible variable's value, or nullptr.
  Value* find(Symbol& s) const;
  Value* find(std::string_view name) const;
  // Assigns the visible variable; an unknown name becomes a private of the current scope.
  void assign(Symbol& s, Value v);
  void assign(std::string_view name, Value v) { assign(symbols_.intern(name), std::move(v)); }
  // The cell of the visible variable (for @var references), created as a private when absent.
  Ref<VarCell> cell_for(Symbol& s);

  // RELEASE name: the visible variable becomes NIL.
  void release(std::string_view name);
  // Removes every variable (publics and privates) whose name is not in the list.
  void clear_except(const std::vector<std::string>& keep);

  // Private scope levels (PrivateScope uses these).
  std::size_t level() const { return level_; }
  void push_scope();
  void pop_scope();

  SymbolTable& symbols() { return symbols_; }

 private:
  SymbolTable& symbols_;
  struct Declared {
    Symbol* symbol;
    std::size_t level;
  };
  std::vector<Declared> declared_;  // privates in declaration order
  std::size_t level_ = 0;
};

// RAII private scope of a procedure or step.
class PrivateScope {
 public:
  explicit PrivateScope(Memvars& m) : m_(m) { m_.push_scope(); }
  PrivateScope();  // on the current context's variables
  ~PrivateScope() { m_.pop_scope(); }
  PrivateScope(const PrivateScope&) = delete;
  PrivateScope& operator=(const PrivateScope&) = delete;

 private:
  Memvars& m_;
};

}  // namespace kestrel
