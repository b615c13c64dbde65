// SPDX-License-Identifier: MIT
// The committer of the scan: see scan_committer.h.
#include "search/scan/scan_committer.h"

#include <algorithm>

#include "results/results.h"

namespace vz {

// A file read on the committer: its results are committed as they come.
class ScanCommitter::Here final : public ResultOut {
 public:
  explicit Here(ScanCommitter& c) : c_(c) {}
  std::unique_ptr<ScanResult> Fresh() override {
    if (!spare_) return std::make_unique<ScanResult>();
    spare_->Clear();
    return std::move(spare_);
  }
  bool Hand(std::unique_ptr<ScanResult> result) override {
    const bool going = c_.CommitResult(*result) && c_.Going();
    spare_ = std::move(result);
    if (!going) stop_ = true;
    return going;
  }
  const std::atomic<bool>* StopFlag() const override { return &stop_; }
  bool ToCommitter() const override { return true; }
  void Spawn(JobKey, std::unique_ptr<Job>) override {}

 private:
  ScanCommitter& c_;
  std::unique_ptr<ScanResult> spare_;
  std::atomic<bool> stop_{false};
};

ScanCommitter::ScanCommitter(State& s, ProgressView& view, const ScanPass& pass,
                             UntypedPipeline& pipeline)
    : s_(s),
      view_(view),
      pass_(pass),
      behind_(s.Work.WorkFile, pipeline,
              {[this](Result& r) {
                 const auto& made = static_cast<const ScanResult&>(r);
                 size_t begin = 0;
                 CountSegments(made, 0, made.Segments.size(), made.Records.size(), begin);
                 return true;
               },
               [this](Result& r) { return CommitResult(static_cast<const ScanResult&>(r)); }},
              pipeline.Workers() > 0) {}

ScanCommitter::~ScanCommitter() = default;

bool ScanCommitter::Going() {
  if (s_.Con.Stopping()) {
    stop_ = Stop::Ending;
    return false;
  }
  return true;
}

bool ScanCommitter::Idle() {
  if (!behind_.Reap(false)) return false;
  view_.Offer();
  return Going();
}

bool ScanCommitter::Commit(Turn& turn) {
  // A job's end needs nothing: its results said all.
  if (!turn.IsEnd()) {
    const auto& r = static_cast<const ScanResult&>(*turn.Made);
    const bool later = std::any_of(r.Segments.begin(), r.Segments.end(), [](const Segment& g) {
      return g.Starts && g.How == FileStart::Later;
    });
    if (!later && behind_.Takes()) {
      const uint8_t* const records = r.Records.data();
      const auto n = static_cast<int64_t>(r.Records.size() / kWorkRecordSize);
      if (!behind_.Put(std::move(turn.Made), records, n)) return false;
    } else if (!behind_.Reap(true) || !CommitResult(r)) {
      // (What went behind is counted first: this result writes after it.)
      return false;
    }
  } else if (!behind_.Reap(false)) {
    return false;
  }
  return Going();
}

bool ScanCommitter::Finish() { return behind_.Reap(true) && Going(); }

bool ScanCommitter::IsOwnWorkFile(const std::string& name) const {
  if (name == kWorkFileName) return true;
  // Names come from the listing in code page 437; the identity is looked up
  // under the host name they stand for.
  FileId id;
  return s_.Fs.IdentityOf(s_.Fs.Resolve(name), id) == DosOk &&
         std::find(pass_.Skip.begin(), pass_.Skip.end(), id) != pass_.Skip.end();
}

bool ScanCommitter::ReadHere(int64_t file) {
  if (!own_) own_ = std::make_unique<ScanWorker>(pass_);
  Here here(*this);
  switch (own_->ScanWhole(file, OpenFrom::Worker, here)) {
    case ScanWorker::Whole::Done:
      return true;
    case ScanWorker::Whole::Refused:
      return false;
    case ScanWorker::Whole::NoDescriptor:
      // The workers hold every descriptor there is: the pass is done again
      // with none.
      stop_ = Stop::NoDescriptor;
      return false;
  }
  return false;
}

bool ScanCommitter::CommitResult(const ScanResult& r) {
  const std::vector<Segment>& segs = r.Segments;
  RecordFile& work = s_.Work.WorkFile;
  size_t i = 0;
  size_t begin = 0;  // the records up to here are written
  while (i < segs.size()) {
    // The records up to the next file left for later go out in one write,
    // reaching the file as they would one by one: a full disk stops them at
    // the same record, and the files are then counted and shown up to the
    // one whose header or line did not fit.
    size_t j = i;
    while (j < segs.size() && !(segs[j].Starts && segs[j].How == FileStart::Later)) ++j;
    const size_t to = j == 0 ? 0 : segs[j - 1].RecordsEnd;
    int64_t taken = 0;
    const bool whole =
        work.WriteRecords(r.Records.data() + begin,
                          static_cast<int64_t>((to - begin) / kWorkRecordSize), taken) == DosOk;
    const size_t written = whole ? to : begin + static_cast<size_t>(taken) * kWorkRecordSize;
    i = CountSegments(r, i, j, written, begin);
    if (!whole) {
      stop_ = Stop::WorkFileFull;
      return false;
    }
    if (j < segs.size()) {
      if (!ReadHere(segs[j].File)) return false;
      ++i;
    }
  }
  return true;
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
