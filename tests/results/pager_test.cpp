// SPDX-License-Identifier: MIT
// The page browser on fixture work files: what a page holds at several
// window sizes, what F shows at the end, and that B shows exactly the page
// before the one on the screen.
#include <string>
#include <vector>

#include "tests/support/results_rig.h"

namespace vz::test {
namespace {

// "L1" .. "Ln".
std::vector<std::string> Numbered(int n, const std::string& prefix = "L") {
  std::vector<std::string> v;
  for (int i = 1; i <= n; ++i) v.push_back(prefix + std::to_string(i));
  return v;
}

// What a scan leaves: per file a header and a separator, then its lines.
std::vector<std::string> ScanLike(const std::vector<int>& lines_per_file) {
  std::vector<std::string> v;
  int n = 0;
  for (size_t f = 0; f < lines_per_file.size(); ++f) {
    v.push_back("\xB0 header " + std::to_string(f + 1));
    v.push_back(" ");
    for (int i = 0; i < lines_per_file[f]; ++i) v.push_back("hit " + std::to_string(++n));
  }
  return v;
}

std::vector<std::string> Range(const std::vector<std::string>& v, size_t from, size_t count) {
  return {v.begin() + from, v.begin() + std::min(v.size(), from + count)};
}

// The rows a page shows for a list of records that all show (no blanks).
std::vector<std::string> Shown(const std::vector<std::string>& records) {
  std::vector<std::string> v;
  for (const std::string& r : records) {
    if (r.empty() || r[0] != ' ') v.push_back(Glyphs(r));
  }
  return v;
}

TEST(Pager, APageFitsTheWindowAtEverySize) {
  struct Case {
    int cols, rows;
    bool colour;
    size_t per_page;
  };
  for (const Case& c : std::vector<Case>{
           {80, 25, true, 23},
           {80, 24, true, 22},
           {100, 40, true, 38},
           {80, 50, true, 48},
           {80, 25, false, 19},  // the monochrome inner window: 20 rows
       }) {
    SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows) +
                 (c.colour ? " colour" : " mono"));
    ResultsRig r(c.cols, c.rows, c.colour);
    const auto recs = Numbered(100);
    r.Fill(recs);
    ShowPage(r.st);
    EXPECT_EQ(WindowRows(r.con), Range(recs, 0, c.per_page));
    EXPECT_EQ(r.st.Work.PageLines, static_cast<int>(c.per_page));
    // The cursor rests on the last row: nothing scrolled.
    EXPECT_EQ(r.con.WhereY(), r.con.WinHeight());
    ShowPage(r.st);
    EXPECT_EQ(WindowRows(r.con), Range(recs, c.per_page, c.per_page));
  }
}

TEST(Pager, SeparatorsAndBlankLedLinesNeverShowAndEmptyRecordsDo) {
  ResultsRig r;
  r.Fill({"\xB0 header", " ", "first", "", "  indented", "last"});
  ShowPage(r.st);
  EXPECT_EQ(WindowRows(r.con), (std::vector<std::string>{"░ header", "first", "", "last"}));
  EXPECT_EQ(r.st.Work.PageLines, 4);
}

TEST(Pager, ShortResultShowsWholeThenAnEmptyWindow) {
  ResultsRig r;
  const auto recs = ScanLike({3, 2});  // 9 records, 2 of them separators
  r.Fill(recs);
  ShowPage(r.st);
  EXPECT_EQ(WindowRows(r.con), Shown(recs));
  ShowPage(r.st);
  EXPECT_TRUE(WindowRows(r.con).empty());
  ShowPage(r.st);
  EXPECT_TRUE(WindowRows(r.con).empty());
}

TEST(Pager, BackOnTheFirstPageShowsItAgain) {
  ResultsRig r;
  const auto recs = Numbered(50);
  r.Fill(recs);
  PageBack(r.st);  // straight after the scan
  EXPECT_EQ(WindowRows(r.con), Range(recs, 0, 23));
  PageBack(r.st);
  EXPECT_EQ(WindowRows(r.con), Range(recs, 0, 23));
  ShowPage(r.st);
  EXPECT_EQ(WindowRows(r.con), Range(recs, 23, 23));
}

