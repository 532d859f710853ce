// Users and access. Procedure z07 logs the user in against the users table and holds the
// user's record locked for as long as the table is open: that lock is the one-login lock, so
// that the same code cannot work twice at a time. z09 and CLOSEALL open the table again and
// take the lock again after everything was closed; z08 changes the password; PAUSE locks the
// screen until the password is typed again.
//
// What it promises:
//   - A typed password lives only in a local buffer that is wiped after use and in PASS_ISP in
//     the compared form; it is never drawn (each cell shows "*"), logged or passed to a
//     function that could put it into an error report.
//   - The users table keeps the stored form: SECRET of the 10-character padded entry, the
//     constant being the installation setting LODKA_SECRET (one byte, default 17), the same for
//     every program that maintains the table.
//   - The master user is an installation setting outside the control file and the tables
//     (LODKA_MASTER = "code:iterations:salt:hash", the hash PBKDF2-HMAC-SHA256 of the password
//     in hexadecimal); no code is special without it.
//   - Every refusal ends the program after closing all tables; a held lock or a failed opening
//     breaks to the restart loop with the value 1.
// None of this exists in lodka16.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/core/value.h"

namespace lodka {

using kestrel::Value;

// The stored-password transform: each byte less the installation's constant, modulo 256.
std::string SECRET(std::string_view text);
int secret_constant();

// The masked entry of 10 cells right of (row, column); the 10-character buffer. The last key
// (Enter or Esc) tells how it ended.
std::string PUTPASSW(int row, int column);

struct WindowPlace {
  int top = 0, left = 0, width = 0;
};
struct OpwindSpec {
  std::vector<Value> lines;  // NIL lines are empty
  Value colors;              // NIL/0: none; text or index for all; array per line
  Value place;               // minimum width, or {top, left, width}
  Value alignments;          // per line "c" (default), "l", "r": a text or an array
  bool shadow_free = true;
};
std::optional<WindowPlace> OPWIND(const OpwindSpec& spec);

std::string FULLPTH(std::string_view path, bool separator);

// The master user setting; nothing when the installation has none (or a malformed one).
struct MasterUser {
  long code = 0;
  int iterations = 0;
  std::string salt;
  std::string hash_hex;
};
std::optional<MasterUser> master_user();
// The hash the setting holds for a password.
std::string master_hash(std::string_view salt, std::string_view password, int iterations);

void PROCZ07();
void PROCZ07(const Value& area, const Value& spec, const Value& title);
void PROCZ09();
void PROCZ09(const Value& area, const Value& spec);
bool CLOSEALL(const Value& area);
void PROCZ08();
void PROCZ08(const Value& area);
void PAUSE();

}  // namespace lodka
