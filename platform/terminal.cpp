// SPDX-License-Identifier: MIT
// The real terminal: an ncursesw view of the console grid, and its keyboard.
//
// Model: the console grid is the truth and this file only shows it. A shadow
// copy of what was last painted lets a refresh touch only the cells that
// changed, and nothing is painted at all while the grid's generation and the
// cursor stand still. Every cell goes out as its code page 437 glyph, so a
// byte of a file can never reach the terminal as a control code.
//
// Keys are read as raw bytes from standard input with poll() and turned into
// PC keys by the KeyDecoder; curses' own key handling stays off. While the
// decoder holds the start of a sequence, only a short Esc delay is waited for
// the rest.
//
// Signals only set flags. SIGWINCH asks for the new size: the next frame of a
// running command repaints the terminal at that size with what fits of the
// grid, and the next wait for a key resizes the grid itself, whose resize
// handler then lays the screen out anew; so the grid never changes size in
// the middle of a command's work between two waits. SIGTERM, SIGHUP, SIGINT
// and SIGQUIT, and a terminal that goes away, end the program at the next wait or
// frame: the end handler runs, the terminal is restored, and the process
// exits with 128 + the signal's number.
#include "platform/terminal.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace vz {

namespace {

// A signal handler can reach nothing but objects of static storage, so these
// two flags are the only state outside the Terminal object. They are only
// ever set by the handlers and read (and cleared) by the terminal.
volatile sig_atomic_t g_end_signal = 0;
volatile sig_atomic_t g_resized = 0;

void OnEndSignal(int sig) { g_end_signal = sig; }
void OnResize(int) { g_resized = 1; }

// SIGQUIT is among them: its default action would dump core with the
// terminal left raw and the work files behind.
constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr auto kFrameInterval = std::chrono::milliseconds(33);  // about 30 a second
constexpr int kEscDelayMs = 25;

// PC colour number (0-7) to the terminal's: the PC counts blue, green, red
// in its bits, ANSI counts red, green, blue.
constexpr std::array<short, 8> kPcToCurses = {COLOR_BLACK,  COLOR_BLUE, COLOR_GREEN,
                                              COLOR_CYAN,   COLOR_RED,  COLOR_MAGENTA,
                                              COLOR_YELLOW, COLOR_WHITE};

bool CodesetIsUtf8() {
  const char* cs = nl_langinfo(CODESET);
  return cs != nullptr && (strcmp(cs, "UTF-8") == 0 || strcmp(cs, "utf8") == 0);
}

// The glyphs go out as UTF-8 whatever the user's locale says about its
// language; only the character type is taken from the environment.
void ChooseUtf8Locale() {
  setlocale(LC_CTYPE, "");
  if (CodesetIsUtf8()) return;
  for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
    if (setlocale(LC_CTYPE, name) != nullptr && CodesetIsUtf8()) return;
  }
}

}  // namespace

struct Terminal::Impl {
  SCREEN* screen = nullptr;
  bool colour = false;
  bool many_colours = false;  // the terminal has the eight bright colours of its own
  int cols = 80, rows = 25;

  // Colour pairs are made on demand, one per attribute byte without blink.
  std::array<short, 128> pair_of{};
  int next_pair = 1;

  // What the terminal shows now, cell by cell, in terminal coordinates.
  std::vector<Cell> shadow;
  bool full_repaint = true;
  uint64_t painted_generation = 0;
  int painted_cursor_col = 0, painted_cursor_row = 0;
  int painted_grid_cols = 0, painted_grid_rows = 0;
  std::chrono::steady_clock::time_point last_frame{};

  KeyDecoder decoder;
  std::deque<Key> keys;

  std::function<void()> on_end;
  bool ending = false;

  std::array<struct sigaction, std::size(kEndSignals)> old_end_actions{};
  struct sigaction old_winch = {};
  struct sigaction old_pipe = {};
  struct sigaction old_xfsz = {};
  bool handlers_installed = false;

  void InstallHandlers() {
    struct sigaction sa = {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a wait for a key must wake up
    sa.sa_handler = OnEndSignal;
    for (size_t i = 0; i < old_end_actions.size(); ++i) {
      sigaction(kEndSignals[i], &sa, &old_end_actions[i]);
    }
    sa.sa_handler = OnResize;
    sigaction(SIGWINCH, &sa, &old_winch);
    struct sigaction ign = {};
    sigemptyset(&ign.sa_mask);
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, &old_pipe);
    // A write past a file size limit then fails (and is reported as a file
    // that could not be written) instead of killing the program with the
    // terminal left raw and its work files behind.
    sigaction(SIGXFSZ, &ign, &old_xfsz);
    handlers_installed = true;
  }

