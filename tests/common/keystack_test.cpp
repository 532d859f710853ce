// The key-assignment stack.
#include "tests/common/services_fixture.h"

namespace lodka::testing {
namespace {

// Exercises OTMENA as a stack of hot-key assignments: 0 saves the managed keys and clears them, 1
// puts the saved ones back. Counting handlers show which assignment is live at each level, since a
// cleared key runs nothing and a restored one bumps its own counter.
class KeyStackTest : public ServicesTest {
 protected:
  // A hot key that counts its runs under a name.
  void assign(int k, int* counter) {
    term::HotKey hk;
    // Keeps a raw pointer to the test's local counter, which must outlive any firing of the key.
    hk.run = [counter](const term::HotKeyCall&) { ++*counter; };
    app_console().set_hotkey(k, hk);
  }
  bool fires(int k) { return app_console().run_hotkey(k); }
};

TEST_F(KeyStackTest, PushClearsTheManagedKeysButF1) {
  int f1 = 0, f2 = 0, up = 0;
  assign(key::F1, &f1);
  assign(key::F2, &f2);
  assign(key::Up, &up);
  OTMENA(0);
  EXPECT_FALSE(fires(key::F2));
  EXPECT_FALSE(fires(key::Up));
  EXPECT_TRUE(fires(key::F1));
  OTMENA(1);
  EXPECT_TRUE(fires(key::F2));
  EXPECT_TRUE(fires(key::Up));
  // F1 ran once while pushed, F2 and Up once after the pop; the two refused firings added nothing.
  EXPECT_EQ(f2 + up + f1, 3);
  EXPECT_EQ(managed_keys().size(), 54u);
}

TEST_F(KeyStackTest, PopPutsBackWhatWasThereOrNothing) {
  int a = 0, b = 0;
  OTMENA(0);
  assign(key::f(5), &a);
  OTMENA(1);
  // F5 had no handler at the push, so the pop removes the one assigned in between.
  EXPECT_EQ(app_console().hotkey(key::f(5)), nullptr);

  assign(key::f(5), &a);
  OTMENA(0);
  assign(key::f(5), &b);
  OTMENA(1);
  fires(key::f(5));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
}

TEST_F(KeyStackTest, NestedLevelsAndOneTooManyPops) {
  int outer = 0, inner = 0;
  assign(key::Tab, &outer);
  OTMENA(0);
  assign(key::Tab, &inner);
  OTMENA(0);
  // The second push hides even the inner handler; each pop then uncovers one level, inner first.
  EXPECT_FALSE(fires(key::Tab));
  OTMENA(1);
  fires(key::Tab);
  OTMENA(1);
  fires(key::Tab);
  EXPECT_EQ(inner, 1);
  EXPECT_EQ(outer, 1);
  EXPECT_EQ(otmena_depth(), 0u);

  // Queued beforehand because the surplus pop shows a message: the script captures it, then Enter
  // answers it.
  keys(term::KeyScript().shot().key(key::Enter));
  OTMENA(1);
  ASSERT_EQ(device_->shots.size(), 1u);
  EXPECT_NE(device_->shots[0].find("Лишний раз восстанавливаются назначения клавиш"), std::string::npos);
  EXPECT_NE(device_->shots[0].find("OTMENA():"), std::string::npos);
  EXPECT_EQ(otmena_depth(), 0u);
  // The surplus pop must leave the live assignment intact, so outer goes from 1 to 2.
  fires(key::Tab);
  EXPECT_EQ(outer, 2);
}

TEST_F(KeyStackTest, KeysLeftAloneKeepTheirAssignment) {
  int f10 = 0, later = 0;
  assign(key::F10, &f10);
  const int keep[] = {key::F10};
  OTMENA(0, keep);
  EXPECT_TRUE(fires(key::F10));
  // A kept key is neither cleared nor restored, so this replacement survives the pop.
  assign(key::F10, &later);
  OTMENA(1, keep);
  fires(key::F10);
  EXPECT_EQ(f10, 1);
  EXPECT_EQ(later, 1);
}

TEST_F(KeyStackTest, FromExpressions) {
  int f2 = 0;
  assign(key::F2, &f2);
  std::vector<kestrel::Value> push{kestrel::Value::integer(0)};
  kestrel::ctx().call("OTMENA", push);
  EXPECT_FALSE(fires(key::F2));
  std::vector<kestrel::Value> pop{kestrel::Value::integer(1)};
  kestrel::ctx().call("OTMENA", pop);
  EXPECT_TRUE(fires(key::F2));
}

}  // namespace
}  // namespace lodka::testing