// Pages that pass over many separators: Back must land on the very record
// the page before began with, not on a count of shown lines.
TEST(Pager, BackIsExactAfterRecordsPassedOver) {
  ResultsRig r;
  std::vector<int> files(30, 2);  // 30 files of 2 hits: 120 records, 90 shown
  const auto recs = ScanLike(files);
  r.Fill(recs);
  std::vector<std::vector<std::string>> pages;
  for (int i = 0; i < 4; ++i) {
    ShowPage(r.st);
    pages.push_back(WindowRows(r.con));
  }
  ASSERT_EQ(pages[0].size(), 23u);
  ASSERT_EQ(pages[3].size(), 90u - 3 * 23);
  for (int i = 2; i >= 0; --i) {
    PageBack(r.st);
    EXPECT_EQ(WindowRows(r.con), pages[i]) << "back to page " << i + 1;
  }
  PageBack(r.st);
  EXPECT_EQ(WindowRows(r.con), pages[0]);
  ShowPage(r.st);
  EXPECT_EQ(WindowRows(r.con), pages[1]);
}

TEST(Pager, BackAfterTheEndShowsTheLastPageWithContent) {
  ResultsRig r;
  // Two full pages, then blanks only: the third page has nothing on it.
  auto recs = Numbered(46);
  recs.push_back(" ");
  recs.push_back("  ");
  r.Fill(recs);
  ShowPage(r.st);
  ShowPage(r.st);
  const auto last = WindowRows(r.con);
  EXPECT_EQ(last, Range(recs, 23, 23));
  for (int i = 0; i < 3; ++i) {
    ShowPage(r.st);
    EXPECT_TRUE(WindowRows(r.con).empty());
  }
  PageBack(r.st);
  EXPECT_EQ(WindowRows(r.con), last);
  PageBack(r.st);
  EXPECT_EQ(WindowRows(r.con), Range(recs, 0, 23));
}

// On a 40-column window an 80-character record takes two rows and a
// 40-character one exactly one, with no empty row after it.
TEST(Pager, RecordsAsWideAsTheWindowTakeOneRow) {
  ResultsRig r(40, 25, true);
  const std::string w40(40, 'a'), w80(80, 'b'), w41(41, 'c');
  std::vector<std::string> recs;
  for (int i = 0; i < 30; ++i) recs.push_back(w40);
  r.Fill(recs);
  ShowPage(r.st);
  EXPECT_EQ(WindowRows(r.con), std::vector<std::string>(23, w40));

  ResultsRig wide(40, 25, true);
  recs = {w80, "x", w41, w80};  // 2 + 1 + 2 + 2 rows
  for (int i = 0; i < 10; ++i) recs.push_back(w80);
  wide.Fill(recs);
  ShowPage(wide.st);
  const auto rows = WindowRows(wide.con);
  ASSERT_GE(rows.size(), 7u);
  EXPECT_EQ(rows[0], std::string(40, 'b'));  // nothing scrolled out
  EXPECT_EQ(rows[2], "x");
  EXPECT_EQ(rows[3], std::string(40, 'c'));
  EXPECT_EQ(rows[4], "c");
  // 23 rows hold 12 records: 2 + 1 + 2 rows, then nine of two rows.
  EXPECT_EQ(wide.st.Work.PageLines, 12);
  EXPECT_EQ(rows.size(), 23u);
  ShowPage(wide.st);
  EXPECT_EQ(WindowRows(wide.con), std::vector<std::string>(4, std::string(40, 'b')));
  PageBack(wide.st);
  EXPECT_EQ(WindowRows(wide.con), rows);

  // A record that would not fit in the rows left starts the next page.
  ResultsRig split(40, 25, true);
  recs = {"x", "y"};
  for (int i = 0; i < 11; ++i) recs.push_back(w80);
  split.Fill(recs);
  ShowPage(split.st);
  EXPECT_EQ(split.st.Work.PageLines, 12);
  EXPECT_EQ(WindowRows(split.con).size(), 22u);
  ShowPage(split.st);
  EXPECT_EQ(WindowRows(split.con), std::vector<std::string>(2, std::string(40, 'b')));
}

