// SPDX-License-Identifier: MIT
// The committer of the scan; private to the scan module.
//
// It takes the workers' results strictly in the listing's order and does
// with them what one thread does with its own: the same records in the
// same order (a whole result in one write, which a full disk stops at the
// same record as writing them one by one), the files counted and shown up
// to the record that did not fit, the line numbers of each file added up
// from its segments, and the progress drawn at frames, through which an
// ending signal is answered.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/pipeline.h"
#include "search/progress/progress_view.h"
#include "search/scan/scan_worker.h"
#include "state/state.h"

namespace vz {

class ScanCommitter {
 public:
  // Why the commit stopped the pass.
  enum class Stop : uint8_t {
    None,
    WorkFileFull,  // the work file could not take a record
    Ending,        // the program is to end
    NoDescriptor,  // a file could not be opened for want of a descriptor
  };

  ScanCommitter(State& s, ProgressView& view, const ScanPass& pass);
  ~ScanCommitter();

  // One turn of the pipeline; false stops the pass (see WhyStopped).
  bool Commit(Turn& turn);
  // Nothing came for a while: a frame is offered.
  bool Idle();
  Stop WhyStopped() const { return stop_; }

 private:
  class Here;
  bool CommitResult(const ScanResult& r);
  // A file a worker could not open for want of a descriptor, read here.
  bool ReadHere(int64_t file);
  bool IsOwnWorkFile(const std::string& name) const;
  bool Going();

  State& s_;
  ProgressView& view_;
  const ScanPass& pass_;
  std::unique_ptr<ScanWorker> own_;  // for files read here, made when first needed
  int64_t line_no_ = 0;              // the line number of the file being committed
  LineText kept_;
  Stop stop_ = Stop::None;
};

}  // namespace vz
