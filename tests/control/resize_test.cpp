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
#include "tests/support/results_rig.h"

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

// Record number i, 30 to 69 characters long: some wrap at 40 or 60
// columns, none at 80.
std::string LongRecord(int i) {
  std::string r = Record(i) + " ";
  const size_t len = 30 + static_cast<size_t>(i * 7 % 40);
  while (r.size() < len) r += static_cast<char>('a' + r.size() % 26);
  return r;
}

// The page from record `first` (0-based) of `records` on a window `width`
// x `height`: whole records while they fit above its last row, each cut at
// the window's width into the rows it shows as; `count` says how many.
std::vector<std::string> PageAt(const std::vector<std::string>& records, size_t first, int width,
                                int height, size_t* count = nullptr) {
  std::vector<std::string> rows;
  size_t i = first;
  for (; i < records.size(); ++i) {
    const std::string& r = records[i];
    const int need = static_cast<int>((r.size() + width - 1) / width);
    if (!rows.empty() && static_cast<int>(rows.size()) + need > height - 1) break;
    for (size_t at = 0; at < r.size(); at += static_cast<size_t>(width)) {
      rows.push_back(r.substr(at, static_cast<size_t>(width)));
    }
  }
  if (count != nullptr) *count = i - first;
  return rows;
}

// At every new size, larger as well as smaller, the page on the screen is
// laid out again from its first record, however many sizes came between:
// a trip to a smaller size and back shows the page exactly as it was, F
// goes on right after the last record shown and B shows the page again.
TEST(ResizeWhilePaging, EveryNewSizeLaysThePageOutAgainGrowingToo) {
  struct Case {
    const char* name;
    bool colour;
    std::vector<std::pair<int, int>> sizes;  // the first is where the page is shown
  };
  const std::vector<Case> cases = {
      {"colour 80 to 40 to 80 columns", true, {{80, 25}, {40, 25}, {80, 25}}},
      {"monochrome 80 to 40 to 80 columns", false, {{80, 25}, {40, 25}, {80, 25}}},
      {"colour 25 to 12 to 25 rows", true, {{80, 25}, {80, 12}, {80, 25}}},
      {"monochrome 25 to 12 to 25 rows", false, {{80, 25}, {80, 12}, {80, 25}}},
      {"colour smaller twice, then larger", true, {{80, 25}, {60, 20}, {40, 12}, {80, 25}}},
      {"colour larger twice", true, {{40, 12}, {60, 20}, {100, 30}}},
      {"monochrome larger, smaller, larger", false, {{60, 20}, {80, 30}, {40, 12}, {80, 25}}},
  };
  std::vector<std::string> records;
  for (int i = 1; i <= 200; ++i) records.push_back(LongRecord(i));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResultsRig r(c.sizes[0].first, c.sizes[0].second, c.colour);
    DrawMenuBar(r.st);
    OpenWorkWindow(r.st);
    r.con.SetResizeHandler([&r] { FollowResize(r.st); });
    r.Fill(records);
    State& s = r.st;
    ShowPage(s);
    ShowPage(s);  // the second page: it starts where the first ended
    const size_t first = static_cast<size_t>(s.Work.PageStarts.back());
    const std::string shown = DumpScreen(s.Con);
    for (size_t i = 1; i < c.sizes.size(); ++i) {
      const auto [cols, rows] = c.sizes[i];
      SCOPED_TRACE(std::to_string(cols) + "x" + std::to_string(rows));
      r.con.Resize(cols, rows);
      // The work window: below the bar, or inside the monochrome frame.
      const int width = c.colour ? cols : cols - 3, height = c.colour ? rows - 1 : rows - 5;
      ASSERT_EQ(s.Con.WinWidth(), width);
      ASSERT_EQ(s.Con.WinHeight(), height);
      EXPECT_EQ(WindowRows(s.Con), PageAt(records, first, width, height));
      if (c.sizes[i] == c.sizes[0]) {
        EXPECT_EQ(DumpScreen(s.Con), shown);
      }
    }
    // F goes on right after the last record on the screen; B shows the
    // page that was on the screen again, and B again the one before it.
    const int width = s.Con.WinWidth(), height = s.Con.WinHeight();
    size_t on_page = 0;
    PageAt(records, first, width, height, &on_page);
    const size_t next = first + on_page;
    ShowPage(s);
    EXPECT_EQ(WindowRows(s.Con), PageAt(records, next, width, height));
    PageBack(s);
    EXPECT_EQ(WindowRows(s.Con), PageAt(records, first, width, height));
    PageBack(s);
    EXPECT_EQ(WindowRows(s.Con), PageAt(records, 0, width, height));
  }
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
