// The GET object: one input field bound to a variable through a block. It keeps the edit
// buffer under the field's picture, moves the cursor over the editable positions, edits
// characters, numbers (minus, decimal point, clear on the first key), dates (bad-date state)
// and logicals, hides a password's input, and writes the value back through its block.
//
// The reader class drives it by message. Variables: row, col, block, name, subscript, picture,
// colorSpec, cargo, preBlock (WHEN), postBlock (VALID), reader, control, caption, message,
// exitState, buffer (NIL without focus), type, pos, decPos, changed, clear, minus, typeOut,
// badDate, rejected, hasFocus, original, hideInput (picture function P on a character field),
// leftAlign (picture function L on a number). Methods: setFocus, killFocus, display,
// colorDisp, varGet, varPut, assign, updateBuffer, reset, undo, unTransform, home, end, left,
// right, wordLeft, wordRight, backSpace, delete, delEnd, delWordLeft, delWordRight, insert,
// overStrike, toDecPos, redisplayLeft.
#pragma once

#include <string>

#include "kestrel/core/object.h"
#include "kestrel/core/value.h"
#include "kestrel/ui/picture.h"

namespace kestrel::ui {

class GetObject final : public Object {
 public:
  explicit GetObject(const Class& cls) : Object(cls) {}

  // Bound state.
  int row = 0, col = 0;
  Value block, name, subscript, cargo, pre_block, post_block, reader, control, caption;
  Value message = Value::string("");
  std::string color_spec;
  std::string picture_text;
  bool has_picture = false;
  int exit_state = 0;

  // Edit state.
  bool has_focus = false;
  std::string buffer;
  int pos = 0;  // 1-based; buffer length + 1 once typing ran past the end
  char type = 'U';
  bool changed = false, clear = false, minus = false, type_out = false, rejected = false;
  bool hide_input = false, left_align = false;
  Value original;

  void set_picture(const Value& pic);
  Value var_get() const;
  void var_put(const Value& v);

  void set_focus();
  void kill_focus();
  void display();
  void reset();
  void undo();
  void assign();
  void update_buffer();
  Value untransform() const;
  bool bad_date() const;
  int dec_pos() const;  // 1-based position of the decimal point, 0 when none

  void home();
  void end();
  void left();
  void right();
  void word_left();
  void word_right();
  void backspace();
  void del();
  void del_end();
  void del_word_left();
  void del_word_right();
  void put_char(unsigned char c, bool insert);
  void to_dec_pos();
  void redisplay_left();

 private:
  Picture pic_;
  std::string mask_;  // one mask character per buffer position ('\0' = literal)
  int offset_ = 0;    // first buffer position shown by a scrolling (@S) field

  void build_buffer(const Value& v);
  bool editable(int p) const;  // 1-based
  int first_editable() const;
  int last_editable() const;
  int next_editable(int p) const;
  int prev_editable(int p) const;
  void run_bounds(int p, int& from, int& to) const;
  bool accept(int p, unsigned char& c) const;
  std::string blank_buffer() const;
};

const Class& get_class();
// A new GET (GETNEW's arguments).
Ref<GetObject> make_get(int row, int col, const Value& block, const Value& name,
                        const Value& picture = {}, const Value& color = {});

}  // namespace kestrel::ui
