// SPDX-License-Identifier: MIT
// The screen layout: the start-up screen (bar, letters, work window) in both
// colour schemes and several sizes, checked cell by cell against golden
// dumps and against the layout written out by hand here; the closing screen;
// and the layout following a resized screen.
#include <string>

#include "control/control.h"
#include "tests/support/support.h"

namespace vz {
namespace {

using test::Rig;

// The bar as it must read once the letters are in, and where the letters are.
constexpr std::string_view kBarRow =
    "    Specify Search    Back    Forward    End     Load   Write Help              ";
constexpr int kLetterColumns[] = {5, 23, 31, 42, 50, 57, 63};

bool IsLetterColumn(int x) {
  for (int c : kLetterColumns) {
    if (c == x) return true;
  }
  return false;
}

constexpr uint8_t kColourBar = 0x70, kColourLetter = 0x74, kColourWindow = 0x1F;
constexpr uint8_t kMonoBar = 0x0F, kMonoLetter = 0x70, kMonoFrame = 0x70, kMonoInner = 0x0F;

// The character and attribute every cell of a fresh start-up screen must
// hold, from the layout rules: bar on row 1 over 80 columns (plain blanks
// beyond), then the work window; on the monochrome scheme a reverse frame of
// one column left, two right and the rows below row height - 4.
Cell ExpectedStartupCell(int x, int y, int w, int h, bool colour) {
  if (y == 1) {
    if (x > 80) return {' ', kStartupAttr};
    const uint8_t ch = static_cast<uint8_t>(kBarRow[x - 1]);
    if (IsLetterColumn(x)) return {ch, colour ? kColourLetter : kMonoLetter};
    return {ch, colour ? kColourBar : kMonoBar};
  }
  if (colour) return {' ', kColourWindow};
  const bool inner = x >= 2 && x <= w - 2 && y <= h - 4;
  return {' ', inner ? kMonoInner : kMonoFrame};
}

std::string CellText(Cell c) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "'%c' %02X", c.Ch, c.Attr);
  return buf;
}

// Every cell against the rules; reports the first few that differ.
::testing::AssertionResult ScreenFollowsLayout(const Console& con, bool colour) {
  int bad = 0;
  auto failure = ::testing::AssertionFailure();
  for (int y = 1; y <= con.Rows(); ++y) {
    for (int x = 1; x <= con.Cols(); ++x) {
      const Cell want = ExpectedStartupCell(x, y, con.Cols(), con.Rows(), colour);
      const Cell got = con.At(x, y);
      if (!(want == got) && bad++ < 8) {
        failure << "cell (" << x << "," << y << ") is " << CellText(got) << ", want "
                << CellText(want) << "\n";
      }
    }
  }
  if (bad == 0) return ::testing::AssertionSuccess();
  return failure << bad << " cells differ";
}

void StartUp(Rig& r) {
  DrawMenuBar(r.st);
  OpenWorkWindow(r.st);
}

struct StartupCase {
  const char* name;
  int cols, rows;
  bool colour;
  uint16_t saved_mode;
  int win_left, win_top, win_right, win_bottom;
};

void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.name; }

class StartupScreen : public ::testing::TestWithParam<StartupCase> {};

TEST_P(StartupScreen, BarAndWindowFollowTheScheme) {
  const StartupCase& c = GetParam();
  Rig r(c.cols, c.rows, c.colour);
  StartUp(r);
  EXPECT_EQ(r.st.SavedMode, c.saved_mode);
  EXPECT_EQ(r.st.ScreenWidth, c.cols);
  EXPECT_EQ(r.st.ScreenHeight, c.rows);
  EXPECT_TRUE(ScreenFollowsLayout(r.con, c.colour));
  EXPECT_EQ(r.con.WinLeft(), c.win_left);
  EXPECT_EQ(r.con.WinTop(), c.win_top);
  EXPECT_EQ(r.con.WinRight(), c.win_right);
  EXPECT_EQ(r.con.WinBottom(), c.win_bottom);
  // Ready to write at the window's top left in the window's colours.
  EXPECT_EQ(r.con.WhereX(), 1);
  EXPECT_EQ(r.con.WhereY(), 1);
  EXPECT_EQ(r.con.Attr(), c.colour ? kColourWindow : kMonoInner);
}

