// Array helpers that the library's functions share with C++ callers.
#pragma once

#include <functional>
#include <vector>

#include "kestrel/core/value.h"

namespace kestrel::rtl {

// ASCAN's test of one element: same type and "=" (SET EXACT applies to strings); arrays,
// blocks and objects by identity.
bool scan_match(const Value& item, const Value& wanted);
// Sorts stably by "before" (x before y); safe with an order that is not consistent.
void sort_values(std::vector<Value>& v, const std::function<bool(const Value&, const Value&)>& before);
// ACLONE: a copy of an array and of the arrays inside it (shared and circular ones once).
Value clone_array(const Value& v);

}  // namespace kestrel::rtl
