#include "kestrel/term/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>

#if defined(__linux__)
#include <linux/tiocl.h>
#endif

#include "kestrel/core/cp866.h"
#include "kestrel/os/clock.h"
#include "kestrel/term/terminfo.h"

#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS 1
#include <curses.h>

namespace kestrel::term {

namespace {

// How long the rest of an escape sequence may take to arrive before a lone ESC counts as the
// Esc key.
constexpr double kEscapeDelay = 0.03;

// What a crash handler writes and restores; filled once the terminal is open, read only by the
// handler (which may call nothing but async-signal-safe functions).
struct CrashRestore {
  termios saved{};
  bool have_termios = false;
  int stdin_flags = -1;  // standard input's file flags before it was made non-blocking
  char reset[256] = {};
  std::size_t reset_len = 0;
  std::atomic<bool> armed{false};
};
CrashRestore g_crash;
std::atomic<bool> g_resized{false};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTERM, SIGHUP, SIGQUIT};

void crash_handler(int sig) {
  if (g_crash.armed.exchange(false)) {
    if (g_crash.reset_len) [[maybe_unused]] auto n = write(STDOUT_FILENO, g_crash.reset, g_crash.reset_len);
    if (g_crash.have_termios) tcsetattr(STDIN_FILENO, TCSANOW, &g_crash.saved);
    if (g_crash.stdin_flags >= 0) fcntl(STDIN_FILENO, F_SETFL, g_crash.stdin_flags);
  }
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void winch_handler(int) { g_resized.store(true); }

const char* cap(const char* name) {
  char* s = tigetstr(const_cast<char*>(name));
  return (s == nullptr || s == reinterpret_cast<char*>(-1)) ? nullptr : s;
}

// Padding marks in a description's strings ("$<5>" after a vt100's cursor move) are the
// terminal's business: every string goes out through terminfo's output routine.
void append_cap(std::string& out, const char* name) { terminfo_append(out, cap(name)); }

// PC colour numbers (blue is 1, red 4) to curses numbers (red is 1, blue 4).
constexpr std::array<short, 8> kCursesColor = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
                                               COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

}  // namespace

// The screen is drawn with the terminal's own control strings (from terminfo), composed once
// per colour and written in one piece per update: asking curses to interpret a colour string
// for every cell change costs several times the whole budget of an update.
struct TerminalBackend::Impl {
  SCREEN* screen = nullptr;
  FILE* out = nullptr;
  FILE* in_file = nullptr;  // opened by open_output
  bool reads_keys = true;
  int in_fd = STDIN_FILENO;
  ScreenBuffer shown{1, 1};
  ShowState last_state;
  bool full_redraw = true;
  int cursor_shape = -1;
  bool cursor_visible = true;
  bool blink = false;
  bool colors16 = false, colors8 = false;
  bool eats_newline = true;  // writing the last column does not scroll (xenl)
  const char* cup = nullptr;
  const char* cursor_style = nullptr;  // DECSCUSR-style "Ss", when the terminal has it
  std::string clear_screen, sgr0, civis, cnorm;
  std::array<std::string, 512> sgr;  // by fg | bg << 4 | blink << 8, filled on first use
  std::array<bool, 512> sgr_ready{};
  std::array<std::string, 256> glyph;  // UTF-8 of each CP866 byte as the screen shows it
  std::string obuf;
  KeyDecoder decoder;
  double last_byte = 0;
  bool linux_shift_state = false;
  bool suspended = false;
  std::array<struct sigaction, std::size(kCrashSignals)> old_crash{};
  struct sigaction old_winch{};

