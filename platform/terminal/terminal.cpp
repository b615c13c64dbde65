// SPDX-License-Identifier: MIT
// The terminal: curses opened and restored, its size followed, and the
// painter, the keyboard and the signal watch tied together.
//
// Model: the console grid is the truth and the painter only shows it; the
// keyboard turns the terminal's bytes into keys; the signal watch's
// handlers only set flags, which are looked at here.
//
// SIGWINCH asks for the new size: the next frame of a running command
// repaints the terminal at that size with what fits of the grid, and the
// next wait for a key resizes the grid itself, whose resize handler then
// lays the screen out anew; so the grid never changes size in the middle of
// a command's work between two waits.
//
// An ending signal, or a terminal that goes away (seen by the wait for a
// key, or at a frame while a command runs), is noticed at the next wait or
// frame and kept as the end signal: from then on every wait returns at once
// with a key of neither character nor code, every frame is due and nothing
// is painted, so whatever runs returns and the command loop ends the
// program. Nothing here exits the process; the terminal is restored by its
// owner (or when it goes).
#include "platform/terminal/terminal.h"

#include <curses.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/terminal/keyboard.h"
#include "platform/terminal/painter.h"
#include "platform/terminal/signal_watch.h"

namespace vz {

namespace {

constexpr auto kFrameInterval = std::chrono::milliseconds(33);  // about 30 a second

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
  int cols = 80, rows = 25;
  std::chrono::steady_clock::time_point last_frame{};
  int end_signal = 0;

  SignalWatch signals;
  Painter painter;
  Keyboard keyboard;

  // True once the program is to end; the first ending signal seen stays.
  bool Ending() {
    if (end_signal == 0) end_signal = signals.EndSignal();
    return end_signal != 0;
  }
  void TerminalGone() {
    if (end_signal == 0) end_signal = SIGHUP;
  }

  void Restore() {
    if (screen != nullptr) {
      endwin();  // leaves the alternate screen and puts the tty modes back
      delscreen(screen);
      screen = nullptr;
      fflush(stdout);
    }
    signals.Remove();
  }

  // Takes up a size change of the terminal: curses gets the new size, the
  // whole terminal is cleared and will be painted again from the grid.
  void FollowSize() {
    signals.ClearResize();
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
      resize_term(ws.ws_row, ws.ws_col);
    }
    cols = std::max(COLS, 1);
    rows = std::max(LINES, 1);
    clear();
    painter.RepaintAll();
  }

  void Present(const Console& con) {
    if (Ending() || screen == nullptr) return;  // ending, or restored: the shell's again
    if (signals.Resized()) FollowSize();
    if (painter.Paint(con, cols, rows)) last_frame = std::chrono::steady_clock::now();
  }

  bool FrameDue() {
    if (Ending() || signals.Resized()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_frame < kFrameInterval) return false;
    last_frame = now;
    // A command may run long without reading a key; a terminal that went
    // away meanwhile is still noticed.
    if (Keyboard::HungUp()) TerminalGone();
    return true;
  }

  Key WaitKey(Console& con) {
    for (;;) {
      if (Ending()) return Key{0, 0};
      if (signals.Resized()) FollowSize();
      if (con.Cols() != cols || con.Rows() != rows) con.Resize(cols, rows);
      if (const std::optional<Key> k = keyboard.Take()) return *k;
      Present(con);
      signals.WaitUnlessRaised([this](const sigset_t& mask) {
        if (!keyboard.Wait(mask)) TerminalGone();
      });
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
  // The handlers go in before curses starts, so that curses leaves these
  // signals to us instead of installing its own.
  impl->signals.Install();

  impl->screen = newterm(nullptr, stdout, stdin);
  if (impl->screen == nullptr) {
    impl->signals.Remove();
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
  keypad(stdscr, FALSE);  // the bytes are decoded by the keyboard, not by curses
  scrollok(stdscr, FALSE);
  leaveok(stdscr, FALSE);
  curs_set(1);

  const char* no_color = getenv("NO_COLOR");
  impl->painter.StartColours(no_color == nullptr || *no_color == '\0');
  impl->cols = std::max(COLS, 1);
  impl->rows = std::max(LINES, 1);
  // A size change that came while curses started is already in COLS/LINES.
  impl->signals.ClearResize();
  return std::unique_ptr<Terminal>(new Terminal(std::move(impl)));
}

Terminal::Terminal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Terminal::~Terminal() { impl_->Restore(); }

int Terminal::Cols() const { return impl_->cols; }
int Terminal::Rows() const { return impl_->rows; }
bool Terminal::Colour() const { return impl_->painter.Colour(); }

void Terminal::Restore() { impl_->Restore(); }

Key Terminal::WaitKey(Console& con) { return impl_->WaitKey(con); }
bool Terminal::FrameDue() { return impl_->FrameDue(); }
void Terminal::Present(const Console& con) { impl_->Present(con); }
int Terminal::EndSignal() const { return impl_->end_signal; }

void Terminal::Bell() {
  if (impl_->screen != nullptr) beep();
}

}  // namespace vz
