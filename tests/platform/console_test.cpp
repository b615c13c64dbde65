// SPDX-License-Identifier: MIT
// The console grid: wrap, scroll, window and cursor rules, attributes,
// minimum widths, mode, resize and the frame over the text, key reading, the code page 437 table,
// and the screen dump the other tests compare against.
#include "platform/console/console.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/support.h"

namespace vz {
namespace {

using test::ScreenRow;
using test::ScriptedHost;
using test::WindowRow;

// A console on a scripted host.
struct Screen {
  explicit Screen(int cols = 80, int rows = 25, std::string_view keys = "")
      : host(keys), con(cols, rows, true, &host) {}
  ScriptedHost host;
  Console con;
};

// Fills every row of the screen with its own letter ('A' for row 1, ...),
// all but the bottom-right cell: writing that one would scroll the screen.
void FillRows(Console& con) {
  for (int y = 1; y <= con.Rows(); ++y) {
    con.GotoXY(1, y);
    const int n = y == con.Rows() ? con.Cols() - 1 : con.Cols();
    for (int x = 1; x <= n; ++x) con.WriteGlyph(static_cast<uint8_t>('A' + y - 1));
  }
}

// ---------------------------------------------------------------------------
// Writing, wrapping, scrolling

TEST(ConsoleWrite, FullWidthLineThenLineEndLeavesAnEmptyRow) {
  Screen s;
  s.con.Write(std::string(80, 'x'));
  // The last column moves the cursor on at once.
  EXPECT_EQ(s.con.WhereX(), 1);
  EXPECT_EQ(s.con.WhereY(), 2);
  s.con.WriteLn();
  s.con.Write("next");
  EXPECT_EQ(ScreenRow(s.con, 1), std::string(80, 'x'));
  EXPECT_EQ(ScreenRow(s.con, 2), "");
  EXPECT_EQ(ScreenRow(s.con, 3), "next");
}

TEST(ConsoleWrite, WritingTheWindowsLastCellScrollsAtOnce) {
  Screen s(20, 6);
  s.con.Window(3, 2, 12, 4);  // 10 x 3
  s.con.Write("0123456789abcdefghijABCDEFGHIJ");
  EXPECT_EQ(WindowRow(s.con, 1), "abcdefghij");
  EXPECT_EQ(WindowRow(s.con, 2), "ABCDEFGHIJ");
  EXPECT_EQ(WindowRow(s.con, 3), "");
  EXPECT_EQ(s.con.WhereX(), 1);
  EXPECT_EQ(s.con.WhereY(), 3);
}

TEST(ConsoleWrite, ScrollInsideAWindowLeavesTheRestOfTheScreenAlone) {
  Screen s(30, 10);
  FillRows(s.con);
  s.con.Window(5, 3, 14, 6);  // rows C..F, columns 5..14
  s.con.TextBackground(Blue);
  s.con.GotoXY(1, 4);
  s.con.WriteLn("new");  // the line feed at the bottom scrolls
  const std::string untouched(30, ' ');
  EXPECT_EQ(ScreenRow(s.con, 2), std::string(30, 'B'));
  EXPECT_EQ(ScreenRow(s.con, 3), "CCCCDDDDDDDDDDCCCCCCCCCCCCCCCC");
  EXPECT_EQ(ScreenRow(s.con, 4), "DDDDEEEEEEEEEEDDDDDDDDDDDDDDDD");
  EXPECT_EQ(ScreenRow(s.con, 5), "EEEEnewFFFFFFFEEEEEEEEEEEEEEEE");
  EXPECT_EQ(ScreenRow(s.con, 6), "FFFF          FFFFFFFFFFFFFFFF");
  EXPECT_EQ(ScreenRow(s.con, 7), std::string(30, 'G'));
  // The new row takes the current attribute, only inside the window.
  EXPECT_EQ(s.con.At(5, 6).Attr, 0x17);
  EXPECT_EQ(s.con.At(14, 6).Attr, 0x17);
  EXPECT_EQ(s.con.At(4, 6).Attr, kStartupAttr);
  EXPECT_EQ(s.con.At(15, 6).Attr, kStartupAttr);
  EXPECT_EQ(s.con.CursorCol(), 5);
  EXPECT_EQ(s.con.CursorRow(), 6);
}

TEST(ConsoleWrite, ControlBytes) {
  Screen s(20, 5);
  s.con.Window(5, 1, 20, 5);
  s.con.GotoXY(4, 2);
  s.con.Write("ab");
  s.con.Write("\x08\x08\x08\x08\x08\x08");  // backspace stops at the left edge
  EXPECT_EQ(s.con.WhereX(), 1);
  s.con.WriteChar('X');  // and erases nothing on its way
  EXPECT_EQ(WindowRow(s.con, 2), "X  ab");
  s.con.WriteChar(10);  // line feed keeps the column
  EXPECT_EQ(s.con.WhereX(), 2);
  EXPECT_EQ(s.con.WhereY(), 3);
  s.con.Write("yz\r");  // return goes to the first column only
  EXPECT_EQ(s.con.WhereX(), 1);
  EXPECT_EQ(s.con.WhereY(), 3);
  EXPECT_EQ(WindowRow(s.con, 3), " yz");
}

TEST(ConsoleWrite, BellRingsWithoutTouchingTheGrid) {
  Screen s;
  s.con.Write("ab");
  const uint64_t gen = s.con.Generation();
  s.con.WriteChar(7);
  EXPECT_EQ(s.host.bells, 1);
  EXPECT_EQ(s.con.WhereX(), 3);
  EXPECT_EQ(ScreenRow(s.con, 1), "ab");
  EXPECT_EQ(s.con.Generation(), gen);
}

TEST(ConsoleWrite, OtherControlBytesShowAsGlyphs) {
  Screen s;
  s.con.Write(std::string("\t\x1b\0\x01\x7f", 5));
  EXPECT_EQ(s.con.WhereX(), 6);
  EXPECT_EQ(s.con.RowBytes(1).substr(0, 5), std::string("\t\x1b\0\x01\x7f", 5));
  EXPECT_EQ(ScreenRow(s.con, 1), "○← ☺⌂");
}

TEST(ConsoleWrite, WriteGlyphShowsEvenTheActingBytes) {
  Screen s;
  for (uint8_t c : {7, 8, 10, 13}) s.con.WriteGlyph(c);
  EXPECT_EQ(ScreenRow(s.con, 1), "•◘◙♪");
  EXPECT_EQ(s.host.bells, 0);
  EXPECT_EQ(s.con.WhereX(), 5);
}

TEST(ConsoleWrite, RowTextShowsGlyphsAndKeepsTrailingBlanks) {
  Screen s(6, 2);
  s.con.Write("\xb0\xb1\xb2\xdb\xe0");
  EXPECT_EQ(s.con.RowText(1), "░▒▓█α ");
  EXPECT_EQ(s.con.RowBytes(1), "\xb0\xb1\xb2\xdb\xe0 ");
  EXPECT_EQ(s.con.RowText(3), "");
}

struct WidthCase {
  std::string text;
  int width;
  std::string shown;
};

TEST(ConsoleWrite, MinimumWidthPadsOnTheLeft) {
  const std::vector<WidthCase> cases = {
      {"abc", 0, "abc"}, {"abc", 3, "abc"}, {"abc", 5, "  abc"}, {"abcdef", 3, "abcdef"},
      {"", 4, "    "},   {"", 0, ""},       {"x", -2, "x"},
  };
  for (const auto& c : cases) {
    Screen s;
    s.con.Write(c.text, c.width);
    EXPECT_EQ(s.con.RowBytes(1).substr(0, s.con.WhereX() - 1), c.shown)
        << "\"" << c.text << "\" width " << c.width;
  }
}

TEST(ConsoleWrite, IntegersWithMinimumWidth) {
  const std::vector<std::tuple<int64_t, int, std::string>> cases = {
      {0, 0, "0"},
      {42, 5, "   42"},
      {-42, 6, "   -42"},
      {-7, 1, "-7"},
      {123456789012, 3, "123456789012"},
  };
  for (const auto& [n, width, shown] : cases) {
    Screen s;
    s.con.WriteInt(n, width);
    EXPECT_EQ(s.con.RowBytes(1).substr(0, s.con.WhereX() - 1), shown) << n << " width " << width;
  }
}

// ---------------------------------------------------------------------------
// Window and cursor

TEST(ConsoleWindow, BadCornersAreIgnored) {
  const std::vector<std::array<int, 4>> bad = {
      {0, 2, 10, 10}, {2, 0, 10, 10}, {10, 2, 9, 10}, {2, 10, 10, 9},
      {2, 2, 81, 10}, {2, 2, 10, 26}, {-1, -1, 5, 5}, {81, 1, 81, 1},
  };
  for (const auto& w : bad) {
    Screen s;
    s.con.Window(3, 4, 50, 20);
    s.con.GotoXY(5, 6);
    s.con.Window(w[0], w[1], w[2], w[3]);
    EXPECT_EQ(s.con.WinLeft(), 3) << w[0] << "," << w[1] << "," << w[2] << "," << w[3];
    EXPECT_EQ(s.con.WinTop(), 4);
    EXPECT_EQ(s.con.WinRight(), 50);
    EXPECT_EQ(s.con.WinBottom(), 20);
    EXPECT_EQ(s.con.WhereX(), 5);
    EXPECT_EQ(s.con.WhereY(), 6);
  }
}

TEST(ConsoleWindow, GoodCornersSetTheWindowAndHomeTheCursor) {
  Screen s;
  s.con.GotoXY(7, 7);
  s.con.Window(80, 25, 80, 25);  // a single cell is a window
  EXPECT_EQ(s.con.WinWidth(), 1);
  EXPECT_EQ(s.con.WinHeight(), 1);
  EXPECT_EQ(s.con.CursorCol(), 80);
  EXPECT_EQ(s.con.CursorRow(), 25);
  s.con.Window(1, 2, 80, 25);
  EXPECT_EQ(s.con.WhereX(), 1);
  EXPECT_EQ(s.con.WhereY(), 1);
  EXPECT_EQ(s.con.CursorRow(), 2);
}

TEST(ConsoleCursor, GoToOutsideTheWindowIsIgnored) {
  const std::vector<std::pair<int, int>> outside = {{0, 1}, {1, 0},  {12, 1},
                                                    {1, 7}, {-3, 2}, {12, 7}};
  for (auto [x, y] : outside) {
    Screen s;
    s.con.Window(5, 5, 15, 10);  // 11 x 6
    s.con.GotoXY(3, 2);
    s.con.GotoXY(x, y);
    EXPECT_EQ(s.con.WhereX(), 3) << x << "," << y;
    EXPECT_EQ(s.con.WhereY(), 2) << x << "," << y;
  }
  Screen s;
  s.con.Window(5, 5, 15, 10);
  s.con.GotoXY(11, 6);
  EXPECT_EQ(s.con.CursorCol(), 15);
  EXPECT_EQ(s.con.CursorRow(), 10);
}

TEST(ConsoleClear, ClrScrAndClrEolStayInsideTheWindow) {
  Screen s(20, 6);
  FillRows(s.con);
  s.con.Window(3, 2, 8, 4);
  s.con.TextBackground(Red);
  s.con.GotoXY(3, 2);
  s.con.ClrEol();
  EXPECT_EQ(ScreenRow(s.con, 3), "CCCC    CCCCCCCCCCCC");
  EXPECT_EQ(s.con.WhereX(), 3);
  EXPECT_EQ(s.con.At(5, 3).Attr, 0x47);
  EXPECT_EQ(s.con.At(9, 3).Attr, kStartupAttr);
  s.con.ClrScr();
  EXPECT_EQ(ScreenRow(s.con, 1), std::string(20, 'A'));
  EXPECT_EQ(ScreenRow(s.con, 2), "BB      BBBBBBBBBBBB");
  EXPECT_EQ(ScreenRow(s.con, 4), "DD      DDDDDDDDDDDD");
  EXPECT_EQ(ScreenRow(s.con, 5), std::string(20, 'E'));
  EXPECT_EQ(s.con.At(3, 2).Attr, 0x47);
  EXPECT_EQ(s.con.WhereX(), 1);
  EXPECT_EQ(s.con.WhereY(), 1);
}

// ---------------------------------------------------------------------------
// Attributes

struct AttrCase {
  uint8_t before;
  bool foreground;  // TextColor, else TextBackground
  int c;
  uint8_t after;
};

TEST(ConsoleAttr, ColourBitRules) {
  const std::vector<AttrCase> cases = {
      {0x07, true, 15, 0x0F},      {0x17, true, 15, 0x1F}, {0x17, true, 4, 0x14},
      {0x17, true, 16 + 14, 0x9E},  // above 15 sets blink, keeps the low four bits
      {0x9E, true, 14, 0x1E},       // 15 or below clears blink
      {0x70, true, 31, 0xFF},      {0x07, true, 0, 0x00},  {0x07, false, 1, 0x17},
      {0x9E, false, 2, 0xAE},   // keeps blink and foreground
      {0x07, false, 15, 0x77},  // 15 gives 7
      {0x07, false, 9, 0x17},      {0x7F, false, 0, 0x0F},
  };
  for (const auto& c : cases) {
    Screen s;
    s.con.SetAttr(c.before);
    if (c.foreground) {
      s.con.TextColor(c.c);
    } else {
      s.con.TextBackground(c.c);
    }
    EXPECT_EQ(s.con.Attr(), c.after)
        << std::hex << "attr 0x" << int{c.before} << (c.foreground ? " colour " : " background ")
        << std::dec << c.c;
  }
}

TEST(ConsoleAttr, WritesUseTheCurrentAttribute) {
  Screen s;
  s.con.TextBackground(Blue);
  s.con.TextColor(White);
  s.con.Write("a");
  s.con.TextColor(Yellow + 16);
  s.con.Write("b");
  EXPECT_EQ(s.con.At(1, 1), (Cell{'a', 0x1F}));
  EXPECT_EQ(s.con.At(2, 1), (Cell{'b', 0x9E}));
  EXPECT_EQ(s.con.At(3, 1), (Cell{' ', kStartupAttr}));
}

// ---------------------------------------------------------------------------
// Mode and resize

TEST(ConsoleMode, ModeWordFollowsColourAndRows) {
  const std::vector<std::tuple<int, int, bool, uint16_t>> cases = {
      {80, 25, true, 3},     {80, 25, false, 7},    {80, 24, true, 3},
      {80, 26, true, 0x103}, {80, 50, true, 0x103}, {132, 43, false, 0x107},
  };
  for (const auto& [cols, rows, colour, word] : cases) {
    Console con(cols, rows, colour, nullptr);
    EXPECT_EQ(con.ModeWord(), word) << cols << "x" << rows << (colour ? " colour" : " mono");
  }
}

TEST(ConsoleMode, SetModeResetsScreenWindowCursorAndAttribute) {
  Screen s(40, 10);
  FillRows(s.con);
  s.con.Window(5, 5, 20, 8);
  s.con.SetAttr(0x9E);
  s.con.GotoXY(3, 3);
  s.con.SetMode();
  EXPECT_EQ(s.con.Cols(), 40);
  EXPECT_EQ(s.con.Rows(), 10);
  EXPECT_EQ(s.con.WinLeft(), 1);
  EXPECT_EQ(s.con.WinTop(), 1);
  EXPECT_EQ(s.con.WinRight(), 40);
  EXPECT_EQ(s.con.WinBottom(), 10);
  EXPECT_EQ(s.con.CursorCol(), 1);
  EXPECT_EQ(s.con.CursorRow(), 1);
  EXPECT_EQ(s.con.Attr(), kStartupAttr);
  for (int y = 1; y <= 10; ++y) {
    for (int x = 1; x <= 40; ++x) ASSERT_EQ(s.con.At(x, y), Cell{}) << x << "," << y;
  }
}

TEST(ConsoleResize, KeepsWhatFitsClipsTheWindowAndCallsTheHandler) {
  Screen s(30, 10);
  FillRows(s.con);
  s.con.Window(1, 2, 30, 10);
  s.con.GotoXY(25, 8);
  int calls = 0;
  s.con.SetResizeHandler([&] {
    ++calls;
    // The handler sees the new size already.
    EXPECT_EQ(s.con.Cols(), 20);
    EXPECT_EQ(s.con.Rows(), 6);
  });
  s.con.Resize(20, 6);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ScreenRow(s.con, 1), std::string(20, 'A'));
  EXPECT_EQ(ScreenRow(s.con, 6), std::string(20, 'F'));
  EXPECT_EQ(s.con.WinLeft(), 1);
  EXPECT_EQ(s.con.WinTop(), 2);
  EXPECT_EQ(s.con.WinRight(), 20);
  EXPECT_EQ(s.con.WinBottom(), 6);
  EXPECT_EQ(s.con.CursorCol(), 20);  // clamped into the window
  EXPECT_EQ(s.con.CursorRow(), 6);
}

TEST(ConsoleResize, GrowingKeepsEverythingAndAddsBlanks) {
  Screen s(4, 2);
  s.con.Write("abcdefg");
  s.con.Resize(6, 3);
  EXPECT_EQ(s.con.RowBytes(1), "abcd  ");
  EXPECT_EQ(s.con.RowBytes(2), "efg   ");
  EXPECT_EQ(s.con.RowBytes(3), "      ");
  EXPECT_EQ(s.con.WinRight(), 4);  // the window stays as it was where it fits
  EXPECT_EQ(s.con.WinBottom(), 2);
  EXPECT_EQ(s.con.CursorCol(), 4);
  EXPECT_EQ(s.con.CursorRow(), 2);
}

TEST(ConsoleResize, AWindowLeftOutsideBecomesTheWholeScreen) {
  Screen s(80, 25);
  s.con.Window(50, 20, 80, 25);
  s.con.GotoXY(10, 3);
  s.con.Resize(40, 10);
  EXPECT_EQ(s.con.WinLeft(), 1);
  EXPECT_EQ(s.con.WinTop(), 1);
  EXPECT_EQ(s.con.WinRight(), 40);
  EXPECT_EQ(s.con.WinBottom(), 10);
  EXPECT_GE(s.con.WhereX(), 1);
  EXPECT_LE(s.con.WhereX(), 40);
  EXPECT_GE(s.con.WhereY(), 1);
  EXPECT_LE(s.con.WhereY(), 10);
  s.con.Write("ok");  // and writing still lands on the grid
}

TEST(ConsoleResize, CellsASmallerSizeHidesComeBack) {
  Screen s(30, 10);
  FillRows(s.con);
  std::vector<std::string> before;
  for (int y = 1; y <= 10; ++y) before.push_back(s.con.RowBytes(y));
  s.con.Resize(12, 4);
  EXPECT_EQ(s.con.RowBytes(2), std::string(12, 'B'));
  EXPECT_EQ(s.con.FreshCol(), 31);  // nothing new joined the grid
  EXPECT_EQ(s.con.FreshRow(), 11);
  s.con.Resize(20, 8);
  s.con.Resize(30, 10);
  for (int y = 1; y <= 10; ++y) EXPECT_EQ(s.con.RowBytes(y), before[y - 1]) << y;
  // Beyond the largest size so far the cells are new blanks.
  s.con.Resize(33, 11);
  EXPECT_EQ(s.con.FreshCol(), 31);
  EXPECT_EQ(s.con.FreshRow(), 11);
  EXPECT_EQ(s.con.RowBytes(2), std::string(30, 'B') + "   ");
  EXPECT_EQ(s.con.RowBytes(11), std::string(33, ' '));
  EXPECT_EQ(s.con.At(33, 11), Cell{});
}

// What changes at the smaller size makes the hidden cells beyond it stale:
// they come back blank, and only where the change reached.
TEST(ConsoleResize, HiddenCellsOfAChangedRowComeBackBlank) {
  struct Case {
    const char* name;
    std::function<void(Console&)> change;
    std::vector<std::string> rows;  // rows 1-6 after growing back to 10 x 6
  };
  const std::string a(10, 'A'), b(10, 'B'), c(10, 'C'), d(10, 'D'), e(10, 'E'), f = "FFFFFFFFF ";
  const std::vector<Case> cases = {
      {"nothing", [](Console&) {}, {a, b, c, d, e, f}},
      {"a character written on row 2",
       [](Console& con) {
         con.GotoXY(1, 2);
         con.Write("x");
       },
       {a, "xBBBB     ", c, d, e, f}},
      {"end of row 3 cleared",
       [](Console& con) {
         con.GotoXY(3, 3);
         con.ClrEol();
       },
       {a, b, "CC        ", d, e, f}},
      {"a window reaching the right edge cleared",
       [](Console& con) {
         con.Window(2, 2, 5, 3);
         con.ClrScr();
       },
       {a, "B         ", "C         ", d, e, f}},
      {"a window short of the right edge cleared",
       [](Console& con) {
         con.Window(1, 2, 4, 3);
         con.ClrScr();
       },
       {a, "    BBBBBB", "    CCCCCC", d, e, f}},
      {"the whole screen cleared",
       [](Console& con) { con.ClrScr(); },
       {"          ", "          ", "          ", "          ", "          ", "          "}},
      {"the screen scrolled",
       [](Console& con) {
         con.GotoXY(1, 4);
         con.WriteLn();
       },
       {b, c, d, "          ", "          ", "          "}},
  };
  for (const Case& k : cases) {
    Screen s(10, 6);
    FillRows(s.con);
    s.con.Resize(5, 4);
    k.change(s.con);
    s.con.Window(1, 1, 5, 4);
    s.con.Resize(10, 6);
    std::vector<std::string> got;
    for (int y = 1; y <= 6; ++y) got.push_back(s.con.RowBytes(y));
    EXPECT_EQ(got, k.rows) << k.name;
  }
}

// A frame lies over the text: it shows at every size, the text beneath it
// comes back when a larger size moves it away, and a window reaching it
// changes the cells beyond it as one reaching the screen's edge does.
TEST(ConsoleFrame, LiesOverTheTextAndMovesWithTheScreen) {
  const std::string a(10, 'A'), b(10, 'B'), c(10, 'C'), d(10, 'D'), e(10, 'E'), f = "FFFFFFFFF ";
  Screen s(10, 6);
  FillRows(s.con);
  s.con.SetFrame(2, 1, 2, 1, 0x70);
  // Row 1 is above the frame; below it column 1, columns 9-10 and row 6.
  EXPECT_EQ(s.con.RowBytes(1), a);
  EXPECT_EQ(s.con.RowBytes(2), " BBBBBBB  ");
  EXPECT_EQ(s.con.RowBytes(6), "          ");
  EXPECT_EQ(s.con.At(10, 3), (Cell{' ', 0x70}));
  EXPECT_EQ(s.con.At(2, 3), (Cell{'C', s.con.At(2, 3).Attr}));
  // Narrower and shorter: the frame moves over the text; back again, all of
  // the text is there.
  s.con.Resize(6, 4);
  EXPECT_EQ(s.con.RowBytes(2), " BBB  ");
  EXPECT_EQ(s.con.RowBytes(4), "      ");
  s.con.Resize(10, 6);
  EXPECT_EQ(s.con.RowBytes(3), " CCCCCCC  ");
  s.con.SetFrame(0, 0, 0, 0, 0);
  std::vector<std::string> got;
  for (int y = 1; y <= 6; ++y) got.push_back(s.con.RowBytes(y));
  EXPECT_EQ(got, (std::vector<std::string>{a, b, c, d, e, f}));
}

// At a smaller size, clearing a window that reaches the frame clears past
// it (what came back would no longer continue its rows); one short of the
// frame's side leaves the rest of its rows as they were.
TEST(ConsoleFrame, AWindowReachingTheFrameClearsBeyondIt) {
  struct Case {
    const char* name;
    int right;                      // the window's right column at 6 x 4
    std::vector<std::string> rows;  // rows 2-6 back at 10 x 6, without the frame
  };
  const std::vector<Case> cases = {
      {"reaching", 4, {"B         ", "C         ", "D         ", "E         ", "F         "}},
      // (Its rows 2-3 reach the bottom frame: the rows below it are cleared
      // as far as it reaches across.)
      {"short of it", 3, {"B  BBBBBBB", "C  CCCCCCC", "D  DDDDDDD", "E  EEEEEEE", "F  FFFFFF "}},
  };
  for (const Case& k : cases) {
    Screen s(10, 6);
    FillRows(s.con);
    s.con.SetFrame(2, 1, 2, 1, 0x70);
    s.con.Resize(6, 4);
    s.con.Window(2, 2, k.right, 3);
    s.con.ClrScr();
    s.con.Resize(10, 6);
    s.con.SetFrame(0, 0, 0, 0, 0);
    std::vector<std::string> got;
    for (int y = 2; y <= 6; ++y) got.push_back(s.con.RowBytes(y));
    EXPECT_EQ(got, k.rows) << k.name;
  }
}

TEST(ConsoleFrame, AWindowReachingTheFrameMovesTheTextBeneathWithItsRows) {
  Screen s(10, 6);
  FillRows(s.con);
  s.con.SetFrame(2, 1, 2, 1, 0x70);
  s.con.Resize(6, 4);
  // The inner window of the small screen: columns 2-4, rows 2-3.
  s.con.Window(2, 2, 4, 3);
  s.con.GotoXY(1, 2);
  s.con.WriteLn();  // scrolls rows 2-3 up, the cells beyond with them
  s.con.SetFrame(0, 0, 0, 0, 0);
  s.con.Window(1, 1, 6, 4);
  s.con.Resize(10, 6);
  EXPECT_EQ(s.con.RowBytes(1), std::string(10, 'A'));
  EXPECT_EQ(s.con.RowBytes(2), "BCCCCCCCCC");
  // The rows below the window, beneath the bottom frame, no longer follow.
  EXPECT_EQ(s.con.RowBytes(3), "C         ");
  EXPECT_EQ(s.con.RowBytes(4), "D         ");
  EXPECT_EQ(s.con.RowBytes(6), "F         ");
}

// ---------------------------------------------------------------------------
// Keys and the view

TEST(ConsoleKeys, ReadKeySplitsKeysWithoutACharacter) {
  Screen s(80, 25, "a<Up>b<F10><Esc>");
  std::vector<int> got;
  for (int i = 0; i < 7; ++i) got.push_back(s.con.ReadKey());
  EXPECT_EQ(got, (std::vector<int>{'a', 0, KeyUp, 'b', 0, KeyF10, 27}));
  EXPECT_EQ(s.host.waits, 5);  // the key code comes without another wait
}

TEST(ConsoleKeys, ReadKeyEventGivesWholeKeys) {
  Screen s(80, 25, "<Del>x<PgDn>");
  EXPECT_EQ(s.con.ReadKeyEvent(), (Key{0, KeyDel}));
  EXPECT_EQ(s.con.ReadKeyEvent(), (Key{'x', 0}));
  // A half-read key finishes before the next one is fetched.
  EXPECT_EQ(s.con.ReadKey(), 0);
  EXPECT_EQ(s.con.ReadKeyEvent(), (Key{0, KeyPgDn}));
  EXPECT_EQ(s.host.Remaining(), 0u);
}

TEST(ConsoleKeys, WithoutAHostEveryKeyIsEnter) {
  Console con(80, 25, true, nullptr);
  EXPECT_EQ(con.ReadKey(), 13);
  EXPECT_EQ(con.ReadKeyEvent(), (Key{13, 0}));
  EXPECT_FALSE(con.FrameDue());
  con.WriteChar(7);  // no host to ring
  con.Present();
}

TEST(ConsoleView, GenerationMovesWithTheGridAndTheCursorOnly) {
  Screen s;
  uint64_t gen = s.con.Generation();
  auto moved = [&] {
    const bool m = s.con.Generation() != gen;
    gen = s.con.Generation();
    return m;
  };
  s.con.Write("a");
  EXPECT_TRUE(moved());
  s.con.GotoXY(5, 5);
  EXPECT_TRUE(moved());
  s.con.ClrEol();
  EXPECT_TRUE(moved());
  s.con.TextColor(Red);
  s.con.TextBackground(Blue);
  EXPECT_FALSE(moved());
  s.con.GotoXY(0, 0);
  EXPECT_FALSE(moved());
  s.con.Resize(60, 20);
  EXPECT_TRUE(moved());
}

TEST(ConsoleView, FrameDueAndPresentGoToTheHost) {
  Screen s;
  EXPECT_FALSE(s.con.FrameDue());
  s.host.frame_due = true;
  EXPECT_TRUE(s.con.FrameDue());
  s.con.Present();
  EXPECT_EQ(s.host.presents, 1);
}

// ---------------------------------------------------------------------------
// Code page 437

TEST(Cp437, KnownGlyphs) {
  const std::vector<std::pair<uint8_t, char32_t>> cases = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x09, U'\u25CB'}, {0x0D, U'\u266A'}, {0x1B, U'\u2190'},
      {0x1F, U'\u25BC'}, {0x20, U' '},      {0x41, U'A'},      {0x7E, U'~'},      {0x7F, U'\u2302'},
      {0x80, U'\u00C7'}, {0x82, U'\u00E9'}, {0x9E, U'\u20A7'}, {0xB0, U'\u2591'}, {0xC5, U'\u253C'},
      {0xDB, U'\u2588'}, {0xE0, U'\u03B1'}, {0xE1, U'\u00DF'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
  };
  for (auto [b, cp] : cases) {
    EXPECT_EQ(Cp437CodePoint(b), cp) << std::hex << int{b};
  }
  EXPECT_EQ(Cp437Glyph(0x01), "☺");
  EXPECT_EQ(Cp437Glyph(0xB0), "░");
  EXPECT_EQ(Cp437Glyph(0x00), " ");
  EXPECT_EQ(Cp437Glyph('z'), "z");
}