  void setup_strings();
  const std::string& sgr_for(Attr a, bool blink_on);
  void move(int row, int col);
  void restore();
};

namespace {
std::string tparm_str(const char* cap_str, long a = 0, long b = 0) {
  if (!cap_str) return {};
  std::string out;
  terminfo_append(out, tparm(const_cast<char*>(cap_str), a, b, 0L, 0L, 0L, 0L, 0L, 0L, 0L));
  return out;
}
std::string cap_str(const char* name) {
  std::string out;
  append_cap(out, name);
  return out;
}
}  // namespace

void TerminalBackend::Impl::setup_strings() {
  const int colors = tigetnum(const_cast<char*>("colors"));
  const bool has_setaf = cap("setaf") && cap("setab");
  colors16 = has_setaf && colors >= 16;
  colors8 = has_setaf && !colors16 && colors >= 8;
  eats_newline = tigetflag(const_cast<char*>("xenl")) > 0 || tigetflag(const_cast<char*>("am")) <= 0;
  cup = cap("cup");
  cursor_style = cap("Ss");
  clear_screen = cap_str("clear");
  sgr0 = cap_str("sgr0");
  civis = cap_str("civis");
  cnorm = cap_str("cnorm");
  for (int b = 0; b < 256; ++b) {
    glyph[static_cast<std::size_t>(b)].clear();
    append_utf8(glyph[static_cast<std::size_t>(b)], cp866_screen_glyph(static_cast<unsigned char>(b)));
  }
}

const std::string& TerminalBackend::Impl::sgr_for(Attr a, bool blink_on) {
  int fg = attr_fg(a), bg = attr_bg(a);
  bool blinking = false;
  if (blink_on && (bg & 8)) {
    blinking = true;
    bg &= 7;
  }
  const std::size_t key = static_cast<std::size_t>(fg | (bg << 4) | (blinking ? 256 : 0));
  if (sgr_ready[key]) return sgr[key];
  std::string s = sgr0;
  if (colors16) {
    s += tparm_str(cap("setaf"), kCursesColor[static_cast<std::size_t>(fg & 7)] + (fg & 8));
    s += tparm_str(cap("setab"), kCursesColor[static_cast<std::size_t>(bg & 7)] + (bg & 8));
  } else if (colors8) {
    if (fg & 8) s += cap_str("bold");
    s += tparm_str(cap("setaf"), kCursesColor[static_cast<std::size_t>(fg & 7)]);
    s += tparm_str(cap("setab"), kCursesColor[static_cast<std::size_t>(bg & 7)]);
  } else {
    if ((bg & 7) > (fg & 7)) s += cap_str("rev");
    if (fg & 8) s += cap_str("bold");
    if (fg == 1 && bg == 0) s += cap_str("smul");
  }
  if (blinking) s += cap_str("blink");
  sgr[key] = std::move(s);
  sgr_ready[key] = true;
  return sgr[key];
}

void TerminalBackend::Impl::move(int row, int col) {
  if (cup) terminfo_append(obuf, tparm(const_cast<char*>(cup), static_cast<long>(row), static_cast<long>(col), 0L, 0L, 0L, 0L, 0L, 0L, 0L));
}

void TerminalBackend::Impl::restore() {
  if (!screen) return;
  g_crash.armed.store(false);
  std::string tail = sgr0;
  if (cursor_style) tail += cap_str("Se");
  tail += cnorm;
  if (out) {
    std::fwrite(tail.data(), 1, tail.size(), out);
    std::fflush(out);
  }
  endwin();
  if (out) std::fflush(out);
  delscreen(screen);
  screen = nullptr;
  if (in_file) std::fclose(in_file);
  in_file = nullptr;
  if (reads_keys) {
    // The terminal's file description is shared with the shell: it must block again.
    if (g_crash.stdin_flags >= 0) fcntl(STDIN_FILENO, F_SETFL, g_crash.stdin_flags);
    for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) sigaction(kCrashSignals[i], &old_crash[i], nullptr);
    sigaction(SIGWINCH, &old_winch, nullptr);
  }
}

TerminalBackend::TerminalBackend(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TerminalBackend::~TerminalBackend() { impl_->restore(); }

namespace {

bool utf8_locale() {
  const char* cs = nl_langinfo(CODESET);
  return cs && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
}

// Only the character type: numbers and dates keep the "C" forms the library formats with.
void choose_utf8_locale() {
  std::setlocale(LC_CTYPE, "");
  if (!utf8_locale()) std::setlocale(LC_CTYPE, "C.UTF-8");
}

// Sets up a curses screen on `out`; fills colours and capabilities.
bool start_screen(TerminalBackend::Impl& im, const char* term_type, FILE* out, FILE* in, std::string& error) {
  const std::string name = term_type ? term_type : "";
  if (terminfo_knows(term_type, fileno(out))) im.screen = newterm(term_type, out, in);
  if (!im.screen) {
    if (name.empty())
      error = "Kestrel: the terminal type is not set; set TERM, for example TERM=xterm.\n" +
              cp866_to_utf8("Тип терминала не задан: задайте TERM, например TERM=xterm."_cp);
    else
      error = "Kestrel: the terminal type \"" + name + "\" is not known to terminfo; set TERM, for example TERM=xterm.\n" +
              cp866_to_utf8("Тип терминала неизвестен: задайте TERM, например TERM=xterm."_cp);
    return false;
  }
  set_term(im.screen);
  // The screen is drawn by addressing cells; a terminal that cannot move its cursor (dumb, a
  // printing terminal) would show a stream of text instead.
  if (!cap("cup")) {
    endwin();
    delscreen(im.screen);
    im.screen = nullptr;
    error = "Kestrel: the terminal type \"" + name + "\" cannot move the cursor; a screen terminal such as xterm is needed.\n" +
            cp866_to_utf8("Терминал не умеет перемещать курсор: нужен экранный терминал, например xterm."_cp);
    return false;
  }
  im.out = out;
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, FALSE);
  leaveok(stdscr, FALSE);
  im.setup_strings();
  // Let curses send its start-up strings (the alternate screen); from here on the screen is
  // drawn by show() alone.
  wrefresh(stdscr);
  return true;
}

}  // namespace