  void RemoveHandlers() {
    if (!handlers_installed) return;
    for (size_t i = 0; i < old_end_actions.size(); ++i) {
      sigaction(kEndSignals[i], &old_end_actions[i], nullptr);
    }
    sigaction(SIGWINCH, &old_winch, nullptr);
    sigaction(SIGPIPE, &old_pipe, nullptr);
    sigaction(SIGXFSZ, &old_xfsz, nullptr);
    handlers_installed = false;
  }

  void Restore() {
    if (screen != nullptr) {
      endwin();  // leaves the alternate screen and puts the tty modes back
      delscreen(screen);
      screen = nullptr;
      fflush(stdout);
    }
    RemoveHandlers();
  }

  // Ends the program for signal `sig` (SIGHUP for a lost terminal).
  [[noreturn]] void End(int sig) {
    if (!ending) {
      ending = true;
      if (on_end) on_end();
    }
    Restore();
    fflush(nullptr);
    _exit(128 + sig);
  }

  void CheckEnd() {
    if (g_end_signal != 0) End(g_end_signal);
  }

  // True when standard input reports that the terminal has gone.
  static bool HungUp() {
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, 0) < 0) return false;
    return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  }

  // Takes up a size change of the terminal: curses gets the new size, the
  // whole terminal is cleared and will be painted again from the grid.
  void ApplyResize() {
    g_resized = 0;
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
      resize_term(ws.ws_row, ws.ws_col);
    }
    cols = std::max(COLS, 1);
    rows = std::max(LINES, 1);
    clear();
    full_repaint = true;
  }

  short PairFor(int fg, int bg) {
    const int key = (bg << 4) | fg;
    if (pair_of[key] != 0) return pair_of[key];
    if (next_pair >= COLOR_PAIRS) return 0;  // out of pairs: the terminal's default
    const short cfg = static_cast<short>(kPcToCurses[fg & 7] + (many_colours && fg > 7 ? 8 : 0));
    const short cbg = kPcToCurses[bg & 7];
    const short pair = static_cast<short>(next_pair++);
    init_pair(pair, cfg, cbg);
    pair_of[key] = pair;
    return pair;
  }

  void PaintCell(int x, int y, Cell c) {
    const int fg = c.Attr & 0x0F, bg = (c.Attr >> 4) & 0x07;
    attr_t attrs = (c.Attr & 0x80) ? A_BLINK : A_NORMAL;
    short pair = 0;
    if (colour) {
      if (!many_colours && fg > 7) attrs |= A_BOLD;
      pair = PairFor(many_colours ? fg : (fg & 7), bg);
    } else {
      if (bg == LightGray) attrs |= A_REVERSE;
      if (fg > 7) attrs |= A_BOLD;
    }
    const wchar_t text[2] = {static_cast<wchar_t>(Cp437CodePoint(c.Ch)), L'\0'};
    cchar_t cc;
    setcchar(&cc, text, attrs, pair, nullptr);
    mvadd_wch(y, x, &cc);  // the bottom right cell reports ERR but is drawn
  }

  void Present(const Console& con) {
    CheckEnd();
    if (screen == nullptr) return;  // restored: the terminal is the shell's again
    if (g_resized) ApplyResize();
    // The grid took a new size: what the terminal shows of it is known no
    // more cell by cell, so all of it is painted again.
    if (con.Cols() != painted_grid_cols || con.Rows() != painted_grid_rows) full_repaint = true;
    const int cursor_col = std::clamp(con.CursorCol(), 1, cols);
    const int cursor_row = std::clamp(con.CursorRow(), 1, rows);
    if (!full_repaint && con.Generation() == painted_generation &&
        cursor_col == painted_cursor_col && cursor_row == painted_cursor_row) {
      return;
    }
    if (full_repaint) shadow.assign(static_cast<size_t>(cols) * rows, Cell{});
    const int w = std::min(cols, con.Cols()), h = std::min(rows, con.Rows());
    for (int y = 1; y <= h; ++y) {
      for (int x = 1; x <= w; ++x) {
        const Cell& c = con.At(x, y);
        Cell& seen = shadow[static_cast<size_t>(y - 1) * cols + (x - 1)];
        if (full_repaint || !(seen == c)) {
          PaintCell(x - 1, y - 1, c);
          seen = c;
        }
      }
    }
    move(cursor_row - 1, cursor_col - 1);
    refresh();
    full_repaint = false;
    painted_grid_cols = con.Cols();
    painted_grid_rows = con.Rows();
    painted_generation = con.Generation();
    painted_cursor_col = cursor_col;
    painted_cursor_row = cursor_row;
    last_frame = std::chrono::steady_clock::now();
  }

  bool FrameDue() {
    CheckEnd();
    if (g_resized) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_frame < kFrameInterval) return false;
    last_frame = now;
    // A command may run long without reading a key; a terminal that went
    // away meanwhile still ends the program.
    if (HungUp()) End(SIGHUP);
    return true;
  }

  Key WaitKey(Console& con) {
    sigset_t block, unblocked;
    sigemptyset(&block);
    for (int sig : kEndSignals) sigaddset(&block, sig);
    sigaddset(&block, SIGWINCH);
    for (;;) {
      CheckEnd();
      if (g_resized) ApplyResize();
      if (con.Cols() != cols || con.Rows() != rows) con.Resize(cols, rows);
      if (!keys.empty()) {
        const Key k = keys.front();
        keys.pop_front();
        return k;
      }
      Present(con);

      // The flags are looked at with the signals blocked and ppoll lets them
      // in again atomically, so a signal can never slip in between the look
      // and the wait and leave the wait asleep.
      sigprocmask(SIG_BLOCK, &block, &unblocked);
      if (g_end_signal != 0 || g_resized != 0) {
        sigprocmask(SIG_SETMASK, &unblocked, nullptr);
        continue;
      }
      pollfd p{STDIN_FILENO, POLLIN, 0};
      const timespec esc_delay{0, kEscDelayMs * 1000000L};
      const int r = ppoll(&p, 1, decoder.Pending() ? &esc_delay : nullptr, &unblocked);
      const int poll_errno = errno;
      sigprocmask(SIG_SETMASK, &unblocked, nullptr);

      if (r < 0) {
        if (poll_errno == EINTR || poll_errno == EAGAIN) continue;
        End(SIGHUP);
      }
      if (r == 0) {
        std::vector<Key> out;
        decoder.EscTimeout(out);
        keys.insert(keys.end(), out.begin(), out.end());
        continue;
      }
      if (p.revents & POLLIN) {
        uint8_t buf[256];
        const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n > 0) {
          std::vector<Key> out;
          for (ssize_t i = 0; i < n; ++i) decoder.Feed(buf[i], out);
          keys.insert(keys.end(), out.begin(), out.end());
          continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        End(SIGHUP);  // end of input or a read error: the terminal is gone
      }
      if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) End(SIGHUP);
    }
  }
};

