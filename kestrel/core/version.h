// Version texts of the runtime, as the error report prints them.
#pragma once

namespace kestrel {
const char* version_text();     // "Kestrel 1.0"
const char* build_date_text();  // the compiler's __DATE__ of this library
const char* compiler_text();    // name and version of the C++ compiler
}  // namespace kestrel
