// SPDX-License-Identifier: MIT
// The copy of W: the work file's records into the lines of a text file, on
// the pipeline.
//
// The committer reads the records in order, a batch at a time, as one
// thread reads them (block by block through RecordFile::PeekRecords), and
// submits each batch as a job; a worker turns its records into their lines
// (RecordText and CR LF) with the end of every line. The committer writes
// the batches strictly in order with TextWriter::WriteLines, which flushes
// after the same lines as writing them one by one, so the saved file, the
// count, the record buffer and the line where a full disk stops the copy
// are those of one thread. At most a window of batches is read and not yet
// written; their buffers go round between the committer and the workers,
// never freed and made afresh.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "pipeline/pipeline.h"
#include "results/copy_passes.h"

namespace vz {
namespace {

constexpr size_t kLineRoom = LineText::kMax + 2;  // the longest line and its CR LF
constexpr std::chrono::milliseconds kCommitWait{10};

struct RecordBatch : Job {
  std::vector<uint8_t> Records;  // Count records copied from the work file
  int64_t Count = 0;
};

struct LineBatch : Result {
  std::vector<uint8_t> Records;  // the batch's records, going back to the committer
  int64_t Count = 0;
  std::string Text;  // the lines; its size is the room, TextBytes the lines
  size_t TextBytes = 0;
  std::vector<uint32_t> Ends;  // the end of each line in Text
};

// The lines of a batch's records. Every record's 80 text bytes are copied
// whole (a copy of fixed size is a few vector moves) and the CR LF written
// over what lies past its text.
void MakeLines(LineBatch& b) {
  const size_t room = static_cast<size_t>(b.Count) * kLineRoom + LineText::kMax;
  if (b.Text.size() < room) b.Text.resize(room);
  b.Ends.resize(static_cast<size_t>(b.Count));
  char* const out = b.Text.data();
  const uint8_t* rec = b.Records.data();
  size_t at = 0;
  for (int64_t i = 0; i < b.Count; ++i, rec += kWorkRecordSize) {
    const std::string_view text = RecordText(rec);
    std::memcpy(out + at, rec + 1, LineText::kMax);
    at += text.size();
    out[at] = '\r';
    out[at + 1] = '\n';
    at += 2;
    b.Ends[static_cast<size_t>(i)] = static_cast<uint32_t>(at);
  }
  b.TextBytes = at;
}

class SaveWorker final : public Worker {
 public:
  JobEnd Run(JobContext& c, Job& job) override {
    auto& batch = static_cast<RecordBatch&>(job);
    std::unique_ptr<Result> r = c.Recycled();
    if (!r) r = std::make_unique<LineBatch>();
    auto& lines = static_cast<LineBatch&>(*r);
    lines.Records.swap(batch.Records);
    lines.Count = batch.Count;
    MakeLines(lines);
    lines.Bytes = lines.Records.size() + lines.TextBytes;
    c.Publish(std::move(r));
    return {};
  }
};

class SaveCommitter {
 public:
  SaveCommitter(State& s, TextWriter& out, OrderedPipeline& pipeline, int64_t batch_records,
                size_t window)
      : s_(s), out_(out), pipeline_(pipeline), batch_(batch_records), window_(window) {}

  // Reads batches and submits them until the window is full or the records
  // are all read.
  void ReadAhead() {
    RecordFile& work = s_.Work.WorkFile;
    while (!read_over_ && in_flight_ < window_) {
      auto job = std::make_unique<RecordBatch>();
      if (!spare_.empty()) {
        job->Records = std::move(spare_.back());
        spare_.pop_back();
      }
      job->Records.resize(static_cast<size_t>(batch_) * kWorkRecordSize);
      while (job->Count < batch_) {
        const uint8_t* records = nullptr;
        int64_t n = 0;
        if (work.PeekRecords(records, n) != DosOk) {
          read_over_ = read_failed_ = true;
          break;
        }
        if (n == 0) {
          read_over_ = true;
          break;
        }
        n = std::min(n, batch_ - job->Count);
        std::memcpy(job->Records.data() + static_cast<size_t>(job->Count) * kWorkRecordSize,
                    records, static_cast<size_t>(n) * kWorkRecordSize);
        job->Count += n;
        work.Seek(work.Position() + n);
      }
      if (job->Count == 0) break;
      ++in_flight_;
      pipeline_.Submit({next_++, 0}, std::move(job));
    }
    if (read_over_) pipeline_.Close();
  }

  bool Commit(Turn& turn) {
    if (turn.IsEnd()) {
      --in_flight_;
      ReadAhead();
      return Going();
    }
    auto& b = static_cast<LineBatch&>(*turn.Made);
    int64_t taken = 0;
    const int e = out_.WriteLines(std::string_view(b.Text.data(), b.TextBytes),
                                  std::span<const uint32_t>(b.Ends), taken);
    const int64_t before = s_.RecordNo;
    s_.RecordNo += taken;
    // The record buffer holds the record read last, as ReadRecord leaves it.
    if (taken > 0) {
      s_.Work.Rec.Assign(
          RecordText(b.Records.data() + static_cast<size_t>(taken - 1) * kWorkRecordSize));
    }
    spare_.push_back(std::move(b.Records));
    if (e != DosOk) return Stop(PassEnd::WriteFault);
    // The one-thread copy looks at the frame clock every 1024 records.
    if ((before >> 10) != (s_.RecordNo >> 10) && !OfferCountFrame(s_)) {
      return Stop(PassEnd::Ending);
    }
    return Going();
  }

  bool Idle() { return OfferCountFrame(s_) || Stop(PassEnd::Ending); }
  PassEnd Why() const { return why_; }
  bool ReadFailed() const { return read_failed_; }

 private:
  bool Going() { return !s_.Con.Stopping() || Stop(PassEnd::Ending); }
  bool Stop(PassEnd why) {
    why_ = why;
    return false;
  }

  State& s_;
  TextWriter& out_;
  OrderedPipeline& pipeline_;
  const int64_t batch_;
  const size_t window_;
  std::vector<std::vector<uint8_t>> spare_;  // record buffers written, for reuse
  size_t in_flight_ = 0;                     // batches submitted and not yet written
  int64_t next_ = 0;
  bool read_over_ = false;    // the end, or a read that failed
  bool read_failed_ = false;  // the copy fails once the batches before are written
  PassEnd why_ = PassEnd::Whole;
};

}  // namespace

PassEnd SavePass(State& s, TextWriter& out, int workers, int64_t batch_records) {
  OrderedPipeline::Options o;
  o.Threads = workers;
  // The window bounds what waits; the cap never holds a batch back.
  o.Cap = SIZE_MAX;
  OrderedPipeline pipeline(o, [] { return std::make_unique<SaveWorker>(); });
  SaveCommitter committer(s, out, pipeline, std::max<int64_t>(batch_records, 1),
                          static_cast<size_t>(std::max(pipeline.Workers(), 1)) * 2);
  committer.ReadAhead();
  switch (pipeline.Run([&committer](Turn& t) { return committer.Commit(t); },
                       [&committer] { return committer.Idle(); }, kCommitWait)) {
    case OrderedPipeline::Outcome::Done:
      return committer.ReadFailed() ? PassEnd::ReadFault : PassEnd::Whole;
    case OrderedPipeline::Outcome::Failed:
      return PassEnd::Again;
    case OrderedPipeline::Outcome::Refused:
      break;
  }
  return committer.Why();
}

}  // namespace vz
