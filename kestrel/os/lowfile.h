// Low-level files (the handles of FOPEN, FCREATE, FREAD ...): a table of the files that
// xBase code opened by DOS name, each with its own position, and the DOS code of the last
// operation (FERROR).
//
// Handles are small numbers from 5 up (DOS gives the first five to the standard devices);
// a number that names no open file gets DOS code 6, so a wrong handle can never reach a
// file that the table runtime or the console owns. Share modes are those of HostFile.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "kestrel/os/dosname.h"
#include "kestrel/os/hostfile.h"

namespace kestrel::os {

// xBase open modes: access (0 read, 1 write, 2 read-write) plus share (0 compatible,
// 16 exclusive, 32 deny write, 48 deny read, 64 deny none).
enum OpenMode : int {
  kOpenRead = 0, kOpenWrite = 1, kOpenReadWrite = 2,
  kShareCompatible = 0, kShareExclusive = 16, kShareDenyWrite = 32, kShareDenyRead = 48,
  kShareDenyNone = 64,
};
Access access_of_mode(int mode);
Share share_of_mode(int mode);

// A host file opened or created by DOS name (the way in for the table runtime too): 0 or the
// DOS code of the name (2, 3, 15) or of the open (5, 32, ...).
int open_dos_file(HostFile& file, const DosNames& names, std::string_view dos, Access access, Share share);
int create_dos_file(HostFile& file, const DosNames& names, std::string_view dos, Share share);

// FCREATE attributes: 1 read-only (hidden and system have no meaning on this host).
enum CreateAttribute : int { kCreateNormal = 0, kCreateReadOnly = 1, kCreateHidden = 2, kCreateSystem = 4 };

class LowFiles {
 public:
  static constexpr int kFirstHandle = 5;

  explicit LowFiles(const DosNames& names) : names_(&names) {}
  LowFiles(const LowFiles&) = delete;
  LowFiles& operator=(const LowFiles&) = delete;

  // Handle or -1. An open refused by another open's share mode is 32.
  int open(std::string_view dos, int mode = kOpenRead);
  // Creates or empties the file, opened read-write. The contents stay when another open's
  // share mode refuses it.
  int create(std::string_view dos, int attributes = kCreateNormal);

  // Bytes read; fewer than asked with error() 0 is the end of the file.
  std::int64_t read(int handle, char* buffer, std::int64_t count);
  // Reads count bytes and gives those before the first NUL.
  std::string read_string(int handle, std::int64_t count);
  // Bytes written: all of them, or 0 with error() telling why (39 disk full).
  std::int64_t write(int handle, std::string_view bytes);
  // origin 0 start, 1 current, 2 end; the new position. A position before the start is
  // refused (code 25): -1 for origin 0, the unchanged position otherwise.
  std::int64_t seek(int handle, std::int64_t offset, int origin = 0);
  bool close(int handle);

  // 0 or -1, as FERASE and FRENAME answer; error() holds the code.
  int erase(std::string_view dos);
  int rename(std::string_view from, std::string_view to);

  int error() const { return error_; }
  void set_error(int code) { error_ = code; }
  bool is_open(int handle) const { return open_.count(handle) != 0; }
  void close_all();

 private:
  struct Open {
    HostFile file;
    std::int64_t position = 0;
  };
  Open* find(int handle);
  int add(HostFile file);
  int fail(int code) {
    error_ = code;
    return -1;
  }

  const DosNames* names_;
  std::map<int, Open> open_;
  int error_ = 0;
};

}  // namespace kestrel::os
