/*
 * Values live in reference-counted cells attached to the symbols: one public cell, and a stack of
 * private cells tagged with their scope level. The declaration list records which symbol got a
 * private at which level, so that closing a scope can undo its own declarations without searching
 * the symbol table.
 */
#include "kestrel/core/memvar.h"

#include <algorithm>

#include "kestrel/core/context.h"

namespace kestrel {

void Memvars::declare_public(Symbol& s) {
  if (!s.public_cell) {
    s.public_cell = make_ref<VarCell>();
    s.public_cell->value = Value::logical(false);
  }
}

void Memvars::declare_private(Symbol& s) {
  std::size_t lvl = level();
  // Declaring again in the same scope resets the cell and pushes nothing, which keeps one list
  // entry for each private.
  if (!s.privates.empty() && s.privates.back().level == lvl) {
    s.privates.back().cell->value = Value();
    return;
  }
  s.privates.push_back({make_ref<VarCell>(), lvl});
  declared_.push_back({&s, lvl});
}

bool Memvars::exists(std::string_view name) const {
  Symbol* s = symbols_.find(name);
  return s && s->visible();
}

Value* Memvars::find(Symbol& s) const {
  VarCell* c = s.visible();
  return c ? &c->value : nullptr;
}

Value* Memvars::find(std::string_view name) const {
  Symbol* s = symbols_.find(name);
  return s ? find(*s) : nullptr;
}

void Memvars::assign(Symbol& s, Value v) {
  if (VarCell* c = s.visible()) {
    c->value = std::move(v);
    return;
  }
  // No variable is visible here, so this pushes a fresh cell and back() below is valid.
  declare_private(s);
  s.privates.back().cell->value = std::move(v);
}

Ref<VarCell> Memvars::cell_for(Symbol& s) {
  if (!s.privates.empty()) return s.privates.back().cell;
  if (s.public_cell) return s.public_cell;
  declare_private(s);
  return s.privates.back().cell;
}

void Memvars::release(std::string_view name) {
  if (Value* v = find(name)) *v = Value();
}

void Memvars::clear_except(const std::vector<std::string>& keep) {
  std::vector<std::string> upper;
  for (auto& k : keep) upper.push_back(upper_name(k));
  auto kept = [&](const Symbol& s) { return std::find(upper.begin(), upper.end(), s.name) != upper.end(); };
  symbols_.for_each([&](Symbol& s) {
    if (kept(s)) return;
    s.public_cell = Ref<VarCell>();
    s.privates.clear();
  });
  // Declarations of removed privates no longer pop anything.
  std::erase_if(declared_, [&](const Declared& d) { return !kept(*d.symbol); });
}

void Memvars::push_scope() { ++level_; }

void Memvars::pop_scope() {
  if (level_ == 0) return;
  // Entries are undone newest first. Closing level 2 with entries at levels 1, 2, 2 removes the
  // last two.
  while (!declared_.empty() && declared_.back().level >= level_) {
    Symbol* s = declared_.back().symbol;
    std::size_t lvl = declared_.back().level;
    declared_.pop_back();
    // The level must match, so that an outer private of the same name is not popped by mistake.
    if (!s->privates.empty() && s->privates.back().level == lvl) s->privates.pop_back();
  }
  --level_;
}

PrivateScope::PrivateScope() : m_(ctx().memvars) { m_.push_scope(); }

}  // namespace kestrel