std::unique_ptr<TerminalBackend> TerminalBackend::open(int rows, int cols, std::string& error) {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    error = "Kestrel: standard input and output must be a terminal";
    return nullptr;
  }
  choose_utf8_locale();
  auto im = std::make_unique<Impl>();
  if (tcgetattr(STDIN_FILENO, &g_crash.saved) == 0) g_crash.have_termios = true;
  const char* term_type = std::getenv("TERM");
  if (!start_screen(*im, term_type, stdout, stdin, error)) return nullptr;
  if (LINES < rows || COLS < cols) {
    const int have_rows = LINES, have_cols = COLS;
    endwin();
    delscreen(im->screen);
    im->screen = nullptr;
    error = "Kestrel: the terminal is " + std::to_string(have_cols) + "x" + std::to_string(have_rows) +
            "; at least " + std::to_string(cols) + "x" + std::to_string(rows) + " is needed.\n" +
            cp866_to_utf8("Окно терминала меньше 80x25: увеличьте его."_cp);
    return nullptr;
  }
  const char* kbs = cap("kbs");
  im->decoder = KeyDecoder(kbs == nullptr || std::strcmp(kbs, "\b") != 0);

  // What a crash must put right: attributes, cursor, the alternate screen, the tty modes.
  std::string reset;
  append_cap(reset, "sgr0");
  append_cap(reset, "cnorm");
  if (im->cursor_style) append_cap(reset, "Se");
  append_cap(reset, "rmcup");
  reset += "\r\n";
  g_crash.reset_len = std::min(reset.size(), sizeof g_crash.reset);
  std::memcpy(g_crash.reset, reset.data(), g_crash.reset_len);
  g_crash.armed.store(true);
  struct sigaction sa{};
  sa.sa_handler = crash_handler;
  sigemptyset(&sa.sa_mask);
  for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) sigaction(kCrashSignals[i], &sa, &im->old_crash[i]);
  struct sigaction wa{};
  wa.sa_handler = winch_handler;
  sigemptyset(&wa.sa_mask);
  sigaction(SIGWINCH, &wa, &im->old_winch);

#if defined(__linux__)
  char arg = TIOCL_GETSHIFTSTATE;
  im->linux_shift_state = ioctl(STDIN_FILENO, TIOCLINUX, &arg) == 0;
#endif
  const int fl = fcntl(STDIN_FILENO, F_GETFL);
  g_crash.stdin_flags = fl;
  if (fl >= 0) fcntl(STDIN_FILENO, F_SETFL, fl | O_NONBLOCK);
  return std::unique_ptr<TerminalBackend>(new TerminalBackend(std::move(im)));
}

std::unique_ptr<TerminalBackend> TerminalBackend::open_output(const char* term_type, FILE* out, int rows, int cols,
                                                              std::string& error) {
  choose_utf8_locale();
  auto im = std::make_unique<Impl>();
  im->reads_keys = false;
  im->in_file = std::fopen("/dev/null", "r");
  if (!im->in_file || !start_screen(*im, term_type, out, im->in_file, error)) {
    if (im->in_file) std::fclose(im->in_file);
    return nullptr;
  }
  resizeterm(rows, cols);
  return std::unique_ptr<TerminalBackend>(new TerminalBackend(std::move(im)));
}

bool TerminalBackend::can_show(int rows, int cols) const { return rows <= LINES && cols <= COLS; }

bool TerminalBackend::is_color() const { return impl_->colors16 || impl_->colors8; }

void TerminalBackend::beep() { ::beep(); }

