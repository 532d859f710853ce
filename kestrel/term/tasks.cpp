/*
 * Holds timed background callbacks and idle callbacks in two lists and runs them in passes. A pass
 * snapshots the ids, looks each one up again at its turn and hands it to run, which keeps the id
 * in busy_ while the callable executes. A non-empty busy_ blocks both passes; run_background_one
 * can still nest, but refuses an id already running.
 */
#include "kestrel/term/tasks.h"

#include <algorithm>

namespace kestrel::term {

const Tasks::Task* Tasks::find(const std::vector<Task>& v, int id) {
  for (const auto& t : v)
    if (t.id == id) return &t;
  return nullptr;
}

Tasks::Task* Tasks::find(std::vector<Task>& v, int id) {
  for (auto& t : v)
    if (t.id == id) return &t;
  return nullptr;
}

int Tasks::add_background(TaskFn fn, double interval_seconds, bool active, std::any payload) {
  Task t;
  // Both lists draw on one counter, so a background id never matches an idle one.
  t.id = next_id_++;
  t.fn = std::move(fn);
  t.payload = std::move(payload);
  t.interval = interval_seconds > 0 ? interval_seconds : 0;
  t.active = active;
  background_.push_back(std::move(t));
  return background_.back().id;
}

namespace {
template <class V>
std::any take(V& v, int id) {
  auto it = std::find_if(v.begin(), v.end(), [id](const auto& t) { return t.id == id; });
  if (it == v.end()) return {};
  std::any p = std::move(it->payload);
  v.erase(it);
  return p;
}
}  // namespace

std::any Tasks::remove_background(int id) { return take(background_, id); }
std::any Tasks::remove_idle(int id) { return take(idle_, id); }

bool Tasks::set_active(int id, bool active) {
  Task* t = find(background_, id);
  if (!t) return false;
  const bool old = t->active;
  t->active = active;
  return old;
}

bool Tasks::active(int id) const {
  const Task* t = find(background_, id);
  return t && t->active;
}

int Tasks::add_idle(TaskFn fn, std::any payload) {
  Task t;
  t.id = next_id_++;
  t.fn = std::move(fn);
  t.payload = std::move(payload);
  idle_.push_back(std::move(t));
  return idle_.back().id;
}

// Runs a copy of the callable: the task may remove itself (or add tasks) while it runs.
void Tasks::run(Task& t, double now) {
  // Written before the call, since t may dangle once the callable changes the list.
  t.last_run = now;
  t.cycle = cycle_;
  TaskFn fn = t.fn;
  busy_.push_back(t.id);
  // The destructor pops the id even when the callable throws; otherwise busy_ would stay non-empty
  // and block later passes.
  struct Done {
    std::vector<int>& busy;
    ~Done() { busy.pop_back(); }
  } done{busy_};
  fn();
}

void Tasks::run_background(double now) {
  if (running()) return;
  std::vector<int> ids;
  for (const auto& t : background_) ids.push_back(t.id);
  for (int id : ids) {
    Task* t = find(background_, id);
    // With interval 5 and last_run 100 the task is due from 105; the initial -1e300 makes a new
    // one due at once.
    if (t && t->active && t->cycle != cycle_ && now - t->last_run >= t->interval) run(*t, now);
  }
}

bool Tasks::run_background_one(int id, double now) {
  Task* t = find(background_, id);
  if (!t || !t->active || std::find(busy_.begin(), busy_.end(), id) != busy_.end()) return false;
  run(*t, now);
  return true;
}

void Tasks::run_idle() {
  if (running()) return;
  std::vector<int> ids;
  for (const auto& t : idle_) ids.push_back(t.id);
  for (int id : ids)
    if (Task* t = find(idle_, id)) run(*t, 0);
}

}  // namespace kestrel::term
