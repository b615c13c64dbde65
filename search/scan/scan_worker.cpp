// SPDX-License-Identifier: MIT
// The worker of the scan: see scan_worker.h.
//
// The worker's sink makes each file's segments (SegmentMaker) in the result
// being filled, after the file's header and separator. A result is handed
// over when its files' text and records come to kResultBytes, and at the
// run's end. A file that goes out in chunks (the rest of a file that filled its
// result, or a piece) is handed over a block of records at a time (which
// the committer writes straight from the result), and at each block the
// reader reads inside a line longer than that, so a line of gigabytes
// still shows progress. With no worker running, every file's results are
// handed over that way, at every block read, and at the file's end, so
// the committer shows each file as one thread would and answers the
// program's end within a block. A segment's line count runs from where
// the segment began; the committer adds them up.
#include "search/scan/scan_worker.h"

#include <algorithm>
#include <chrono>

#include "platform/record_files/record_files.h"
#include "results/results.h"
#include "search/scan/early_reads.h"
#include "search/scan/file_header.h"
#include "search/scan/segment_maker.h"

namespace vz {
namespace {

// A chunk: the records a file that goes out in chunks gathers before it
// hands them over, one block of the work file's writes, which the
// committer then writes straight from here, not copied (about 2.5 MB of
// text where one line in ten is kept).
constexpr size_t kChunkRecordBytes = RecordFile::kBlockBytes / kWorkRecordSize * kWorkRecordSize;
// A result of many small files is handed over once its files' bytes and
// records come to this (and at its run's end), so the committer is never
// far behind.
constexpr size_t kResultBytes = 512 * 1024;
// Where the reader cannot tell whether a file came from the disk: a first
// file of a run read in longer than this was not in the cache, and the
// files after it are then asked for all at once. A small file takes about
// 5 us from the cache and 60-100 us from this machine's disk, but with many
// workers opening files at once a cached one often takes longer than 30 or
// 60 us, and the needless requests slow the warm scan of many small files
// more than they speed the cold one.
constexpr std::chrono::microseconds kDiskRead{300};

}  // namespace

class ScanWorker::Sink final : public SegmentMaker {
 public:
  explicit Sink(const ScanPass& pass) : pass_(pass) {}

  // A job begins: its results are handed over through `c`.
  void StartJob(ScanPipeline::Context& c) {
    c_ = &c;
    going_ = true;
    r_ = &c.Result();
    text_bytes_ = 0;
  }
  // A file of a run begins, as it started (its header and separator are
  // its first records).
  void BeginFile(int64_t file, const FileStart& start) {
    Segment& s = r_->Segments.emplace_back();
    s.File = file;
    s.How = start.How;
    if (start.How == FileStart::Opened) {
      MakeFileHeader(header_, pass_.Names[static_cast<size_t>(file)]);
      AppendRecordTo(r_->Records, header_);
      AppendRecordTo(r_->Records, kFileSeparator);
      text_bytes_ += static_cast<size_t>(std::max<int64_t>(start.Size, 0));
    }
    s.RecordsEnd = r_->Records.size();
    BeginSegment(s, 0);
    in_chunks_ = pass_.Alone;
  }
  // A later piece of file `file` begins: it goes out in chunks.
  void BeginPiece(int64_t file) {
    Segment& s = r_->Segments.emplace_back();
    s.File = file;
    s.Starts = false;
    s.RecordsEnd = r_->Records.size();
    BeginSegment(s, 0);
    in_chunks_ = true;
  }
  // The file `file` as it was read early: its segment taken whole, its
  // records after its header and separator.
  void AddEarly(int64_t file, const EarlyFile& e) {
    BeginFile(file, FileStart{e.Gave.How, e.Size});
    const size_t at = r_->Records.size();
    r_->Records.insert(r_->Records.end(), e.Records.begin(), e.Records.end());
    Segment& s = r_->Segments.back();
    s = e.Gave;
    s.File = file;
    s.RecordsEnd += at;
    if (s.KeptAt != Segment::kNoneKept) s.KeptAt += at;
  }
  // What the result holds goes out now, and the file begun last goes out
  // in chunks in the results after it.
  void GoOnInChunks() {
    Settle(0);
    GoOnInNext(0);
    in_chunks_ = true;
  }
  // The file read last failed before its text was read (a piece that could
  // not be opened).
  void MarkReadError() { r_->Segments.back().ReadError = true; }
  bool Full() const { return text_bytes_ + r_->Records.size() >= kResultBytes; }
  bool Going() const { return going_; }

