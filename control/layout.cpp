// SPDX-License-Identifier: MIT
// The screen layout: the menu bar on row 1, the work window below it, and the
// closing screen.
//
// Two colour schemes: the colour one (black bar with red command letters on
// light grey, white on blue below) and the monochrome one, used when the
// text mode at start-up is the monochrome mode 7 (white bar on black with the
// letters in reverse, a reverse frame round a white-on-black inner window).
// The bar is laid out for 80 columns whatever the width of the screen.
//
// When the terminal changes size the console grid follows it and calls
// FollowResize, which draws the bar again and gives the work window the new
// area; what fits of the old screen stays, cells the grid kept from a larger
// size come back, and a page of results still on the screen is laid out
// again from its first record.
#include <algorithm>
#include <string>
#include <string_view>

#include "control/control.h"
#include "results/results.h"

namespace vz {

namespace {

constexpr std::string_view kBarText =
    "     pecify Search     ack     orward     nd      oad    rite  elp";
constexpr int kBarBlankColumn = 67;  // 14 blanks from here fill the bar to 80 columns
constexpr int kBarBlanks = 14;
constexpr int kBarWidth = 80;

struct BarLetter {
  char Letter;
  int Column;
};
constexpr BarLetter kBarLetters[] = {{'S', 5},  {'B', 23}, {'F', 31}, {'E', 42},
                                     {'L', 50}, {'W', 57}, {'H', 63}};

bool Monochrome(const State& s) { return (s.SavedMode & 0xFF) == 7; }

// Colour scheme (background, foreground) of each element.
struct Scheme {
  int BarBg, BarFg, LetterBg, LetterFg;
};
constexpr Scheme kColourScheme = {LightGray, Black, LightGray, Red};
constexpr Scheme kMonoScheme = {Black, White, White, Black};  // background 15 gives 7: reverse

const Scheme& SchemeOf(const State& s) { return Monochrome(s) ? kMonoScheme : kColourScheme; }

// The inner window of the monochrome scheme: one reverse column on the left,
// two on the right and the reverse rows below it frame it. The console draws
// the frame over the text, at every size, so the text a smaller screen's
// frame covers comes back with a larger one.
constexpr int kMonoFrameLeft = 1, kMonoFrameRight = 2, kMonoFrameBottom = 4;
int MonoInnerRight(int width) { return width - kMonoFrameRight; }
int MonoInnerBottom(int height) { return height - kMonoFrameBottom; }

// Writes the bar on row 1, the whole screen being the window. Only what fits
// the screen's width is written, so a narrow screen shows the bar's start on
// row 1 and no letter strays onto another row.
void WriteBar(State& s) {
  Console& c = s.Con;
  const int width = c.Cols();
  // Writing into the last column of a one-row screen would scroll the bar
  // away, so there the last column stays empty.
  const int room = std::min(kBarWidth, c.Rows() > 1 ? width : width - 1);
  const Scheme& scheme = SchemeOf(s);

  c.GotoXY(1, 1);
  c.TextBackground(scheme.BarBg);
  c.TextColor(scheme.BarFg);
  c.Write(kBarText.substr(0, std::min<size_t>(kBarText.size(), std::max(room, 0))));
  if (room >= kBarBlankColumn) {
    c.GotoXY(kBarBlankColumn, 1);
    c.Write(std::string(std::min(kBarBlanks, room - kBarBlankColumn + 1), ' '));
  }

  c.TextBackground(scheme.LetterBg);
  c.TextColor(scheme.LetterFg);
  for (const BarLetter& l : kBarLetters) {
    if (l.Column > room) continue;
    c.GotoXY(l.Column, 1);
    c.WriteChar(static_cast<uint8_t>(l.Letter));
  }
}

// Clears the rectangle (x1, y1)-(x2, y2) in attribute `attr`; an empty or
// off-screen rectangle is left alone.
void Fill(Console& c, int x1, int y1, int x2, int y2, uint8_t attr) {
  x1 = std::max(x1, 1);
  y1 = std::max(y1, 1);
  x2 = std::min(x2, c.Cols());
  y2 = std::min(y2, c.Rows());
  if (x1 > x2 || y1 > y2) return;
  c.Window(x1, y1, x2, y2);
  c.SetAttr(attr);
  c.ClrScr();
}

constexpr uint8_t Attr(int bg, int fg) { return static_cast<uint8_t>(((bg & 7) << 4) | (fg & 15)); }

}  // namespace

void DrawMenuBar(State& s) {
  Console& c = s.Con;
  // Break checking needs no switching off here: the terminal is in raw mode,
  // so no key ends the program.
  // The mode to go back to at exit; the switch to the tallest font is the
  // host's size, so setting the mode only resets the screen.
  s.SavedMode = c.ModeWord();
  c.SetMode();
  s.ScreenWidth = static_cast<int16_t>(c.Cols());
  s.ScreenHeight = static_cast<int16_t>(c.Rows());
  WriteBar(s);
}

void OpenWorkWindow(State& s) {
  Console& c = s.Con;
  c.Window(1, 2, s.ScreenWidth, s.ScreenHeight);
  if (Monochrome(s)) {
    c.TextBackground(15);
    c.TextColor(0);
    c.SetFrame(2, kMonoFrameLeft, kMonoFrameRight, kMonoFrameBottom, c.Attr());
    c.Window(2, 2, MonoInnerRight(s.ScreenWidth), MonoInnerBottom(s.ScreenHeight));
    c.TextBackground(0);
    c.TextColor(15);
  } else {
    c.TextBackground(1);
    c.TextColor(15);
  }
  c.ClrScr();
}

void FollowResize(State& s) {
  Console& c = s.Con;
  const bool page_on_screen = PageOnScreen(s);
  const int w = c.Cols(), h = c.Rows();
  // The cursor is kept where it stands on the screen, the attribute as it is.
  const int cursor_col = c.CursorCol(), cursor_row = c.CursorRow();
  const uint8_t attr = c.Attr();
  s.ScreenWidth = static_cast<int16_t>(w);
  s.ScreenHeight = static_cast<int16_t>(h);

  // The work window takes the new area (the monochrome scheme's frame
  // follows the screen by itself). Nothing here reaches above row 2, however
  // small either size is.
  const bool mono = Monochrome(s);
  const int x1 = mono ? 2 : 1, y1 = 2;
  const int x2 = mono ? MonoInnerRight(w) : w, y2 = mono ? MonoInnerBottom(h) : h;
  // Cells the grid kept from a larger size (and those a smaller frame
  // covered) come back as they were; only those that never held anything
  // take the window's colours.
  const uint8_t window = mono ? Attr(0, 15) : Attr(1, 15);
  Fill(c, std::max(c.FreshCol(), x1), y1, x2, y2, window);
  Fill(c, x1, std::max(c.FreshRow(), y1), x2, y2, window);

  // The bar; row 1 to the right of its 80 columns is plain, as after start-up.
  Fill(c, kBarWidth + 1, 1, w, 1, kStartupAttr);
  c.Window(1, 1, w, h);
  WriteBar(s);
  // The whole screen stays the window (WriteBar set it) where the screen is
  // too small for the work window, rather than one of the strips filled above.
  c.Window(x1, y1, x2, y2);
  c.SetAttr(attr);
  // A page of results is laid out again at the new size; the cursor then
  // stands below its last record, as after F.
  if (page_on_screen) return RelayPage(s);
  c.GotoXY(std::clamp(cursor_col - c.WinLeft() + 1, 1, c.WinWidth()),
           std::clamp(cursor_row - c.WinTop() + 1, 1, c.WinHeight()));
}

void ShowClosingScreen(State& s) {
  Console& c = s.Con;
  c.TextColor(15);
  c.WriteLn(" ");
  c.WriteLn("Vazeza - find lines in text files and page through them.");
  c.WriteLn("Vazeza is free software, released under the MIT licence.");
  c.WriteLn("                          ...... Hit any key to return to DOS");
}

}  // namespace vz
