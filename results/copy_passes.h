// SPDX-License-Identifier: MIT
// The copies of L and W on the ordered pipeline; private to results/ and its
// tests.
//
// L turns the lines of a text file into work records; W turns the work
// file's records into the lines of a text file. Each runs as one pass of
// jobs on the pipeline: workers do the turning and the committer writes in
// order, so the lines or records, row 6's count, the record buffer and the
// record a full disk stops at are one thread's (pipeline.h); with no worker
// at all for a small file or one thread.
#pragma once

#include <cstdint>
#include <string>

#include "pipeline/pipeline.h"
#include "results/results.h"

namespace vz {

// Copies the lines of s.AuxIn (open) into the work file, from its first
// line, on `workers` workers (0: the committer alone) in parts of
// `part_bytes` of the file. Every part reads the very file s.AuxIn opened,
// whatever has taken its name since.
PassEnd LoadPass(State& s, int workers, int64_t part_bytes);

// Writes every record of the work file from its position on to `out`, one
// line each, on `workers` workers (0: the committer alone) in batches of
// `batch_records` records.
PassEnd SavePass(State& s, TextWriter& out, int workers, int64_t batch_records);

// Row 6's count of the records copied, once there is one.
void DrawCount(State& s);

// What the committers of L and W share, each as the one-thread copy does
// it: row 6's count of the records copied, the record buffer, and the frame
// offered (the count drawn and the screen presented when a frame is due,
// so the terminal gets its turn during a long copy).
class CopyCommit {
 public:
  explicit CopyCommit(State& s) : s_(s) {}

  // `taken` records written, from `records` on: counted, and the last of
  // them left in the record buffer.
  void Copied(const uint8_t* records, int64_t taken);
  // After a turn whose records were all copied: the frame is offered when
  // the count passed a multiple of 1024 in it, or when a block was read;
  // Ending when the program is to end.
  Verdict Next(bool block_read);
  // A turn with nothing to copy: Ending when the program is to end.
  Verdict Going() const;
  // The committer waits: the frame offered.
  Verdict Idle() const;

 private:
  State& s_;
  int64_t before_ = 0;  // the count before the last turn's records
};

}  // namespace vz
