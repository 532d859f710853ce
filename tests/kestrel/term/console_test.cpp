/*
 * Drives a Console through its C++ interface and checks it from three sides: its own cell buffer,
 * what the headless device last showed, and the time on a virtual clock. Keys come in two ways,
 * scripted on the device through keys(), where they arrive as the clock moves, or stuffed into the
 * type-ahead with keyboard() and put_key(). A write lands in the cell buffer first; a refresh, the
 * outermost disp_end or a wait then brings it to the device. Tests that read dev_ therefore cause
 * one of those first. Waiting costs no real time, because a wait moves the virtual clock forward.
 */
#include "kestrel/term/console.h"

#include <gtest/gtest.h>

#include "kestrel/os/clock.h"
#include "kestrel/term/headless.h"
#include "kestrel/term/keys.h"

namespace kestrel::term {
namespace {

// A console on the headless device with a virtual clock.
class ConsoleTest : public ::testing::Test {
 protected:
  // The raw pointer is taken before the move, since attach() takes ownership of the device. dev_
  // only borrows it, so a test that attaches another device can no longer count on dev_.
  ConsoleTest() : scope_(clock_) {
    auto dev = std::make_unique<HeadlessBackend>();
    dev->set_clock(&clock_);
    dev_ = dev.get();
    con_.attach(std::move(dev));
  }
  void keys(const KeyScript& s) { dev_->add(s); }
  double now() { return clock_.monotonic(); }

