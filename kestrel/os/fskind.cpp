#include "kestrel/os/fskind.h"

#include <sys/vfs.h>

namespace kestrel::os {

FsKind fs_kind_of_type(unsigned long type) {
  switch (type) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
    case 0x794C7630:  // overlayfs (containers)
    case 0xF2F52010:  // f2fs
    case 0x2FC12FC1:  // zfs
    case 0x3153464A:  // jfs
    case 0x52654973:  // reiserfs
    case 0x4D44:      // vfat
    case 0x2011BAB0:  // exfat
    case 0x5346544E:  // ntfs3
    case 0xCA451A4E:  // bcachefs
      return FsKind::Local;
    default:
      // cifs/smb (0xFF534D42, 0xFE534D42, 0x517B), nfs (0x6969), fuse (0x65735546), 9p,
      // ceph, afs, and whatever else: no coherent shared mapping is promised.
      return FsKind::Network;
  }
}

FsKind fs_kind_of_open(int fd) {
  struct statfs st {};
  if (fstatfs(fd, &st) != 0) return FsKind::Network;
  return fs_kind_of_type(static_cast<unsigned long>(st.f_type) & 0xFFFFFFFFul);
}

FsKind fs_kind_of(const std::string& path) {
  struct statfs st {};
  if (statfs(path.c_str(), &st) != 0) return FsKind::Network;
  return fs_kind_of_type(static_cast<unsigned long>(st.f_type) & 0xFFFFFFFFul);
}

}  // namespace kestrel::os
