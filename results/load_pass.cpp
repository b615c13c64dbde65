// SPDX-License-Identifier: MIT
// The copy of L: a text file's lines into work records, on the pipeline.
//
// The file is cut into parts of a fixed size; a part owns the lines that
// begin in it (it is read with TextReader::OpenPiece), so the parts read one
// after another give exactly the lines of reading the file whole, once the
// parts after one whose text ended (a Ctrl-Z, a read error) are dropped. A
// file of one part is read whole, from its first byte to its end, and so is
// a UTF-16 file, which the reader hands out as UTF-8. Every part reads the
// descriptor L opened, so a file renamed over or replaced meanwhile is never
// mixed with the one being loaded. A worker cuts its part's lines out of the
// reader's blocks (ReadByBlock), makes their records and hands them over
// kChunkRecords at a time, and at every block it reads (so a line of
// gigabytes still gives the screen its turn); the committer writes them
// with RecordFile::WriteRecords, which makes the same writes at the same
// records as appending them one by one, or has them written behind it in
// the same order (RecordsBehind).
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "pipeline/pipeline.h"
#include "results/copy_passes.h"

namespace vz {
namespace {

constexpr int64_t kChunkRecords = 4 * 3236;  // about 1 MiB of records
// The memory of the records waiting behind the part being written, about.
constexpr size_t kWaitingCap = 32u << 20;
constexpr std::chrono::milliseconds kCommitWait{10};

// The bytes [Begin, End) of the file.
struct LoadPart {
  int64_t Begin = 0, End = 0;
};

struct LoadedRecords {
  std::vector<uint8_t> Records;
  bool BlockRead = false;   // handed over as a block was read
  bool ReadFailed = false;  // a line could not be read: `Failed` holds its start
  LineText Failed;
  void Clear() {
    Records.clear();
    BlockRead = ReadFailed = false;
  }
  // The room its buffer holds, not only the records in it: a result filled
  // again keeps the room it grew to, and one handed over at a block read
  // may fill little of it.
  size_t Bytes() const { return Records.capacity(); }
};

using LoadPipeline = OrderedPipeline<LoadPart, LoadedRecords>;

class LoadWorker final : public LoadPipeline::Worker {
 public:
  LoadWorker(SharedFile file, int64_t size) : file_(std::move(file)), size_(size) {}

  JobEnd Run(LoadPipeline::Context& c, LoadPart& part) override {
    c_ = &c;
    chunk_ = &c.Result();
    going_ = true;
    in_.SetCancelFlag(c.CancelFlag());
    JobEnd end;
    if (in_.OpenPiece(file_, part.Begin, part.End, size_) != DosOk) {
      chunk_->ReadFailed = true;
      Hand(false);
      end.EndsGroup = 0;
      return end;
    }
    // Every block read gives the screen its turn, even inside a line of
    // gigabytes, where no record comes for a long time.
    in_.SetBlockHook([this] { Hand(true); });
    const bool whole = Convert();
    in_.SetBlockHook(nullptr);
    if (!whole || in_.EndedInPiece()) end.EndsGroup = 0;  // the later parts are dropped
    in_.Close();
    if (going_ && (!chunk_->Records.empty() || chunk_->ReadFailed)) Hand(false);
    return end;
  }

 private:
  void Hand(bool block_read) {
    if (!going_) return;
    chunk_->BlockRead = block_read;
    going_ = c_->Hand();
    chunk_ = &c_->Result();
  }

  // The lines of the part; false when a line could not be read.
  bool Convert() {
    const size_t full = static_cast<size_t>(kChunkRecords) * kWorkRecordSize;
    LineText line;
    const BlockLinesEnd ended = ReadByBlock(
        in_, line,
        [&](std::string_view lines) {
          const char* p = lines.data();
          const char* const end = p + lines.size();
          LineCursor ends(p, end);
          while (p != end) {
            const char* const line_end = ends.Next(p);
            AppendRecordTo(chunk_->Records, std::string_view(p, static_cast<size_t>(line_end - p)));
            p = PastLineEnd(line_end, end);
            if (chunk_->Records.size() >= full) Hand(false);
          }
          return going_;
        },
        [&] {
          AppendRecordTo(chunk_->Records, line.View());
          if (chunk_->Records.size() >= full) Hand(false);
          return going_;
        });
    if (ended == BlockLinesEnd::LineFault) {
      chunk_->ReadFailed = true;
      chunk_->Failed = line;
      return false;
    }
    // A read that failed ends the text too, but the file was not loaded
    // whole.
    if (ended == BlockLinesEnd::Refused || in_.Error() == DosOk) return true;
    chunk_->ReadFailed = true;
    chunk_->Failed = LineText{};
    return false;
  }