  // Declared first, so it is built before the scope and the device that refer to it and destroyed
  // after them. Moving it below con_ would leave the device with a pointer to a dead clock during
  // teardown.
  os::VirtualClock clock_;
  os::ClockScope scope_;
  Console con_;
  HeadlessBackend* dev_ = nullptr;
};

TEST_F(ConsoleTest, ConsoleOutputWrapsAndScrollsFromTheLastRow) {
  con_.set_color("W+/R");
  con_.set_pos(con_.max_row(), 0);
  con_.console_out(" ");
  for (int i = 1; i <= 30; ++i) {
    con_.console_new_line();
    con_.console_out("line " + std::to_string(i));
  }
  con_.refresh();
  EXPECT_EQ(dev_->row_text(24).substr(0, 8), "line 30 ");
  EXPECT_EQ(dev_->row_text(0).substr(0, 8), "line 6  ");
  EXPECT_EQ(con_.row(), 24);
  EXPECT_EQ(con_.col(), 7);
  // An attribute keeps the background in its high four bits and the foreground in the low four: R
  // is 4 and W+ is 0xF.
  EXPECT_EQ(dev_->attr(0, 0), 0x4F);
  EXPECT_EQ(dev_->attr(0, 79), 0x4F);  // scrolled-in rows take the colour

  con_.cls();
  con_.set_pos(0, 75);
  // Five letters fit in columns 75 to 79; f and g go on to columns 0 and 1 of the next row.
  con_.console_out("abcdefg");  // wraps at the right edge
  EXPECT_EQ(con_.cell(0, 79).ch, 'e');
  EXPECT_EQ(con_.cell(1, 0).ch, 'f');
  // The carriage return goes back to column 0, X replaces f, the backspace steps onto X and Y
  // replaces it. The cursor is now on the g in column 1, so the check below would find an h if
  // hidden text got through.
  con_.console_out("\rX\bY");
  EXPECT_EQ(con_.cell(1, 0).ch, 'Y');

  con_.set_console_on(false);  // SET CONSOLE OFF: nothing reaches the screen
  con_.console_out("hidden");
  EXPECT_EQ(con_.cell(1, 1).ch, 'g');
}

TEST_F(ConsoleTest, DelayedUpdatesNestAndShowAtTheOutermostEnd) {
  con_.write_at(0, 0, "one", 0x07);
  con_.refresh();
  // The refresh above has already counted, so the later checks compare with this number and not
  // with zero.
  const int shows = dev_->shows();
  EXPECT_EQ(dev_->row_text(0).substr(0, 3), "one");
  con_.disp_begin();
  con_.write_at(0, 0, "two", 0x07);
  con_.disp_begin();
  con_.write_at(1, 0, "three", 0x07);
  EXPECT_EQ(con_.inkey(), 0);  // a key poll shows nothing either
  con_.disp_end();
  EXPECT_EQ(dev_->shows(), shows);
  EXPECT_EQ(dev_->row_text(0).substr(0, 3), "one");
  con_.disp_end();
  // Both held writes go out in a single show.
  EXPECT_EQ(dev_->shows(), shows + 1);
  EXPECT_EQ(dev_->row_text(0).substr(0, 3), "two");
  EXPECT_EQ(dev_->row_text(1).substr(0, 5), "three");
  con_.disp_end();  // one DISPEND too many changes nothing
  // The count stops at 0. If it went to -1, the next disp_begin would bring it back to 0 and hold
  // nothing.
  EXPECT_EQ(con_.disp_count(), 0);

  con_.disp_begin();
  con_.disp_begin();
  con_.write_at(2, 0, "four", 0x07);
  // Closes both open levels in one call and shows the held row without a refresh.
  con_.disp_end_all();  // what the error handler does
  EXPECT_EQ(con_.disp_count(), 0);
  EXPECT_EQ(dev_->row_text(2).substr(0, 4), "four");
}

TEST_F(ConsoleTest, TimedWaitsRunOnTheVirtualClock) {
  // With no key scripted the wait uses up its whole limit, 60 virtual seconds.
  EXPECT_EQ(con_.inkey(60), 0);
  EXPECT_NEAR(now(), 60, 0.01);
  // The key comes 0.2 seconds into the next wait, so a wait of up to 0.5 seconds ends early and
  // the clock has moved by 0.2.
  keys(KeyScript().wait(0.2).key('x'));
  const double t0 = now();
  EXPECT_EQ(con_.inkey(0.5), 'x');
  EXPECT_NEAR(now() - t0, 0.2, 0.01);
  EXPECT_EQ(con_.last_key(), 'x');
  EXPECT_EQ(con_.inkey(), 0);  // nothing waiting: no wait, and the last key stays
  EXPECT_EQ(con_.last_key(), 'x');
  keys(KeyScript().wait(3).key(13));
  EXPECT_EQ(con_.inkey(kForever), 13);
  // The script is empty now, so a wait without limit could never end; the device throws instead of
  // hanging the test.
  EXPECT_THROW(con_.inkey(kForever), KeyScriptExhausted);
}

TEST_F(ConsoleTest, KeyboardReplacesWhileAnAppendGoesBehind) {
  const int ab[] = {'a', 'b'};
  con_.keyboard(ab);
  EXPECT_TRUE(con_.put_key(key::Enter));
  EXPECT_EQ(con_.next_key(), 'a');
  const int esc[] = {27};
  // Drops a, b and Enter, which were still waiting. The 535 appended next goes behind the 27, so
  // the two are read in that order.
  con_.keyboard(esc);
  con_.put_key(535);
  EXPECT_EQ(con_.inkey(), 27);
  EXPECT_EQ(con_.inkey(), 535);
  EXPECT_EQ(con_.inkey(), 0);

  // The length is given because a string built from the bare literal would stop at the zero byte.
  con_.keyboard_text(std::string("x\0", 2));  // a stuffed 0 makes 0 the last key
  EXPECT_EQ(con_.inkey(), 'x');
  EXPECT_EQ(con_.inkey(), 0);
  // An empty buffer also makes inkey() return 0, but it leaves the last key alone. The change from
  // 'x' to 0 is what proves that the stuffed key was read.
  EXPECT_EQ(con_.last_key(), 0);
}

TEST_F(ConsoleTest, TypeAheadHoldsItsSizeAndLosesTheRest) {
  con_.set_typeahead_size(20);
  con_.keyboard_text(std::string(25, 'k'));
  EXPECT_EQ(con_.typeahead().size(), 20u);
  EXPECT_FALSE(con_.put_key('z'));
  con_.clear_typeahead();
  EXPECT_EQ(con_.next_key(), 0);
  // Keys typed while the buffer is full are lost with a beep.
  for (int i = 0; i < 20; ++i) con_.put_key('q');
  // A device that hands over three keys at every read, whatever size it is asked for, and counts
  // its beeps. It lets the test overfill the type-ahead from the device side.
  struct Burst final : Backend {
    void show(const ScreenBuffer&, const ShowState&) override {}
    void read_keys(std::vector<int>& out, std::size_t, bool) override {
      for (int i = 0; i < 3; ++i) out.push_back('t');
    }
    void wait_input(double, bool) override {}
    void beep() override { ++beeps; }
    int beeps = 0;
  };
  auto burst = std::make_unique<Burst>();
  Burst* b = burst.get();
  con_.attach(std::move(burst));
  // One poll reads three keys into a buffer that already holds 20, so none of them fits and each
  // one beeps. The buffer belongs to the console and kept its keys when the device was changed.
  con_.next_key();
  EXPECT_EQ(b->beeps, 3);
  EXPECT_EQ(con_.typeahead().size(), 20u);
}

TEST_F(ConsoleTest, HotKeysRunInsideTheRuntimeWaitButNotInInkey) {
  std::vector<HotKeyCall> calls;
  // Says who is waiting: procedure, line and variable name. The key is left at 0 here, and the
  // block still receives F2, because the console fills in the key that fired.
  con_.hotkey_caller = [] { return HotKeyCall{0, "PROCN11", 42, "NAME"}; };
  con_.set_hotkey(key::F2, {[&](const HotKeyCall& c) {
                              calls.push_back(c);
                              con_.write_at(5, 5, "F2 pressed", 0x07);
                            },
                            {}});
  // The place of the shot matters: it is taken after F2 has run its block and before 'a' ends the
  // wait.
  keys(KeyScript().key(key::F2).shot().key('a'));
  EXPECT_EQ(con_.wait_key(), 'a');  // INKEY(0)-style wait: the block ran, the wait went on
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].key, key::F2);
  EXPECT_EQ(calls[0].proc, "PROCN11");
  EXPECT_EQ(calls[0].line, 42);
  EXPECT_EQ(calls[0].readvar, "NAME");
  ASSERT_EQ(dev_->shots.size(), 1u);  // the wait showed what the block drew
  EXPECT_NE(dev_->shots[0].find("F2 pressed"), std::string::npos);

