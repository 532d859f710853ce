// The file state of a runtime context: the DOS name layer (drive table, current drive and
// directories) and the low-level file handles with their last error (FERROR). The table
// runtime, the function library, the process runner and the application all reach file
// names through dos_names(), so they agree on the current directory.
#pragma once

#include "kestrel/core/context.h"
#include "kestrel/os/dosname.h"
#include "kestrel/os/lowfile.h"

namespace kestrel::os {

struct FileService final : Service {
  DosNames names;  // from KESTREL_DRIVES and the process's working directory
  LowFiles files{names};
};

inline FileService& file_service(Context& c = ctx()) { return c.service<FileService>(); }
inline DosNames& dos_names(Context& c = ctx()) { return file_service(c).names; }
inline LowFiles& low_files(Context& c = ctx()) { return file_service(c).files; }

}  // namespace kestrel::os
