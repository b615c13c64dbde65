// SPDX-License-Identifier: MIT
// A resized screen while results are on it: the layout follows the new size
// with the real pager on a work file, so a page on the screen is laid out
// again from its first record, F goes on right after the last record shown
// and B shows exactly the page before; text that a narrower screen hid comes
// back whole when the screen is wide again.
#include <algorithm>
#include <string>
#include <vector>

#include "control/control.h"
#include "tests/results/results_rig.h"

namespace vz::test {
namespace {

// Record number i: "L1", "L2", ...
std::string Record(int i) {
  std::string r = "L";
  r += std::to_string(i);
  return r;
}

// The records "L1" .. "Ln".
std::vector<std::string> Numbered(int n) {
  std::vector<std::string> v;
  for (int i = 1; i <= n; ++i) v.push_back(Record(i));
  return v;
}

// Records from..to (1-based, inclusive; none past the 100th) as the window
// rows they show as.
std::vector<std::string> Records(int from, int to) {
  std::vector<std::string> v;
  for (int i = from; i <= std::min(to, 100); ++i) v.push_back(Record(i));
  return v;
}

// The program's start-up screen on a rig, following size changes as the
// program does, with 100 numbered records in the work file.
struct PagingRig {
  PagingRig(int cols, int rows, bool colour) : r(cols, rows, colour) {
    DrawMenuBar(r.st);
    OpenWorkWindow(r.st);
    r.con.SetResizeHandler([this] { FollowResize(r.st); });
    r.Fill(Numbered(100));
  }
  ResultsRig r;
};

TEST(ResizeWhilePaging, APageOnScreenIsLaidOutAgainFromItsFirstRecord) {
  struct Case {
    const char* name;
    bool colour;
    int cols, rows;  // the size the first page is shown at
    int resized_cols, resized_rows;
    int first_last;   // the last record of the first page as first shown
    int relaid_last;  // ... and once laid out again at the new size
  };
  const std::vector<Case> cases = {
      {"colour 80x40 to 80x25", true, 80, 40, 80, 25, 38, 23},
      {"colour 80x25 to 80x40", true, 80, 25, 80, 40, 23, 38},
      {"colour 80x25 to 100x30", true, 80, 25, 100, 30, 23, 28},
      {"monochrome 80x40 to 80x25", false, 80, 40, 80, 25, 34, 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PagingRig g(c.cols, c.rows, c.colour);
    State& s = g.r.st;
    ShowPage(s);
    EXPECT_EQ(WindowRows(s.Con), Records(1, c.first_last));
    g.r.con.Resize(c.resized_cols, c.resized_rows);
    EXPECT_EQ(WindowRows(s.Con), Records(1, c.relaid_last));
    // The cursor stands below the last record, as after F.
    EXPECT_EQ(s.Con.WhereX(), 1);
    EXPECT_EQ(s.Con.WhereY(), c.relaid_last + 1);
    // F goes on right after the last record on the screen, at the new size.
    const int per_page = c.relaid_last;
    ShowPage(s);
    EXPECT_EQ(WindowRows(s.Con), Records(c.relaid_last + 1, c.relaid_last + per_page));
    // B is exact: the page before, from its first record.
    PageBack(s);
    EXPECT_EQ(WindowRows(s.Con), Records(1, c.relaid_last));
    ShowPage(s);
    ShowPage(s);
    EXPECT_EQ(WindowRows(s.Con), Records(2 * per_page + 1, 3 * per_page));
  }
}

TEST(ResizeWhilePaging, BAfterAResizeShowsThePageBeforeTheOneOnScreen) {
  PagingRig g(80, 40, true);
  State& s = g.r.st;
  ShowPage(s);  // L1-L38
  ShowPage(s);  // L39-L76
  g.r.con.Resize(80, 25);
  EXPECT_EQ(WindowRows(s.Con), Records(39, 61));
  ShowPage(s);
  EXPECT_EQ(WindowRows(s.Con), Records(62, 84));
  PageBack(s);
  EXPECT_EQ(WindowRows(s.Con), Records(39, 61));
  PageBack(s);
  EXPECT_EQ(WindowRows(s.Con), Records(1, 23));
}

TEST(ResizeWhilePaging, TheLastPageAndTheEmptyOneAfterItStayExact) {
  PagingRig g(80, 25, true);
  State& s = g.r.st;
  for (int i = 0; i < 5; ++i) ShowPage(s);  // L93-L100
  EXPECT_EQ(WindowRows(s.Con), Records(93, 100));
  g.r.con.Resize(80, 40);
  EXPECT_EQ(WindowRows(s.Con), Records(93, 100));
  ShowPage(s);  // past the end: an empty window
  EXPECT_TRUE(WindowRows(s.Con).empty());
  g.r.con.Resize(80, 25);
  EXPECT_TRUE(WindowRows(s.Con).empty());
  PageBack(s);
  EXPECT_EQ(WindowRows(s.Con), Records(93, 100));
}

// Whatever was drawn after the page makes it no longer the page on the
// screen: a resize then keeps what fits and lays nothing out again.
TEST(ResizeWhilePaging, AScreenChangedSinceThePageIsNotLaidOutAgain) {
  PagingRig g(80, 40, true);
  State& s = g.r.st;
  ShowPage(s);
  s.Con.Write("typed");
  g.r.con.Resize(80, 25);
  std::vector<std::string> want = Records(1, 24);
  EXPECT_EQ(WindowRows(s.Con), want);
  // F goes on from where the page shown at 80 x 40 ended.
  ShowPage(s);
  EXPECT_EQ(WindowRows(s.Con), Records(39, 61));
}

// Text a narrower screen cut comes back whole: the summary of a scan, its
// prompt and every colour, after a trip to a smaller size and back, in
// both schemes (the monochrome frame moves over the text, never into it).
TEST(ResizeWhilePaging, ANarrowerScreenAndBackLeavesTheTextWhole) {
  const std::string summary = "3 Directories scanned, containing 58 Lines.  Lines found: 7";
  for (const bool colour : {true, false}) {
    for (auto [cols, rows] : {std::pair{40, 25}, {40, 12}, {20, 5}}) {
      SCOPED_TRACE(std::string(colour ? "colour " : "mono ") + std::to_string(cols) + "x" +
                   std::to_string(rows));
      ResultsRig r(80, 25, colour);
      DrawMenuBar(r.st);
      OpenWorkWindow(r.st);
      r.con.SetResizeHandler([&r] { FollowResize(r.st); });
      r.con.WriteLn(summary);
      r.con.TextColor(Yellow);
      r.con.WriteLn("Line: 58 of a summary in another colour, long enough to be cut");
      r.con.TextColor(White);
      r.con.WriteLn("Restrict search to filename only (y,N) ?: C:\\DIR\\SUBDIR\\*.*");
      r.con.Write("Command ? > ");
      const std::string before = DumpScreen(r.con);
      r.con.Resize(cols, rows);
      // What the smaller window shows of it: on the monochrome scheme
      // between the frame's columns, or nothing where the frame takes the row.
      std::string shown;
      if (colour) {
        shown = summary.substr(0, cols);
      } else if (rows - 4 >= 2) {
        shown.assign(1, ' ');
        shown.append(summary, 0, cols - 3);
      }
      while (!shown.empty() && shown.back() == ' ') shown.pop_back();
      EXPECT_EQ(ScreenRow(r.con, 2), shown);
      r.con.Resize(80, 25);
      EXPECT_EQ(DumpScreen(r.con), before);
    }
  }
}

}  // namespace
}  // namespace vz::test