  // INKEY hands the key over: xBase code that reads keys runs blocks itself.
  keys(KeyScript().key(key::F2));
  EXPECT_EQ(con_.inkey(kForever), key::F2);
  EXPECT_EQ(calls.size(), 1u);

  // A block may stuff a key: the wait returns it.
  con_.set_hotkey(key::F10, {[&](const HotKeyCall&) { con_.put_key(key::Esc); }, {}});
  // F10 is the last scripted key, so the wait can end only through the Esc that the block stuffs.
  keys(KeyScript().key(key::F10));
  EXPECT_EQ(con_.wait_key(), key::Esc);
  con_.clear_hotkey(key::F10);
  EXPECT_EQ(con_.hotkey(key::F10), nullptr);
}

TEST_F(ConsoleTest, BackgroundAndIdleTasksTickWhileWaiting) {
  int ticks = 0, idles = 0;
  // The interval is in seconds, and true registers the task as active. It still does not run until
  // the console's own background switch is on.
  con_.tasks().add_background(
      [&] {
        ++ticks;
        con_.write_at(con_.max_row(), 0, "!", 0xA2);
      },
      1.0, true);
  con_.tasks().add_idle([&] { ++idles; });
  keys(KeyScript().wait(5).key(13));
  EXPECT_EQ(con_.inkey(kForever), 13);
  EXPECT_EQ(ticks, 0);  // background tasks are off
  // More than 50 runs in 5 seconds means that a wait calls the idle tasks more often than every
  // 0.1 second on average.
  EXPECT_GT(idles, 50);

  con_.set_background_on(true);
  keys(KeyScript().wait(5).key(13));
  EXPECT_EQ(con_.inkey(kForever), 13);
  // One run a second over 5 seconds gives 5 runs, or 6 when the first one falls at the very start.
  EXPECT_GE(ticks, 5);
  EXPECT_LE(ticks, 6);
  EXPECT_EQ(dev_->row_text(24).substr(0, 1), "!");
  EXPECT_EQ(dev_->attr(24, 0), 0xA2);

  // Between runtime operations: every `every` ticks, when a task is due.
  ticks = 0;
  con_.set_background_every(10);
  // Makes the task overdue before the first tick, so the nine ticks without a run come from the
  // setting of 10 and not from the interval. Two seconds have passed, yet the tenth tick runs the
  // task once: missed intervals are not made up.
  clock_.advance(2);
  for (int i = 0; i < 9; ++i) con_.background_tick();
  EXPECT_EQ(ticks, 0);
  con_.background_tick();
  EXPECT_EQ(ticks, 1);
}

TEST_F(ConsoleTest, AltCEndsTheProgramOnlyWhenCancelIsOn) {
  int cancels = 0;
  con_.on_cancel = [&] { ++cancels; };
  // The wait takes Alt+C for itself, calls on_cancel and goes on until 'x'.
  keys(KeyScript().key(key::alt('c')).key('x'));
  EXPECT_EQ(con_.inkey(kForever), 'x');
  EXPECT_EQ(cancels, 1);
  con_.set_cancel(false);
  keys(KeyScript().key(key::alt('c')));
  EXPECT_EQ(con_.inkey(kForever), 302);
  const int stuffed[] = {302};
  // Cancel is switched on again so that the stuffed 302 is read while a typed one would cancel.
  // The count stays at 1.
  con_.set_cancel(true);
  con_.keyboard(stuffed);  // a stuffed Alt+C is just a key
  EXPECT_EQ(con_.inkey(), 302);
  EXPECT_EQ(cancels, 1);
}

