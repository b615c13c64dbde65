// SPDX-License-Identifier: MIT
// The committer of the scan; private to the scan module.
//
// It takes the workers' results strictly in the listing's order and does
// with them what one thread does with its own: the same records in the
// same order (a whole result in one write, which a full disk stops at the
// same record as writing them one by one), the files counted and shown up
// to the record that did not fit, the line numbers of each file added up
// from its segments, and the progress drawn at frames, through which an
// ending signal is answered. With workers, a result's records are written
// behind it (RecordsBehind) and the result counted once they are written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/pipeline.h"
#include "results/results.h"
#include "search/progress/progress_view.h"
#include "search/scan/scan_worker.h"
#include "state/state.h"

namespace vz {

class ScanCommitter {
 public:
  ScanCommitter(State& s, ProgressView& view, const ScanPass& pass, ScanPipeline& pipeline);
  ~ScanCommitter();

  // One turn of the pipeline; an end stops the pass.
  Verdict Commit(ScanPipeline::Turn& turn);
  // Nothing came for a while: a frame is offered.
  Verdict Idle();
  // Every turn is committed: waits for the records written behind and
  // counts them; an end when they could not all be written.
  Verdict Finish();

 private:
  // Writes the result and counts and shows its files.
  Verdict CommitResult(const ScanResult& r);
  // Writes the records of `r` up to `to` in one write that reaches the file
  // as writing them one by one would; `written` is where those that reached
  // it end. False when not all did.
  bool Write(const ScanResult& r, size_t to, size_t& written);
  // Counts and shows segments [i, j) of `r`, whose records up to `written`
  // reached the file, from `begin` (the end of the records counted); stops
  // at the first whose header or line did not fit. The segment it stopped
  // at.
  size_t CountAndShow(const ScanResult& r, size_t i, size_t j, size_t written, size_t& begin);
  void CountLines(const Segment& g);
  void ShowFileStart(const Segment& g);
  // The segments of a file add up to the line number one thread shows.
  void ShowLines(const ScanResult& r, const Segment& g);
  Verdict Going() const;

  State& s_;
  ProgressView& view_;
  const ScanPass& pass_;
  int64_t line_no_ = 0;  // the line number of the file being committed
  LineText kept_;
  RecordsBehind<ScanJob, ScanResult> behind_;
};

}  // namespace vz
