// SPDX-License-Identifier: MIT
// The workers of a scan on several threads: see scan_workers.h.
//
// A worker's sink turns every kept line into its work record at once and
// hands the records over with the count of lines they cover whenever the
// reader reads a block (so a line of gigabytes still shows progress) or
// they come to a chunk's worth; the line number a chunk ends at, counted
// from the piece's start, is a point the one-thread scan passes through once
// the committer adds the lines of the pieces before.
#include "search/scan_workers.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace vz {
namespace {

// Records gathered before they are handed over without waiting for a block.
constexpr size_t kChunkRecordBytes = 64 * 1024;
// A run of small files is handed over once its files' bytes and records
// come to this (and at its end), so the committer is never far behind.
constexpr size_t kRunBytes = 512 * 1024;
// A first file of a run read in longer than this was not in the cache.
constexpr std::chrono::microseconds kDiskRead{300};

}  // namespace

// The files of a run not handed over yet.
class RunResults {
 public:
  explicit RunResults(OrderedWork& work) : work_(work) {}
  FileResult& Add(const JobId& job, const FileStart& start) {
    results_.push_back(FileResult{job, start, {}, false, {}});
    bytes_ += static_cast<size_t>(std::max<int64_t>(start.Size, 0));
    return results_.back();
  }
  void AddChunk(ResultChunk&& chunk) {
    bytes_ += chunk.Bytes();
    results_.back().Chunks.push_back(std::move(chunk));
  }
  FileResult& Last() { return results_.back(); }
  bool Full() const { return bytes_ >= kRunBytes; }
  // False when the work was stopped.
  bool HandOver() {
    bytes_ = 0;
    return work_.HandOver(results_);
  }

 private:
  OrderedWork& work_;
  std::vector<FileResult> results_;
  size_t bytes_ = 0;
};

class ChunkSink final : public LineSink {
 public:
  explicit ChunkSink(OrderedWork& work) : work_(work) {}

  // Chunks go to `run` (the job's file being its last) until it is full;
  // then, and without a run, they are published.
  void Begin(const JobId& job, RunResults* run) {
    job_ = job;
    run_ = run;
    chunk_ = ResultChunk{};
    handed_lines_ = 0;
    last_kept_ = false;
    going_ = true;
  }

  bool Keep(std::string_view text, int64_t, bool hit) override {
    if (!going_) return false;
    const size_t len = std::min<size_t>(text.size(), kWorkRecordSize - 1);
    const size_t at = chunk_.Records.size();
    chunk_.Records.resize(at + kWorkRecordSize);  // zeros after the text
    chunk_.Records[at] = static_cast<uint8_t>(len);
    std::memcpy(chunk_.Records.data() + at + 1, text.data(), len);
    if (hit) ++chunk_.Hits;
    return true;
  }

  void Progress(const ScanPoint& p) override {
    last_kept_ = p.LastWasKept;
    if (p.BlockRead || chunk_.Records.size() >= kChunkRecordBytes) Hand(p.LineNo, p.BlockRead);
  }

  void FileEnd(const FileScan& r) override {
    if (r.Lines > handed_lines_ || !chunk_.Records.empty()) Hand(r.Lines, false);
  }

 private:
  void Hand(int64_t line_no, bool block_read) {
    if (!going_) return;
    chunk_.Lines = line_no - handed_lines_;
    handed_lines_ = line_no;
    chunk_.LastKept = last_kept_;
    chunk_.BlockRead = block_read;
    chunk_.HasKept = !chunk_.Records.empty();
    if (chunk_.HasKept) {
      // The line kept last is the chunk's last record.
      const uint8_t* last = chunk_.Records.data() + chunk_.Records.size() - kWorkRecordSize;
      chunk_.Kept.Assign(std::string_view(reinterpret_cast<const char*>(last) + 1, last[0]));
    }
    if (run_) {
      run_->AddChunk(std::move(chunk_));
      if (run_->Full()) {
        going_ = run_->HandOver();
        run_ = nullptr;
      }
    } else {
      going_ = work_.Publish(job_, std::move(chunk_));
    }
    chunk_ = ResultChunk{};
  }

 public:
  // Whether the job's results are still held in the run.
  bool InRun() const { return run_ != nullptr; }

 private:
  OrderedWork& work_;
  JobId job_;
  RunResults* run_ = nullptr;
  ResultChunk chunk_;
  int64_t handed_lines_ = 0;
  bool last_kept_ = false;
  bool going_ = true;
};

