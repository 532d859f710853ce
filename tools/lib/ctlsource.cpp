/*
 * Turns a readable source into the bytes of a control file and of the offset file that indexes it.
 * The text is first split into CP866 lines grouped by label, then the groups are laid end to end
 * while a fixed-width record is written for each. Both steps work in memory, so a malformed source
 * is reported before any output file is opened. Failure travels as a message string, and an empty
 * one means success.
 */
#include "tools/lib/ctlsource.h"

#include <cstdio>
#include <fstream>

#include "kestrel/core/cp866.h"

namespace lodka::ctl {
namespace {

std::string at_line(int line, std::string_view what) {
  return "line " + std::to_string(line) + ": " + std::string(what);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "@N ..." -> N; 0 when the line is not a label line.
int label_of(std::string_view line) {
  // Gives -1 when something other than a blank follows the digits, as in @12x. @0 also yields 0,
  // so the caller has to tell it from an ordinary line.
  if (line.size() < 2 || line[0] != '@' || !is_digit(line[1])) return 0;
  std::size_t i = 1;
  long n = 0;
  while (i < line.size() && is_digit(line[i])) {
    n = n * 10 + (line[i] - '0');
    // Stops a long run of digits from overflowing; the capped value is still above kMaxLabel and
    // is refused.
    if (n > 100000) n = 100000;
    ++i;
  }
  if (i < line.size() && line[i] != ' ' && line[i] != '\t') return -1;
  return static_cast<int>(n);
}

// The width is a minimum: 7 in width 3 gives 007, but 1234 would take four characters and shift
// all that follows.
std::string fixed_digits(long n, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*ld", width, n);
  return buf;
}

}  // namespace

bool parse_source(std::string_view src, Blocks& out, std::string& error) {
  out.labels.clear();
  std::vector<std::string>* block = nullptr;
  // Lines up to this count stay even when empty (the last "@." or "@@" line of each block).
  std::map<int, std::size_t> kept;
  int current = 0;
  int line_no = 0;
  std::size_t pos = 0;
  while (pos < src.size()) {
    std::size_t end = src.find('\n', pos);
    std::string_view line = src.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? src.size() : end + 1;
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    bool explicit_line = false;
    if (!line.empty() && line[0] == '@') {
      int label = label_of(line);
      if (label != 0) {
        if (label < 0 || label > kMaxLabel) {
          error = at_line(line_no, "a label is a number from 1 to 999");
          return false;
        }
        if (out.labels.count(label)) {
          error = at_line(line_no, "label " + std::to_string(label) + " is given twice");
          return false;
        }
        // Creates the block at once, so a label without lines still gets a record. The pointer
        // stays valid as labels are added, because std::map does not move its elements.
        block = &out.labels[label];
        current = label;
        continue;
      }
      if (line.size() >= 2 && line[1] == '0') {
        error = at_line(line_no, "a label is a number from 1 to 999");
        return false;
      }
      if (line.starts_with("@--")) continue;
      explicit_line = true;
      if (line == "@.") {
        line = {};
      } else if (line.starts_with("@@")) {
        line.remove_prefix(1);
      } else {
        error = at_line(line_no, "unknown directive (write @@ for a line that begins with @)");
        return false;
      }
      // Directives are checked even before the first label, so an unknown one is an error there
      // too.
      if (!block) continue;
    }
    if (!block) continue;
    std::string cp = kestrel::utf8_to_cp866(line);
    // A character without a CP866 code does not survive the way there and back.
    if (kestrel::cp866_to_utf8(cp) != line) {
      error = at_line(line_no, "text that CP866 cannot hold");
      return false;
    }
    // NUL ends a line in the control file, so one inside would make two lines of it.
    if (cp.find('\0') != std::string::npos) {
      error = at_line(line_no, "a NUL byte inside a line");
      return false;
    }
    // Measured after conversion: a Cyrillic letter takes two bytes in UTF-8 but one here.
    if (cp.size() > kMaxLineBytes) {
      error = at_line(line_no, "longer than 256 characters");
      return false;
    }
    block->push_back(std::move(cp));
    if (explicit_line) kept[current] = block->size();
  }
  // Drops empty lines from the end, but not past the last explicit one: a, @. and two empty lines
  // leave two lines.
  for (auto& [label, lines] : out.labels)
    while (lines.size() > kept[label] && lines.back().empty()) lines.pop_back();
  error.clear();
  return true;
}

ControlPair lay_out(const Blocks& blocks) {
  ControlPair pair;
  // The highest label, not the number of labels: labels 1 and 5 give 5 slots but two records.
  int slots = blocks.labels.empty() ? 0 : blocks.labels.rbegin()->first;
  pair.offset = fixed_digits(0, 3) + fixed_digits(slots, 5) + fixed_digits(0, 3);
  for (const auto& [label, lines] : blocks.labels) {
    long offset = static_cast<long>(pair.control.size());
    // Only the start of a block must fit five digits; its lines may run past that.
    if (offset > kMaxOffset) {
      pair.error = "label " + std::to_string(label) + " starts beyond byte 99999 of the control file";
      return pair;
    }
    if (lines.size() > static_cast<std::size_t>(kMaxLines)) {
      pair.error = "label " + std::to_string(label) + " has more than 999 lines";
      return pair;
    }
    // Checked again because the blocks may come from a caller other than parse_source.
    for (const auto& l : lines) {
      if (l.size() > kMaxLineBytes || l.find('\0') != std::string::npos) {
        pair.error = "label " + std::to_string(label) + " has a line the control file cannot hold";
        return pair;
      }
      pair.control += l;
      pair.control.push_back('\0');
    }
    // If label 1 holds ab and c, it takes 5 bytes, and a one-line label 3 after it gets
    // 00300005001.
    pair.offset += fixed_digits(label, 3) + fixed_digits(offset, 5) +
                   fixed_digits(static_cast<long>(lines.size()), 3);
  }
  return pair;
}

ControlPair build_control(std::string_view utf8_source) {
  Blocks blocks;
  ControlPair pair;
  if (!parse_source(utf8_source, blocks, pair.error)) return pair;
  return lay_out(blocks);
}

namespace {
bool write_file(const std::string& path, const std::string& bytes, std::string& error) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (f) f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing before the last test catches errors that appear only when the buffer is flushed.
  if (f) f.close();
  if (!f) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}
}  // namespace

bool write_control_pair(std::string_view utf8_source, const std::string& control_path,
                        const std::string& offset_path, std::string& error) {
  ControlPair pair = build_control(utf8_source);
  if (!pair.ok()) {
    error = pair.error;
    return false;
  }
  // The offset file is not touched when the control file cannot be written.
  return write_file(control_path, pair.control, error) && write_file(offset_path, pair.offset, error);
}

}  // namespace lodka::ctl