void TerminalBackend::show(const ScreenBuffer& screen, const ShowState& state) {
  Impl& im = *impl_;
  if (g_resized.exchange(false)) {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) resizeterm(ws.ws_row, ws.ws_col);
    im.full_redraw = true;
  }
  if (im.shown.rows() != screen.rows() || im.shown.cols() != screen.cols()) im.full_redraw = true;
  if (state.blink != im.blink) {
    im.full_redraw = true;
    im.blink = state.blink;
  }
  const int rows = std::min(screen.rows(), LINES), cols = std::min(screen.cols(), COLS);
  std::string& o = im.obuf;
  o.clear();
  if (im.full_redraw) {
    o += im.sgr0;
    o += im.clear_screen;
  }
  int cur_attr = -1;
  for (int r = 0; r < rows; ++r) {
    const Cell* now = screen.row_cells(r);
    int first = 0, last = cols - 1;
    if (!im.full_redraw) {
      const Cell* was = im.shown.row_cells(r);
      while (first < cols && now[first] == was[first]) ++first;
      if (first == cols) continue;
      while (last > first && now[last] == was[last]) --last;
    }
    if (!im.eats_newline && r == LINES - 1 && last == COLS - 1) --last;  // would scroll the terminal
    if (last < first) continue;
    im.move(r, first);
    for (int c = first; c <= last; ++c) {
      if (now[c].attr != cur_attr) {
        o += im.sgr_for(now[c].attr, state.blink);
        cur_attr = now[c].attr;
      }
      o += im.glyph[now[c].ch];
    }
  }
  im.shown = screen;
  im.last_state = state;
  im.full_redraw = false;

  const bool visible = state.shape != kCursorNone && state.row >= 0 && state.row < rows && state.col >= 0 && state.col < cols;
  const int shape = visible ? state.shape : kCursorNone;
  if (shape != im.cursor_shape) {
    o += shape == kCursorNone ? im.civis : im.cnorm;
    if (im.cursor_style && shape != kCursorNone) {
      // Underline for the normal cursor; blocks and a bar for the others, so they differ.
      static constexpr int kStyle[] = {0, 3, 1, 2, 5};
      o += tparm_str(im.cursor_style, kStyle[std::clamp(shape, 1, 4)]);
    }
    im.cursor_shape = shape;
  }
  im.move(std::clamp(state.row, 0, std::max(rows - 1, 0)), std::clamp(state.col, 0, std::max(cols - 1, 0)));
  std::fwrite(o.data(), 1, o.size(), im.out);
  std::fflush(im.out);
}

void TerminalBackend::read_keys(std::vector<int>& out, std::size_t, bool) {
  Impl& im = *impl_;
  if (!im.reads_keys) return;
  if (g_resized.load() && !im.full_redraw) {  // the window changed size: draw it all again now
    const ScreenBuffer last = im.shown;
    show(last, im.last_state);
  }
  char buf[256];
  for (;;) {
    const ssize_t n = ::read(im.in_fd, buf, sizeof buf);
    if (n <= 0) break;
    im.decoder.feed(std::string_view(buf, static_cast<std::size_t>(n)), out);
    im.last_byte = os::SystemClock().monotonic();
    if (n < static_cast<ssize_t>(sizeof buf)) break;
  }
  if (im.decoder.pending() && os::SystemClock().monotonic() - im.last_byte >= kEscapeDelay) im.decoder.flush(out);
}

void TerminalBackend::wait_input(double seconds, bool) {
  Impl& im = *impl_;
  if (im.decoder.pending()) seconds = std::min(seconds, kEscapeDelay);
  if (!im.reads_keys) {
    os::SystemClock().sleep(seconds);
    return;
  }
  pollfd p{im.in_fd, POLLIN, 0};
  const int ms = seconds <= 0 ? 0 : static_cast<int>(std::min(seconds, 3600.0) * 1000.0 + 0.999);
  ::poll(&p, 1, ms);
}

// The child gets the terminal as the shell left it: attributes reset, cursor shown, the
// ordinary screen, the tty's own modes and a blocking standard input.
void TerminalBackend::suspend() {
  Impl& im = *impl_;
  if (!im.screen || !im.reads_keys || im.suspended) return;
  std::string tail = im.sgr0;
  if (im.cursor_style) tail += cap_str("Se");
  tail += im.cnorm;
  std::fwrite(tail.data(), 1, tail.size(), im.out);
  std::fflush(im.out);
  endwin();
  std::fflush(im.out);
  if (g_crash.stdin_flags >= 0) fcntl(STDIN_FILENO, F_SETFL, g_crash.stdin_flags);
  im.suspended = true;
}

void TerminalBackend::resume() {
  Impl& im = *impl_;
  if (!im.suspended) return;
  im.suspended = false;
  reset_prog_mode();
  if (g_crash.stdin_flags >= 0) fcntl(STDIN_FILENO, F_SETFL, g_crash.stdin_flags | O_NONBLOCK);
  // What was typed for the child, or after it ended, is not the program's.
  tcflush(STDIN_FILENO, TCIFLUSH);
  std::vector<int> dropped;
  im.decoder.flush(dropped);
  // The alternate screen and the keypad state come back with curses' own refresh.
  wrefresh(stdscr);
  im.full_redraw = true;
  im.cursor_shape = -1;
}

Modifiers TerminalBackend::modifiers() {
#if defined(__linux__)
  if (impl_->linux_shift_state) {
    char arg = TIOCL_GETSHIFTSTATE;
    if (ioctl(impl_->in_fd, TIOCLINUX, &arg) == 0) {
      Modifiers m;
      m.shift = arg & 1;
      m.ctrl = arg & 4;
      m.alt = arg & 8;
      m.known = true;
      return m;
    }
  }
#endif
  return {};
}

}  // namespace kestrel::term
