// SPDX-License-Identifier: MIT
// What the scan's jobs are and what they give back; private to the scan
// module.
//
// A job is a run of consecutive files of the listing (their key is the run's
// first file), or a later piece of a large file (the file's number and the
// piece's), or a file a worker found no descriptor for, which the committer
// reads itself in its turn. A job's results are finished work records with the
// counts they stand for, cut into segments: a segment is one file's part of a
// result, so a result may hold the whole of many small files, or go on with a
// file begun in an earlier result (the rest of a file that filled its run, or a
// piece), and the committer only writes records and counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "pipeline/pipeline.h"
#include "platform/text_files/text_files.h"
#include "search/scan/listed_file.h"

namespace vz {

// A run of files: [First, First + Count) of the listing.
struct FilesJob {
  int64_t First = 0, Count = 0;
};

// Piece `Piece` (1 or more) of file `File`, read from the file its first
// piece opened, whatever has taken its name since.
struct PieceJob {
  int64_t File = 0, Piece = 0;
  int64_t Size = 0;   // the file's size when its first piece opened it
  int64_t Bytes = 0;  // the size of each of the file's pieces
  SharedFile Open;
};

// File `File`, left for later by a worker that found no descriptor for it:
// read whole by the committer in its turn (its key is the file's, part 1).
struct LaterJob {
  int64_t File = 0;
};

using ScanJob = std::variant<FilesJob, PieceJob, LaterJob>;

// What one file (or a part of it) gave: made by SegmentMaker. (The flags
// last, so that a segment takes no more room than its fields.)
struct Segment {
  int64_t File = 0;
  int64_t Lines = 0;  // lines passed in this segment, kept or not
  int64_t Hits = 0;
  size_t RecordsEnd = 0;      // where its records end in the result's (its header first)
  size_t KeptAt = kNoneKept;  // where the record of its line kept last begins
  bool Starts = true;         // the file's first segment: How tells how it began
  FileStart::Kind How = FileStart::Opened;
  bool ReadError = false;  // (on its last) the file could not be read to its end
  bool LastKept = false;   // the last line it passed was kept
  bool BlockRead = false;  // handed over as a block was read (maybe inside a line)
  static constexpr size_t kNoneKept = static_cast<size_t>(-1);
  // The file is left to be read later, elsewhere: in a result, one that not
  // even the committer found a descriptor for.
  bool LeftForLater() const { return Starts && How == FileStart::Later; }
};

struct ScanResult {
  std::vector<Segment> Segments;
  std::vector<uint8_t> Records;  // whole work records, segment after segment
  void Clear() {
    Segments.clear();
    Records.clear();
  }
  size_t Bytes() const { return Records.size() + Segments.size() * sizeof(Segment); }
};

using ScanPipeline = OrderedPipeline<ScanJob, ScanResult>;

}  // namespace vz
