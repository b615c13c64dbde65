// SPDX-License-Identifier: MIT
// The scan of one directory into the work file (the S command after its
// dialogue).
//
// This header is the whole public API of the scan module.
#pragma once

#include <cstdint>

#include "state/state.h"

namespace vz {

// How the directory scan uses the machine: the files (and the pieces of a
// large file) are read and searched by workers while the calling thread
// writes their results in the order of one thread (pipeline.h), draws the
// progress and answers signals. With one thread the calling thread does it
// all itself.
struct ScanOptions {
  int Threads = 0;         // 0: VAZEZA_THREADS when set, else the usable cores, capped
  int64_t PieceBytes = 0;  // a larger file is read in pieces of this size; 0: the default
};
// The thread count the options come to.
int ScanThreads(const ScanOptions& options);

// The scan: makes the directory of SearchPath current, reads every matching
// file and fills the work file with a header per file and the kept lines,
// showing its progress in the work window. Sets ScanFailed when the scan
// could not start, the work file could not be written, or the program is
// to end; the result in use is then as it was.
void ScanFiles(State& s, const ScanOptions& options);
inline void ScanFiles(State& s) { ScanFiles(s, ScanOptions{}); }

}  // namespace vz
