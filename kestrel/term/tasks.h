// Background and idle tasks. Background tasks run at the background tick (between runtime
// operations, when SET BACKGROUNDTASKS is on, each no more often than its interval) and while
// the program waits for a key; idle tasks run while it waits for a key. A task never runs
// inside another, and a task may add or remove tasks (itself included) while it runs.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <vector>

namespace kestrel::term {

using TaskFn = std::function<void()>;

class Tasks {
 public:
  // Identifiers start at 1 and are never reused within a run.
  int add_background(TaskFn fn, double interval_seconds, bool active, std::any payload = {});
  // The payload given when the task was added (nothing when there is no such task).
  std::any remove_background(int id);
  bool background_exists(int id) const { return find(background_, id) != nullptr; }
  // Returns the previous state (false for an unknown task).
  bool set_active(int id, bool active);
  bool active(int id) const;
  void clear_background() { background_.clear(); }
  std::size_t background_count() const { return background_.size(); }

  int add_idle(TaskFn fn, std::any payload = {});
  std::any remove_idle(int id);
  bool idle_exists(int id) const { return find(idle_, id) != nullptr; }
  void clear_idle() { idle_.clear(); }
  std::size_t idle_count() const { return idle_.size(); }

  // Every active background task whose interval has passed since it last ran (`now` on the
  // monotonic clock, in seconds) and that has not run in this cycle yet.
  void run_background(double now);
  // A new cycle (a background tick, an idle pass): a task runs at most once in one cycle, even
  // when an idle task has run it already.
  void begin_cycle() { ++cycle_; }
  // One background task, when it is active and not already running, whatever its interval
  // (an idle task may run a background task this way); false when it did not run.
  bool run_background_one(int id, double now);
  // Every idle task, in the order they were added.
  void run_idle();
  // A task is running: ticks and idle cycles start none now.
  bool running() const { return !busy_.empty(); }

 private:
  struct Task {
    int id = 0;
    TaskFn fn;
    std::any payload;
    double interval = 0;
    double last_run = -1e300;
    std::uint64_t cycle = 0;
    bool active = true;
  };
  static const Task* find(const std::vector<Task>& v, int id);
  static Task* find(std::vector<Task>& v, int id);
  void run(Task& t, double now);

  std::vector<Task> background_, idle_;
  int next_id_ = 1;
  std::uint64_t cycle_ = 1;
  std::vector<int> busy_;  // ids of the tasks running, innermost last
};

}  // namespace kestrel::term
