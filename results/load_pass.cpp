// SPDX-License-Identifier: MIT
// The copy of L: a text file's lines into work records, on the pipeline.
//
// The file is cut into pieces of a fixed size; a piece owns the lines that
// begin in it (TextReader::OpenPiece), so the pieces read one after another
// give exactly the lines of reading the file whole, once the pieces after
// one whose text ended (a Ctrl-Z, a read error) are dropped. A file of one
// piece is read whole, from its first byte to its end, and so is a UTF-16
// file, which the reader hands out as UTF-8. Every piece reads the
// descriptor L opened, so a file renamed over or replaced meanwhile is never
// mixed with the one being loaded. A worker cuts its piece's lines out of the
// reader's block as one thread does (the line that runs past the block read
// by ReadLine), makes their records and hands them over about 1 MiB at a
// time, and at every block it reads (so a line of gigabytes still gives the
// screen its turn); the committer writes them with
// RecordFile::WriteRecords, which makes the same writes at the same records
// as appending them one by one, or has them written behind it in the same
// order (RecordsBehind).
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
// The records waiting behind the piece being written, about.
constexpr size_t kWaitingCap = 32u << 20;
constexpr std::chrono::milliseconds kCommitWait{10};

struct LoadPiece : Job {
  int64_t Begin = 0, End = 0;
};

struct LoadedRecords : Result {
  std::vector<uint8_t> Records;
  bool BlockRead = false;   // handed over as a block was read
  bool ReadFailed = false;  // a line could not be read: `Failed` holds its start
  LineText Failed;
};

class LoadWorker final : public Worker {
 public:
  LoadWorker(SharedFile file, int64_t size) : file_(std::move(file)), size_(size) {}

  JobEnd Run(JobContext& c, Job& job) override {
    const auto& piece = static_cast<const LoadPiece&>(job);
    c_ = &c;
    chunk_ = Fresh();
    in_.SetStopFlag(c.StopFlag());
    JobEnd end;
    if (in_.OpenPiece(file_, piece.Begin, piece.End, size_) != DosOk) {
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
    if (!whole || in_.EndedInPiece()) end.EndsGroup = 0;
    in_.Close();
    if (going_ && (!chunk_->Records.empty() || chunk_->ReadFailed)) Hand(false);
    return end;
  }

 private:
  std::unique_ptr<LoadedRecords> Fresh() {
    std::unique_ptr<Result> r = c_->Recycled();
    if (!r) return std::make_unique<LoadedRecords>();
    std::unique_ptr<LoadedRecords> l(static_cast<LoadedRecords*>(r.release()));
    l->Records.clear();
    l->BlockRead = l->ReadFailed = false;
    return l;
  }

  void Hand(bool block_read) {
    if (!going_) return;
    chunk_->BlockRead = block_read;
    chunk_->Bytes = chunk_->Records.size();
    going_ = c_->Publish(std::move(chunk_));
    chunk_ = Fresh();
  }

  // The lines of the piece, cut out of the reader's block as the one-thread
  // copy cuts them; false when a line could not be read.
  bool Convert() {
    going_ = true;
    const size_t full = static_cast<size_t>(kChunkRecords) * kWorkRecordSize;
    LineText line;
    while (going_) {
      const std::string_view lines = in_.CompleteLines();
      if (lines.empty()) {
        if (in_.Eof()) {
          // A read that failed ends the text too, but the file was not
          // loaded whole.
          if (in_.Error() == DosOk) return true;
          chunk_->ReadFailed = true;
          chunk_->Failed = LineText{};
          return false;
        }
        if (in_.ReadLine(line) != DosOk) {
          chunk_->ReadFailed = true;
          chunk_->Failed = line;
          return false;
        }
        AppendRecordTo(chunk_->Records, line.View());
      } else {
        const char* p = lines.data();
        const char* const end = p + lines.size();
        LineCursor ends(p, end);
        while (p != end) {
          const char* const stop = ends.Next(p);
          AppendRecordTo(chunk_->Records, std::string_view(p, static_cast<size_t>(stop - p)));
          p = PastLineEnd(stop, end);
          if (chunk_->Records.size() >= full) Hand(false);
        }
        in_.Skip(lines.size());
      }
      if (chunk_->Records.size() >= full) Hand(false);
    }
    return true;
  }

  const SharedFile file_;
  const int64_t size_;
  TextReader in_;
  JobContext* c_ = nullptr;
  std::unique_ptr<LoadedRecords> chunk_;
  bool going_ = true;
};

// Writes what the workers made, in order, as one thread writes it; with
// workers, behind it (RecordsBehind), each turn counted once its records
// are written.
class LoadCommitter {
 public:
  LoadCommitter(State& s, UntypedPipeline& pipeline)
      : s_(s),
        copy_(s),
        behind_(s.Work.WorkFile, pipeline,
                {[this](Result& r) { return Counted(static_cast<const LoadedRecords&>(r)); },
                 [this](Result& r) { return Write(static_cast<const LoadedRecords&>(r)); }},
                pipeline.Workers() > 0) {}

