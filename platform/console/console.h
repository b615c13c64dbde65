// SPDX-License-Identifier: MIT
// The PC text console, modelled as a grid of cells.
//
// Each cell holds one code page 437 byte and one attribute byte (background in
// bits 4-6, foreground in bits 0-3, blink in bit 7). The grid is the truth: a
// host (the terminal renderer, or a scripted fake in tests) only shows it and
// feeds keys. Every position except the window's own corners is 1-based and
// relative to the current window; output wraps at the window's right edge and
// scrolls at its bottom, as on the PC.
//
// This header is the whole public API of the console module: the grid and
// its writing verbs, the host it shows itself on, and line input with its
// echo (the keys are the keys module's, the code page 437 table it shows
// cells with the text module's).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keys/keys.h"
#include "platform/text/text.h"

namespace vz {

// ---------------------------------------------------------------------------
// Colours and attributes

enum PcColour : uint8_t {
  Black = 0,
  Blue = 1,
  Green = 2,
  Cyan = 3,
  Red = 4,
  Magenta = 5,
  Brown = 6,
  LightGray = 7,
  DarkGray = 8,
  LightBlue = 9,
  LightGreen = 10,
  LightCyan = 11,
  LightRed = 12,
  LightMagenta = 13,
  Yellow = 14,
  White = 15,
};

constexpr uint8_t kStartupAttr = 0x07;  // light grey on black

struct Cell {
  uint8_t Ch = ' ';
  uint8_t Attr = kStartupAttr;
  bool operator==(const Cell&) const = default;
};

// ---------------------------------------------------------------------------
// The host the console shows itself on.

class Console;

class ConsoleHost {
 public:
  virtual ~ConsoleHost() = default;
  // Brings the view up to date, then waits for the next key. While waiting
  // it may call con.Resize() when the terminal changes size.
  virtual Key WaitKey(Console& con) = 0;
  // True when a refresh of the view is due during a running command (at most
  // about 30 per second). Cheap enough to call once per block of work.
  virtual bool FrameDue() = 0;
  // Brings the view up to date now.
  virtual void Present(const Console& con) = 0;
  // Sounds the bell (byte 7 written).
  virtual void Bell() = 0;
  // The signal that asks the program to end (SIGTERM, SIGHUP for a lost
  // terminal, ...), once one came; 0 while none has. The host notices it
  // while it waits for a key or is asked for a frame; from then on every
  // wait for a key returns at once with a key of neither character nor
  // code, and a frame is always due, so whatever runs finds out at its next
  // frame and returns, and the command loop ends the program.
  virtual int EndSignal() const { return 0; }
};

// ---------------------------------------------------------------------------
// The console itself.

class Console {
 public:
  // A screen of cols x rows cells; colour == false makes the mode word 7
  // (monochrome), otherwise 3. The host may be null (headless: no keys
  // ever arrive, no frame is ever due).
  Console(int cols, int rows, bool colour, ConsoleHost* host);

  // --- geometry and mode (screen coordinates, 1-based) ---
  int Cols() const { return cols_; }
  int Rows() const { return rows_; }
  // The mode word: 7 monochrome or 3 colour, plus 0x100 when the screen has
  // more than 25 rows.
  uint16_t ModeWord() const;
  // Sets the text mode again: clears the screen in the start-up attribute,
  // makes the whole screen the window, cursor to (1, 1), attribute back to
  // the start-up one. A terminal cannot change its font or its colours, so
  // there is no mode number to choose: the screen size stays the host's.
  void SetMode();
  // The host's screen changed size: the grid takes the new size, the window
  // is clipped to the new screen (whole screen if nothing is left of it),
  // the cursor is clamped into it, then the resize handler runs (it redraws
  // what the layout owns). Cells a smaller size hides are kept, so a later
  // larger size shows them again, as long as nothing changed their row
  // meanwhile: writing on a row, clearing or scrolling a window that reaches
  // the screen's right (or bottom) edge also blanks the hidden cells beyond
  // that edge, which no longer continue what the screen shows. The handler
  // sees the generation from before the resize, and what it draws leaves
  // the generation the new screen has (a resize that draws nothing still
  // moves it on by one).
  void Resize(int cols, int rows);
  void SetResizeHandler(std::function<void()> handler) { on_resize_ = std::move(handler); }
  // The first column and row that no size before the last Resize reached:
  // cells right of FreshCol() or below FreshRow() have never held anything
  // (they are blanks in the start-up attribute), the others show what they
  // held before.
  int FreshCol() const { return fresh_col_; }
  int FreshRow() const { return fresh_row_; }

