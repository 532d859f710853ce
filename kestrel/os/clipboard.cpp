/*
 * Keeps the text in a function-local static string; readers get copies, writers replace it whole.
 */
#include "kestrel/os/clipboard.h"

namespace kestrel::os {

namespace {
std::string& stored() {
  static std::string text;
  return text;
}
}  // namespace

std::string clipboard_text() { return stored(); }
void set_clipboard_text(std::string_view text) { stored().assign(text); }

}  // namespace kestrel::os