TEST(Cp437, EveryByteHasAPrintableGlyphThatLeadsBackToIt) {
  for (int b = 0; b < 256; ++b) {
    const char32_t cp = Cp437CodePoint(static_cast<uint8_t>(b));
    // No glyph is a C0 or C1 control or DEL, so none can act on a terminal.
    EXPECT_FALSE(cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) << b;
    EXPECT_EQ(Cp437FromCodePoint(cp), b == 0 ? 0x20 : b) << b;
    // The UTF-8 text decodes to the code point.
    const std::string_view g = Cp437Glyph(static_cast<uint8_t>(b));
    ASSERT_FALSE(g.empty());
    char32_t decoded = static_cast<uint8_t>(g[0]);
    if (g.size() == 2) decoded = (decoded & 0x1F) << 6 | (static_cast<uint8_t>(g[1]) & 0x3F);
    if (g.size() == 3) {
      decoded = (decoded & 0x0F) << 12 | (static_cast<uint8_t>(g[1]) & 0x3F) << 6 |
                (static_cast<uint8_t>(g[2]) & 0x3F);
    }
    EXPECT_EQ(decoded, cp) << b;
  }
}

TEST(Cp437, CodePointsWithoutAByte) {
  for (char32_t cp : {U'\0', U'\x1B', U'\x7F', U'\u20AC', U'\u0100', U'\U0001F600', U'\u00E3'}) {
    EXPECT_EQ(Cp437FromCodePoint(cp), -1) << std::hex << static_cast<uint32_t>(cp);
  }
}