  const SharedFile file_;
  const int64_t size_;
  TextReader in_;
  LoadPipeline::Context* c_ = nullptr;
  LoadedRecords* chunk_ = nullptr;  // the result being filled
  bool going_ = true;
};

// Writes what the workers made, in order; with workers, behind it
// (RecordsBehind), each turn counted once its records are written.
class LoadCommitter {
 public:
  LoadCommitter(State& s, LoadPipeline& pipeline)
      : s_(s),
        copy_(s),
        behind_(s.Work.WorkFile, pipeline,
                {[this](const LoadedRecords& r) { return Counted(r); },
                 [this](const LoadedRecords& r) { return Write(r); }},
                pipeline.Workers() > 0) {}

  Verdict Commit(LoadPipeline::Turn& turn) {
    if (turn.IsEnd()) {
      if (const Verdict v = behind_.Reap(false)) return v;
      return copy_.Going();
    }
    const LoadedRecords& r = turn.Made();
    if (!r.ReadFailed && behind_.Takes()) {
      const uint8_t* const records = r.Records.data();
      const auto n = static_cast<int64_t>(r.Records.size() / kWorkRecordSize);
      return behind_.Put(turn.Keep(), records, n);
    }
    // (What went behind is counted first: this turn writes after it.)
    if (const Verdict v = behind_.Reap(true)) return v;
    return Write(r);
  }

  Verdict Idle() {
    if (const Verdict v = behind_.Reap(false)) return v;
    return copy_.Idle();
  }
  // Every turn is committed: the records written behind are counted.
  Verdict Finish() { return behind_.Reap(true); }

 private:
  Verdict Write(const LoadedRecords& r) {
    const int64_t n = static_cast<int64_t>(r.Records.size() / kWorkRecordSize);
    int64_t taken = 0;
    const int e = s_.Work.WorkFile.WriteRecords(r.Records.data(), n, taken);
    // The record buffer holds the line copied last, as ReadLine leaves it.
    copy_.Copied(r.Records.data(), taken);
    if (e != DosOk) return PassEnd::WriteFault;
    if (r.ReadFailed) {
      s_.Work.Rec = r.Failed;
      return PassEnd::ReadFault;
    }
    return copy_.Next(r.BlockRead);
  }

  // A turn whose records were all written behind.
  Verdict Counted(const LoadedRecords& r) {
    copy_.Copied(r.Records.data(), static_cast<int64_t>(r.Records.size() / kWorkRecordSize));
    return copy_.Next(r.BlockRead);
  }

  State& s_;
  CopyCommit copy_;
  RecordsBehind<LoadPart, LoadedRecords> behind_;
};

}  // namespace

PassEnd LoadPass(State& s, int workers, int64_t part_bytes) {
  const SharedFile file = s.AuxIn.Share();
  const int64_t size = s.AuxIn.Size();
  // A file of one part is read whole: it may tell no size, or grow. So is
  // a UTF-16 file, whose parts could not tell where a character begins.
  const int64_t parts =
      size > part_bytes && !s.AuxIn.BeginsUtf16() ? (size + part_bytes - 1) / part_bytes : 1;
  PipelineOptions o;
  o.Threads = parts > 1 ? workers : 0;
  o.Cap = kWaitingCap;
  LoadPipeline pipeline(o, [&] { return std::make_unique<LoadWorker>(file, size); });
  for (int64_t i = 0; i < parts; ++i) {
    LoadPart part;
    part.Begin = parts > 1 ? i * part_bytes : 0;
    part.End = parts > 1 ? std::min(size, part.Begin + part_bytes) : INT64_MAX;
    pipeline.Submit({0, i}, part);
  }
  pipeline.Close();
  LoadCommitter committer(s, pipeline);
  const PassEnd end =
      pipeline.Run([&committer](LoadPipeline::Turn& t) { return committer.Commit(t); },
                   [&committer] { return committer.Idle(); }, kCommitWait);
  return end == PassEnd::Whole ? committer.Finish().value_or(PassEnd::Whole) : end;
}

}  // namespace vz
