// Kestrel function library: strings, numbers, dates, pictures, conversion, arrays and
// miscellaneous functions. The functions register themselves by name; this header is the face
// for C++ callers that want the same rules without a call by name.
#pragma once

#include "kestrel/rtl/date.h"
#include "kestrel/rtl/number.h"
#include "kestrel/rtl/picture.h"
#include "kestrel/rtl/strings.h"
#include "kestrel/rtl/valtext.h"