  bool Commit(Turn& turn) {
    if (turn.IsEnd()) return behind_.Reap(false) && copy_.Going();
    const auto& r = static_cast<const LoadedRecords&>(*turn.Made);
    if (!r.ReadFailed && behind_.Takes()) {
      const uint8_t* const records = r.Records.data();
      const auto n = static_cast<int64_t>(r.Records.size() / kWorkRecordSize);
      return behind_.Put(std::move(turn.Made), records, n);
    }
    // (What went behind is counted first: this turn writes after it.)
    return behind_.Reap(true) && Write(r);
  }

  bool Idle() { return behind_.Reap(false) && copy_.Idle(); }
  // Every turn is committed: the records written behind are counted.
  bool Finish() { return behind_.Reap(true); }
  PassEnd Why() const { return copy_.Why(); }

 private:
  bool Write(const LoadedRecords& r) {
    const int64_t n = static_cast<int64_t>(r.Records.size() / kWorkRecordSize);
    int64_t taken = 0;
    const int e = s_.Work.WorkFile.WriteRecords(r.Records.data(), n, taken);
    // The record buffer holds the line copied last, as ReadLine leaves it.
    copy_.Copied(r.Records.data(), taken);
    if (e != DosOk) return copy_.Stop(PassEnd::WriteFault);
    if (r.ReadFailed) {
      s_.Work.Rec = r.Failed;
      return copy_.Stop(PassEnd::ReadFault);
    }
    // The one-thread copy also looks at the frame clock at every block it
    // reads.
    return copy_.Next(r.BlockRead);
  }

  // A turn whose records were all written behind.
  bool Counted(const LoadedRecords& r) {
    copy_.Copied(r.Records.data(), static_cast<int64_t>(r.Records.size() / kWorkRecordSize));
    return copy_.Next(r.BlockRead);
  }

  State& s_;
  CopyCommit copy_;
  RecordsBehind behind_;
};

}  // namespace

PassEnd LoadPass(State& s, int workers, int64_t piece_bytes) {
  const SharedFile file = s.AuxIn.Share();
  const int64_t size = s.AuxIn.Size();
  // A file of one piece is read whole: it may tell no size, or grow. So is
  // a UTF-16 file, whose pieces could not tell where a character begins.
  const int64_t pieces =
      size > piece_bytes && !s.AuxIn.BeginsUtf16() ? (size + piece_bytes - 1) / piece_bytes : 1;
  UntypedPipeline::Options o;
  o.Threads = pieces > 1 ? workers : 0;
  o.Cap = kWaitingCap;
  UntypedPipeline pipeline(o, [&] { return std::make_unique<LoadWorker>(file, size); });
  for (int64_t i = 0; i < pieces; ++i) {
    auto piece = std::make_unique<LoadPiece>();
    piece->Begin = pieces > 1 ? i * piece_bytes : 0;
    piece->End = pieces > 1 ? std::min(size, piece->Begin + piece_bytes) : INT64_MAX;
    pipeline.Submit({0, i}, std::move(piece));
  }
  pipeline.Close();
  LoadCommitter committer(s, pipeline);
  UntypedPipeline::Outcome outcome =
      pipeline.Run([&committer](Turn& t) { return committer.Commit(t); },
                   [&committer] { return committer.Idle(); }, kCommitWait);
  if (outcome == UntypedPipeline::Outcome::Done && !committer.Finish()) {
    outcome = UntypedPipeline::Outcome::Refused;
  }
  return PassEndOf(outcome, committer.Why());
}

}  // namespace vz
