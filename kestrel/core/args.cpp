#include "kestrel/core/args.h"

namespace kestrel {

const Value& Args::operator[](std::size_t i) const {
  static const Value nil;
  if (i == 0 || i > v_.size()) return nil;
  return v_[i - 1].deref();
}

Value* Args::ref(std::size_t i) const {
  if (i == 0 || i > v_.size()) return nullptr;
  VarCell* c = v_[i - 1].cell();
  return c ? &c->value : nullptr;
}

void Args::set_ref(std::size_t i, Value v) const {
  if (Value* p = ref(i)) *p = std::move(v);
}

std::vector<Value> Args::values() const {
  std::vector<Value> out;
  out.reserve(v_.size());
  for (auto& v : v_) out.push_back(v.deref());
  return out;
}

}  // namespace kestrel