  // --- the frame ---
  // A frame drawn over the screen from row `top` down: `left` columns at
  // the left, `right` columns at the right and the last `bottom` rows show
  // blanks in `attr`, at whatever size the screen has. The frame lies over
  // the text and leaves it as it is: the cells beneath keep what they held
  // and show it again when a larger screen moves the frame off them, as
  // hidden cells do. A window reaching the frame counts as reaching the
  // screen's edge: clearing, scrolling and writing in it also blank the
  // cells beyond it, under the frame and hidden alike. A `top` of 0 is no
  // frame; SetMode takes the frame away.
  void SetFrame(int top, int left, int right, int bottom, uint8_t attr);

  // --- the window ---
  // Absolute corners; ignored when out of order, below 1 or beyond the
  // screen; otherwise the cursor goes to (1, 1).
  void Window(int x1, int y1, int x2, int y2);
  int WinLeft() const { return wx1_; }
  int WinTop() const { return wy1_; }
  int WinRight() const { return wx2_; }
  int WinBottom() const { return wy2_; }
  int WinWidth() const { return wx2_ - wx1_ + 1; }
  int WinHeight() const { return wy2_ - wy1_ + 1; }

  // --- attributes ---
  // Foreground: low four bits; blink set when c > 15, else cleared.
  void TextColor(int c);
  // Background: low three bits (15 gives 7).
  void TextBackground(int c);
  uint8_t Attr() const { return attr_; }
  void SetAttr(uint8_t a) { attr_ = a; }

  // --- cursor (window-relative) ---
  // Nothing moves when either coordinate lies outside the window.
  void GotoXY(int x, int y);
  int WhereX() const { return cx_; }
  int WhereY() const { return cy_; }

  // --- clearing ---
  void ClrScr();  // blanks in the current attribute, cursor to (1, 1)
  void ClrEol();  // blanks from the cursor to the window's right edge

  // --- writing ---
  // Only bytes 7 (bell), 8 (left, not past the edge), 10 (down) and 13 (first
  // column) act; every other byte shows as its glyph. Writing into the last
  // column moves the cursor to the next row at once; below the bottom row the
  // window scrolls up one row.
  void WriteChar(uint8_t c);
  // Shows c as its glyph even where WriteChar would act on it (7, 8, 10,
  // 13), then advances, wraps and scrolls like any written character. Line
  // input echoes with it, so every typed byte takes exactly one cell.
  void WriteGlyph(uint8_t c);
  // A line of a file as DisplayForm makes it, at most max_cells of its
  // cells: shown byte by byte it is written as Write writes it; shown by
  // character every cell is a glyph (a character never acts as a control).
  void WriteShown(const ShownText& shown, size_t max_cells = std::string::npos);
  // Text padded on the left with blanks to the minimum width; longer text is
  // written whole.
  void Write(std::string_view text, int width = 0);
  void WriteInt(int64_t n, int width = 0);
  void WriteLn();  // 13, 10
  void WriteLn(std::string_view text) {
    Write(text);
    WriteLn();
  }

  // --- keys ---
  // One key, no echo: its character; for a key without one, 0 now and its
  // key code on the next call. A console without a host has no keyboard:
  // every key reads as Enter (13), so nothing can block on it.
  int ReadKey();
  // The next whole key (no split into 0 and key code).
  Key ReadKeyEvent();