ScanWorkers::ScanWorkers(const FileSystem& fs, const std::vector<std::string>& names,
                         const std::vector<FileId>& skip, const SearchTerms& terms, int threads,
                         const ScanOptions& options)
    : fs_(fs),
      names_(names),
      skip_(skip),
      terms_(terms),
      piece_bytes_(options.PieceBytes > 0 ? options.PieceBytes : kPieceBytes),
      work_(static_cast<int64_t>(names.size()), kWaitingCap, threads) {
  if (options.WorkerDelay) work_.SetDelay(options.WorkerDelay);
  pool_.Start(threads, [this](int worker) { Run(worker); });
}

ScanWorkers::~ScanWorkers() { Stop(); }

void ScanWorkers::Stop() {
  work_.Stop();
  pool_.Join();
}

FileStart ScanWorkers::OpenFirst(int64_t file, TextReader& in) {
  FileStart start;
  const std::string& name = names_[static_cast<size_t>(file)];
  if (name == kWorkFileName) {
    start.How = FileStart::Passed;
    return start;
  }
  if (in.Open(fs_, name) != DosOk) {
    start.How = FileStart::Skipped;
    return start;
  }
  if (std::find(skip_.begin(), skip_.end(), in.Id()) != skip_.end()) {
    in.Close();
    start.How = FileStart::Passed;
    return start;
  }
  start.Size = in.Size();
  if (start.Size > piece_bytes_) {
    start.Pieces = (start.Size + piece_bytes_ - 1) / piece_bytes_;
    in.LimitTo(piece_bytes_);
  }
  // A file that opens but fails at its first read (a device, a file of the
  // process tree) could not be read: no header, as one thread does it.
  if (in.Peek().empty() && in.Error() != DosOk) {
    in.Close();
    start.How = FileStart::Skipped;
    start.Pieces = 1;
    return start;
  }
  if (start.Pieces > 1) start.File = in.Share();
  return start;
}

void ScanWorkers::Run(int worker) {
  LineScanner scanner(terms_);
  TextReader in;
  in.SetStopFlag(work_.StopFlag());
  ChunkSink sink(work_);
  RunResults run(work_);
  JobId job;
  int64_t count = 0;
  FileStart file;
  while (work_.TakeRun(job, count, &file, worker)) {
    if (job.Piece == 0) {
      if (!ScanRun(job.File, count, scanner, in, sink, run)) break;
      continue;
    }
    JobEnd end;
    // The piece reads the file its first piece opened, whatever has taken
    // its name since.
    const int64_t size = file.Size;
    const int64_t begin = job.Piece * piece_bytes_;
    const int64_t stop = std::min(size, begin + piece_bytes_);
    const int opened = in.OpenPiece(std::move(file.File), begin, stop, size);
    file = FileStart{};
    if (opened != DosOk) {
      end.ReadError = true;
      work_.Finish(job, end);
      continue;
    }
    sink.Begin(job, nullptr);
    const FileScan result = scanner.ScanFile(in, sink);
    end.ReadError = result.ReadError;
    end.EndsFile = in.EndedInPiece();
    in.Close();
    work_.Finish(job, end);
  }
}

bool ScanWorkers::ScanRun(int64_t first, int64_t count, LineScanner& scanner, TextReader& in,
                          ChunkSink& sink, RunResults& run) {
  const auto began = std::chrono::steady_clock::now();
  for (int64_t file = first; file < first + count; ++file) {
    if (file == first + 1 && std::chrono::steady_clock::now() - began > kDiskRead) {
      // The run's first file came from the disk, not the cache: the system
      // is asked to start reading the rest of the run at once, so many
      // reads are in flight and not one per worker (and, after a few such
      // runs, every worker reads).
      for (int64_t ahead = file; ahead < first + count; ++ahead) {
        fs_.ReadAhead(names_[static_cast<size_t>(ahead)], piece_bytes_);
      }
      work_.FromDisk();
    }
    const JobId job{file, 0};
    const FileStart start = OpenFirst(file, in);
    FileResult& r = run.Add(job, start);
    if (start.How != FileStart::Opened) {
      r.Finished = true;
    } else {
      // A file in pieces is handed over at once, so that its later pieces
      // can be taken while this worker reads the first, and ends the run:
      // the files after it go back, to be taken after its pieces.
      if (start.Pieces > 1) {
        if (!run.HandOver()) return false;
        work_.GiveBack(file + 1, first + count - file - 1);
        count = file + 1 - first;
      }
      sink.Begin(job, start.Pieces > 1 ? nullptr : &run);
      const FileScan result = scanner.ScanFile(in, sink);
      JobEnd end;
      end.ReadError = result.ReadError;
      end.EndsFile = in.EndedInPiece();
      in.Close();
      if (sink.InRun()) {
        FileResult& held = run.Last();
        held.Finished = true;
        held.End = end;
      } else {
        work_.Finish(job, end);
      }
    }
    if (work_.StopFlag()->load(std::memory_order_relaxed)) return false;
    if (run.Full() && !run.HandOver()) return false;
  }
  return run.HandOver();
}

}  // namespace vz
