#include "kestrel/term/tasks.h"

#include <gtest/gtest.h>

#include "kestrel/term/typeahead.h"

namespace kestrel::term {
namespace {

TEST(TypeAhead, KeepsAsManyKeysAsItsSize) {
  TypeAhead t(3);
  EXPECT_TRUE(t.push(1));
  EXPECT_TRUE(t.push(2));
  EXPECT_TRUE(t.push(3));
  EXPECT_FALSE(t.push(4));  // lost
  const int many[] = {10, 0, 12, 13, 14};
  t.replace(many);  // replacing also stops at the size
  EXPECT_EQ(t.size(), 3u);
  EXPECT_EQ(t.pop(), 10);
  EXPECT_EQ(t.peek(), 0);  // a stuffed 0 is a key like any other
  EXPECT_EQ(t.size(), 2u);
  t.set_capacity(1);
  EXPECT_EQ(t.size(), 1u);
  EXPECT_EQ(t.pop(), 0);
  t.set_capacity(0);  // still room for the one key a program stuffs and reads
  EXPECT_TRUE(t.push(27));
  EXPECT_FALSE(t.push(13));
}

TEST(Tasks, BackgroundTasksRunByIntervalOnlyWhileActive) {
  Tasks t;
  int a = 0, b = 0;
  const int ia = t.add_background([&] { ++a; }, 1.0, true);
  const int ib = t.add_background([&] { ++b; }, 0.0, false);
  for (int i = 0; i <= 30; ++i) {  // three seconds of ticks
    t.begin_cycle();
    t.run_background(i * 0.1);
  }
  EXPECT_EQ(a, 4);  // at 0, 1, 2 and 3 seconds
  EXPECT_EQ(b, 0);
  EXPECT_FALSE(t.set_active(ib, true));
  EXPECT_TRUE(t.active(ib));
  t.begin_cycle();
  t.run_background(3.05);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(a, 4);
  EXPECT_TRUE(t.run_background_one(ia, 3.06));  // an explicit run ignores the interval
  EXPECT_EQ(a, 5);
  t.set_active(ia, false);
  EXPECT_FALSE(t.run_background_one(ia, 10));
  EXPECT_TRUE(t.background_exists(ia));  // inactive, still registered
}

TEST(Tasks, TasksMayRemoveThemselvesAndNeverNest) {
  Tasks t;
  std::vector<std::string> log;
  int bg = 0;
  bg = t.add_background([&] { log.push_back("bg"); }, 0, true);
  // The idle task runs the background task, as a screen's scan does.
  const int idle = t.add_idle([&] { log.push_back("idle"); t.run_background_one(bg, 0); t.run_idle(); });
  int self = 0;
  self = t.add_idle([&] {
    log.push_back("once");
    t.remove_idle(self);
  });
  t.run_idle();
  t.run_idle();
  EXPECT_EQ(log, (std::vector<std::string>{"idle", "bg", "once", "idle", "bg"}));
  log.clear();
  t.add_idle([&] { t.clear_idle(); t.clear_background(); });
  t.run_idle();
  EXPECT_EQ(t.idle_count(), 0u);
  EXPECT_EQ(t.background_count(), 0u);
  EXPECT_FALSE(t.idle_exists(idle));
}

TEST(Tasks, ATaskRunsOnceInACycleEvenWhenAnIdleTaskRanIt) {
  Tasks t;
  int runs = 0;
  const int bg = t.add_background([&] { ++runs; }, 0, true);
  t.add_idle([&] { t.run_background_one(bg, 0); });
  for (int i = 0; i < 3; ++i) {
    t.begin_cycle();
    t.run_idle();
    t.run_background(i);
  }
  EXPECT_EQ(runs, 3);
}

TEST(Tasks, PayloadComesBackOnRemoval) {
  Tasks t;
  const int id = t.add_background([] {}, 0, true, std::string("block"));
  const int idle = t.add_idle([] {}, 42);
  EXPECT_EQ(std::any_cast<std::string>(t.remove_background(id)), "block");
  EXPECT_FALSE(t.remove_background(id).has_value());
  EXPECT_EQ(std::any_cast<int>(t.remove_idle(idle)), 42);
  EXPECT_NE(t.add_idle([] {}), idle);  // identifiers are not reused
}

}  // namespace
}  // namespace kestrel::term
