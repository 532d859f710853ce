/*
 * Swaps a headless device into the current console for a session's lifetime, and runs a body
 * against it with scripted keys.
 */
#include "kestrel/term/session.h"

#include "kestrel/term/term.h"

namespace kestrel::term {

HeadlessSession::HeadlessSession(os::CivilDate date, double seconds_since_midnight)
    : clock_(date, seconds_since_midnight), scope_(clock_), con_(term::console()) {
  auto dev = std::make_unique<HeadlessBackend>(con_.max_row() + 1, con_.max_col() + 1);
  dev->set_clock(&clock_);
  // The raw pointer is taken before the move, after which the console owns the device.
  dev_ = dev.get();
  previous_ = con_.detach();
  con_.attach(std::move(dev));
}

// Runs before the members are destroyed, so clock_ outlives its use by the device.
HeadlessSession::~HeadlessSession() { con_.attach(std::move(previous_)); }

std::string HeadlessSession::screen() const { return screen_text(con_.screen()); }
std::string HeadlessSession::row(int r) const { return screen_row_text(con_.screen(), r); }

ScreenRun run_with_keys(const KeyScript& script, const std::function<void()>& body) {
  HeadlessSession session;
  session.keys(script);
  ScreenRun run;
  try {
    body();
  } catch (const KeyScriptExhausted&) {
    // Other exceptions pass through, and the session's destructor still restores the console.
    run.keys_ran_out = true;
  }
  session.console().refresh();
  run.shots = session.device().shots;
  run.screen = session.screen();
  return run;
}

}  // namespace kestrel::term
