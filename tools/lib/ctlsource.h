// Control-file sources: a readable text turned into the byte-exact control file and offset
// file that the interpreter reads.
//
// A source is UTF-8 text. A line "@N" (N from 1 to 999, blanks and a remark may follow the
// number) starts the block of label N; every following line up to the next label line is a
// line of that block, taken as written and converted to CP866. Lines before the first label
// are remarks. Other lines that begin with "@":
//   "@@text"  the block line "@text";
//   "@."      an empty block line (empty lines at the end of a block are dropped otherwise);
//   "@-- ..." a remark.
//
// Control file: every block line followed by one NUL byte, blocks in label order.
// Offset file: an 11-byte header holding the number of label slots in characters 4-8, then
// one 11-byte record per label: label (3 digits), byte offset (5), line count (3).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace lodka::ctl {

inline constexpr int kMaxLabel = 999;
inline constexpr std::size_t kMaxLineBytes = 256;
inline constexpr long kMaxOffset = 99999;
inline constexpr int kMaxLines = 999;

struct Blocks {
  std::map<int, std::vector<std::string>> labels;  // label -> CP866 lines
};

struct ControlPair {
  std::string control;  // the bytes of the control file
  std::string offset;   // the bytes of the offset file
  std::string error;    // empty on success: "line 12: ..." otherwise
  bool ok() const { return error.empty(); }
};

// Reads a source into blocks; false with `error` set on a malformed source.
bool parse_source(std::string_view utf8, Blocks& out, std::string& error);
// Lays the blocks out as the two files; error set when a limit is exceeded.
ControlPair lay_out(const Blocks& blocks);
// Both steps.
ControlPair build_control(std::string_view utf8_source);

// Builds and writes both files (host paths); false with `error` set on failure.
bool write_control_pair(std::string_view utf8_source, const std::string& control_path,
                        const std::string& offset_path, std::string& error);

}  // namespace lodka::ctl
