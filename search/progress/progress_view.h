// SPDX-License-Identifier: MIT
// The scan's progress in the work window: the public header of the progress
// module, which the scan alone uses.
//
// A view of what the directory scan and its line scanner report: the status
// row (the file's name, its number, the line number), the line kept last on
// row 5, the failure messages and the summary. The status cells change for
// every line and the name for every file, but they are drawn into the grid
// only when a frame is due (or the scan ends), in the order the line-by-line
// scan would have drawn them, so the grid only ever holds a state that scan
// passes through, at no cost per line or per file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console/console.h"
#include "search/engine/engine.h"
#include "state/state.h"

namespace vz {

class ProgressView {
 public:
  explicit ProgressView(Console& con) : con_(con) {}

  // The label "Line:" on the status row, before the first file.
  void Start();
  // A new file, the dir_count-th: its name and number follow what the last
  // file showed, and a frame is offered.
  void FileStart(std::string_view name, int64_t dir_count);
  // The line scanner's report: the file's line number and the line kept
  // last. Asks whether a frame is due about every 256 lines and after every
  // block read the scanner reports (the file's first block is read before
  // the file starts, and FileStart has offered a frame since).
  void Progress(const ScanPoint& p);
  // Draws the deferred status cells into the grid.
  void Draw();
  // Draws and presents them when a frame is due: for a scan that waits on
  // its workers, so frames and signals get their turn meanwhile. Before the
  // first file starts only the frame is asked for (which answers signals):
  // the one-thread scan shows no frame before it.
  void Offer();
  // The counts on rows 2 and 3 (and 4: the entries that could not be read)
  // and the hint on row 8.
  void Summary(const ScanCounts& counts);
  // A failure message on the window row `row` (0: at the cursor), then the
  // prompt.
  void Fail(std::string_view message, int row);

 private:
  void PresentIfDue();
  void DrawName();
  void DrawNumber();
  void DrawKept();

  Console& con_;
  int64_t line_no_ = 0;  // the line number of the file being scanned
  int64_t number_ = 0;   // the line number to draw
  bool number_due_ = false;
  bool kept_due_ = false;
  bool name_due_ = false;
  // The number and the kept line still to draw came before the name still
  // to draw (the line-by-line scan drew them as the next file started).
  bool number_before_name_ = false;
  bool kept_before_name_ = false;
  bool last_was_kept_ = false;  // the line read last was kept
  bool file_shown_ = false;     // a file has started
  LineText kept_;               // the line kept last
  std::string name_;            // the file's name and number still to draw
  int64_t dir_count_ = 0;
  int number_end_ = 0;  // column after the widest line number drawn
  int64_t lines_to_check_ = 0;
};

}  // namespace vz
