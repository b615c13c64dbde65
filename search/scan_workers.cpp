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
#include <cstring>

namespace vz {
namespace {

// Records gathered before they are handed over without waiting for a block.
constexpr size_t kChunkRecordBytes = 64 * 1024;

class ChunkSink final : public LineSink {
 public:
  explicit ChunkSink(OrderedWork& work) : work_(work) {}

  void Begin(const JobId& job) {
    job_ = job;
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
    going_ = work_.Publish(job_, std::move(chunk_));
    chunk_ = ResultChunk{};
  }

  OrderedWork& work_;
  JobId job_;
  ResultChunk chunk_;
  int64_t handed_lines_ = 0;
  bool last_kept_ = false;
  bool going_ = true;
};

}  // namespace

ScanWorkers::ScanWorkers(const FileSystem& fs, const std::vector<std::string>& names,
                         const std::vector<FileId>& skip, const SearchTerms& terms, int threads,
                         const ScanOptions& options)
    : fs_(fs),
      names_(names),
      skip_(skip),
      terms_(terms),
      piece_bytes_(options.PieceBytes > 0 ? options.PieceBytes : kPieceBytes),
      sizes_(names.size(), 0),
      work_(static_cast<int64_t>(names.size()), kWaitingCap) {
  if (options.WorkerDelay) work_.SetDelay(options.WorkerDelay);
  pool_.Start(threads, [this](int) { Run(); });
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
  sizes_[static_cast<size_t>(file)] = start.Size;
  return start;
}

void ScanWorkers::Run() {
  LineScanner scanner(terms_);
  TextReader in;
  in.SetStopFlag(work_.StopFlag());
  ChunkSink sink(work_);
  JobId job;
  while (work_.Take(job)) {
    JobEnd end;
    if (job.Piece == 0) {
      const FileStart start = OpenFirst(job.File, in);
      work_.Started(job, start);
      if (start.How != FileStart::Opened) {
        work_.Finish(job, end);
        continue;
      }
    } else {
      const int64_t size = sizes_[static_cast<size_t>(job.File)];
      const int64_t begin = job.Piece * piece_bytes_;
      const int64_t stop = std::min(size, begin + piece_bytes_);
      if (in.OpenPiece(fs_, names_[static_cast<size_t>(job.File)], begin, stop, size) != DosOk) {
        end.ReadError = true;
        work_.Finish(job, end);
        continue;
      }
    }
    sink.Begin(job);
    const FileScan result = scanner.ScanFile(in, sink);
    end.ReadError = result.ReadError;
    end.EndsFile = in.EndedInPiece();
    in.Close();
    work_.Finish(job, end);
  }
}

}  // namespace vz
