// SPDX-License-Identifier: MIT
// The painter: the console grid shown on the curses screen.
//
// A shadow copy of what was last painted lets a frame touch only the cells
// that changed, and nothing is painted at all while the grid's generation
// and the cursor stand still. Every cell goes out as its code page 437
// glyph, so a byte of a file can never reach the terminal as a control
// code. The 16 PC colours map onto the terminal's (bright as bold where
// only eight exist), one colour pair made on demand per attribute; without
// colours, light backgrounds become reverse video.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/console/console.h"

namespace vz {

class Painter {
 public:
  // Takes the terminal's colours when it has them and they are wanted
  // (after curses has started).
  void StartColours(bool wanted);
  bool Colour() const { return colour_; }
  // The terminal was cleared: the next Paint paints every cell.
  void RepaintAll() { full_repaint_ = true; }
  // Paints what changed of the grid on a terminal of cols x rows (the top
  // left part of the grid that fits) and places the cursor; false when
  // nothing had changed and nothing was painted.
  bool Paint(const Console& con, int cols, int rows);

 private:
  short PairFor(int fg, int bg);
  void PaintCell(int x, int y, Cell c);

  bool colour_ = false;
  bool many_colours_ = false;  // the terminal has the eight bright colours of its own
  // Colour pairs, one per attribute byte without blink.
  std::array<short, 128> pair_of_{};
  int next_pair_ = 1;

  // What the terminal shows now, cell by cell, in terminal coordinates.
  std::vector<Cell> shadow_;
  bool full_repaint_ = true;
  uint64_t painted_generation_ = 0;
  int painted_cursor_col_ = 0, painted_cursor_row_ = 0;
  int painted_grid_cols_ = 0, painted_grid_rows_ = 0;
};

}  // namespace vz
