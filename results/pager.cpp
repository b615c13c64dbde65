// SPDX-License-Identifier: MIT
// The page browser: F shows the next page of the work file, B the one before
// the page on the screen.
//
// A page holds records while they fit the window without scrolling: at most one
// row less than the window has (the cursor ends on the row below the last one),
// each record taking as many rows as its text needs at the window's width. A
// record takes the cells it shows as (a line of a UTF-8 file one per character,
// DisplayForm). A record exactly as wide as the window already moves the cursor
// to the next row, so it gets no line end of its own. Records that begin with a
// blank (the separators under each header) neither show nor count; an empty
// record shows as an empty row.
//
// Paging is exact: PageStarts keeps the record number at which each page
// shown so far began, PagePos the record number the next page starts from.
// Back pops the page on the screen and shows the one before it. Only the
// top of PageStarts may be an empty page (the one after the end), so any
// number of F at the end followed by B shows the last page with content.
// When the reading position moved past the pages on record (a save reads
// to the end), the pages in between are measured without being shown, so
// Back still finds the true page before.
//
// A resize while a page is on the screen (nothing drawn since it was) lays
// that page out again from its first record at the new size, so the next F
// starts right after the last record the screen shows, and Back, working
// from the recorded starts, stays exact.
#include <algorithm>

#include "results/results.h"

namespace vz {
namespace {

bool Browsable(State& s) { return s.Work.HaveResult && s.Work.WorkFile.IsOpen(); }

int RowsOf(int len, int width) { return len == 0 ? 1 : (len + width - 1) / width; }

// Reads one page from the reading position, writing it when `show`; leaves
// the position where the next page starts and returns the lines it holds.
int RunPage(State& s, bool show) {
  const int width = std::max(1, s.Con.WinWidth());
  const int limit = std::max(1, s.Con.WinHeight() - 1);
  int used = 0, lines = 0;
  while (used < limit && !s.Work.WorkFile.AtEnd()) {
    const int64_t at = s.Work.WorkFile.Position();
    if (ReadRecord(s) != DosOk) break;
    if (s.Work.Rec.Len > 0 && s.Work.Rec.Text[0] == ' ') continue;
    const ShownText shown = DisplayForm(s.Work.Rec.View());
    const int cells = static_cast<int>(shown.Cells.size());
    const int rows = RowsOf(cells, width);
    if (used > 0 && used + rows > limit) {
      s.Work.WorkFile.Seek(at);  // it starts the next page
      break;
    }
    if (show) {
      s.Con.WriteShown(shown);
      if (cells % width != 0 || cells == 0) s.Con.WriteLn();
    }
    used += rows;
    ++lines;
  }
  return lines;
}

// Shows the page at the reading position and records it. An empty page on
// top of an empty page stays one entry.
void ShowAndRecord(State& s, bool merge_empty) {
  s.Con.ClrScr();
  const int64_t start = s.Work.WorkFile.Position();
  const bool top_empty = merge_empty && !s.Work.PageStarts.empty() && s.Work.PageLines == 0;
  const int lines = RunPage(s, true);
  if (!(lines == 0 && top_empty)) s.Work.PageStarts.push_back(start);
  s.Work.PageLines = lines;
  s.Work.PagePos = s.Work.WorkFile.Position();
  s.Work.PageShownAt = s.Con.Generation();
}

// Records, without showing them, the pages between the end of the last page
// shown and the reading position, which something other than the browser
// moved forward.
void CatchUp(State& s) {
  const int64_t target = s.Work.WorkFile.Position();
  if (target <= s.Work.PagePos) return;
  int64_t p = s.Work.PagePos;
  s.Work.WorkFile.Seek(p);
  while (p < target && !s.Work.WorkFile.AtEnd()) {
    const int lines = RunPage(s, false);
    if (lines == 0) break;  // only blanks up to the end: no page
    s.Work.PageStarts.push_back(p);
    s.Work.PageLines = lines;
    p = s.Work.WorkFile.Position();
  }
  s.Work.WorkFile.Seek(target);
}

void ShowEmpty(State& s) {
  s.Con.ClrScr();
  s.Work.PageLines = 0;
  s.Work.PageShownAt = s.Con.Generation();
}

}  // namespace

void ShowPage(State& s) {
  if (!Browsable(s)) return ShowEmpty(s);
  if (s.Work.WorkFile.Position() != s.Work.PagePos) CatchUp(s);
  ShowAndRecord(s, true);
}

bool PageOnScreen(const State& s) {
  return s.Work.PageShownAt != 0 && s.Work.PageShownAt == s.Con.Generation();
}

void RelayPage(State& s) {
  if (!Browsable(s) || s.Work.PageStarts.empty()) return ShowEmpty(s);
  // The page keeps its place in PageStarts; only where it ends moves.
  s.Work.WorkFile.Seek(s.Work.PageStarts.back());
  s.Con.ClrScr();
  s.Work.PageLines = RunPage(s, true);
  s.Work.PagePos = s.Work.WorkFile.Position();
  s.Work.PageShownAt = s.Con.Generation();
}

void PageBack(State& s) {
  if (!Browsable(s)) return ShowEmpty(s);
  if (s.Work.WorkFile.Position() != s.Work.PagePos) {
    // The screen shows no page but the position stands beyond the pages
    // shown: the page before is the last whole page ahead of it.
    CatchUp(s);
  } else if (!s.Work.PageStarts.empty()) {
    s.Work.PageStarts.pop_back();  // the page on the screen
  }
  int64_t to = 0;  // the first page again when nothing lies before
  if (!s.Work.PageStarts.empty()) {
    to = s.Work.PageStarts.back();
    s.Work.PageStarts.pop_back();
  }
  s.Work.WorkFile.Seek(to);
  ShowAndRecord(s, false);
}

}  // namespace vz
