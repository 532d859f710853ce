// Pictures and the texts of values, as the function library defines them (TRANSFORM, STR,
// DTOC, CTOD): the widgets format and edit through the same rules.
#pragma once

#include "kestrel/rtl/date.h"
#include "kestrel/rtl/number.h"
#include "kestrel/rtl/picture.h"

namespace kestrel::ui {

using rtl::ctod;
using rtl::date_format;
using rtl::date_text_blank;
using rtl::dtoc;
using rtl::format_value;
using rtl::is_mask_char;
using rtl::number_text;
using rtl::parse_picture;
using rtl::Picture;
using rtl::transform;

}  // namespace kestrel::ui
