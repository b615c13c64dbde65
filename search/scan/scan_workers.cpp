// SPDX-License-Identifier: MIT
// The workers of a scan on several threads: see scan_workers.h.
//
// A worker's sink turns every kept line into its work record at once. The
// files of a run keep theirs in the run's one buffer, after each file's
// header and separator, and the run goes to the committer as one batch when
// it ends or its text and records come to 512 KiB. A job that goes on on its
// own (a piece, or the file a full run left unfinished) hands its records
// over in chunks, with the count of lines they cover, whenever the reader
// reads a block (so a line of gigabytes still shows progress) or they come
// to a chunk's worth; the line number a chunk ends at, counted from the
// piece's start, is a point the one-thread scan passes through once the
// committer adds the lines of the pieces before.
#include "search/scan/scan_workers.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "results/results.h"
#include "search/scan/early_scan.h"
#include "search/scan/file_header.h"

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

// The files of a run not handed over yet, their records in one buffer.
class RunResults {
 public:
  RunResults(OrderedWork& work, const std::vector<std::string>& names)
      : work_(work), names_(names) {}
  // The file `file`, as it started, goes last; an opened file's header and
  // separator are its first records.
  void Add(int64_t file, const FileStart& start) {
    if (batch_.Files.empty()) {
      batch_.First = file;
      batch_.Files.reserve(64);
      batch_.Records.reserve(kFirstRecordBytes);
    }
    RunFile& f = batch_.Files.emplace_back();
    f.How = start.How;
    if (start.How == FileStart::Opened) {
      MakeFileHeader(header_, names_[static_cast<size_t>(file)]);
      AppendRecordTo(batch_.Records, header_);
      AppendRecordTo(batch_.Records, kFileSeparator);
      bytes_ += static_cast<size_t>(std::max<int64_t>(start.Size, 0));
    }
    f.RecordsEnd = batch_.Records.size();
  }
  // The file `file` as it was read early, `records` its kept lines'.
  void AddEarly(int64_t file, const EarlyResult& e, const uint8_t* records) {
    FileStart start;
    start.How = e.File.How;
    start.Size = e.Size;
    Add(file, start);
    RunFile& f = batch_.Files.back();
    const size_t at = f.RecordsEnd;
    f = e.File;
    batch_.Records.insert(batch_.Records.end(), records, records + e.File.RecordsEnd);
    if (f.KeptAt != RunFile::kNoneKept) f.KeptAt += at;
    f.RecordsEnd = batch_.Records.size();
  }
  std::vector<uint8_t>& Records() { return batch_.Records; }
  RunFile& Last() { return batch_.Files.back(); }
  bool Full() const { return bytes_ + batch_.Records.size() >= kRunBytes; }
  // Hands over what is held; the last file goes on on its own when its
  // start is given. False when the work was stopped.
  bool HandOver(const FileStart* unfinished = nullptr) {
    bytes_ = 0;
    if (unfinished != nullptr) {
      batch_.LastFinished = false;
      batch_.LastStart = *unfinished;
    }
    return work_.HandOver(batch_);
  }

 private:
  static constexpr size_t kFirstRecordBytes = 16 * 1024;
  OrderedWork& work_;
  const std::vector<std::string>& names_;
  RunBatch batch_;
  std::string header_;  // reused from file to file
  size_t bytes_ = 0;    // the text of the files held
};

class ChunkSink final : public LineSink {
 public:
  explicit ChunkSink(OrderedWork& work) : work_(work) {}

  // The job's kept lines go into `run`'s records (the job's file being its
  // last, opened as `start` says) until the run is full; then, and without
  // a run, into chunks published on their own.
  void Begin(const JobId& job, RunResults* run, const FileStart* start = nullptr) {
    job_ = job;
    run_ = run;
    if (start != nullptr) start_ = *start;
    chunk_ = ResultChunk{};
    handed_lines_ = 0;
    kept_at_ = RunFile::kNoneKept;
    last_kept_ = false;
    going_ = true;
  }

  bool Keep(std::string_view text, int64_t, bool hit) override {
    if (!going_) return false;
    if (run_ != nullptr) {
      kept_at_ = run_->Records().size();
      AppendRecordTo(run_->Records(), text);
      if (hit) ++run_->Last().Hits;
      return true;
    }
    AppendRecordTo(chunk_.Records, text);
    if (hit) ++chunk_.Hits;
    return true;
  }

  void Progress(const ScanPoint& p) override {
    last_kept_ = p.LastWasKept;
    if (run_ != nullptr) {
      // A run that fills up inside a file is handed over with the file
      // unfinished; the rest of the file follows in chunks.
      if (run_->Full()) {
        Settle(p.LineNo);
        handed_lines_ = p.LineNo;
        going_ = run_->HandOver(&start_);
        run_ = nullptr;
      }
      return;
    }
    if (p.BlockRead || chunk_.Records.size() >= kChunkRecordBytes) Hand(p.LineNo, p.BlockRead);
  }

  void FileEnd(const FileScan& r) override {
    if (run_ != nullptr) {
      Settle(r.Lines);
      run_->Last().ReadError = r.ReadError;
      return;
    }
    if (r.Lines > handed_lines_ || !chunk_.Records.empty()) Hand(r.Lines, false);
  }

