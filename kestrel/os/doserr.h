// DOS error codes: the numbers the system and its error handler test (FERROR, Error:osCode).
#pragma once

namespace kestrel::os {

enum DosError : int {
  kDosOk = 0,
  kDosFileNotFound = 2,
  kDosPathNotFound = 3,
  kDosTooManyOpenFiles = 4,
  kDosAccessDenied = 5,
  kDosInvalidHandle = 6,
  kDosInvalidDrive = 15,
  kDosNotSameDevice = 17,
  kDosNoMoreFiles = 18,
  kDosWriteProtect = 19,
  kDosSeekError = 25,
  kDosSharingViolation = 32,
  kDosLockViolation = 33,
  kDosDiskFull = 39,
  kDosNetworkBusy = 65,
  kDosFileExists = 80,
};

// The DOS code for a Linux errno value (unknown values map to 5, access denied).
int dos_error_from_errno(int err);

}  // namespace kestrel::os
