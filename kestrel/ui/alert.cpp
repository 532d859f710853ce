// ALERT: a box in the middle of the screen with the message lines (";" breaks them) and a row
// of option buttons; arrows move, Enter or an option's first letter chooses, Esc answers 0.
#include <algorithm>

#include "kestrel/core/context.h"
#include "kestrel/core/cp866.h"
#include "kestrel/core/registry.h"
#include "kestrel/core/set.h"
#include "kestrel/ui/console.h"
#include "kestrel/ui/widgets.h"

namespace kestrel::ui {
namespace {

// The colour with foreground and background exchanged ("W+/R" -> "R/W+" without the "+").
std::string inverse(std::string_view c) {
  // The plus is dropped from the old foreground and the star from the old background, as each mark
  // belongs to the side it stood on. A colour without a slash falls back to "N/W".
  std::size_t slash = c.find('/');
  if (slash == std::string_view::npos) return "N/W";
  std::string fg(c.substr(0, slash)), bg(c.substr(slash + 1));
  fg.erase(std::remove(fg.begin(), fg.end(), '+'), fg.end());
  bg.erase(std::remove(bg.begin(), bg.end(), '*'), bg.end());
  return bg + "/" + fg;
}

}  // namespace

int alert(std::string_view message, const std::vector<std::string>& options_in, std::string_view color,
          double delay) {
  Console& con = port();
  std::vector<std::string> options = options_in;
  if (options.empty()) options.push_back("Ok");
  std::string normal = color.empty() ? "W+/R" : color_part(color, 1);
  std::string high = color.empty() ? "W+/B" : color_part(color, 2);
  if (high.empty()) high = inverse(normal);

  int max_text = std::max(10, con.max_col() - 5);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Runs one step past the end so that the last line is stored as well. "A;;B" gives three lines
  // with an empty one between, and an empty message gives one empty line.
  for (std::size_t i = 0; i <= message.size(); ++i) {
    if (i == message.size() || message[i] == ';') {
      std::string line(message.substr(start, i - start));
      // Long lines are cut by length, not at words: with max_text 74, 150 characters become 74, 74
      // and 2.
      while (static_cast<int>(line.size()) > max_text) {
        lines.push_back(line.substr(0, static_cast<std::size_t>(max_text)));
        line.erase(0, static_cast<std::size_t>(max_text));
      }
      lines.push_back(line);
      start = i + 1;
    }
  }
  // Each button has a blank on both sides and two columns separate neighbours: "Yes" and "No" take
  // 5 + 4 + 2 = 11.
  int buttons_width = 0;
  for (auto& o : options) buttons_width += static_cast<int>(o.size()) + 2;
  buttons_width += 2 * (static_cast<int>(options.size()) - 1);
  int inner = buttons_width;
  for (auto& l : lines) inner = std::max(inner, static_cast<int>(l.size()));
  inner = std::min(inner, con.max_col() - 3);
  // The four extra rows are the two borders, a blank row and the button row. On a screen of 25
  // rows a one-line message gives rows 10 to 14, with the text on 11 and the buttons on 13.
  int height = static_cast<int>(lines.size()) + 4;
  int top = std::max(0, (con.max_row() + 1 - height) / 2);
  int left = std::max(0, (con.max_col() + 1 - (inner + 4)) / 2);
  int bottom = std::min(con.max_row(), top + height - 1);
  int right = std::min(con.max_col(), left + inner + 3);

  std::string saved = con.save(top, left, bottom, right);
  int old_cursor = con.cursor();
  int old_row = con.row(), old_col = con.col();
  con.set_cursor(0);
  // Puts the screen, cursor shape and position back on every return from the key loop, and when an
  // exception unwinds through here. It holds a reference to `saved`, so it must be declared after
  // it to be destroyed first.
  struct Restore {
    Console& con;
    int top, left, bottom, right, cursor, row, col;
    std::string& saved;
    ~Restore() {
      con.restore(top, left, bottom, right, saved);
      con.set_cursor(cursor);
      con.set_pos(row, col);
    }
  } restore{con, top, left, bottom, right, old_cursor, old_row, old_col, saved};

  con.box(top, left, bottom, right, "\xda\xc4\xbf\xb3\xd9\xc4\xc0\xb3 ", normal);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    int col = left + 2 + (inner - static_cast<int>(lines[i].size())) / 2;
    con.write(top + 1 + static_cast<int>(i), col, lines[i], normal);
  }
  int brow = bottom - 1;
  std::vector<int> bcol;
  // The step of size + 4 covers the button's two blanks and the gap, matching the width counted
  // above. If "Yes" starts at column 34, "No" starts at 41.
  int x = left + 2 + (inner - buttons_width) / 2;
  for (auto& o : options) {
    bcol.push_back(x);
    x += static_cast<int>(o.size()) + 4;
  }
  int n = static_cast<int>(options.size());
  int cur = 1;
  // Every button is painted again on each round, which moves the highlight without remembering the
  // previous choice. Moves wrap at both ends: Left on the first of three options goes to the
  // third.
  for (;;) {
    for (int i = 1; i <= n; ++i)
      con.write(brow, bcol[static_cast<std::size_t>(i - 1)], " " + options[static_cast<std::size_t>(i - 1)] + " ",
                i == cur ? high : normal);
    int key = wait_key(delay > 0 ? delay : 0);
    switch (key) {
      case 0: return 0;  // the delay ran out
      case key::Esc: return 0;
      case key::Enter: return cur;
      case key::Left:
      case key::Up:
      case key::ShiftTab:
        cur = cur > 1 ? cur - 1 : n;
        break;
      case key::Right:
      case key::Down:
      case key::Tab:
        cur = cur < n ? cur + 1 : 1;
        break;
      case key::Home: cur = 1; break;
      case key::End: cur = n; break;
      default:
        if (key >= 32 && key <= 255) {
          // A letter answers at once, without Enter. Case is ignored and leading blanks in the
          // option are skipped; if two options share a first letter, the leftmost wins.
          unsigned char k = cp866_upper(static_cast<unsigned char>(key));
          for (int i = 1; i <= n; ++i) {
            const std::string& o = options[static_cast<std::size_t>(i - 1)];
            std::size_t p = o.find_first_not_of(' ');
            if (p != std::string::npos && cp866_upper(static_cast<unsigned char>(o[p])) == k) return i;
          }
        }
        break;
    }
  }
}

std::string scoreboard_text(Scoreboard which) {
  switch (which) {
    case Scoreboard::Insert: return "<insert>";
    // As many blanks as "<insert>" has characters, so writing this in the same place wipes it out.
    case Scoreboard::Overwrite: return "        ";
    case Scoreboard::BadDate: return "Invalid date";
  }
  return {};
}

// ALERT(message, options, colour, delay)
KESTREL_FUNCTION(ALERT) {
  // Without a message string nothing is drawn and the result is an empty value, which differs from
  // the 0 given for Esc.
  if (!args[1].is_string()) return {};
  // Entries that are not strings are left out, so the answer counts the buttons shown: for {"A",
  // 5, "B"}, choosing B answers 2.
  std::vector<std::string> options;
  if (Array* a = args[2].array_ptr())
    for (auto& v : a->items)
      if (v.is_string()) options.emplace_back(v.str());
  return Value::integer(alert(args[1].str(), options, args.text_or(3), args.num_or(4, 0)));
}

}  // namespace kestrel::ui
