// The console text clipboard: one CP866 string, written by copy and cut, read by paste. It
// lives in the process; the editors and the GET reader share it.
#pragma once

#include <string>
#include <string_view>

namespace kestrel::os {

std::string clipboard_text();
void set_clipboard_text(std::string_view text);

}  // namespace kestrel::os
