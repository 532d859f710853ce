// Key decoding: the bytes an xterm-style terminal sends (UTF-8 text, control bytes, CSI and
// SS3 sequences with modifier parameters, ESC-prefixed Alt keys) turned into key codes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrel::term {

class KeyDecoder {
 public:
  // `backspace_is_del`: the terminal's Backspace sends DEL (0x7F), so BS (0x08) is
  // Ctrl+Backspace; otherwise both bytes are Backspace.
  explicit KeyDecoder(bool backspace_is_del = true) : backspace_is_del_(backspace_is_del) {}

  // Decodes what it can; an incomplete sequence waits for the next bytes.
  void feed(std::string_view bytes, std::vector<int>& out);
  // No more bytes came for a while: an incomplete sequence is taken as it stands (a lone ESC
  // is the Esc key).
  void flush(std::vector<int>& out);
  bool pending() const { return !buf_.empty(); }

 private:
  enum class Step { Done, NeedMore };
  Step decode_one(std::vector<int>& out, bool final);
  Step decode_csi(std::vector<int>& out, bool final);
  Step decode_ss3(std::vector<int>& out, bool final);
  int control_key(unsigned char b) const;

  bool backspace_is_del_;
  std::string buf_;
};

}  // namespace kestrel::term