INSTANTIATE_TEST_SUITE_P(
    Layout, StartupScreen,
    ::testing::Values(StartupCase{"colour_80x25", 80, 25, true, 0x003, 1, 2, 80, 25},
                      StartupCase{"mono_80x25", 80, 25, false, 0x007, 2, 2, 78, 21},
                      StartupCase{"colour_100x40", 100, 40, true, 0x103, 1, 2, 100, 40},
                      // A tall monochrome screen still gets the monochrome scheme.
                      StartupCase{"mono_100x40", 100, 40, false, 0x107, 2, 2, 98, 36},
                      StartupCase{"colour_80x50", 80, 50, true, 0x103, 1, 2, 80, 50}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StartupGolden, ScreensMatchTheirExpectedFiles) {
  struct Case {
    int Cols, Rows;
    bool Colour;
    const char* Golden;
  };
  for (const Case& c :
       {Case{80, 25, true, "startup_colour_80x25"}, Case{80, 25, false, "startup_mono_80x25"},
        Case{100, 40, true, "startup_colour_100x40"}}) {
    Rig r(c.Cols, c.Rows, c.Colour);
    StartUp(r);
    EXPECT_TRUE(test::MatchesGolden(r.con, c.Golden)) << c.Golden;
  }
}

TEST(StartupScreen, NarrowScreenShowsTheStartOfTheBarOnly) {
  // On 40 columns the bar is cut at the edge: nothing of it wraps onto the
  // work window and no letter of a word beyond the edge turns up elsewhere.
  Rig r(40, 25, true);
  StartUp(r);
  EXPECT_EQ(r.con.RowBytes(1), std::string(kBarRow.substr(0, 40)));
  for (int x = 1; x <= 40; ++x) {
    EXPECT_EQ(r.con.At(x, 1).Attr, IsLetterColumn(x) ? kColourLetter : kColourBar) << x;
  }
  for (int y = 2; y <= 25; ++y) EXPECT_EQ(test::ScreenRow(r.con, y), "") << y;
  EXPECT_EQ(r.con.WinTop(), 2);
}

TEST(StartupScreen, WindowOutputStaysBelowTheBar) {
  // Everything a command writes wraps and scrolls inside the work window.
  Rig r;
  StartUp(r);
  for (int i = 1; i <= 30; ++i) r.con.WriteLn("line " + std::to_string(i));
  EXPECT_EQ(test::ScreenRow(r.con, 1), std::string(kBarRow.substr(0, 66)));
  EXPECT_EQ(test::ScreenRow(r.con, 2), "line 8");
  EXPECT_EQ(test::ScreenRow(r.con, 24), "line 30");
  EXPECT_EQ(test::ScreenRow(r.con, 25), "");
}

TEST(ClosingScreen, NoticeThenTheReturnLine) {
  Rig r;
  StartUp(r);
  r.con.SetMode();
  r.con.ClrScr();
  ShowClosingScreen(r.st);
  // The first line holds one blank written in white.
  EXPECT_EQ(test::ScreenRow(r.con, 1), "");
  EXPECT_EQ(r.con.At(1, 1).Attr, 0x0F);
  EXPECT_EQ(r.con.At(2, 1).Attr, kStartupAttr);
  EXPECT_NE(test::ScreenRow(r.con, 2).find("Vazeza"), std::string::npos);
  EXPECT_NE(test::ScreenRow(r.con, 3).find("Vazeza"), std::string::npos);
  EXPECT_EQ(test::ScreenRow(r.con, 4),
            "                          ...... Hit any key to return to DOS");
  // The last line ends with a line end; the cursor waits below it.
  EXPECT_EQ(r.con.CursorCol(), 1);
  EXPECT_EQ(r.con.CursorRow(), 5);
  // Written in white on the start-up black.
  EXPECT_EQ(r.con.At(27, 4).Attr, 0x0F);
  EXPECT_EQ(r.con.At(1, 6).Attr, kStartupAttr);
  for (int y = 5; y <= 25; ++y) EXPECT_EQ(test::ScreenRow(r.con, y), "") << y;
}

// --- following a resized screen ---

// A start-up screen with some output, set to follow size changes.
struct ResizedRig {
  ResizedRig(int cols, int rows, bool colour) : r(cols, rows, colour) {
    StartUp(r);
    r.con.SetResizeHandler([this] { FollowResize(r.st); });
    r.con.WriteLn("first line");
    r.con.Write("second");
  }
  Rig r;
};

TEST(FollowResize, GrowingColourScreenExtendsTheWindow) {
  ResizedRig g(80, 25, true);
  const int cursor_col = g.r.con.CursorCol(), cursor_row = g.r.con.CursorRow();
  g.r.con.Resize(100, 40);
  Console& con = g.r.con;
  EXPECT_EQ(g.r.st.ScreenWidth, 100);
  EXPECT_EQ(g.r.st.ScreenHeight, 40);
  EXPECT_EQ(con.RowBytes(1), std::string(kBarRow) + std::string(20, ' '));
  for (int x = 1; x <= 100; ++x) {
    const uint8_t want = x > 80 ? kStartupAttr : IsLetterColumn(x) ? kColourLetter : kColourBar;
    EXPECT_EQ(con.At(x, 1).Attr, want) << x;
  }
  // The whole area below the bar is the window, in its colours; the text stays.
  for (int y = 2; y <= 40; ++y) {
    for (int x = 1; x <= 100; ++x) ASSERT_EQ(con.At(x, y).Attr, kColourWindow) << x << "," << y;
  }
  EXPECT_EQ(test::ScreenRow(con, 2), "first line");
  EXPECT_EQ(test::ScreenRow(con, 3), "second");
  EXPECT_EQ(con.WinLeft(), 1);
  EXPECT_EQ(con.WinTop(), 2);
  EXPECT_EQ(con.WinRight(), 100);
  EXPECT_EQ(con.WinBottom(), 40);
  EXPECT_EQ(con.CursorCol(), cursor_col);
  EXPECT_EQ(con.CursorRow(), cursor_row);
  EXPECT_EQ(con.Attr(), kColourWindow);
  // Output goes on where it stood and now scrolls at the new bottom.
  con.WriteLn(" more");
  EXPECT_EQ(test::ScreenRow(con, 3), "second more");
}

TEST(FollowResize, ShrinkingColourScreenKeepsWhatFits) {
  ResizedRig g(80, 25, true);
  g.r.con.GotoXY(70, 20);
  g.r.con.Write("far");
  g.r.con.Resize(60, 15);
  Console& con = g.r.con;
  EXPECT_EQ(con.RowBytes(1), std::string(kBarRow.substr(0, 60)));
  EXPECT_EQ(test::ScreenRow(con, 2), "first line");
  EXPECT_EQ(con.WinRight(), 60);
  EXPECT_EQ(con.WinBottom(), 15);
  // The cursor stood outside the new screen; it is brought inside the window.
  EXPECT_LE(con.CursorCol(), 60);
  EXPECT_LE(con.CursorRow(), 15);
  EXPECT_GE(con.CursorRow(), 2);
  for (int y = 2; y <= 15; ++y) {
    for (int x = 1; x <= 60; ++x) ASSERT_EQ(con.At(x, y).Attr, kColourWindow) << x << "," << y;
  }
}

TEST(FollowResize, MonochromeFrameMovesWithTheScreen) {
  ResizedRig g(80, 25, false);
  g.r.con.Resize(100, 40);
  Console& con = g.r.con;
  // The same layout as a fresh start-up on the new size, apart from the text.
  EXPECT_EQ(test::ScreenRow(con, 2), " first line");
  EXPECT_EQ(test::ScreenRow(con, 3), " second");
  Rig fresh(100, 40, false);
  StartUp(fresh);
  for (int y = 1; y <= 40; ++y) {
    for (int x = 1; x <= 100; ++x) {
      ASSERT_EQ(con.At(x, y).Attr, fresh.con.At(x, y).Attr) << x << "," << y;
    }
  }
  EXPECT_EQ(con.WinLeft(), 2);
  EXPECT_EQ(con.WinRight(), 98);
  EXPECT_EQ(con.WinBottom(), 36);
  EXPECT_EQ(con.Attr(), kMonoInner);

  // And back to a smaller one: the frame is drawn again at the new edges.
  con.Resize(70, 20);
  Rig small(70, 20, false);
  StartUp(small);
  for (int y = 1; y <= 20; ++y) {
    for (int x = 1; x <= 70; ++x) {
      ASSERT_EQ(con.At(x, y).Attr, small.con.At(x, y).Attr) << x << "," << y;
    }
  }
  EXPECT_EQ(test::ScreenRow(con, 2), " first line");
  EXPECT_EQ(con.WinRight(), 68);
  EXPECT_EQ(con.WinBottom(), 16);
}

TEST(FollowResize, TinyScreensDoNotBreakTheConsole) {
  // Sizes where the work window cannot be set: the console stays usable.
  for (bool colour : {true, false}) {
    for (auto [w, h] : {std::pair{1, 1}, {3, 2}, {10, 1}, {5, 5}, {80, 2}}) {
      ResizedRig g(80, 25, colour);
      g.r.con.Resize(w, h);
      Console& con = g.r.con;
      EXPECT_GE(con.WinLeft(), 1);
      EXPECT_LE(con.WinRight(), w);
      EXPECT_LE(con.WinBottom(), h);
      con.WriteLn("still writing");
      g.r.con.Resize(80, 25);
      EXPECT_EQ(con.RowBytes(1), std::string(kBarRow)) << w << "x" << h;
    }
  }
}

}  // namespace
}  // namespace vz
