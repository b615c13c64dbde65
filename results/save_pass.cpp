// SPDX-License-Identifier: MIT
// The copy of W: the work file's records into the lines of a text file, on
// the pipeline.
//
// The work file is cut into batches of records, the jobs; a worker reads
// its batch straight into its buffer, block by block as one thread reads
// them (RecordFile::ReadAt, at the batch's offset: the reads of all workers
// go on at once), and turns its records into their lines (RecordText and
// CR LF) with the end of every line. The committer only writes: the batches
// strictly in order, with TextWriter::WriteLines, which flushes after the
// same lines as writing them one by one, so a full disk stops the copy at
// the same line. At most twice as many batches as workers are taken and not
// yet written; their buffers go round between the committer and the
// workers, never freed and made afresh.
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
struct RecordBatch {
  int64_t First = 0, Count = 0;
};

struct LineBatch {
  std::vector<uint8_t> Records;  // the batch's records as read
  int64_t Count = 0;             // read: fewer than asked only where a read failed
  bool ReadFailed = false;
  std::string Text;  // the lines; its size is the room, TextBytes the lines
  size_t TextBytes = 0;
  std::vector<uint32_t> Ends;  // the end of each line in Text
  // Every field is made afresh from the batch read; the buffers are kept.
  void Clear() {
    Count = 0;
    ReadFailed = false;
    TextBytes = 0;
  }
  size_t Bytes() const { return Records.size() + TextBytes; }
};

using SavePipeline = OrderedPipeline<RecordBatch, LineBatch>;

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

class SaveWorker final : public SavePipeline::Worker {
 public:
  explicit SaveWorker(const RecordFile& work) : work_(work) {}

  JobEnd Run(SavePipeline::Context& c, RecordBatch& batch) override {
    LineBatch& lines = c.Result();
    lines.Records.resize(static_cast<size_t>(batch.Count) * kWorkRecordSize);
    lines.ReadFailed =
        work_.ReadAt(batch.First, batch.Count, lines.Records.data(), lines.Count) != DosOk;
    MakeLines(lines);
    c.Hand();
    return {};
  }

 private:
  const RecordFile& work_;
};

class SaveCommitter {
 public:
  SaveCommitter(State& s, TextWriter& out) : out_(out), copy_(s) {}

  Verdict Commit(SavePipeline::Turn& turn) {
    if (turn.IsEnd()) return copy_.Going();
    const LineBatch& b = turn.Made();
    int64_t taken = 0;
    const int e = out_.WriteLines(std::string_view(b.Text.data(), b.TextBytes),
                                  std::span<const uint32_t>(b.Ends), taken);
    // The record buffer holds the record read last, as ReadRecord leaves it.
    copy_.Copied(b.Records.data(), taken);
    if (e != DosOk) return PassEnd::WriteFault;
    // The lines of the records read before a block that could not be read
    // are written; the copy ends there.
    if (b.ReadFailed) return PassEnd::ReadFault;
    return copy_.Next(false);
  }

  Verdict Idle() const { return copy_.Idle(); }

 private:
  TextWriter& out_;
  CopyCommit copy_;
};

}  // namespace

PassEnd SavePass(State& s, TextWriter& out, int workers, int64_t batch_records) {
  PipelineOptions o;
  o.Threads = workers;
  o.MostInFlight = static_cast<size_t>(std::max(workers, 1)) * 2;
  RecordFile& work = s.Work.WorkFile;
  // (Count flushes what was written, so every worker reads it.)
  const int64_t end = work.Count();
  const int64_t first = std::min(work.Position(), end);
  const int64_t copied_before = s.RecordNo;
  SavePipeline pipeline(o, [&work] { return std::make_unique<SaveWorker>(work); });
  const int64_t batch = std::max<int64_t>(batch_records, 1);
  for (int64_t next = first; next < end; next += batch) {
    pipeline.Submit({next, 0}, RecordBatch{next, std::min(batch, end - next)});
  }
  pipeline.Close();
  SaveCommitter committer(s, out);
  const PassEnd pass =
      pipeline.Run([&committer](SavePipeline::Turn& t) { return committer.Commit(t); },
                   [&committer] { return committer.Idle(); }, kCommitWait);
  // The reading position where one thread's reading leaves it: past every
  // record copied.
  work.Seek(first + s.RecordNo - copied_before);
  return pass;
}

}  // namespace vz
