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
                 CountAndShow(made, 0, made.Segments.size(), made.Records.size(), begin);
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
    const bool later = std::any_of(r.Segments.begin(), r.Segments.end(),
                                   [](const Segment& g) { return g.LeftForLater(); });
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

bool ScanCommitter::ReadHere(int64_t file) {
  if (!own_) own_ = std::make_unique<ScanWorker>(pass_);
  Here here(*this);
  switch (own_->ScanWhole(file, here)) {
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
  size_t i = 0;
  size_t begin = 0;  // the records up to here are written
  while (i < segs.size()) {
    // The records up to the next file left for later go out in one write;
    // the files are then counted and shown up to the one whose header or
    // line did not fit.
    size_t j = i;
    while (j < segs.size() && !segs[j].LeftForLater()) ++j;
    size_t written = 0;
    const bool whole = Write(r, begin, j == 0 ? 0 : segs[j - 1].RecordsEnd, written);
    i = CountAndShow(r, i, j, written, begin);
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

bool ScanCommitter::Write(const ScanResult& r, size_t begin, size_t to, size_t& written) {
  int64_t taken = 0;
  const bool whole = s_.Work.WorkFile.WriteRecords(
                         r.Records.data() + begin,
                         static_cast<int64_t>((to - begin) / kWorkRecordSize), taken) == DosOk;
  written = whole ? to : begin + static_cast<size_t>(taken) * kWorkRecordSize;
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
