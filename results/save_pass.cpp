// SPDX-License-Identifier: MIT
// The copy of W: the work file's records into the lines of a text file, on
// the pipeline.
//
// The work file is cut into batches of records, submitted in order as
// jobs; a worker reads its batch straight into its buffer, block by block
// as one thread reads them (RecordFile::ReadAt, at the batch's offset: the
// reads of all workers go on at once), and turns its records into their
// lines (RecordText and CR LF) with the end of every line. The committer
// only writes: the batches strictly in order, with TextWriter::WriteLines,
// which flushes after the same lines as writing them one by one, so the
// saved file, the count, the record buffer and the line where a full disk
// stops the copy are those of one thread. At most a window of batches is
// submitted and not yet written; their buffers go round between the
// committer and the workers, never freed and made afresh.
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

// The records [First, First + Count) of the work file.
struct RecordBatch : Job {
  int64_t First = 0, Count = 0;
};

struct LineBatch : Result {
  std::vector<uint8_t> Records;  // the batch's records as read
  int64_t Count = 0;             // read: fewer than asked only where a read failed
  bool ReadFailed = false;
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
  explicit SaveWorker(const RecordFile& work) : work_(work) {}

  JobEnd Run(JobContext& c, Job& job) override {
    const auto& batch = static_cast<const RecordBatch&>(job);
    std::unique_ptr<Result> r = c.Recycled();
    if (!r) r = std::make_unique<LineBatch>();
    auto& lines = static_cast<LineBatch&>(*r);
    lines.Records.resize(static_cast<size_t>(batch.Count) * kWorkRecordSize);
    lines.ReadFailed =
        work_.ReadAt(batch.First, batch.Count, lines.Records.data(), lines.Count) != DosOk;
    MakeLines(lines);
    lines.Bytes = lines.Records.size() + lines.TextBytes;
    c.Publish(std::move(r));
    return {};
  }

 private:
  const RecordFile& work_;
};

class SaveCommitter {
 public:
  // The records [first, end) of the work file are saved.
  SaveCommitter(State& s, TextWriter& out, UntypedPipeline& pipeline, int64_t batch_records,
                size_t window, int64_t first, int64_t end)
      : out_(out),
        pipeline_(pipeline),
        batch_(batch_records),
        window_(window),
        next_(first),
        end_(end),
        copy_(s) {}

  // Submits batches until the window is full or every record is in one.
  void SubmitAhead() {
    while (next_ < end_ && in_flight_ < window_) {
      auto job = std::make_unique<RecordBatch>();
      job->First = next_;
      job->Count = std::min(batch_, end_ - next_);
      next_ += job->Count;
      ++in_flight_;
      const JobKey key{job->First, 0};
      pipeline_.Submit(key, std::move(job));
    }
    if (next_ == end_) pipeline_.Close();
  }

  bool Commit(Turn& turn) {
    if (turn.IsEnd()) {
      --in_flight_;
      SubmitAhead();
      return copy_.Going();
    }
    auto& b = static_cast<LineBatch&>(*turn.Made);
    int64_t taken = 0;
    const int e = out_.WriteLines(std::string_view(b.Text.data(), b.TextBytes),
                                  std::span<const uint32_t>(b.Ends), taken);
    // The record buffer holds the record read last, as ReadRecord leaves it.
    copy_.Copied(b.Records.data(), taken);
    if (e != DosOk) return copy_.Stop(PassEnd::WriteFault);
    // The lines of the records read before a block that could not be read
    // are written; the copy ends there, as one thread's does.
    if (b.ReadFailed) return copy_.Stop(PassEnd::ReadFault);
    return copy_.Next(false);
  }

  bool Idle() { return copy_.Idle(); }
  PassEnd Why() const { return copy_.Why(); }

 private:
  TextWriter& out_;
  UntypedPipeline& pipeline_;
  const int64_t batch_;
  const size_t window_;
  size_t in_flight_ = 0;  // batches submitted and not yet written
  int64_t next_;          // the first record not yet in a batch
  const int64_t end_;
  CopyCommit copy_;
};

}  // namespace

PassEnd SavePass(State& s, TextWriter& out, int workers, int64_t batch_records) {
  UntypedPipeline::Options o;
  o.Threads = workers;
  // The window bounds what waits; the cap never holds a batch back.
  o.Cap = SIZE_MAX;
  RecordFile& work = s.Work.WorkFile;
  // (Count flushes what was written, so every worker reads it.)
  const int64_t end = work.Count();
  const int64_t first = std::min(work.Position(), end);
  const int64_t copied_before = s.RecordNo;
  UntypedPipeline pipeline(o, [&work] { return std::make_unique<SaveWorker>(work); });
  SaveCommitter committer(s, out, pipeline, std::max<int64_t>(batch_records, 1),
                          static_cast<size_t>(std::max(pipeline.Workers(), 1)) * 2, first, end);
  committer.SubmitAhead();
  const UntypedPipeline::Outcome outcome =
      pipeline.Run([&committer](Turn& t) { return committer.Commit(t); },
                   [&committer] { return committer.Idle(); }, kCommitWait);
  // The reading position where one thread's reading leaves it: past every
  // record copied.
  work.Seek(first + s.RecordNo - copied_before);
  return PassEndOf(outcome, committer.Why());
}

}  // namespace vz
