// DOS key-help line: QUICK_HELP.
#include "dos/quickhelp.h"

#ifdef LODKA16

#include "common/scrio.h"
#include "kestrel/core/core.h"
#include "kestrel/rtl/strings.h"

namespace lodka {

using namespace kestrel;
namespace term = kestrel::term;

namespace {

// Draws a help text over one screen row and draws it again on key events. The call with texts
// stores them, draws once and adds the hook; the hook's block carries no data, so redraw() takes
// everything from the KeyHelpLine service. The call without arguments takes the hook off again.
constexpr std::string_view kModule = "quickhelp";
constexpr std::size_t kWidth = 80;
enum HookState : int { kNotInstalled = 0, kInstalledNow = 1, kInstalledBefore = 2 };

// `hook` has a meaning only while `state` is not kNotInstalled.
struct KeyHelpLine final : Service {
  int row = 0;
  std::array<std::string, 4> texts;  // plain, Shift, Ctrl, Alt; 80 characters each
  int state = kNotInstalled;
  int hook = 0;
};

KeyHelpLine& line() { return ctx().service<KeyHelpLine>(); }

// One Shift key or both, alone: the Shift text; Ctrl alone, Alt alone: theirs; no key held,
// or keys of two kinds or more: the plain text.
std::size_t text_for(const term::Modifiers& m) {
  if (m.shift && !m.ctrl && !m.alt) return 1;
  if (m.ctrl && !m.shift && !m.alt) return 2;
  if (m.alt && !m.shift && !m.ctrl) return 3;
  return 0;
}

void redraw() {
  KeyHelpLine& l = line();
  term::Console& con = app_console();
  const std::string& text = l.texts[text_for(con.modifiers())];
  term::ScreenBuffer& screen = con.screen();
  for (std::size_t c = 0; c < text.size(); ++c) {
    const int col = static_cast<int>(c);
    // Stops at the screen's edge: 40 columns show the first 40 characters, and a row outside the
    // screen shows nothing.
    if (!screen.inside(l.row, col)) break;
    screen.put(l.row, col, static_cast<unsigned char>(text[c]), screen.get(l.row, col).attr);
  }
}

}  // namespace

int QUICK_HELP(int row, const std::array<std::string, 4>& texts) {
  FrameGuard frame("QUICK_HELP", kModule);
  KeyHelpLine& l = line();
  std::array<std::string, 4> fitted;
  // The padding also wipes the rest of a longer text drawn before.
  for (std::size_t i = 0; i < texts.size(); ++i) fitted[i] = rtl::pad_text(texts[i], kWidth, ' ', rtl::PadSide::Right);
  l.row = row;
  l.texts = std::move(fitted);
  redraw();
  // Later calls only change the row and texts. A second hook would overwrite the stored id, and
  // the first could no longer be removed.
  if (l.state == kNotInstalled) {
    l.hook = app_console().add_key_hook([](const term::KeyEvent&) { redraw(); });
    l.state = kInstalledNow;
  } else {
    l.state = kInstalledBefore;
  }
  return l.state;
}

int QUICK_HELP() {
  FrameGuard frame("QUICK_HELP", kModule);
  KeyHelpLine& l = line();
  // Makes a repeated removal harmless.
  if (l.state != kNotInstalled) {
    app_console().remove_key_hook(l.hook);
    l.hook = 0;
    l.state = kNotInstalled;
  }
  return l.state;
}

KESTREL_FUNCTION(QUICK_HELP) {
  if (args.count() != 5) return Value::integer(QUICK_HELP());
  std::array<std::string, 4> texts;
  // Arguments 2 to 5 fill texts 0 to 3; argument 1 is the row.
  for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = std::string(args.text_or(i + 2));
  return Value::integer(QUICK_HELP(static_cast<int>(args.int_or(1, 0)), texts));
}

}  // namespace lodka

#endif  // LODKA16
