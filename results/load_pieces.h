// SPDX-License-Identifier: MIT
// The load of a large file in pieces on worker threads (see load_pieces.cpp).
// Private to results/ and its tests.
#pragma once

#include <string>

#include "results/results.h"

namespace vz {

// The threads a load uses: options.Threads when set, else VAZEZA_THREADS
// when set, else the usable cores, at most 16.
int LoadThreads(const LoadOptions& options);

// Copies the lines of the file `name` (open as s.AuxIn) into the work file,
// one record each, exactly as the one-thread copy does, reading pieces of
// it on `threads` workers; the failure message, or null. `no_work_file` is
// the message of a work file that could not be written.
const char* LoadLinesInPieces(State& s, const std::string& name, int threads, int64_t piece_bytes,
                              const char* no_work_file);

}  // namespace vz