  // Hands over what is held (nothing for an empty result); false once the
  // results are not wanted.
  bool Hand() {
    if (!going_ || r_->Segments.empty()) return going_;
    going_ = c_->Hand();
    r_ = &c_->Result();
    text_bytes_ = 0;
    return going_;
  }

  bool Keep(std::string_view text, int64_t line_no, bool hit) override {
    return going_ && SegmentMaker::Keep(text, line_no, hit);
  }

  void Progress(const ScanPoint& p) override {
    SegmentMaker::Progress(p);
    if (!going_) return;
    // A file whose result filled up goes out in chunks from here (see the
    // top of this file); on the committer, at every block read.
    const bool hand = (p.BlockRead && c_->OnCommitter()) ||
                      (in_chunks_ ? r_->Records.size() - segment_records_ >= kChunkRecordBytes ||
                                        (p.BlockRead && p.LineNo == From())
                                  : Full());
    if (!hand) return;
    Settle(p.LineNo);
    r_->Segments.back().BlockRead = p.BlockRead;
    GoOnInNext(p.LineNo);
    in_chunks_ = true;
  }

  void FileEnd(const FileScan& f) override {
    if (!going_) return;
    SegmentMaker::FileEnd(f);
    if (pass_.Alone) Hand();
  }

 private:
  void BeginSegment(Segment& s, int64_t line_no) {
    Begin(s, r_->Records, line_no);
    segment_records_ = r_->Records.size();
  }
  // Hands over the result and goes on with the same file in the next.
  void GoOnInNext(int64_t line_no) {
    const int64_t file = r_->Segments.back().File;
    if (!Hand()) return;
    Segment& s = r_->Segments.emplace_back();
    s.File = file;
    s.Starts = false;
    BeginSegment(s, line_no);
  }

