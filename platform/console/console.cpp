// SPDX-License-Identifier: MIT
// The console grid and its writing verbs.
//
// The grid is a row-major vector of cells for the whole screen. A window
// (absolute corners) confines the cursor and all output: the cursor is kept
// window-relative, writing into the last column wraps to the next row at
// once, and a line feed below the window's bottom row scrolls the window's
// rows up by one, leaving everything outside the window as it was. The grid
// keeps the cells of the largest size the screen has had; the screen is its
// top left part, and a window reaching the screen's edge also clears and
// scrolls the hidden cells beyond it, so they never show stale. A frame (the
// monochrome layout's) is drawn over the text rather than into it: the text
// beneath stays, and a window reaching the frame acts as one reaching the
// edge. Keys come
// from the host; a key without a character reads as 0 and then its key code,
// as on the PC.
#include "platform/console/console.h"

#include <algorithm>
#include <string>

namespace vz {

namespace {

constexpr uint8_t kBell = 7, kBackspace = 8, kLineFeed = 10, kReturn = 13;

}  // namespace

Console::Console(int cols, int rows, bool colour, ConsoleHost* host)
    : cols_(std::max(cols, 1)),
      rows_(std::max(rows, 1)),
      colour_(colour),
      host_(host),
      kept_cols_(cols_),
      kept_rows_(rows_),
      fresh_col_(cols_ + 1),
      fresh_row_(rows_ + 1),
      grid_(static_cast<size_t>(cols_) * rows_),
      wx2_(cols_),
      wy2_(rows_) {}

// ---------------------------------------------------------------------------
// Geometry and mode

uint16_t Console::ModeWord() const {
  // The terminal decides whether there is colour; the 0x100 bit reports the
  // tall screens the 8x8 font gave on the PC.
  return static_cast<uint16_t>((colour_ ? 3 : 7) | (rows_ > 25 ? 0x100 : 0));
}

void Console::SetMode() {
  frame_top_ = 0;
  wx1_ = 1;
  wy1_ = 1;
  wx2_ = cols_;
  wy2_ = rows_;
  attr_ = kStartupAttr;
  ClrScr();
}

void Console::Resize(int cols, int rows) {
  cols = std::max(cols, 1);
  rows = std::max(rows, 1);
  fresh_col_ = kept_cols_ + 1;
  fresh_row_ = kept_rows_ + 1;
  if (cols > kept_cols_ || rows > kept_rows_) {
    // The kept extent grows; every cell held so far stays where it was.
    const int kc = std::max(cols, kept_cols_), kr = std::max(rows, kept_rows_);
    std::vector<Cell> grid(static_cast<size_t>(kc) * kr);
    for (int y = 1; y <= kept_rows_; ++y) {
      std::copy_n(grid_.begin() + (y - 1) * kept_cols_, kept_cols_, grid.begin() + (y - 1) * kc);
    }
    grid_ = std::move(grid);
    kept_cols_ = kc;
    kept_rows_ = kr;
  }
  // Remember where the cursor stands on the screen before the window moves.
  const int abs_x = CursorCol(), abs_y = CursorRow();
  cols_ = cols;
  rows_ = rows;
  if (wx1_ > cols_ || wy1_ > rows_) {
    wx1_ = 1;
    wy1_ = 1;
    wx2_ = cols_;
    wy2_ = rows_;
  } else {
    wx2_ = std::min(wx2_, cols_);
    wy2_ = std::min(wy2_, rows_);
  }
  cx_ = std::clamp(abs_x - wx1_ + 1, 1, WinWidth());
  cy_ = std::clamp(abs_y - wy1_ + 1, 1, WinHeight());
  // The handler still sees the generation of the screen before the resize,
  // so it can tell whether what it showed has been touched since; what it
  // draws is the screen at the new size, so the generation it leaves stands
  // (a page it laid out again is still the page on the screen at the next
  // resize). Only a resize that drew nothing counts as a change here.
  const uint64_t before = generation_;
  if (on_resize_) on_resize_();
  if (generation_ == before) ++generation_;
}

void Console::SetFrame(int top, int left, int right, int bottom, uint8_t attr) {
  frame_top_ = std::max(top, 0);
  frame_left_ = std::max(left, 0);
  frame_right_ = std::max(right, 0);
  frame_bottom_ = std::max(bottom, 0);
  frame_cell_ = {' ', attr};
  ++generation_;
}

// ---------------------------------------------------------------------------
// Window, attributes, cursor

void Console::Window(int x1, int y1, int x2, int y2) {
  if (x1 < 1 || y1 < 1 || x2 > cols_ || y2 > rows_ || x1 > x2 || y1 > y2) return;
  wx1_ = x1;
  wy1_ = y1;
  wx2_ = x2;
  wy2_ = y2;
  cx_ = 1;
  cy_ = 1;
  ++generation_;
}

void Console::TextColor(int c) {
  attr_ = static_cast<uint8_t>((attr_ & 0x70) | (c & 0x0F) | (c > 15 ? 0x80 : 0));
}

void Console::TextBackground(int c) {
  attr_ = static_cast<uint8_t>((attr_ & 0x8F) | ((c & 0x07) << 4));
}

void Console::GotoXY(int x, int y) {
  if (x < 1 || x > WinWidth() || y < 1 || y > WinHeight()) return;
  cx_ = x;
  cy_ = y;
  ++generation_;
}

// ---------------------------------------------------------------------------
// Clearing

void Console::Blank(int x1, int y1, int x2, int y2) {
  for (int y = y1; y <= y2; ++y) {
    for (int x = x1; x <= x2; ++x) CellAt(x, y) = {' ', attr_};
  }
}

void Console::ClrScr() {
  Blank(wx1_, wy1_, ReachRight(), ReachBottom());
  cx_ = 1;
  cy_ = 1;
  ++generation_;
}

void Console::ClrEol() {
  const int y = CursorRow();
  Blank(CursorCol(), y, ReachRight(), y);
  ++generation_;
}

// ---------------------------------------------------------------------------
// Writing

void Console::Put(uint8_t c) {
  const int y = CursorRow();
  CellAt(CursorCol(), y) = {c, attr_};
  // The row changed: what a wider screen showed beyond its edge (and the
  // text under the frame beyond the window) is stale.
  if (const int reach = ReachRight(); reach > wx2_) Blank(wx2_ + 1, y, reach, y);
  ++generation_;
  if (cx_ < WinWidth()) {
    ++cx_;
  } else {
    cx_ = 1;
    LineFeed();
  }
}

void Console::LineFeed() {
  if (cy_ < WinHeight()) {
    ++cy_;
  } else {
    ScrollUp();
  }
  ++generation_;
}

void Console::ScrollUp() {
  // Rows move whole, hidden cells beyond the right edge with them; hidden
  // rows below the bottom edge no longer follow the rows above them.
  const int right = ReachRight();
  for (int y = wy1_; y < wy2_; ++y) {
    for (int x = wx1_; x <= right; ++x) CellAt(x, y) = CellAt(x, y + 1);
  }
  Blank(wx1_, wy2_, right, ReachBottom());
  ++generation_;
}

void Console::WriteChar(uint8_t c) {
  switch (c) {
    case kBell:
      if (host_ != nullptr) host_->Bell();
      break;
    case kBackspace:
      if (cx_ > 1) {
        --cx_;
        ++generation_;
      }
      break;
    case kLineFeed:
      LineFeed();
      break;
    case kReturn:
      cx_ = 1;
      ++generation_;
      break;
    default:
      Put(c);
  }
}

void Console::WriteGlyph(uint8_t c) { Put(c); }

void Console::WriteShown(const ShownText& shown, size_t max_cells) {
  const std::string_view cells = std::string_view(shown.Cells).substr(0, max_cells);
  if (!shown.ByCharacter) return Write(cells);
  for (char c : cells) Put(static_cast<uint8_t>(c));
}

void Console::Write(std::string_view text, int width) {
  for (int i = static_cast<int>(text.size()); i < width; ++i) WriteChar(' ');
  for (char c : text) WriteChar(static_cast<uint8_t>(c));
}

void Console::WriteInt(int64_t n, int width) { Write(std::to_string(n), width); }

void Console::WriteLn() {
  WriteChar(kReturn);
  WriteChar(kLineFeed);
}

// ---------------------------------------------------------------------------
// Keys

int Console::ReadKey() {
  if (pending_code_ >= 0) {
    const int scan = pending_code_;
    pending_code_ = -1;
    return scan;
  }
  const Key k = ReadKeyEvent();
  if (k.Char != 0) return k.Char;
  pending_code_ = k.Code;
  return 0;
}

Key Console::ReadKeyEvent() {
  if (pending_code_ >= 0) {
    // The second half of a key already announced by a 0.
    const Key k{0, static_cast<uint8_t>(pending_code_)};
    pending_code_ = -1;
    return k;
  }
  if (host_ == nullptr) return {kReturn, 0};
  return host_->WaitKey(*this);
}

// ---------------------------------------------------------------------------
// The grid for hosts and tests

std::string Console::RowBytes(int row) const {
  std::string out;
  if (row < 1 || row > rows_) return out;
  out.reserve(cols_);
  for (int x = 1; x <= cols_; ++x) out += static_cast<char>(At(x, row).Ch);
  return out;
}

std::string Console::RowText(int row) const {
  std::string out;
  if (row < 1 || row > rows_) return out;
  for (int x = 1; x <= cols_; ++x) out += Cp437Glyph(At(x, row).Ch);
  return out;
}

}  // namespace vz
