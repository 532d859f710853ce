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
  kDosNotEnoughMemory = 8,
  kDosInvalidDrive = 15,
  kDosNotSameDevice = 17,
  kDosNoMoreFiles = 18,
  kDosWriteProtect = 19,
  kDosDriveNotReady = 21,
  kDosCrcError = 23,
  kDosSeekError = 25,
  kDosWriteFault = 29,
  kDosReadFault = 30,
  kDosSharingViolation = 32,
  kDosLockViolation = 33,
  kDosDiskFull = 39,
  kDosNetworkBusy = 65,
  kDosFileExists = 80,
};

// The DOS code for a Linux errno value (unknown values map to 5, access denied). An I/O
// error is a read fault (30); a write path turns it into a write fault with the one below.
int dos_error_from_errno(int err);
constexpr int dos_write_error(int dos_code) { return dos_code == kDosReadFault ? kDosWriteFault : dos_code; }

}  // namespace kestrel::os
