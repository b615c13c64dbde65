// SPDX-License-Identifier: MIT
// What a file gave, made as it is read; private to the scan module.
//
// The one maker of a segment (scan_results.h) for every reader of a listed
// file: the pass's jobs, and the reads made while the directory is listed,
// whose segments a job then takes whole. Each kept line becomes its work
// record at once, appended to the records the segment's result holds; the
// segment keeps the counts, where the record of the line kept last begins
// and whether the last line read was kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "results/results.h"
#include "search/engine/engine.h"
#include "search/scan/scan_results.h"

namespace vz {

class SegmentMaker : public LineSink {
 public:
  // Fills `s` from line `line_no` of its file (or piece) on, its records
  // appended to `records`.
  void Begin(Segment& s, std::vector<uint8_t>& records, int64_t line_no) {
    segment_ = &s;
    records_ = &records;
    from_ = line_no;
    kept_at_ = Segment::kNoneKept;
    last_kept_ = false;
  }
  // The segment as it stands after line `line_no` of its file (or piece).
  void Settle(int64_t line_no) {
    segment_->Lines = line_no - from_;
    segment_->LastKept = last_kept_;
    segment_->KeptAt = kept_at_;
    segment_->RecordsEnd = records_->size();
  }

  bool Keep(std::string_view text, int64_t, bool hit) override {
    kept_at_ = records_->size();
    AppendRecordTo(*records_, text);
    if (hit) ++segment_->Hits;
    return true;
  }
  void Progress(const ScanPoint& p) override { last_kept_ = p.LastWasKept; }
  void FileEnd(const FileScan& f) override {
    Settle(f.Lines);
    segment_->ReadError = f.ReadError;
  }

 protected:
  int64_t From() const { return from_; }

 private:
  Segment* segment_ = nullptr;
  std::vector<uint8_t>* records_ = nullptr;
  int64_t from_ = 0;  // the line number the segment began at
  size_t kept_at_ = Segment::kNoneKept;
  bool last_kept_ = false;
};

}  // namespace vz
