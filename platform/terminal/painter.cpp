// SPDX-License-Identifier: MIT
// The painter: cells compared with the shadow copy, changed ones painted as
// their code page 437 glyph in a colour pair, the cursor placed, one
// refresh.
#include "platform/terminal/painter.h"

#include <curses.h>

#include <algorithm>

namespace vz {

namespace {

// PC colour number (0-7) to the terminal's: the PC counts blue, green, red
// in its bits, ANSI counts red, green, blue.
constexpr std::array<short, 8> kPcToCurses = {COLOR_BLACK,  COLOR_BLUE, COLOR_GREEN,
                                              COLOR_CYAN,   COLOR_RED,  COLOR_MAGENTA,
                                              COLOR_YELLOW, COLOR_WHITE};

}  // namespace

void Painter::StartColours(bool wanted) {
  if (wanted && has_colors() && start_color() == OK) {
    colour_ = true;
    many_colours_ = COLORS >= 16;
  }
}

short Painter::PairFor(int fg, int bg) {
  const int key = (bg << 4) | fg;
  if (pair_of_[key] != 0) return pair_of_[key];
  if (next_pair_ >= COLOR_PAIRS) return 0;  // out of pairs: the terminal's default
  const short cfg = static_cast<short>(kPcToCurses[fg & 7] + (many_colours_ && fg > 7 ? 8 : 0));
  const short cbg = kPcToCurses[bg & 7];
  const short pair = static_cast<short>(next_pair_++);
  init_pair(pair, cfg, cbg);
  pair_of_[key] = pair;
  return pair;
}

void Painter::PaintCell(int x, int y, Cell c) {
  const int fg = c.Attr & 0x0F, bg = (c.Attr >> 4) & 0x07;
  attr_t attrs = (c.Attr & 0x80) ? A_BLINK : A_NORMAL;
  short pair = 0;
  if (colour_) {
    if (!many_colours_ && fg > 7) attrs |= A_BOLD;
    pair = PairFor(many_colours_ ? fg : (fg & 7), bg);
  } else {
    if (bg == LightGray) attrs |= A_REVERSE;
    if (fg > 7) attrs |= A_BOLD;
  }
  const wchar_t text[2] = {static_cast<wchar_t>(Cp437CodePoint(c.Ch)), L'\0'};
  cchar_t cc;
  setcchar(&cc, text, attrs, pair, nullptr);
  mvadd_wch(y, x, &cc);  // the bottom right cell reports ERR but is drawn
}

bool Painter::Paint(const Console& con, int cols, int rows) {
  // The grid took a new size: what the terminal shows of it is known no
  // more cell by cell, so all of it is painted again.
  if (con.Cols() != painted_grid_cols_ || con.Rows() != painted_grid_rows_) full_repaint_ = true;
  const int cursor_col = std::clamp(con.CursorCol(), 1, cols);
  const int cursor_row = std::clamp(con.CursorRow(), 1, rows);
  if (!full_repaint_ && con.Generation() == painted_generation_ &&
      cursor_col == painted_cursor_col_ && cursor_row == painted_cursor_row_) {
    return false;
  }
  if (full_repaint_) shadow_.assign(static_cast<size_t>(cols) * rows, Cell{});
  const int w = std::min(cols, con.Cols()), h = std::min(rows, con.Rows());
  for (int y = 1; y <= h; ++y) {
    for (int x = 1; x <= w; ++x) {
      const Cell& c = con.At(x, y);
      Cell& seen = shadow_[static_cast<size_t>(y - 1) * cols + (x - 1)];
      if (full_repaint_ || !(seen == c)) {
        PaintCell(x - 1, y - 1, c);
        seen = c;
      }
    }
  }
  move(cursor_row - 1, cursor_col - 1);
  refresh();
  full_repaint_ = false;
  painted_grid_cols_ = con.Cols();
  painted_grid_rows_ = con.Rows();
  painted_generation_ = con.Generation();
  painted_cursor_col_ = cursor_col;
  painted_cursor_row_ = cursor_row;
  return true;
}

}  // namespace vz
