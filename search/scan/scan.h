// SPDX-License-Identifier: MIT
// The scan of one directory into the work file (the S command after its
// dialogue).
//
// This header is the whole public API of the scan module.
#pragma once

#include <cstdint>
#include <functional>

#include "state/state.h"

namespace vz {

// --- the directory scan ---

// How the directory scan uses the machine. With more than one thread, the
// files (and the pieces of a large file) are read and searched by workers
// while the calling thread writes their results in the order of one thread,
// draws the progress and answers signals: the work file, the counts and the
// screen are those of one thread.
struct ScanOptions {
  int Threads = 0;         // 0: VAZEZA_THREADS when set, else the usable cores, capped
  int64_t PieceBytes = 0;  // a larger file is read in pieces of this size; 0: the default
  // Runs in the workers before each job taken and each result handed over
  // (a test's way to shake the scheduling).
  std::function<void()> WorkerDelay;
  // Every file the listing gives is read while it is listed, not only those
  // the workers reach before it ends (a test's way to take every result
  // from there).
  bool ReadAllWhileListing = false;
};
// The thread count the options come to.
int ScanThreads(const ScanOptions& options);

// The scan: makes the directory of SearchPath current, reads every matching
// file and fills the work file with a header per file and the kept lines,
// showing its progress in the work window. Sets ScanFailed when the scan
// could not start or the work file could not be written.
void ScanFiles(State& s, const ScanOptions& options);
inline void ScanFiles(State& s) { ScanFiles(s, ScanOptions{}); }

}  // namespace vz
