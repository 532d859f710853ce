// Utilities: the re-indexing utility INDU. It rebuilds the setup table's index and then the
// index files of the data tables that the list table "REIND.DBF" names, each opened
// exclusively: created from the row's key expression, or rebuilt from the key stored in the
// existing index file. Problems go to the log "INDU.LOG" (deleted after a run without any)
// and to dialogs. SET_UP and ISET_UP keep the names it worked with.
#pragma once

#include <string>
#include <vector>

#include "kestrel/core/value.h"

namespace lodka {

struct InduSpec {
  kestrel::Value setup = {};        // setup table with path, no ".dbf"; NIL: SET_UP or "SETUP"
  kestrel::Value setup_index = {};  // only its file name part counts; NIL: ISET_UP or "SETUP"
  kestrel::Value list = {};         // list table with path, no ".dbf"; NIL: "REIND"
  std::string options = {};         // "1": inside the application's screen; "/D" "-D": dialog
  std::vector<std::string> only = {};  // when not empty: exactly these data tables
};

void INDU(const InduSpec& spec);

// A dialog switch is a whole option: "/D", "-D", "/d" or "-d" separated by blanks, so that a
// path such as C:\OLD-DATA is not one.
bool indu_dialog_switch(std::string_view text);

}  // namespace lodka
