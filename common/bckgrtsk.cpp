// Common services. Background tasks: the activity mark and the slots of registered tasks.
#include "common/bckgrtsk.h"

#ifndef LODKA16

#include <vector>

#include "common/menubar.h"
#include "common/scrio.h"
#include "kestrel/core/core.h"
#include "kestrel/os/clock.h"

namespace lodka {

using namespace kestrel;

namespace {

// Pairs each registered block with two console tasks, a background one and an idle one that runs
// that same background task, and remembers their ids by slot. BGSTARTALL registers the activity
// mark through BGADDTSK and then switches background tasks on; BGSTOPALL takes everything down
// again. The slot list is one service of the current context, shared by all the functions here,
// and slot 0 in a request means the last slot.
constexpr std::string_view kModule = "bckgrtsk";

// Slots keep their numbers: an emptied middle slot holds zeros until the list shrinks past it.
struct TaskSlots final : Service {
  // Both vectors grow and shrink together, so one index addresses a slot in either; an id of 0
  // means no task.
  std::vector<int> background, idle;
};

TaskSlots& slots() { return ctx().service<TaskSlots>(); }

// On an empty list 0 stays 0, which inside() then rejects.
int slot_or_last(int slot) { return slot == 0 ? static_cast<int>(slots().background.size()) : slot; }

bool inside(int slot) { return slot >= 1 && slot <= static_cast<int>(slots().background.size()); }

// The switch is held by the console and by the settings, so both change together.
void set_background(bool on) {
  app_console().set_background_on(on);
  ctx().sets.set_logical(Set::BackgroundTasks, on);
}

}  // namespace

int bg_slot_count() { return static_cast<int>(slots().background.size()); }

int BGADDTSK(const Value& block) {
  FrameGuard frame("BGADDTSK", kModule);
  if (!block.is_block()) return 0;
  auto& tasks = app_console().tasks();
  const int bg = tasks.add_background([block] { eval_block(block); }, 0, true, block);
  // The idle task knows only the id, so it must be created after the background task.
  const int idle = tasks.add_idle([bg] { app_console().tasks().run_background_one(bg, os::clock().monotonic()); });
  auto& s = slots();
  s.background.push_back(bg);
  s.idle.push_back(idle);
  return static_cast<int>(s.background.size());
}

bool BGDELTSK(int slot) {
  FrameGuard frame("BGDELTSK", kModule);
  slot = slot_or_last(slot);
  if (!inside(slot)) return false;
  auto& s = slots();
  auto& tasks = app_console().tasks();
  const auto i = static_cast<std::size_t>(slot - 1);
  if (s.idle[i]) tasks.remove_idle(s.idle[i]);
  if (s.background[i]) tasks.remove_background(s.background[i]);
  s.idle[i] = s.background[i] = 0;
  // Only a last slot is popped, one per call. Of three slots, deleting 2 and then 3 leaves two,
  // the second holding zeros, and slot 0 then means that emptied one.
  if (i + 1 == s.background.size()) {
    s.background.pop_back();
    s.idle.pop_back();
  }
  return true;
}

std::pair<int, int> BGGETTSK(int slot) {
  FrameGuard frame("BGGETTSK", kModule);
  slot = slot_or_last(slot);
  if (!inside(slot)) return {0, 0};
  const auto i = static_cast<std::size_t>(slot - 1);
  return {slots().background[i], slots().idle[i]};
}

void BGSTARTALL() {
  FrameGuard frame("BGSTARTALL", kModule);
  // The activity mark: rewritten on every tick and idle cycle, the cursor left where it is.
  BGADDTSK(make_block([](std::span<const Value>) {
    write_text(max_row(), 0, "!", "g/g*");
    return Value();
  }));
  NRTBACKGTSK(true);
  set_background(true);
}

void BGSTOPALL() {
  FrameGuard frame("BGSTOPALL", kModule);
  NRTBACKGTSK(false);
  auto& s = slots();
  auto& tasks = app_console().tasks();
  for (std::size_t i = 0; i < s.background.size(); ++i) {
    if (s.idle[i]) tasks.remove_idle(s.idle[i]);
    if (s.background[i]) tasks.remove_background(s.background[i]);
  }
  // Tasks registered with the console outside the slots go too.
  tasks.clear_background();
  tasks.clear_idle();
  s.background.clear();
  s.idle.clear();
  set_background(false);
}

}  // namespace lodka

using namespace lodka;

KESTREL_FUNCTION(BGSTARTALL) {
  BGSTARTALL();
  return {};
}

KESTREL_FUNCTION(BGSTOPALL) {
  BGSTOPALL();
  return {};
}

KESTREL_FUNCTION(BGADDTSK) { return Value::integer(BGADDTSK(args[1])); }

KESTREL_FUNCTION(BGDELTSK) {
  return Value::logical(BGDELTSK(static_cast<int>(args.int_or(1, 0))));
}

KESTREL_FUNCTION(BGGETTSK) {
  const auto [bg, idle] = BGGETTSK(static_cast<int>(args.int_or(1, 0)));
  return Value::array({Value::integer(bg), Value::integer(idle)});
}

#endif
