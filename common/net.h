// Table access: opening tables by logical name through the setup table, the lock protocol
// between workstations, appends with retry, and the busy-file and busy-record dialogs.
//
// Procedures never name a table file or its directory. NET_OPN looks a logical name up in the
// setup table (SET_UP with its index ISET_UP, or the cache ARR_SET that SET2ARR builds): the
// directory goes to NETPATH, the open mode (1 shared, 0 exclusive) is the result, and a row
// with a BASE names the actual file. NET_USE opens from an open spec ("name/idx1,idx2;ALIASx")
// in the current work area and waits on a busy table with the busy-file dialog; DBOPEN opens
// with mode letters and its own open-error handler (OPENDBF, or the quiet OPENDBFQ).
//
// Locks: R_LOCK / F_LOCK wait the seconds given (0 = one try); without a limit they wait until
// granted, showing the busy dialog now and then so that the user can give up. ASK_LOCK takes
// one try and then asks; ADD_REC appends with retry. Every function here selects the work area
// it is given and selects the caller's area again before it returns.
//
// Field access: PUTFIELD/PTFIELD write by name only into a locked record (locking at once when
// they can) and answer whether they wrote; DBSEEKK finds only the whole key; CFG_PATH reads the
// configuration table CFG; DBFCREATE, EXTCREATE and DBWIDE create and widen structures. DBWIDE
// holds the table exclusively, builds the new table and memo file under temporary names and
// swaps the pair in only when both are complete, putting the old pair back if a swap fails.
//
// Giving up ("Отказаться") in a busy-file dialog, in an unlimited wait, or a failed open of
// DBOPEN without its quiet modes raises BREAK with the value 1: a procedure's own recovery
// scope ends its work, otherwise the program restarts at label 1. "Завершить" in DBOPEN's
// dialog ends the program with exit code 5. Retry waits pause on the clock between tries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/core/object.h"
#include "kestrel/core/value.h"

namespace lodka {

using kestrel::Value;

// ---- Setup table and opening by logical name ---------------------------------------------

// The parts of an open spec, blanks removed, "&" items not yet evaluated.
struct OpenSpec {
  std::string name;                  // logical table name ("" when the spec names none)
  std::vector<std::string> indexes;  // index names, in order
  std::string alias;                 // "" when none is given
  bool empty_marked = false;         // an index item that is exactly DELETE
};
OpenSpec parse_open_spec(std::string_view spec);

// One look-up in the setup table: the directory (blanks removed, no trailing backslash) and
// the open mode; `name` becomes the row's BASE when it has one.
struct SetupLookup {
  bool found = false;
  std::string dir;
  int mode = 1;
};
SetupLookup setup_lookup(std::string& name, bool force);

// NET_OPN: the open mode (2 without a name), or with `path_flag` NETPATH plus a backslash.
Value NET_OPN(std::string& name, bool path_flag, bool force);
// NET_USE: opens the spec's table in the current area (no spec: closes the area).
void NET_USE(const Value& spec, const Value& mode = {}, const Value& setup_key = {});
// SET2ARR: the cache ARR_SET {names, directories, modes, actual names} of the enabled rows.
void SET2ARR();
// NET_OPNE: another application's directory for a name, through its own setup table.
std::string NET_OPNE(const Value& application, const Value& name);

// ---- Locks and appends --------------------------------------------------------------------

// A wait argument: no value waits without limit, 0 means one try.
using WaitSeconds = std::optional<double>;

bool R_LOCK(const Value& area, WaitSeconds seconds);
// F_LOCK (its C++ name differs: <unistd.h> defines F_LOCK as a macro).
bool F_LOCK_AREA(const Value& area, WaitSeconds seconds);
void UN_LOCK(const Value& area);
bool ULOCKC(const Value& area);
bool ADD_REC(WaitSeconds seconds);

struct AskLockSpec {
  Value area;                // number or alias; NIL: the current area
  std::string dialog_color = {};  // "" = COLR[13]
  std::string button_color = {};  // "" = COLR[77]
  bool file = false;         // lock the whole table instead of the record
};
bool ASK_LOCK(const AskLockSpec& spec);

// ---- Field access, exact seek, configuration table, structures ------------------------------

// PUTFIELD / PTFIELD: the field written in the area's current record when that record is
// locked already or can be locked at once (a lock taken here is released again).
bool PUTFIELD(const Value& area, std::string_view field_name, const Value& value);
bool PTFIELD(const Value& area, std::string_view field_name, const Value& value);
// GETFIELD re-reads the current record first; GTFIELD reads it as it stands.
Value GETFIELD(const Value& area, std::string_view field_name);
Value GTFIELD(const Value& area, std::string_view field_name);
bool DBSEEKK(const Value& area, const Value& key);
// CFG_PATH: an application's directory of a kind (1 P_RUN, 2 P_CON, 3 P_SET, 4 P_PRV; other
// kinds the base directory alone); "" for an unknown code.
std::string CFG_PATH(std::string_view code, int kind, bool slash);
bool DBFCREATE(std::string_view description, std::string_view table);
bool EXTCREATE(const Value& area, std::string_view file);
void RECCOPY(const Value& source, const Value& destination);
// MYERR: the error handler of RECCOPY's trial write: NEEDLOCK := .T. and out of the trial.
void MYERR();
// DBWIDE: {name, type, length, decimals} definitions added or widened; the table is rebuilt
// only when something changes, and replaced only when its copy is complete.
struct FieldDef {
  std::string name;
  char type = 'C';
  int length = 0;
  int decimals = 0;
};
void DBWIDE(std::string_view table, const std::vector<FieldDef>& definitions);

// ---- DBOPEN and its open-error handlers -----------------------------------------------------

struct DbOpenSpec {
  Value area = {};                       // number or alias; NIL: the current area
  std::optional<std::string> file = {};  // nothing: only close the area
  std::string setup_key = {};
  std::string alias = {};
  std::optional<std::string> modes;  // letters E S R Q W; nothing = "S"
  std::vector<std::string> indexes = {};
};
bool DBOPEN(const DbOpenSpec& spec);

// The state OPENDBF keeps across the launches of one open: when the user's period started
// (seconds since midnight) and how long it is.
struct OpenRetry {
  double start = 0;
  double period = 0;
};
// OPENDBF: true = try the open again, false = fail softly; other errors go to `previous`.
Value OPENDBF(const Value& error, const Value& previous, OpenRetry& retry);
Value OPENDBFQ(const Value& error, const Value& previous);

}  // namespace lodka
