// SPDX-License-Identifier: MIT
// The scan's progress view: where each of its texts goes and when the
// grid is brought up to date.
#include "search/progress/progress_view.h"

#include <algorithm>
#include <string>

#include "platform/text/text.h"

namespace vz {
namespace {

// Window positions of the progress and the counts.
constexpr int kLineLabelCol = 59;  // "Line:"
constexpr int kLineNoCol = 65;
constexpr int kLineNoWidth = 7;
constexpr int64_t kWidestPadded = 9999999;  // the widest number the field holds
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
  line_no_ = number_ = 0;
  file_shown_ = false;
  lines_to_check_ = kLinesPerFrameCheck;
  if (MoveToFit(con_, kLineLabelCol, 1, 5)) con_.Write("Line:");
}

void ProgressView::DrawNumber() {
  if (!number_due_) return;
  number_due_ = false;
  if (!MoveToFit(con_, kLineNoCol, 1, kLineNoWidth)) return;
  con_.WriteInt(number_, kLineNoWidth);
  // A number wider than the field leaves no digits behind when a narrower
  // one follows.
  if (con_.WhereY() != 1) return;
  const int end = con_.WhereX();
  if (end < number_end_) {
    con_.Write(kBlanks.substr(0, number_end_ - end));
  } else {
    number_end_ = end;
  }
}

void ProgressView::DrawKept() {
  if (!kept_due_) return;
  kept_due_ = false;
  if (!MoveToFit(con_, 1, kKeptRow, 1)) return;
  con_.ClrEol();
  // A window narrower than the line shows its start rather than wrapping
  // the rest onto a row that nothing clears again.
  con_.WriteShown(DisplayForm(kept_.View()), con_.WinWidth());
}

void ProgressView::DrawName() {
  name_due_ = false;
  const int right = StatusRight(con_);
  con_.GotoXY(1, 1);
  con_.Write(ShownName(name_, dir_count_, right), kNameWidth);
  con_.Write(kDirectoryNumber);
  con_.WriteInt(dir_count_);
  // Clears what a longer earlier name left, up to "Line:".
  const int end = con_.WhereX();
  if (con_.WhereY() == 1 && end <= right) {
    con_.Write(kBlanks.substr(0, right - end + 1));
    con_.GotoXY(end, 1);
  }
}

void ProgressView::Draw() {
  if (name_due_) {
    // The line-by-line scan drew what the last file left as the next file
    // started, and then the name, where the cursor stayed.
    if (number_before_name_) DrawNumber();
    if (kept_before_name_) DrawKept();
    DrawName();
  }
  // The cursor ends where the last step of the line-by-line scan left it.
  if (last_was_kept_) {
    DrawNumber();
    DrawKept();
  } else {
    DrawKept();
    DrawNumber();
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
  // A number wider than the field is drawn before it is passed, so its
  // trace is cleared as the line-by-line scan clears it.
  if (number_due_ && number_ > kWidestPadded) Draw();
  number_before_name_ = number_due_;
  kept_before_name_ = kept_due_;
  name_.assign(name);
  dir_count_ = dir_count;
  name_due_ = true;
  line_no_ = 0;
  PresentIfDue();
}

void ProgressView::Progress(const ScanPoint& p) {
  if (p.LineNo != line_no_) {
    line_no_ = number_ = p.LineNo;
    number_due_ = true;
    number_before_name_ = false;
  }
  if (p.Kept != nullptr) {
    kept_ = *p.Kept;
    kept_due_ = true;
    kept_before_name_ = false;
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
  ShowFailure(con_, message);
}

}  // namespace vz
