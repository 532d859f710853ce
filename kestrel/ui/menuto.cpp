// @ PROMPT / MENU TO: prompts on the screen, one of them highlighted; arrows move (wrapping at
// the ends when SET WRAP is on), Enter, PgUp and PgDn choose the current prompt, a prompt's
// first letter chooses it at once, Esc leaves with 0.
#include <algorithm>

#include "kestrel/core/context.h"
#include "kestrel/core/cp866.h"
#include "kestrel/core/registry.h"
#include "kestrel/core/set.h"
#include "kestrel/ui/console.h"
#include "kestrel/ui/widgets.h"

namespace kestrel::ui {
namespace {

struct Prompt {
  int row, col;
  std::string text;
  std::string message;
};

struct PromptList final : Service {
  std::vector<Prompt> pending;
};

void show_message(const Prompt& p, std::size_t& shown_len) {
  Console& con = port();
  int row = static_cast<int>(ctx().sets.number(Set::Message));
  if (row <= 0) return;
  std::string normal = color_part(con.color(), 1);
  bool center = ctx().sets.logical(Set::MCenter);
  int width = con.max_col() + 1;
  if (shown_len) {
    // Clear what the previous prompt's message left.
    int col = center ? std::max(0, (width - static_cast<int>(shown_len)) / 2) : 0;
    con.write(row, col, std::string(shown_len, ' '), normal);
    shown_len = 0;
  }
  if (p.message.empty()) return;
  int col = center ? std::max(0, (width - static_cast<int>(p.message.size())) / 2) : 0;
  con.write(row, col, p.message, normal);
  shown_len = p.message.size();
}

unsigned char first_letter(const std::string& t) {
  std::size_t p = t.find_first_not_of(' ');
  return p == std::string::npos ? 0 : cp866_upper(static_cast<unsigned char>(t[p]));
}

}  // namespace

void at_prompt(int row, int col, std::string_view text, const Value& message) {
  Console& con = port();
  Prompt p{row, col, std::string(text), message.is_string() ? std::string(message.str()) : std::string()};
  con.write(row, col, p.text, color_part(con.color(), 1));
  con.set_pos(row, col + static_cast<int>(p.text.size()));
  ctx().service<PromptList>().pending.push_back(std::move(p));
}

int menu_to(int initial) {
  // The prompts belong to this menu; a hot key may build a menu of its own meanwhile.
  std::vector<Prompt> prompts = std::move(ctx().service<PromptList>().pending);
  ctx().service<PromptList>().pending.clear();
  if (prompts.empty()) return 0;
  Console& con = port();
  int n = static_cast<int>(prompts.size());
  int cur = initial >= 1 && initial <= n ? initial : 1;
  std::size_t msg_len = 0;
  auto draw = [&](int i, bool hi) {
    const Prompt& p = prompts[static_cast<std::size_t>(i - 1)];
    std::string color_list = con.color();
    con.write(p.row, p.col, p.text, hi ? color_part(color_list, 2) : color_part(color_list, 1));
  };
  for (;;) {
    draw(cur, true);
    show_message(prompts[static_cast<std::size_t>(cur - 1)], msg_len);
    const Prompt& p = prompts[static_cast<std::size_t>(cur - 1)];
    con.set_pos(p.row, p.col);
    int key = wait_key();
    bool wrap = ctx().sets.logical(Set::Wrap);
    int next = cur;
    int chosen = -1;
    switch (key) {
      case key::Up:
      case key::Left:
        next = cur > 1 ? cur - 1 : (wrap ? n : cur);
        break;
      case key::Down:
      case key::Right:
        next = cur < n ? cur + 1 : (wrap ? 1 : cur);
        break;
      case key::Home: next = 1; break;
      case key::End: next = n; break;
      case key::Enter:
      case key::PgUp:
      case key::PgDn:
        chosen = cur;
        break;
      case key::Esc:
        chosen = 0;
        break;
      default:
        if (key >= 32 && key <= 255) {
          unsigned char k = cp866_upper(static_cast<unsigned char>(key));
          for (int i = 1; i <= n; ++i)
            if (first_letter(prompts[static_cast<std::size_t>(i - 1)].text) == k) {
              next = i;
              chosen = i;
              break;
            }
        }
        break;
    }
    if (next != cur) {
      draw(cur, false);
      cur = next;
      draw(cur, true);
    }
    if (chosen >= 0) {
      const Prompt& q = prompts[static_cast<std::size_t>(cur - 1)];
      con.set_pos(q.row, q.col);
      return chosen;
    }
  }
}

// __ATPROMPT(row, col, prompt, message)
KESTREL_FUNCTION(__ATPROMPT) {
  Console& con = port();
  at_prompt(args.opt_int(1).value_or(con.row()), args.opt_int(2).value_or(con.col()), args.text_or(3), args[4]);
  return Value::logical(false);
}

// __MENUTO(block, variable name): starts on the variable's value, stores the choice in it.
KESTREL_FUNCTION(__MENUTO) {
  const Value& block = args[1];
  int initial = 1;
  if (block.is_block()) {
    Value v = eval_block(block);
    if (v.is_numeric()) initial = static_cast<int>(v.as_int());
  }
  int choice = menu_to(initial);
  if (block.is_block()) eval_block(block, {Value::integer(choice)});
  return Value::integer(choice);
}

}  // namespace kestrel::ui
