// SPDX-License-Identifier: MIT
// Pictures of the console grid as SVG.
//
// A ScreenShot is a copy of the cells and the cursor at one moment; the
// picture draws it the way a PC text screen shows it: one rectangle per run
// of cells with the same background in a row, the glyphs of each run of
// non-blank cells with the same foreground as one text whose characters are
// placed one per cell, the 16 PC colours, a monospace font and the cursor as
// a short bar at the foot of its cell. Nothing is taken from the terminal, so
// a picture shows exactly what the program drew into its grid.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/console.h"

namespace vz::screens {

// Size of one cell in the picture, in SVG user units.
constexpr int kCellWidth = 10;
constexpr int kCellHeight = 20;
constexpr int kFontSize = 16;
// Distance from the top of a cell to the baseline of its glyph, and from its
// left edge to the start of the glyph.
constexpr int kBaseline = 15;
constexpr int kGlyphInset = 0;

struct ScreenShot {
  int Cols = 0, Rows = 0;
  std::vector<Cell> Cells;           // row by row
  int CursorCol = 0, CursorRow = 0;  // screen coordinates, 1-based

  const Cell& At(int col, int row) const { return Cells[(row - 1) * Cols + (col - 1)]; }
  bool operator==(const ScreenShot&) const = default;
};

ScreenShot Capture(const Console& con);

// "#RRGGBB" of PC colour c (0-15), as a VGA card shows it.
std::string_view PcColourHex(int c);

// True when byte b shows as an empty cell (its glyph is a blank), so the
// picture needs no glyph for it.
bool IsBlankGlyph(uint8_t b);

// The SVG document of the shot; `title` becomes its <title>.
std::string ScreenToSvg(const ScreenShot& shot, std::string_view title);

}  // namespace vz::screens
