// SPDX-License-Identifier: MIT
// The committer of the scan: see scan_committer.h.
#include "search/scan/scan_committer.h"

#include <algorithm>

#include "results/results.h"

namespace vz {

ScanCommitter::ScanCommitter(State& s, ProgressView& view, const ScanPass& pass,
                             ScanPipeline& pipeline)
    : s_(s),
      view_(view),
      pass_(pass),
      behind_(s.Work.WorkFile, pipeline,
              {[this](const ScanResult& made) {
                 size_t begin = 0;
                 CountAndShow(made, 0, made.Segments.size(), made.Records.size(), begin);
                 return kGoOn;
               },
               [this](const ScanResult& r) { return CommitResult(r); }},
              pipeline.Workers() > 0) {}

ScanCommitter::~ScanCommitter() = default;

Verdict ScanCommitter::Going() const {
  return s_.Con.Stopping() ? Verdict(PassEnd::Ending) : kGoOn;
}

Verdict ScanCommitter::Idle() {
  if (const Verdict v = behind_.Reap(false)) return v;
  view_.Offer();
  return Going();
}

Verdict ScanCommitter::Commit(ScanPipeline::Turn& turn) {
  // A job's end needs nothing: its results said all.
  if (!turn.IsEnd()) {
    const ScanResult& r = turn.Made();
    if (std::none_of(r.Segments.begin(), r.Segments.end(),
                     [](const Segment& g) { return g.LeftForLater(); }) &&
        behind_.Takes()) {
      const uint8_t* const records = r.Records.data();
      const auto n = static_cast<int64_t>(r.Records.size() / kWorkRecordSize);
      if (const Verdict v = behind_.Put(turn.Keep(), records, n)) return v;
    } else {
      // (What went behind is counted first: this result writes after it.)
      if (const Verdict v = behind_.Reap(true)) return v;
      if (const Verdict v = CommitResult(r)) return v;
    }
  } else if (const Verdict v = behind_.Reap(false)) {
    return v;
  }
  return Going();
}

Verdict ScanCommitter::Finish() {
  if (const Verdict v = behind_.Reap(true)) return v;
  return Going();
}

Verdict ScanCommitter::CommitResult(const ScanResult& r) {
  const std::vector<Segment>& segs = r.Segments;
  // The records up to a file left for later go out in one write; the files
  // are then counted and shown up to the one whose header or line did not
  // fit.
  const auto later =
      std::find_if(segs.begin(), segs.end(), [](const Segment& g) { return g.LeftForLater(); });
  const auto j = static_cast<size_t>(later - segs.begin());
  size_t written = 0;
  const bool whole = Write(r, j == 0 ? 0 : segs[j - 1].RecordsEnd, written);
  size_t begin = 0;  // the records up to here are counted
  CountAndShow(r, 0, j, written, begin);
  if (!whole) return PassEnd::WriteFault;
  // The workers hold every descriptor there is: the pass is done again with
  // none.
  if (j < segs.size()) return PassEnd::Again;
  return kGoOn;
}

bool ScanCommitter::Write(const ScanResult& r, size_t to, size_t& written) {
  int64_t taken = 0;
  const bool whole =
      s_.Work.WorkFile.WriteRecords(r.Records.data(), static_cast<int64_t>(to / kWorkRecordSize),
                                    taken) == DosOk;
  written = whole ? to : static_cast<size_t>(taken) * kWorkRecordSize;
  return whole;
}

size_t ScanCommitter::CountAndShow(const ScanResult& r, size_t i, size_t j, size_t written,
                                   size_t& begin) {
  for (; i < j; ++i) {
    const Segment& g = r.Segments[i];
    if (g.Starts && g.How != FileStart::Opened) {
      // No records: a file skipped is counted as one that could not be
      // read, and that is all.
      if (g.How == FileStart::Skipped) ++s_.Counts.SkippedCount;
      begin = g.RecordsEnd;
      continue;
    }
    // A file starts once its header and separator are written, and a
    // segment's lines count once all its records are.
    if (g.Starts) {
      if (begin + 2 * kWorkRecordSize > written) break;
      ++s_.Counts.DirCount;
      ShowFileStart(g);
    }
    if (g.RecordsEnd > written) break;
    CountLines(g);
    ShowLines(r, g);
    begin = g.RecordsEnd;
  }
  return i;
}

void ScanCommitter::CountLines(const Segment& g) {
  s_.Counts.TotalLines += g.Lines;
  s_.Counts.HitCount += g.Hits;
  // A file that failed mid-way keeps what it gave and is counted as one
  // that could not be read.
  if (g.ReadError) ++s_.Counts.SkippedCount;
}

void ScanCommitter::ShowFileStart(const Segment& g) {
  view_.FileStart(pass_.Names[static_cast<size_t>(g.File)], s_.Counts.DirCount);
  line_no_ = 0;
}

void ScanCommitter::ShowLines(const ScanResult& r, const Segment& g) {
  line_no_ += g.Lines;
  ScanPoint p;
  p.LineNo = line_no_;
  p.Lines = g.Lines;
  if (g.KeptAt != Segment::kNoneKept) {
    kept_.Assign(RecordText(r.Records.data() + g.KeptAt));
    p.Kept = &kept_;
  }
  p.LastWasKept = g.LastKept;
  p.BlockRead = g.BlockRead;
  view_.Progress(p);
}

}  // namespace vz