// Lines of UTF-8 files show one cell per character, and a page counts
// those cells; lines of code page 437 files show byte by byte.
TEST(Pager, Utf8RecordsShowByCharacterAndTakeTheRowsOfTheirCells) {
  ResultsRig r(40, 25, true);
  std::string e40;  // 80 bytes, 40 characters: one row at width 40
  for (int i = 0; i < 40; ++i) e40 += "\xC3\xA9";
  // 80 bytes cut in the middle of an é: 41 cells, two rows.
  const std::string cut = std::string(e40, 0, 78).insert(0, 1, 'a').append("\xC3");
  const std::string lacking = "\xE2\x82\xAC 5, \xE2\x80\xA2 item";  // euro, bullet
  const std::string invalid = "\xC3\xA9t\x82";                      // é, then a stray 0x82
  const std::string box =
      "\xDA\xC4\xBF \xB3"
      "caf\x82\xB3 \xC0\xC4\xD9";
  std::vector<std::string> recs = {cut, lacking, invalid, box};
  for (int i = 0; i < 30; ++i) recs.push_back(e40);
  r.Fill(recs);
  ShowPage(r.st);
  std::vector<std::string> first = {Glyphs(std::string(39, '\x82').insert(0, 1, 'a')),
                                    Glyphs("\xC3"), "? 5, \xE2\x80\xA2 item", Glyphs(invalid),
                                    Glyphs(box)};
  for (int i = 0; i < 18; ++i) first.push_back(Glyphs(std::string(40, '\x82')));
  EXPECT_EQ(WindowRows(r.con), first);
  EXPECT_EQ(r.st.Work.PageLines, 22);
  ShowPage(r.st);
  EXPECT_EQ(WindowRows(r.con), std::vector<std::string>(12, Glyphs(std::string(40, '\x82'))));
  PageBack(r.st);
  EXPECT_EQ(WindowRows(r.con), first);
  // The work file keeps the bytes as they were.
  EXPECT_EQ(r.WorkBytes().substr(0, 2 * kWorkRecordSize),
            WorkRecordBytes(cut) + WorkRecordBytes(lacking));
}

TEST(Pager, BeforeAnyResultBothShowAnEmptyWindow) {
  ResultsRig r;
  r.con.Write("left over");
  ShowPage(r.st);
  EXPECT_TRUE(WindowRows(r.con).empty());
  r.con.Write("left over");
  PageBack(r.st);
  EXPECT_TRUE(WindowRows(r.con).empty());
  EXPECT_TRUE(r.st.Work.WorkFilesMade.empty());
  EXPECT_EQ(ReadFileBytes(r.dir.Sub(kWorkFileName)), "");
}

TEST(Pager, ANewResultStartsThePagingAfresh) {
  ResultsRig r;
  r.Fill(Numbered(60));
  ShowPage(r.st);
  ShowPage(r.st);
  const auto fresh = Numbered(60, "N");
  r.Fill(fresh);
  ShowPage(r.st);
  EXPECT_EQ(WindowRows(r.con), Range(fresh, 0, 23));
  PageBack(r.st);
  EXPECT_EQ(WindowRows(r.con), Range(fresh, 0, 23));
}

// A save reads the work file to its end: F then shows an empty window, and
// B the last page of the result, as after paging to the end.
TEST(Pager, AfterASaveForwardIsEmptyAndBackShowsTheLastPage) {
  for (bool forward_first : {true, false}) {
    SCOPED_TRACE(forward_first ? "W, F, B" : "W, B");
    ResultsRig r;
    const auto recs = ScanLike({20, 20, 10});
    r.Fill(recs);
    ShowPage(r.st);
    r.Run(SaveResults, "saved.txt\r");
    if (forward_first) {
      ShowPage(r.st);
      EXPECT_TRUE(WindowRows(r.con).empty());
    }
    PageBack(r.st);
    const auto shown = Shown(recs);  // 53 lines: pages of 23, 23, 7
    EXPECT_EQ(WindowRows(r.con), Range(shown, 46, 23));
    PageBack(r.st);
    EXPECT_EQ(WindowRows(r.con), Range(shown, 23, 23));
  }
}

}  // namespace
}  // namespace vz::test