  // Whether the job's results are still held in the run.
  bool InRun() const { return run_ != nullptr; }

 private:
  // The run's last file as it stands after `line_no` lines.
  void Settle(int64_t line_no) {
    RunFile& f = run_->Last();
    f.Lines = line_no;
    f.LastKept = last_kept_;
    f.KeptAt = kept_at_;
    f.RecordsEnd = run_->Records().size();
  }

  void Hand(int64_t line_no, bool block_read) {
    if (!going_) return;
    chunk_.Lines = line_no - handed_lines_;
    handed_lines_ = line_no;
    chunk_.LastKept = last_kept_;
    chunk_.BlockRead = block_read;
    chunk_.HasKept = !chunk_.Records.empty();
    if (chunk_.HasKept) {
      // The line kept last is the chunk's last record.
      chunk_.Kept.Assign(
          RecordText(chunk_.Records.data() + chunk_.Records.size() - kWorkRecordSize));
    }
    going_ = work_.Publish(job_, std::move(chunk_));
    chunk_ = ResultChunk{};
  }

  OrderedWork& work_;
  JobId job_;
  RunResults* run_ = nullptr;
  FileStart start_;
  ResultChunk chunk_;
  int64_t handed_lines_ = 0;
  size_t kept_at_ = RunFile::kNoneKept;
  bool last_kept_ = false;
  bool going_ = true;
};

ScanWorkers::ScanWorkers(const FileSystem& fs, const std::vector<std::string>& names,
                         const std::vector<FileId>& skip, const SearchTerms& terms, int threads,
                         const ScanOptions& options, const EarlyScan* early,
                         const std::vector<uint32_t>* listed)
    : fs_(fs),
      names_(names),
      early_(early),
      listed_(listed),
      skip_(skip),
      terms_(terms),
      piece_bytes_(options.PieceBytes > 0 ? options.PieceBytes : kPieceBytes),
      work_(static_cast<int64_t>(names.size()), kWaitingCap, threads) {
  if (options.WorkerDelay) work_.SetDelay(options.WorkerDelay);
  pool_.Start(threads, [this](int) { Run(); });
}

ScanWorkers::~ScanWorkers() { Stop(); }

void ScanWorkers::Stop() {
  work_.Stop();
  pool_.Join();
}

FileStart OpenListed(const FileSystem& fs, const std::string& name, const std::vector<FileId>& skip,
                     int64_t piece_bytes, TextReader& in) {
  FileStart start;
  if (name == kWorkFileName) {
    start.How = FileStart::Passed;
    return start;
  }
  if (in.Open(fs, name) != DosOk) {
    start.How = FileStart::Skipped;
    return start;
  }
  return StartOpened(skip, piece_bytes, in);
}

FileStart StartOpened(const std::vector<FileId>& skip, int64_t piece_bytes, TextReader& in) {
  FileStart start;
  if (std::find(skip.begin(), skip.end(), in.Id()) != skip.end()) {
    in.Close();
    start.How = FileStart::Passed;
    return start;
  }
  start.Size = in.Size();
  if (start.Size > piece_bytes) {
    start.Pieces = (start.Size + piece_bytes - 1) / piece_bytes;
    in.LimitTo(piece_bytes);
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

void ScanWorkers::Run() {
  LineScanner scanner(terms_);
  TextReader in;
  in.SetStopFlag(work_.StopFlag());
  ChunkSink sink(work_);
  RunResults run(work_, names_);
  JobId job;
  int64_t count = 0;
  FileStart file;
  while (work_.TakeRun(job, count, &file)) {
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
      // reads are in flight and not one per worker.
      for (int64_t ahead = file; ahead < first + count; ++ahead) {
        fs_.ReadAhead(names_[static_cast<size_t>(ahead)], piece_bytes_);
      }
    }
    if (early_ != nullptr) {
      if (const EarlyResult* e = early_->Result((*listed_)[static_cast<size_t>(file)])) {
        run.AddEarly(file, *e, early_->Records(*e));
        if (run.Full() && !run.HandOver()) return false;
        continue;
      }
    }
    const JobId job{file, 0};
    const FileStart start =
        OpenListed(fs_, names_[static_cast<size_t>(file)], skip_, piece_bytes_, in);
    run.Add(file, start);
    if (start.How == FileStart::Opened) {
      // A file in pieces is handed over at once, so that its later pieces
      // can be taken while this worker reads the first, and ends the run:
      // the files after it go back, to be taken after its pieces.
      if (start.Pieces > 1) {
        if (!run.HandOver(&start)) return false;
        work_.GiveBack(file + 1, first + count - file - 1);
        count = file + 1 - first;
        sink.Begin(job, nullptr);
      } else {
        sink.Begin(job, &run, &start);
      }
      const FileScan result = scanner.ScanFile(in, sink);
      JobEnd end;
      end.ReadError = result.ReadError;
      end.EndsFile = in.EndedInPiece();
      in.Close();
      if (!sink.InRun()) work_.Finish(job, end);
    }
    if (work_.StopFlag()->load(std::memory_order_relaxed)) return false;
    if (run.Full() && !run.HandOver()) return false;
  }
  return run.HandOver();
}

}  // namespace vz