std::unique_ptr<Terminal> Terminal::Open(std::string& why) {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    why = "standard input and output must be a terminal";
    return nullptr;
  }
  const char* term = getenv("TERM");
  if (term == nullptr || *term == '\0') {
    why = "TERM is not set, so the terminal type is unknown";
    return nullptr;
  }

  ChooseUtf8Locale();
  auto impl = std::make_unique<Impl>();
  g_end_signal = 0;
  g_resized = 0;
  // Our handlers go in before curses starts, so that curses leaves these
  // signals to us instead of installing its own.
  impl->InstallHandlers();

  impl->screen = newterm(nullptr, stdout, stdin);
  if (impl->screen == nullptr) {
    impl->RemoveHandlers();
    why = std::string("unknown terminal type '") + term + "'";
    return nullptr;
  }
  const char* cup = tigetstr("cup");
  if (cup == nullptr || cup == reinterpret_cast<char*>(-1)) {
    impl->Restore();
    why = std::string("terminal type '") + term + "' cannot place the cursor";
    return nullptr;
  }

  raw();
  noecho();
  nonl();
  keypad(stdscr, FALSE);  // the bytes are decoded here, not by curses
  scrollok(stdscr, FALSE);
  leaveok(stdscr, FALSE);
  curs_set(1);

  const char* no_color = getenv("NO_COLOR");
  const bool colour_wanted = no_color == nullptr || *no_color == '\0';
  if (colour_wanted && has_colors() && start_color() == OK) {
    impl->colour = true;
    impl->many_colours = COLORS >= 16;
  }
  impl->cols = std::max(COLS, 1);
  impl->rows = std::max(LINES, 1);
  impl->shadow.assign(static_cast<size_t>(impl->cols) * impl->rows, Cell{});
  // A size change that came while curses started is already in COLS/LINES.
  g_resized = 0;
  return std::unique_ptr<Terminal>(new Terminal(std::move(impl)));
}

Terminal::Terminal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Terminal::~Terminal() { impl_->Restore(); }

int Terminal::Cols() const { return impl_->cols; }
int Terminal::Rows() const { return impl_->rows; }
bool Terminal::Colour() const { return impl_->colour; }

void Terminal::SetEndHandler(std::function<void()> handler) { impl_->on_end = std::move(handler); }

void Terminal::Restore() { impl_->Restore(); }

Key Terminal::WaitKey(Console& con) { return impl_->WaitKey(con); }
bool Terminal::FrameDue() { return impl_->FrameDue(); }
void Terminal::Present(const Console& con) { impl_->Present(con); }

void Terminal::Bell() {
  if (impl_->screen != nullptr) beep();
}

}  // namespace vz
