// A reader for READMODAL that is just enough for one-field inputs (the retry periods of the
// busy dialogs): typed characters overwrite, Backspace deletes, Enter writes and ends, Esc
// ends. It stands in at the runtime's registration point while the application's own GET list
// reader is not part of this build.
#pragma once

#include "kestrel/core/core.h"
#include "kestrel/term/term.h"
#include "kestrel/ui/get.h"
#include "kestrel/ui/readmodal.h"

namespace lodka::testing {

inline void register_one_field_reader() {
  using namespace kestrel;
  if (!ctx().classes.find("ONEFIELDREADER")) {
    Class& c = ctx().classes.define("ONEFIELDREADER");
    for (const char* v : {"aGetList", "oGet", "nPos", "lUpdated", "lKillRead", "oActiveGet", "cReadProcName",
                          "nReadProcLine", "lHasFocus", "nSaveCursor", "nHitcode", "nNextGet", "nMenuID"})
      c.add_var(v);
    c.add_method("New", [](Object& o, Args& a) {
      o.var("aGetList") = a[1];
      o.var("lUpdated") = Value::logical(false);
      o.var("lKillRead") = Value::logical(false);
      return Value::object(Ref<Object>(&o));
    });
    c.add_method("Settle", [](Object& o, Args& a) {
      if (o.var("lKillRead").as_bool() || !a[2].as_bool()) return Value::integer(0);
      return Value::integer(1);
    });
    c.add_method("PostActiveGet", [](Object& o, Args&) {
      o.var("oActiveGet") = o.var("oGet");
      return Value::object(Ref<Object>(&o));
    });
    c.add_method("Reader", [](Object& o, Args&) {
      auto* g = static_cast<ui::GetObject*>(o.var("oGet").object_ptr());
      g->set_focus();
      for (;;) {
        int k = term::console().inkey(0);
        if (k == 27) break;
        if (k == 13) {
          g->assign();
          o.var("lUpdated") = Value::logical(true);
          break;
        }
        if (k == 8) g->backspace();
        else if (k >= 32 && k < 256) g->put_char(static_cast<unsigned char>(k), false);
      }
      g->kill_focus();
      return Value::object(Ref<Object>(&o));
    });
  }
  ui::register_get_reader([] { return Value::object(Ref<Object>(new Object(*ctx().classes.find("ONEFIELDREADER")))); });
}

}  // namespace lodka::testing
