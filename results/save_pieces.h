// SPDX-License-Identifier: MIT
// The save of a large work file with its lines made on worker threads (see
// save_pieces.cpp). Private to results/ and its tests.
#pragma once

#include <cstdint>

#include "results/results.h"

namespace vz {

// Writes every record from the work file's position on to `out`, one line
// each, exactly as the one-thread copy does (the same lines, count, record
// buffer and, on success, position), the lines of pieces of `piece_records`
// records made on `threads` workers; false when a record could not be read
// or a line written.
bool SaveLinesInPieces(State& s, TextWriter& out, int threads, int64_t piece_records);

}  // namespace vz
