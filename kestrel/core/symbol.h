// Symbols: one entry per upper-case name, shared by memory variables and functions, so that
// compiled expressions resolve a name once and reach its variable or function directly.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kestrel/core/args.h"
#include "kestrel/core/value.h"

namespace kestrel {

struct PrivateBinding {
  Ref<VarCell> cell;
  std::size_t level;  // private scope level that declared it
};

struct Symbol {
  std::string name;                      // upper case
  Ref<VarCell> public_cell;              // set while a public of this name exists
  std::vector<PrivateBinding> privates;  // innermost last
  NativeFn function = nullptr;           // registered function or procedure

  // The visible variable: the innermost private, else the public; nullptr when none.
  VarCell* visible() const {
    if (!privates.empty()) return privates.back().cell.get();
    return public_cell.get();
  }
};

class SymbolTable {
 public:
  Symbol& intern(std::string_view name);          // creates on first use
  Symbol* find(std::string_view name) const;      // nullptr when never interned
  template <class F>
  void for_each(F f) const {
    for (auto& [k, s] : map_) f(*s);
  }

 private:
  std::unordered_map<std::string, std::unique_ptr<Symbol>> map_;
};

std::string upper_name(std::string_view name);

}  // namespace kestrel