  const ScanPass& pass_;
  ScanPipeline::Context* c_ = nullptr;
  ScanResult* r_ = nullptr;  // the result being filled
  std::string header_;       // reused from file to file
  size_t text_bytes_ = 0;    // the text of the files held
  size_t segment_records_ = 0;
  bool in_chunks_ = false;  // the file's results go out chunk by chunk
  bool going_ = true;
};

ScanWorker::ScanWorker(const ScanPass& pass)
    : pass_(pass), scanner_(pass.Terms), sink_(std::make_unique<Sink>(pass)) {}

ScanWorker::~ScanWorker() = default;

JobEnd ScanWorker::Run(ScanPipeline::Context& context, ScanJob& job) {
  in_.SetCancelFlag(context.CancelFlag());
  if (const auto* files = std::get_if<FilesJob>(&job)) return RunFiles(*files, context);
  if (const auto* piece = std::get_if<PieceJob>(&job)) return RunPiece(*piece, context);
  return RunLater(std::get<LaterJob>(job), context);
}

const EarlyFile* ScanWorker::ReadEarly(int64_t file) const {
  return pass_.Early == nullptr ? nullptr
                                : pass_.Early->Gave((*pass_.Listed)[static_cast<size_t>(file)]);
}

void ScanWorker::ReadAhead(int64_t from, int64_t to) const {
  for (int64_t f = from; f < to; ++f) {
    // A file read while the directory was listed is not read again.
    if (ReadEarly(f) != nullptr) continue;
    pass_.Fs.ReadAhead(pass_.Names[static_cast<size_t>(f)], pass_.PieceBytes);
  }
}

JobEnd ScanWorker::RunFiles(const FilesJob& job, ScanPipeline::Context& c) {
  JobEnd end;
  Sink& sink = *sink_;
  sink.StartJob(c);
  int64_t last = job.First + job.Count;
  // The files after the first one found cold are asked for at once, so
  // many reads are in flight; the reader tells a cold file by where its
  // first block came from, or else the run's first file by its time.
  bool asked = false, told = false;
  const auto began = std::chrono::steady_clock::now();
  for (int64_t file = job.First; file < last && sink.Going(); ++file) {
    if (!asked && !told && file == job.First + 1 &&
        std::chrono::steady_clock::now() - began > kDiskRead) {
      ReadAhead(file, last);
      asked = true;
    }
    if (const EarlyFile* e = ReadEarly(file)) {
      sink.AddEarly(file, *e);
      if (sink.Full()) sink.Hand();
      continue;
    }
    const FileStart start = OpenListed(pass_.Fs, pass_.Names[static_cast<size_t>(file)], pass_.Skip,
                                       pass_.PieceBytes, OpenFrom::Pass, in_, pass_.Opening);
    if (start.How == FileStart::Later) {
      // No descriptor for it now: the committer reads it itself in its
      // turn, and the files after it go on as a run of their own.
      c.SpawnHere({file, 1}, LaterJob{file});
      if (file + 1 < last) c.Spawn({file + 1, 0}, FilesJob{file + 1, last - file - 1});
      break;
    }
    sink.BeginFile(file, start);
    if (start.How != FileStart::Opened) continue;
    if (start.Pieces > 1) {
      // A file in pieces: its later pieces are queued at once, to be taken
      // while this worker reads the first; it ends the run, and the files
      // after it go on as a run of their own, after its pieces. What the
      // run holds so far goes out first.
      const SharedFile open = in_.Share();
      for (int64_t p = 1; p < start.Pieces; ++p) {
        c.Spawn({file, p}, PieceJob{file, p, start.Size, start.PieceBytes, open});
      }
      if (file + 1 < last) {
        c.Spawn({file + 1, 0}, FilesJob{file + 1, last - file - 1});
        last = file + 1;
      }
      sink.GoOnInChunks();
    }
    if (const BlockSource from = in_.FirstBlockFrom(); !asked && from != BlockSource::Unknown) {
      told = true;
      if (from == BlockSource::Disk) {
        ReadAhead(file + 1, last);
        asked = true;
      }
    }
    const FileScan scanned = scanner_.ScanFile(in_, sink);
    // A first piece whose text ended (or that failed) drops the others.
    if (start.Pieces > 1 && (scanned.ReadError || in_.EndedInPiece())) end.EndsGroup = file;
    {
      const OpeningTurn turn(pass_.Opening);
      in_.Close();
    }
    if (sink.Full()) sink.Hand();
  }
  sink.Hand();
  return end;
}

JobEnd ScanWorker::RunPiece(const PieceJob& job, ScanPipeline::Context& c) {
  JobEnd end;
  Sink& sink = *sink_;
  sink.StartJob(c);
  sink.BeginPiece(job.File);
  const int64_t begin = job.Piece * job.Bytes;
  const int64_t stop = std::min(job.Size, begin + job.Bytes);
  if (in_.OpenPiece(job.Open, begin, stop, job.Size) != DosOk) {
    sink.MarkReadError();
    end.EndsGroup = job.File;
  } else {
    const FileScan scanned = scanner_.ScanFile(in_, sink);
    if (scanned.ReadError || in_.EndedInPiece()) end.EndsGroup = job.File;
    in_.Close();
  }
  sink.Hand();
  return end;
}

JobEnd ScanWorker::RunLater(const LaterJob& job, ScanPipeline::Context& c) {
  Sink& sink = *sink_;
  sink.StartJob(c);
  const FileStart start = OpenListed(pass_.Fs, pass_.Names[static_cast<size_t>(job.File)],
                                     pass_.Skip, INT64_MAX, OpenFrom::Pass, in_);
  sink.BeginFile(job.File, start);
  if (start.How == FileStart::Opened) {
    sink.GoOnInChunks();
    scanner_.ScanFile(in_, sink);
    in_.Close();
  }
  sink.Hand();
  return {};
}

}  // namespace vz
