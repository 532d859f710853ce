// The text editor on the headless console: an editor over a box, keys handed to it one at a
// time, and the text and lines read back as UTF-8.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/classes/teditor.h"
#include "kestrel/core/cp866.h"
#include "kestrel/os/clipboard.h"
#include "services_fixture.h"

namespace lodka::testing {

class EditorTest : public ServicesTest {
 protected:
  EditorTest() {
    // The program's start-up settings: no scoreboard, insert mode on.
    kestrel::ctx().sets.set_logical(kestrel::Set::Scoreboard, false);
    kestrel::ctx().sets.set_logical(kestrel::Set::Insert, true);
    kestrel::os::set_clipboard_text("");
  }

  struct Box {
    int top, left, bottom, right;
  };
  static constexpr Box kBox{0, 0, 9, 19};
  // An editor on text (UTF-8) in a box; line length NIL means the window width.
  TextEditor& open(std::string_view utf8, kestrel::Value line_length = {}, bool edit = true, Box box = kBox,
                   kestrel::Value text_row = {}, kestrel::Value text_col = {}) {
    ed_ = std::make_unique<TextEditor>();
    TextEditor::Setup s;
    s.text = kestrel::utf8_to_cp866(utf8);
    s.top = kestrel::Value::integer(box.top);
    s.left = kestrel::Value::integer(box.left);
    s.bottom = kestrel::Value::integer(box.bottom);
    s.right = kestrel::Value::integer(box.right);
    s.edit_mode = kestrel::Value::logical(edit);
    s.line_length = line_length;
    s.text_row = text_row;
    s.text_col = text_col;
    ed_->create(s);
    return *ed_;
  }
  TextEditor& ed() { return *ed_; }
  void press(std::initializer_list<int> keys) {
    for (int k : keys) ed_->edit_key(k);
  }
  void type(std::string_view utf8) {
    for (char c : kestrel::utf8_to_cp866(utf8)) ed_->edit_key(static_cast<unsigned char>(c));
  }
  void at(int row, int col) { ed_->goto_pos(static_cast<std::size_t>(row), col, false); }
  std::string text(bool marks = false) const { return kestrel::cp866_to_utf8(ed_->get_text(marks)); }
  // Each line as its text followed by "|" for a soft end or "#" for a hard one.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& l : ed_->lines()) out.push_back(kestrel::cp866_to_utf8(l.text) + (l.soft ? "|" : "#"));
    return out;
  }
  std::string clipboard() const { return kestrel::cp866_to_utf8(kestrel::os::clipboard_text()); }
  std::string shown(int r, int c, int len) const { return row(r).substr(static_cast<std::size_t>(c), static_cast<std::size_t>(len)); }

  std::unique_ptr<TextEditor> ed_;
};

using Lines = std::vector<std::string>;

}  // namespace lodka::testing
