// SPDX-License-Identifier: MIT
// How a file of the listing begins its scan; private to the scan module.
//
// One rule for every path that reads a listed file (the scan in order on
// the committer, its workers, and the reads made while the directory is
// still being listed): the work file itself is passed over; an entry that
// cannot be opened, or that opens but fails at its first read, is skipped
// (no header, counted as not read); a large file is read in pieces (longer
// ones when its first block came from the disk), unless it is UTF-16 text,
// which the reader reads whole; and a file that cannot be opened now but
// may be later (no descriptor free while other workers hold theirs, or a
// name that needs the listing's state to be resolved while the listing is
// under way) is left for later; with no worker at all, no descriptor for a
// file ends the scan. Workers may take turns at a gate to open one
// (OpeningGate).
#pragma once

#include <cstddef>
#include <cstdint>
#include <semaphore>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "platform/text_files/text_files.h"

namespace vz {

struct FileStart {
  enum Kind : uint8_t {
    Opened,   // open in the reader, its first block read
    Skipped,  // could not be opened or read: no header, counted as not read
    Passed,   // the work file itself: nothing at all
    Later,    // to be opened again later, elsewhere
  };
  Kind How = Opened;
  int64_t Size = 0;        // the size it had at the open
  int64_t Pieces = 1;      // more than one: the reader is limited to the first
  int64_t PieceBytes = 0;  // the size of each piece (the last may be shorter)
};

// Where a file is opened from, which decides what may be left for later:
// in the pass over the listing (on a worker or on the committer), a file
// with no descriptor free; while the directory is listed, also a name that
// does not open as it stands, and a large file.
enum class OpenFrom : uint8_t { Pass, Listing };

// The workers that may open or close a file at once: every open and close
// of the process takes its one table of descriptors, and more workers at it
// at once wait on it longer than they gain (200,000 files of 1 KB on 15
// cores: 0.39 s with every worker opening at will, 0.24 s six at a time,
// 0.27 s four or eight at a time).
constexpr std::ptrdiff_t kMostOpening = 6;
using OpeningGate = std::counting_semaphore<kMostOpening>;

// A turn at the gate while it lives (none without a gate). Only system
// calls are made in a turn, so a worker never waits in one for anything a
// worker without a turn must do.
class OpeningTurn {
 public:
  explicit OpeningTurn(OpeningGate* gate) : gate_(gate) {
    if (gate_ != nullptr) gate_->acquire();
  }
  ~OpeningTurn() {
    if (gate_ != nullptr) gate_->release();
  }
  OpeningTurn(const OpeningTurn&) = delete;
  OpeningTurn& operator=(const OpeningTurn&) = delete;

 private:
  OpeningGate* const gate_;
};

// Opens the listed file `name` (in the current directory of `fs`) into
// `in` as the rule above says, passing over the files of `skip` (the work
// files, by identity, under any name or link, opened or not); the open is
// made in a turn at `gate`, if given, and the first block read after it.
FileStart OpenListed(const FileSystem& fs, const std::string& name, const std::vector<FileId>& skip,
                     int64_t piece_bytes, OpenFrom from, TextReader& in,
                     OpeningGate* gate = nullptr);

}  // namespace vz
