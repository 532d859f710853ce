// Low-level files, directories and drives of the function library: FOPEN, FCREATE, FREAD,
// FREADSTR, FWRITE, FSEEK, FCLOSE, FERROR, FERASE, FRENAME, FILE, DIRECTORY, MEMOREAD,
// MEMOWRIT, CURDIR, DISKNAME, CURDRIVE, DIRCHANGE, DISKCHANGE, MAKEDIR, DIRMAKE, DIRREMOVE,
// DISKSPACE, FILEDATE, FILETIME, SETFDATI and __COPYFILE (COPY FILE).
//
// All of them speak DOS names (kestrel/os/dosname.h) and leave the DOS code of the
// operation in FERROR. Arguments of the wrong type raise the runtime's argument error
// (subsystem BASE) naming the function; a handle that names no open file is code 6, as DOS
// answers, not a run-time error. C++ code uses kestrel/os directly; the helpers below are
// the parts with an xBase shape of their own.
#pragma once

#include <string>
#include <string_view>

#include "kestrel/core/value.h"

namespace kestrel::rtl {

// DIRECTORY(): {{name, size, date, "hh:mm:ss", attributes}, ...}.
Value directory(std::string_view dos_mask, std::string_view attributes);
// MEMOREAD(): the whole file without one trailing end-of-file mark (Ctrl+Z); "" when it
// cannot be read.
std::string memo_read(std::string_view dos_name);
// MEMOWRIT(): the text and an end-of-file mark, as the first home of these files wrote them.
bool memo_write(std::string_view dos_name, std::string_view text);
// COPY FILE: a whole-file copy whose open, create, read and write failures are run-time
// errors (EG_OPEN, EG_CREATE, EG_READ, EG_WRITE, subsystem BASE) that can be retried.
void copy_file(std::string_view from, std::string_view to);

}  // namespace kestrel::rtl
