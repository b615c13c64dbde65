// SPDX-License-Identifier: MIT
// The committer of the scan: see scan_committer.h.
#include "search/scan/scan_committer.h"

#include <algorithm>

#include "results/results.h"

namespace vz {

namespace {

// A file left for later that not even the committer found a descriptor for.
bool LeftForLater(const Segment& g) { return g.Starts && g.How == FileStart::Later; }

}  // namespace

ScanCommitter::ScanCommitter(State& s, ProgressView& view, const ScanPass& pass,
                             ScanPipeline& pipeline)
    : s_(s),
      view_(view),
      pass_(pass),
      behind_(s.Work.WorkFile, pipeline,
              {[this](const ScanResult& made) {
                 size_t begin = 0;
                 CountSegments(made, 0, made.Segments.size(), made.Records.size(), begin);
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
    if (std::none_of(r.Segments.begin(), r.Segments.end(), LeftForLater) && behind_.Takes()) {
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

bool ScanCommitter::IsOwnWorkFile(const std::string& name) const {
  if (name == kWorkFileName) return true;
  // Names come from the listing in code page 437; the identity is looked up
  // under the host name they stand for.
  FileId id;
  return s_.Fs.IdentityOf(s_.Fs.Resolve(name), id) == DosOk &&
         std::find(pass_.Skip.begin(), pass_.Skip.end(), id) != pass_.Skip.end();
}

Verdict ScanCommitter::CommitResult(const ScanResult& r) {
  const std::vector<Segment>& segs = r.Segments;
  // The records up to a file left for later go out in one write, reaching
  // the file as they would one by one: a full disk stops them at the same
  // record, and the files are then counted and shown up to the one whose
  // header or line did not fit.
  const size_t j =
      static_cast<size_t>(std::find_if(segs.begin(), segs.end(), LeftForLater) - segs.begin());
  const size_t to = j == 0 ? 0 : segs[j - 1].RecordsEnd;
  int64_t taken = 0;
  const bool whole =
      s_.Work.WorkFile.WriteRecords(r.Records.data(), static_cast<int64_t>(to / kWorkRecordSize),
                                    taken) == DosOk;
  const size_t written = whole ? to : static_cast<size_t>(taken) * kWorkRecordSize;
  size_t begin = 0;  // the records up to here are counted
  CountSegments(r, 0, j, written, begin);
  if (!whole) return PassEnd::WriteFault;
  // The workers hold every descriptor there is: the pass is done again with
  // none.
  if (j < segs.size()) return PassEnd::Again;
  return kGoOn;
}

size_t ScanCommitter::CountSegments(const ScanResult& r, size_t i, size_t j, size_t written,
                                    size_t& begin) {
  for (; i < j; ++i) {
    const Segment& g = r.Segments[i];
    if (g.Starts) {
      const std::string& name = pass_.Names[static_cast<size_t>(g.File)];
      if (g.How == FileStart::Skipped && !IsOwnWorkFile(name)) ++s_.Counts.SkippedCount;
      if (g.How != FileStart::Opened) {
        begin = g.RecordsEnd;
        continue;
      }
      if (begin + 2 * kWorkRecordSize > written) break;
      ++s_.Counts.DirCount;
      view_.FileStart(name, s_.Counts.DirCount);
      line_no_ = 0;
    }
    if (g.RecordsEnd > written) break;
    s_.Counts.TotalLines += g.Lines;
    s_.Counts.HitCount += g.Hits;
    // A file that failed mid-way keeps what it gave and is counted as one
    // that could not be read.
    if (g.ReadError) ++s_.Counts.SkippedCount;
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
    begin = g.RecordsEnd;
  }
  return i;
}

}  // namespace vz
