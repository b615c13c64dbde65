// SPDX-License-Identifier: MIT
// The real terminal: an ncursesw view of the console grid, and its keyboard.
//
// This is the only code in the program that talks to the terminal. It paints
// the grid (code page 437 glyphs as UTF-8, PC colours on the terminal's
// colours, or reverse and bold on a monochrome terminal), reads raw bytes
// from the terminal and turns them into keys with the KeyDecoder, follows
// size changes, and refreshes at most about 30 times a second while a
// command runs. It never ends the process: a signal that ends the program
// (SIGTERM, SIGHUP, SIGINT, SIGQUIT and any other whose default would end
// the process, but for those of the program's own faults), or a terminal
// that goes away (as SIGHUP), is its EndSignal from the next wait or frame
// on, and the command loop ends the program.
//
// This header is the whole public API of the terminal module.
#pragma once

#include <memory>
#include <string>

#include "platform/console/console.h"

namespace vz {

class Terminal : public ConsoleHost {
 public:
  // Opens the terminal on standard input and output. On failure (not a
  // terminal, unknown TERM) returns null and sets `why` to one line.
  static std::unique_ptr<Terminal> Open(std::string& why);
  ~Terminal() override;

  int Cols() const;
  int Rows() const;
  // Colours available and NO_COLOR unset (or empty).
  bool Colour() const;

  // Restores the terminal: leaves the alternate screen, modes and signal
  // actions as before. Safe to call more than once.
  void Restore();

  // Once the program is to end, returns at once with Key{0, 0}, every time.
  Key WaitKey(Console& con) override;
  // Once the program is to end, always true.
  bool FrameDue() override;
  // Once the program is to end, paints nothing more.
  void Present(const Console& con) override;
  void Bell() override;
  // The ending signal noticed at a wait or a frame (SIGHUP for a terminal
  // that went away); 0 while none has come.
  int EndSignal() const override;

  struct Impl;

 private:
  explicit Terminal(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class SignalWatch;

// The console host of a run without a screen (the search from the command
// line): it draws nothing, reads no key and never touches the terminal. It
// watches the same signals as the terminal for its life, so an ending
// signal ends the run as it ends the program: from the next frame on, every
// frame is due and the signal is the EndSignal.
class QuietHost : public ConsoleHost {
 public:
  QuietHost();
  ~QuietHost() override;
  QuietHost(const QuietHost&) = delete;
  QuietHost& operator=(const QuietHost&) = delete;

  // No key ever comes: Key{0, 0}.
  Key WaitKey(Console& con) override;
  // Due only once an ending signal came.
  bool FrameDue() override;
  void Present(const Console& con) override;
  void Bell() override;
  int EndSignal() const override { return end_signal_; }

 private:
  std::unique_ptr<SignalWatch> signals_;
  int end_signal_ = 0;
};

}  // namespace vz
