// SPDX-License-Identifier: MIT
// The real terminal: an ncursesw view of the console grid, and its keyboard.
//
// This is the only code in the program that talks to the terminal. It paints
// the grid (code page 437 glyphs as UTF-8, PC colours on the terminal's
// colours, or reverse and bold on a monochrome terminal), reads raw bytes
// from the terminal and turns them into keys with the KeyDecoder, follows
// size changes, and refreshes at most about 30 times a second while a
// command runs. Signals that end the program (SIGTERM, SIGHUP, SIGINT,
// SIGQUIT) and a terminal that goes away run the end handler, restore the terminal and exit
// with 128 + the signal's number (SIGHUP's for a lost terminal).
//
// This header is the whole public API of the terminal module.
#pragma once

#include <functional>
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

  // Runs before the terminal is restored when a signal or a lost terminal
  // ends the program (the caller deletes its work files there).
  void SetEndHandler(std::function<void()> handler);

  // Restores the terminal: leaves the alternate screen, modes as before.
  // Safe to call more than once.
  void Restore();

  Key WaitKey(Console& con) override;
  bool FrameDue() override;
  void Present(const Console& con) override;
  void Bell() override;

  struct Impl;

 private:
  explicit Terminal(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vz
