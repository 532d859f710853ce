/*
 * Maps names to symbols under their CP866 upper-case form, so lookups ignore case. Interning
 * creates a missing symbol, while find only looks.
 */
#include "kestrel/core/symbol.h"

#include "kestrel/core/cp866.h"

namespace kestrel {

std::string upper_name(std::string_view name) {
  std::string s(name);
  for (auto& c : s) c = static_cast<char>(cp866_upper(static_cast<unsigned char>(c)));
  return s;
}

Symbol& SymbolTable::intern(std::string_view name) {
  std::string key = upper_name(name);
  auto it = map_.find(key);
  if (it != map_.end()) return *it->second;
  auto sym = std::make_unique<Symbol>();
  sym->name = key;
  // Taken before the pointer moves into the map; the symbol itself stays at this address when the
  // map grows.
  Symbol& ref = *sym;
  map_.emplace(std::move(key), std::move(sym));
  return ref;
}

Symbol* SymbolTable::find(std::string_view name) const {
  auto it = map_.find(upper_name(name));
  return it == map_.end() ? nullptr : it->second.get();
}

}  // namespace kestrel
