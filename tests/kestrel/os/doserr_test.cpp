/*
 * Pins the translation of host errno values to DOS error codes by a table of pairs, with a
 * separate step for failed writes.
 */
#include "kestrel/os/doserr.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace kestrel::os {
namespace {

TEST(DosError, ErrnoValuesBecomeTheCodesTheSystemTests) {
  struct Case {
    int err, code;
  } cases[] = {
      {0, kDosOk},
      {ENOENT, kDosFileNotFound},
      {ENOTDIR, kDosPathNotFound},
      {ENAMETOOLONG, kDosPathNotFound},
      {EMFILE, kDosTooManyOpenFiles},
      {EACCES, kDosAccessDenied},
      {EISDIR, kDosAccessDenied},
      {EBADF, kDosInvalidHandle},
      {ENOMEM, kDosNotEnoughMemory},
      {EROFS, kDosWriteProtect},
      {ENOMEDIUM, kDosDriveNotReady},
      {EIO, kDosReadFault},
      {EBUSY, kDosSharingViolation},
      {EAGAIN, kDosLockViolation},
      {ENOSPC, kDosDiskFull},
      {EOVERFLOW, kDosAccessDenied},  // anything else
  };
  for (const auto& c : cases) EXPECT_EQ(dos_error_from_errno(c.err), c.code) << c.err;
  // EIO does not say which way the data was going, so it becomes a read fault first and
  // dos_write_error turns that into a write fault; other codes such as disk full pass through
  // unchanged.
  EXPECT_EQ(dos_write_error(dos_error_from_errno(EIO)), kDosWriteFault);
  EXPECT_EQ(dos_write_error(kDosDiskFull), kDosDiskFull);
}

}  // namespace
}  // namespace kestrel::os
