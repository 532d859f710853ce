/*
 * Folds the many errno values into fewer DOS codes through one switch, so callers cannot tell
 * apart host errors that share a code: ENOTDIR, ENAMETOOLONG and ELOOP all become 3.
 */
#include "kestrel/os/doserr.h"

#include <cerrno>

namespace kestrel::os {

int dos_error_from_errno(int err) {
  switch (err) {
    case 0: return kDosOk;
    case ENOENT: return kDosFileNotFound;
    case ENOTDIR: return kDosPathNotFound;
    case EMFILE:
    case ENFILE: return kDosTooManyOpenFiles;
    case ENAMETOOLONG:
    case ELOOP: return kDosPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR: return kDosAccessDenied;
    case EROFS: return kDosWriteProtect;
    case ENOMEM: return kDosNotEnoughMemory;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM: return kDosDriveNotReady;
    case EIO: return kDosReadFault;
    case EBADF: return kDosInvalidHandle;
    case EXDEV: return kDosNotSameDevice;
    case ENOSPC:
    case EDQUOT: return kDosDiskFull;
    case EEXIST: return kDosFileExists;
    // Linux gives EAGAIN and EWOULDBLOCK one value, and a switch refuses two equal labels, so the
    // second is compiled only where they differ.
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EDEADLK: return kDosLockViolation;
    case EBUSY:
    case ETXTBSY: return kDosSharingViolation;
    default: return kDosAccessDenied;
  }
}

}  // namespace kestrel::os
