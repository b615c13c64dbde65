// SPDX-License-Identifier: MIT
// The scan's progress view: where each of its texts goes and when the
// grid is brought up to date.
#include "search/progress_view.h"

#include <algorithm>
#include <string>

#include "platform/text.h"

namespace vz {
namespace {

// Window positions of the progress and the counts.
constexpr int kLineLabelCol = 59;  // "Line:"
constexpr int kLineNoCol = 65;
constexpr int kLineNoWidth = 7;
constexpr int kNameWidth = 14;
constexpr int kKeptRow = 5;
constexpr int kSummaryRow = 2;
constexpr int kSkippedRow = 4;
constexpr int kHintRow = 8;

constexpr std::string_view kDirectoryNumber = " Directory Number ";
// Blanks enough to clear the status row up to "Line:".
constexpr std::string_view kBlanks =
    "                                                                ";
static_assert(kBlanks.size() >= kLineLabelCol);

// About how many lines pass between two questions whether a frame is due.
constexpr int64_t kLinesPerFrameCheck = 256;

// Moves the cursor to (x, y) of the window when a text of `width` columns
// fits there; false on a terminal too narrow or short for it, so nothing is
// written anywhere else.
bool MoveToFit(Console& con, int x, int y, int width) {
  if (x + width - 1 > con.WinWidth() || y > con.WinHeight()) return false;
  con.GotoXY(x, y);
  return true;
}

// The last column the file part of the status row may use: the one before
// "Line:", and never the window's last column, so the row cannot wrap.
int StatusRight(const Console& con) { return std::min(kLineLabelCol, con.WinWidth()) - 1; }

// The name of an entry as the status row shows it: the bytes that would act
// on the screen (bell, backspace, line feed, carriage return) show as "?",
// whatever character of the host's name they stand for, and a name too long
// for the room before "Line:" keeps its first characters, with one blank
// left before the label, so the row never wraps, overwrites the line
// counter or runs into "Line:".
std::string ShownName(std::string_view name, int64_t dir_count, int right) {
  const int digits = static_cast<int>(std::to_string(dir_count).size());
  const int room = right - 1 - static_cast<int>(kDirectoryNumber.size()) - digits;
  std::string shown(name.substr(0, static_cast<size_t>(std::max(room, kNameWidth))));
  for (char& c : shown) {
    if (c == 7 || c == 8 || c == 10 || c == 13) c = '?';
  }
  return shown;
}

}  // namespace

void ProgressView::Start() {
  line_no_ = 0;
  file_shown_ = false;
  lines_to_check_ = kLinesPerFrameCheck;
  if (MoveToFit(con_, kLineLabelCol, 1, 5)) con_.Write("Line:");
}

void ProgressView::Draw() {
  const auto draw_number = [this] {
    if (!number_due_) return;
    number_due_ = false;
    if (!MoveToFit(con_, kLineNoCol, 1, kLineNoWidth)) return;
    con_.WriteInt(line_no_, kLineNoWidth);
    // A number wider than the field leaves no digits behind when a
    // narrower one follows.
    if (con_.WhereY() != 1) return;
    const int end = con_.WhereX();
    if (end < number_end_) {
      con_.Write(kBlanks.substr(0, number_end_ - end));
    } else {
      number_end_ = end;
    }
  };
  const auto draw_kept = [this] {
    if (!kept_due_) return;
    kept_due_ = false;
    if (!MoveToFit(con_, 1, kKeptRow, 1)) return;
    con_.ClrEol();
    // A window narrower than the line shows its start rather than wrapping
    // the rest onto a row that nothing clears again.
    con_.WriteShown(DisplayForm(kept_.View()), con_.WinWidth());
  };
  // The cursor ends where the last step of the line-by-line scan left it.
  if (last_was_kept_) {
    draw_number();
    draw_kept();
  } else {
    draw_kept();
    draw_number();
  }
}

void ProgressView::PresentIfDue() {
  if (con_.FrameDue()) {
    Draw();
    con_.Present();
  }
}

void ProgressView::Offer() {
  if (file_shown_) {
    PresentIfDue();
  } else {
    con_.FrameDue();
  }
}

void ProgressView::FileStart(std::string_view name, int64_t dir_count) {
  file_shown_ = true;
  Draw();  // the last file's line number and kept line first
  const int right = StatusRight(con_);
  con_.GotoXY(1, 1);
  con_.Write(ShownName(name, dir_count, right), kNameWidth);
  con_.Write(kDirectoryNumber);
  con_.WriteInt(dir_count);
  // Clears what a longer earlier name left, up to "Line:".
  const int end = con_.WhereX();
  if (con_.WhereY() == 1 && end <= right) {
    con_.Write(kBlanks.substr(0, right - end + 1));
    con_.GotoXY(end, 1);
  }
  PresentIfDue();
  line_no_ = 0;
}

void ProgressView::Progress(const ScanPoint& p) {
  if (p.LineNo != line_no_) {
    line_no_ = p.LineNo;
    number_due_ = true;
  }
  if (p.Kept != nullptr) {
    kept_ = *p.Kept;
    kept_due_ = true;
  }
  last_was_kept_ = p.LastWasKept;
  if (p.BlockRead) {
    PresentIfDue();
    return;
  }
  lines_to_check_ -= p.Lines;
  if (lines_to_check_ <= 0) {
    lines_to_check_ = kLinesPerFrameCheck;
    PresentIfDue();
  }
}

void ProgressView::Summary(const ScanCounts& counts) {
  con_.GotoXY(1, kSummaryRow);
  con_.WriteInt(counts.DirCount);
  con_.Write(" Directories were scanned containing ");
  con_.WriteInt(counts.TotalLines);
  con_.WriteLn(" lines.");
  con_.WriteInt(counts.HitCount);
  con_.WriteLn(" hits were found.");
  if (counts.SkippedCount > 0) {
    con_.GotoXY(1, kSkippedRow);
    con_.WriteInt(counts.SkippedCount);
    con_.Write(" Directories could not be read.");
  }
  con_.GotoXY(1, kHintRow);
  con_.Write("Hit <F> to see lines returned by SEARCH");
}

void ProgressView::Fail(std::string_view message, int row) {
  if (row > 0) con_.GotoXY(1, row);
  con_.WriteLn(message);
  con_.Write(kCommandPrompt);
}

}  // namespace vz
