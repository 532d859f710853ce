// Which kind of file system holds a file: a local one, where the kernel keeps a shared
// mapping of the file coherent with every other process's reads and writes, or a network
// share (cifs/smb, nfs, fuse and the like), where another station's write reaches this one
// only through a read call. The table runtime maps shared tables and indexes only on a local
// file system and reads through the host file everywhere else.
#pragma once

#include <string>

namespace kestrel::os {

enum class FsKind { Local, Network };

// The kind of the file system that holds path (a file or a directory). One that cannot be
// asked, or that is not known to be local, counts as a network share: the slower read path
// is the one that is right everywhere.
FsKind fs_kind_of(const std::string& path);
// The same for an open file.
FsKind fs_kind_of_open(int fd);
// The same decision from the file system's type number (statfs f_type).
FsKind fs_kind_of_type(unsigned long type);

}  // namespace kestrel::os