  // --- the view ---
  // Called by long-running commands once per block of work: when a frame is
  // due it returns true, and the caller draws its progress into the grid and
  // calls Present().
  bool FrameDue() { return host_ != nullptr && host_->FrameDue(); }
  void Present() const {
    if (host_ != nullptr) host_->Present(*this);
  }
  // The program is to end (the host's EndSignal): a command that sees it
  // stops where it stands and returns, leaving the end to the command loop.
  bool Stopping() const { return host_ != nullptr && host_->EndSignal() != 0; }
  int EndSignal() const { return host_ != nullptr ? host_->EndSignal() : 0; }
  // The last failure message shown (ShowFailure's, without its prompt),
  // kept for a run without a screen, which reports it elsewhere.
  void NoteFailure(std::string_view message) { failure_.assign(message); }
  const std::string& LastFailure() const { return failure_; }

  // --- the grid, for hosts and tests ---
  // The cell shown at (col, row): the frame's where it lies, else the text's.
  const Cell& At(int col, int row) const {
    return InFrame(col, row) ? frame_cell_ : grid_[(row - 1) * kept_cols_ + (col - 1)];
  }
  // Row `row` of the screen as code page 437 bytes (no attributes).
  std::string RowBytes(int row) const;
  // Row `row` as UTF-8 glyphs, trailing blanks kept.
  std::string RowText(int row) const;
  // Counts every change of the grid and every move of the cursor; a host
  // repaints only when it moved.
  uint64_t Generation() const { return generation_; }
  // Cursor position in screen coordinates.
  int CursorCol() const { return wx1_ + cx_ - 1; }
  int CursorRow() const { return wy1_ + cy_ - 1; }

 private:
  void Put(uint8_t c);
  void LineFeed();
  void ScrollUp();
  // Blanks the cells of rows y1-y2 from column x1 to x2, in the grid's whole
  // kept extent (shown or hidden).
  void Blank(int x1, int y1, int x2, int y2);
  // How far the window's clearing and scrolling reach: past the screen's
  // edge (or the frame's) into the cells beyond when the window reaches it.
  int ReachRight() const {
    return wx2_ == cols_ || (InFrameRows() && wx2_ == cols_ - frame_right_) ? kept_cols_ : wx2_;
  }
  int ReachBottom() const {
    return wy2_ == rows_ || (InFrameRows() && wy2_ == rows_ - frame_bottom_) ? kept_rows_ : wy2_;
  }
  // Whether the window lies in the rows the frame surrounds.
  bool InFrameRows() const { return frame_top_ > 0 && wy1_ >= frame_top_; }
  bool InFrame(int col, int row) const {
    return frame_top_ > 0 && row >= frame_top_ &&
           (col <= frame_left_ || col > cols_ - frame_right_ || row > rows_ - frame_bottom_);
  }
  // The text's cell, under the frame or not.
  Cell& CellAt(int col, int row) { return grid_[(row - 1) * kept_cols_ + (col - 1)]; }

  int cols_, rows_;
  bool colour_;
  ConsoleHost* host_;
  std::string failure_;
  // The cells of the largest extent the screen has had, row by row; the
  // screen is its top left cols_ x rows_.
  int kept_cols_, kept_rows_;
  int fresh_col_, fresh_row_;
  std::vector<Cell> grid_;
  int frame_top_ = 0, frame_left_ = 0, frame_right_ = 0, frame_bottom_ = 0;
  Cell frame_cell_;
  int wx1_ = 1, wy1_ = 1, wx2_, wy2_;
  int cx_ = 1, cy_ = 1;
  uint8_t attr_ = kStartupAttr;
  int pending_code_ = -1;  // key code owed to the next ReadKey
  uint64_t generation_ = 0;
  std::function<void()> on_resize_;
};

// ---------------------------------------------------------------------------
// Line input

// Reads a line at the cursor with echo in place (the typed text wraps and
// scrolls like any output), editing with LineEditor, and echoes a line end
// on Enter. Returns the whole typed line; when the console is stopping,
// returns at once with an empty line and no line end.
std::string ReadLine(Console& con);
// The first character of the typed line, 13 for an empty line (yes/no answers).
uint8_t ReadAnswer(Console& con);
// At most max characters of the typed line; the rest of it is discarded.
std::string ReadField(Console& con, size_t max);

}  // namespace vz
