// Headless console sessions for tests: the console of the current runtime context on the
// headless device with a virtual clock, and a helper that runs a procedure with a key script
// and returns the screens it showed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/os/clock.h"
#include "kestrel/term/console.h"
#include "kestrel/term/headless.h"

namespace kestrel::term {

class HeadlessSession {
 public:
  // The virtual clock starts at this date and time of day.
  explicit HeadlessSession(os::CivilDate date = {2026, 12, 21}, double seconds_since_midnight = 9 * 3600.0);
  ~HeadlessSession();  // the previous device and clock come back
  HeadlessSession(const HeadlessSession&) = delete;
  HeadlessSession& operator=(const HeadlessSession&) = delete;

  Console& console() { return con_; }
  HeadlessBackend& device() { return *dev_; }
  os::VirtualClock& clock() { return clock_; }
  void keys(const KeyScript& script) { dev_->add(script); }
  // The screen buffer now as UTF-8 text (drawn, whether or not shown yet).
  std::string screen() const;
  std::string row(int r) const;

 private:
  os::VirtualClock clock_;
  os::ClockScope scope_;
  Console& con_;
  std::unique_ptr<Backend> previous_;
  HeadlessBackend* dev_;
};

struct ScreenRun {
  std::vector<std::string> shots;  // the screens the script's shots captured
  std::string screen;              // the screen when the body returned (or ran out of keys)
  bool keys_ran_out = false;       // the body waited for a key after the script's last one
};

// Runs `body` on a headless session fed with `script`. A body that waits for more keys than
// the script holds is stopped there (keys_ran_out), not left hanging.
ScreenRun run_with_keys(const KeyScript& script, const std::function<void()>& body);

}  // namespace kestrel::term
