/*
 * Turns a DOS open mode into an access and a share mode, then claims both as shared one-byte
 * locks. A claim locks the bytes that describe the open, probes the opposing bytes for locks of
 * other open file descriptions, and rolls its own locks back on a conflict. No table of opens is
 * kept in memory: the kernel's locks are the whole state.
 */
#include "kestrel/os/sharemode.h"

#include <fcntl.h>

#include <cerrno>

#include "kestrel/os/doserr.h"

namespace kestrel::os {

namespace {

enum ShareByte { kReads = 0, kWrites = 1, kDeniesRead = 2, kDeniesWrite = 3 };

flock byte_lock(short type, ShareByte which) {
  // Zeroing matters beyond tidiness: Linux requires l_pid to be 0 for open-file-description locks.
  flock f{};
  f.l_type = type;
  f.l_whence = SEEK_SET;
  f.l_start = kShareLockBase + which;
  f.l_len = 1;
  return f;
}

bool take(int fd, ShareByte which) {
  flock f = byte_lock(F_RDLCK, which);
  while (fcntl(fd, F_OFD_SETLK, &f) != 0)
    if (errno != EINTR) return false;
  return true;
}

void release(int fd, ShareByte which) {
  flock f = byte_lock(F_UNLCK, which);
  fcntl(fd, F_OFD_SETLK, &f);
}

// Does another open hold the byte?
bool held_by_other(int fd, ShareByte which) {
  // Probing with a write lock makes the shared locks of others show up; a read lock would coexist
  // with them and report nothing. Locks of this same open file description never conflict with the
  // probe.
  flock f = byte_lock(F_WRLCK, which);
  if (fcntl(fd, F_OFD_GETLK, &f) != 0) return false;
  return f.l_type != F_UNLCK;
}

}  // namespace

FileAccess access_of_mode(int mode) {
  switch (mode & 0x03) {
    case 1: return FileAccess::write;
    case 2: return FileAccess::read_write;
    default: return FileAccess::read;
  }
}

ShareMode share_of_mode(int mode) {
  switch (mode & 0x70) {
    case 0x10: return ShareMode::deny_all;
    case 0x20: return ShareMode::deny_write;
    case 0x30: return ShareMode::deny_read;
    case 0x40: return ShareMode::deny_none;
    default: return ShareMode::compatible;
  }
}

// Example: mode 0x20 (read, deny write) holds bytes 0 and 3. A later open with 0x41 (write, deny
// none) takes byte 1, finds byte 3 held, releases byte 1 and gets 32.
int claim_share(int fd, FileAccess access, ShareMode share) {
  const bool reads = access != FileAccess::write;
  const bool writes = access != FileAccess::read;
  const bool denies_read = share == ShareMode::deny_all || share == ShareMode::deny_read;
  const bool denies_write = share == ShareMode::deny_all || share == ShareMode::deny_write;

  const bool mine[4] = {reads, writes, denies_read, denies_write};
  bool taken[4] = {};
  auto undo = [&] {
    for (int b = 0; b < 4; ++b)
      if (taken[b]) release(fd, static_cast<ShareByte>(b));
  };
  for (int b = 0; b < 4; ++b) {
    if (!mine[b]) continue;
    if (!take(fd, static_cast<ShareByte>(b))) {
      undo();
      return errno == EBADF ? kDosInvalidHandle : kDosSharingViolation;
    }
    taken[b] = true;
  }
  const bool conflict = (reads && held_by_other(fd, kDeniesRead)) ||
                        (writes && held_by_other(fd, kDeniesWrite)) ||
                        (denies_read && held_by_other(fd, kReads)) ||
                        (denies_write && held_by_other(fd, kWrites));
  if (conflict) {
    undo();
    return kDosSharingViolation;
  }
  return kDosOk;
}

}  // namespace kestrel::os
