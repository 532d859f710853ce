// Input forms and text editor: the GET list reader HBGetList. Every prompt and form of the
// system reads its input through it. READMODAL makes one list per READ, asks it which GET comes next (Settle)
// and has it read that GET (Reader). The list decides which keys move between the fields and
// which end the READ, when WHEN and VALID run, how hot keys run during input, how numeric and
// password fields take keys, the cursor shape, and the clipboard keys. Both programs register
// this class as READMODAL's reader.
//
// The READ moves by the exit state of the GET just read (its exitState, set by the keys):
//   0 editing          1 up              2 down            3 first GET       4 last GET
//   5 Enter (down, and past the last GET the READ ends)    6 write: end the READ keeping values
//   7 Esc: end the READ                  8 the WHEN refused the GET
//   9 jump to nNextGet (an Alt+letter caption)            10 jump to nNextGet (mouse)
// Settle turns the state into the next position (0 ends the READ): Up on the first GET and
// Down on the last keep the user there unless EXIT is on; a refused GET is passed over in the
// direction the user was going; once a GET has been entered, a search that runs off the list
// comes back to it.
//
// READs nest: a hot key, WHEN or VALID may start its own READ, which makes its own list active
// and last; after every block it runs the outer list makes itself last again, so UPDATED()
// after the outer READ reports the outer READ. lUpdated becomes true when a changed field is
// assigned to its variable (leaving it, before a hot key, before a VALID); WHEN and hot-key
// blocks never change it themselves.
//
// Instance variables in slot order: aGetList, oGet, nPos, bFormat, lUpdated, lKillRead,
// lBumpTop, lBumpBot, nLastExitState, nLastPos, oActiveGet, cReadProcName, nReadProcLine,
// cVarName, lHasFocus, lInvalid, nSaveCursor, nHitcode, nNextGet, nMenuID. Messages: New,
// Settle, Reader, GetApplyKey, GetPreValidate, GetPostValidate, GetDoSetKey, PostActiveGet,
// GetReadVar, SetFormat, KillRead, GetActive, DateMsg, ShowScoreBoard, ReadUpdated, ReadVar,
// ReadExit, SetFocus, Updated, Accelerator. No GET here has a control object, a menu or a
// mouse, so the control, browse and mouse readers are not part of the class.
#pragma once

#include <optional>
#include <string>

#include "kestrel/core/object.h"
#include "kestrel/core/value.h"
#include "kestrel/ui/get.h"

namespace lodka {

class GetList final : public kestrel::Object {
 public:
  explicit GetList(const kestrel::Class& cls) : Object(cls) {}

  // The instance variables, in slot order.
  kestrel::Value get_list;     // aGetList
  kestrel::Value get;          // oGet
  int pos = 0;                 // nPos: 0 = the READ is over
  kestrel::Value format;       // bFormat: kept, never run
  bool updated = false;        // lUpdated
  bool kill_read = false;      // lKillRead
  bool bump_top = false;       // lBumpTop
  bool bump_bot = false;       // lBumpBot
  int last_exit_state = 0;     // nLastExitState
  int last_pos = 0;            // nLastPos
  kestrel::Value active_get;   // oActiveGet
  std::string read_proc_name;  // cReadProcName
  int read_proc_line = 0;      // nReadProcLine
  std::string var_name;        // cVarName
  bool has_focus = false;      // lHasFocus
  bool invalid = false;        // lInvalid
  int save_cursor = 0;         // nSaveCursor: 0 = none saved
  int hitcode = 0;             // nHitcode
  int next_get = 0;            // nNextGet
  int menu_id = 0;             // nMenuID

  void init(const kestrel::Value& list);
  // The next position: 0 ends the READ. No position means nPos.
  int settle(std::optional<int> position, bool initial);
  void reader(const kestrel::Value& message_line);
  void apply_key(int key, const kestrel::Value& message_line);
  bool pre_validate(kestrel::ui::GetObject* g, const kestrel::Value& message_line);
  bool post_validate(kestrel::ui::GetObject* g, const kestrel::Value& message_line);
  bool do_set_key(const kestrel::Value& block);
  void post_active_get();
  std::string read_var_of(const kestrel::ui::GetObject& g) const;  // GetReadVar
  void set_focus();
  int accelerator(int key, const kestrel::Value& message_line);
  void show_scoreboard();
  void date_msg();

  kestrel::ui::GetObject* current() const;             // oGet, when it is a GET
  kestrel::ui::GetObject* get_at(int position) const;  // element of aGetList, when a GET
  int length() const;

 private:
  void typed_char(kestrel::ui::GetObject& g, unsigned char c);
  void paste(kestrel::ui::GetObject& g);
  void numeric_write_back(kestrel::ui::GetObject& g);
  kestrel::Value self_value();
};

// The class, built on first use and kept for the run; a fresh list of it.
const kestrel::Class& getlist_class();
kestrel::Value make_getlist();

}  // namespace lodka