TEST_F(ConsoleTest, ModifierStateFollowsTheScriptOrAnInjection) {
  // The first three values are shift, ctrl and alt, in that order.
  EXPECT_EQ(con_.modifiers(), (Modifiers{false, false, false, true}));
  keys(KeyScript().modifiers({true, false, false, true}).wait(1).modifiers({}).key('a'));
  // Ends after 0.5 of the scripted 1 second, while shift is still down. The next wait passes the
  // release and then gets 'a'.
  con_.inkey(0.5);
  EXPECT_TRUE(con_.modifiers().shift);
  EXPECT_EQ(con_.inkey(kForever), 'a');
  EXPECT_FALSE(con_.modifiers().shift);
  con_.inject_modifiers(Modifiers{false, true, false, true});
  EXPECT_TRUE(con_.modifiers().ctrl);
}

TEST_F(ConsoleTest, KeyHooksSeeKeysAndEveryPressAndReleaseOfTheModifiers) {
  std::string seen;
  // Writes each event as a short text, so that one string comparison checks kinds, order and
  // modifiers together.
  auto note = [&seen](const KeyEvent& e) {
    if (e.kind == KeyEvent::Key) seen += "key " + std::to_string(e.key) + (e.mods.shift ? "+S" : "") + ";";
    else seen += std::string("mods ") + (e.mods.shift ? "S" : "") + (e.mods.ctrl ? "C" : "") + (e.mods.alt ? "A" : "") + ";";
  };
  const int id = con_.add_key_hook(note);
  // Shift pressed while the program waits, a key typed with it, then released; Ctrl alone.
  keys(KeyScript()
           .modifiers({true, false, false, true}).wait(1).key('A')
           .modifiers({false, false, false, true}).wait(1)
           .modifiers({false, true, false, true}).wait(1).modifiers({false, false, false, true}).wait(1).key('b'));
  EXPECT_EQ(con_.inkey(kForever), 'A');
  EXPECT_EQ(con_.inkey(kForever), 'b');
  // Each change of state gives one event, and an empty "mods ;" is a release. Ctrl pressed and
  // released without a key still gives two events; 65 and 98 are the codes of 'A' and 'b'.
  EXPECT_EQ(seen, "mods S;key 65+S;mods ;mods C;mods ;key 98;");
  // Keys stuffed by the program are no key events; an injected state is one.
  seen.clear();
  con_.put_key('c');
  EXPECT_EQ(con_.inkey(), 'c');
  con_.inject_modifiers(Modifiers{false, false, true, true});
  EXPECT_EQ(seen, "mods A;");
  // A removed hook sees nothing more; a hook may remove itself while it runs.
  con_.remove_key_hook(id);
  int calls = 0;
  int self = 0;
  // The hook captures self by reference because its number is known only once add_key_hook has
  // returned. The first injection calls it and removes it, so the second one leaves calls at 1.
  self = con_.add_key_hook([&](const KeyEvent&) {
    ++calls;
    con_.remove_key_hook(self);
  });
  con_.inject_modifiers(Modifiers{false, false, false, true});
  con_.inject_modifiers(Modifiers{true, false, false, true});
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, "mods A;");
}

TEST_F(ConsoleTest, SavedScreenPutsBackCellsCursorAndColours) {
  con_.write_at(3, 3, "keep", 0x1E);
  con_.set_pos(7, 8);
  con_.set_color("GR+/B");
  {
    // Takes the state when it is built and puts it back at the closing brace, so the changes in
    // between must stay inside this block.
    SavedScreen saved(con_);
    con_.set_color("W/R");
    con_.cls();
    con_.box({1, 1, 5, 20}, kFrameDouble, 0x4F);
    con_.set_cursor(kCursorNone);
    EXPECT_EQ(con_.row(), 2);  // inside the box
  }
  EXPECT_EQ(con_.cell(3, 3).ch, 'k');
  EXPECT_EQ(con_.cell(3, 3).attr, 0x1E);
  EXPECT_EQ(con_.row(), 7);
  EXPECT_EQ(con_.col(), 8);
  EXPECT_EQ(con_.cursor(), kCursorNormal);
  // GR+/B is background 1 and foreground 0xE, the colour set before the block and not the W/R set
  // inside it.
  EXPECT_EQ(con_.attr(), 0x1E);
}

TEST_F(ConsoleTest, SetModeFollowsWhatTheDeviceCanShow) {
  EXPECT_TRUE(con_.set_mode(50, 80));
  // max_row() is the last row's index, one less than the number of rows.
  EXPECT_EQ(con_.max_row(), 49);
  EXPECT_FALSE(con_.set_mode(0, 80));
  EXPECT_TRUE(con_.set_mode(25, 80));
  EXPECT_EQ(con_.max_col(), 79);
}

}  // namespace
}  // namespace kestrel::term
