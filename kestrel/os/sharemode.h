// Share modes of DOS opens (deny all / write / read / none), emulated with Linux
// open-file-description locks, so that two opens in one process conflict like two
// workstations and a station on a network share sees the others' opens.
//
// Four bytes far beyond any data (above the 32-bit range that record, file and index locks
// use) stand for: someone reads, someone writes, someone denies reading, someone denies
// writing. An open takes shared locks on the bytes that describe it, then looks for another
// open's lock on the bytes that conflict with it; both sides take before they look, so two
// conflicting opens never both succeed.
#pragma once

#include <cstdint>

namespace kestrel::os {

enum class FileAccess { read = 0, write = 1, read_write = 2 };
enum class ShareMode { compatible = 0x00, deny_all = 0x10, deny_write = 0x20, deny_read = 0x30, deny_none = 0x40 };

inline constexpr std::int64_t kShareLockBase = 0x100000000LL;

// The access and share parts of an xBase open mode (FO_READ + FO_EXCLUSIVE, ...).
FileAccess access_of_mode(int mode);
ShareMode share_of_mode(int mode);

// Takes the share locks of one open on lock_fd, a descriptor of the file open for reading
// (the locks belong to its open file description and go when it is closed). Returns 0, or
// 32 (sharing violation) when another open of the file conflicts; nothing stays locked then.
// The compatibility mode counts as deny none.
int claim_share(int lock_fd, FileAccess access, ShareMode share);

}  // namespace kestrel::os