// ---------------------------------------------------------------------------
// The shared test helpers built on the console

TEST(TestSupport, ParseKeysReadsBytesAndNamedKeys) {
  const std::vector<Key> want = {
      {'a', 0}, {0, KeyUp}, {'<', 0}, {0x41, 0},   {0xE9, 0}, {13, 0},
      {27, 0},  {8, 0},     {9, 0},   {0, KeyF10}, {'\r', 0},
  };
  EXPECT_EQ(test::ParseKeys("a<Up><lt><x41><xe9><Enter><Esc><BS><Tab><F10>\r"), want);
}

TEST(TestSupport, DumpShowsCharactersAttributesAndLegend) {
  Screen s(4, 2);
  s.con.Write("ab");
  s.con.TextBackground(Blue);
  s.con.TextColor(White);
  s.con.Write("\x01");
  EXPECT_EQ(test::DumpScreen(s.con),
            "size 4x2 cursor (4,1)\n"
            "chars:\n"
            "|ab☺ |\n"
            "|    |\n"
            "attrs:\n"
            "|aaba|\n"
            "|aaaa|\n"
            "legend:\n"
            "a=07\n"
            "b=1F\n");
}

TEST(TestSupport, WindowRowsAreTrimmedAndStopAtTheLastText) {
  Screen s(10, 5);
  s.con.Window(3, 2, 8, 5);
  s.con.Write("one  \r\n\r\nthree");
  EXPECT_EQ(test::WindowRows(s.con), (std::vector<std::string>{"one", "", "three"}));
  EXPECT_EQ(WindowRow(s.con, 3), "three");
  EXPECT_EQ(ScreenRow(s.con, 4), "  three");
}

}  // namespace
}  // namespace vz
