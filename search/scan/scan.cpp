// SPDX-License-Identifier: MIT
// The scan of one directory into the work file.
//
// The directory of SearchPath is made current (and stays current), every
// regular file matching the mask is read by the line scanner, and the work
// file gets, for each file in name order, a header record, a separator
// record and the file's kept lines. The scanner reports to the work-file
// sink, which makes the records and passes the progress on to the view; the
// counts go into the state as each file ends. The work file itself, under
// any name or link that leads to it, is never read.
//
// With more than one thread the listing is read first and handed to the
// workers; this thread is the committer: it takes their results strictly in
// the listing's order and does with them what the one-thread scan does with
// its own (the same records in the same order, so a disk that fills up
// fails at the same record), and meanwhile offers frames, through which an
// ending signal is answered.
#include "search/scan/scan.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "results/results.h"
#include "search/engine/engine.h"
#include "search/progress/progress_view.h"
#include "search/query/query.h"
#include "search/scan/early_scan.h"
#include "search/scan/file_header.h"
#include "search/scan/scan_workers.h"

namespace vz {
namespace {

constexpr std::string_view kNoDirectory = "Drive, Path or File does not exist - reissue <S>pecify.";
constexpr std::string_view kBadPath = "Bad file or path specification - reissue <S>pecify.";
constexpr std::string_view kNoWorkFile = "Work file could not be created - reissue <S>pecify.";
constexpr int kSummaryRow = 2;
// What the enumeration lists: every file but volume labels and directories.
constexpr uint8_t kFindAttr = 0x2F;
// The longest the committer waits for its workers before offering a frame.
constexpr std::chrono::milliseconds kCommitWait{10};

// The directory to enter for the directory part of SearchPath. A root ("\",
// "/", "C:\", "C:/") stays the root and a bare drive ("C:") keeps the
// current directory; any other part loses its trailing separator; an empty
// part stays empty, so the current directory is scanned.
std::string DirectoryToEnter(std::string_view dir) {
  if (dir.empty()) return {};
  if (dir.size() == 1 && IsSeparator(dir[0])) return std::string(dir);
  if (dir.size() >= 2 && IsDriveLetter(dir[0]) && dir[1] == ':') {
    if (dir.size() == 2) return std::string(dir);
    if (dir.size() == 3 && IsSeparator(dir[2])) return std::string(dir);
  }
  dir.remove_suffix(1);
  return std::string(dir);
}

// The sink of the directory scan: every kept line becomes the next record
// of the work file, and the progress goes to the view.
class WorkFileSink final : public LineSink {
 public:
  WorkFileSink(RecordFile& work_file, ProgressView& view) : work_file_(work_file), view_(view) {}

  bool Keep(std::string_view text, int64_t, bool) override {
    return AppendRecord(work_file_, text) == DosOk;
  }
  void Progress(const ScanPoint& p) override { view_.Progress(p); }

 private:
  RecordFile& work_file_;
  ProgressView& view_;
};

class DirectoryScan {
 public:
  DirectoryScan(State& s, const ScanOptions& options)
      : s_(s),
        options_(options),
        view_(s.Con),
        sink_(s.Work.WorkFile, view_),
        scanner_(TermsOf(s.Query)) {}

  void Run();

 private:
  void CollectWorkFileIds();
  bool IsOwnWorkFile(const std::string& name) const;
  // Scans one entry; false when the work file could not be written.
  bool ScanEntry(const std::string& name);
  // The header and separator of a file that opened; false when the work
  // file could not take them.
  bool BeginFile(const std::string& name);
  // Scans the rest of the listing from `first` on the workers; false when
  // the work file could not be written.
  // What `early` read while the directory was listed is taken from there
  // (`first_listed`: the first name's place in the directory's order).
  bool ScanOnWorkers(const std::string& first, int threads, const EarlyScan* early,
                     uint32_t first_listed);
  bool Commit(const ResultChunk& chunk);
  // Writes a batch of files and counts them as the one-thread scan would,
  // file by file; `line_no` ends as the last file's line number.
  bool CommitBatch(const RunBatch& batch, const std::vector<std::string>& names, int64_t& line_no);
  void Fail(std::string_view message, int row);

  State& s_;
  const ScanOptions& options_;
  ProgressView view_;
  WorkFileSink sink_;
  LineScanner scanner_;
  TextReader list_file_;
  std::vector<FileId> work_ids_;
  std::string header_;  // reused from file to file
};

void DirectoryScan::Fail(std::string_view message, int row) {
  s_.ScanFailed = true;
  view_.Fail(message, row);
}

// The work file is recognised under any name or link by its identity: the
// files this run made, the one being written and the result set aside.
void DirectoryScan::CollectWorkFileIds() {
  work_ids_ = s_.Work.WorkFileIds;
  work_ids_.push_back(s_.Work.WorkFile.Id());
  if (s_.Work.Previous.File.Id().Known()) work_ids_.push_back(s_.Work.Previous.File.Id());
}

bool DirectoryScan::IsOwnWorkFile(const std::string& name) const {
  if (name == kWorkFileName) return true;
  // Names come from the listing in code page 437; the identity is looked up
  // under the host name they stand for.
  FileId id;
  return s_.Fs.IdentityOf(s_.Fs.Resolve(name), id) == DosOk &&
         std::find(work_ids_.begin(), work_ids_.end(), id) != work_ids_.end();
}

bool DirectoryScan::ScanEntry(const std::string& name) {
  if (name == kWorkFileName) return true;
  // Opened before anything is written for it: an entry that cannot be
  // opened gets no header and is not counted. The work file under another
  // name (a link to it) is known by the identity of the file opened, which
  // costs no look-up of its own.
  if (list_file_.Open(s_.Fs, name) != DosOk) {
    if (!IsOwnWorkFile(name)) ++s_.Counts.SkippedCount;
    return true;
  }
  if (std::find(work_ids_.begin(), work_ids_.end(), list_file_.Id()) != work_ids_.end()) {
    list_file_.Close();
    return true;
  }
  // The first block is read before anything is written for the file too:
  // a file that opens but gives a read error at once (a device, a file of
  // the process tree) is one that could not be read, with no header and not
  // counted as scanned.
  if (list_file_.Peek().empty() && list_file_.Error() != DosOk) {
    list_file_.Close();
    ++s_.Counts.SkippedCount;
    return true;
  }
  if (!BeginFile(name)) {
    list_file_.Close();
    return false;
  }
  const FileScan result = scanner_.ScanFile(list_file_, sink_);
  s_.Counts.TotalLines += result.Lines;
  s_.Counts.HitCount += result.Hits;
  // A file that failed mid-way keeps what it gave and is counted as one
  // that could not be read.
  if (!result.Stopped && result.ReadError) ++s_.Counts.SkippedCount;
  list_file_.Close();
  return !result.Stopped;
}

bool DirectoryScan::BeginFile(const std::string& name) {
  MakeFileHeader(header_, name);
  if (AppendRecord(s_.Work.WorkFile, header_) != DosOk ||
      AppendRecord(s_.Work.WorkFile, kFileSeparator) != DosOk) {
    return false;
  }
  ++s_.Counts.DirCount;
  view_.FileStart(name, s_.Counts.DirCount);
  return true;
}

bool DirectoryScan::Commit(const ResultChunk& chunk) {
  // All of the chunk's records at once, reaching the file as they would one
  // by one (so a full disk stops them at the same record).
  int64_t taken = 0;
  if (s_.Work.WorkFile.WriteRecords(chunk.Records.data(),
                                    static_cast<int64_t>(chunk.Records.size() / kWorkRecordSize),
                                    taken) != DosOk) {
    return false;
  }
  s_.Counts.TotalLines += chunk.Lines;
  s_.Counts.HitCount += chunk.Hits;
  return true;
}

bool DirectoryScan::CommitBatch(const RunBatch& batch, const std::vector<std::string>& names,
                                int64_t& line_no) {
  // All of the batch's records at once, reaching the file as they would one
  // by one; a full disk stops them at the same record, and the files are
  // then counted and shown up to the one whose header or line did not fit.
  int64_t taken = 0;
  const bool whole =
      s_.Work.WorkFile.WriteRecords(batch.Records.data(),
                                    static_cast<int64_t>(batch.Records.size() / kWorkRecordSize),
                                    taken) == DosOk;
  const size_t written =
      whole ? batch.Records.size() : static_cast<size_t>(taken) * kWorkRecordSize;
  size_t begin = 0;
  LineText kept;
  for (size_t i = 0; i < batch.Files.size(); ++i) {
    const RunFile& f = batch.Files[i];
    const std::string& name = names[static_cast<size_t>(batch.First) + i];
    switch (f.How) {
      case FileStart::Passed:
        break;
      case FileStart::Skipped:
        if (!IsOwnWorkFile(name)) ++s_.Counts.SkippedCount;
        break;
      case FileStart::Opened: {
        if (begin + 2 * kWorkRecordSize > written) return false;
        ++s_.Counts.DirCount;
        view_.FileStart(name, s_.Counts.DirCount);
        if (f.RecordsEnd > written) return false;
        s_.Counts.TotalLines += f.Lines;
        s_.Counts.HitCount += f.Hits;
        // A file that failed mid-way keeps what it gave and is counted as
        // one that could not be read (an unfinished one at its end).
        if (f.ReadError) ++s_.Counts.SkippedCount;
        ScanPoint p;
        p.LineNo = line_no = f.Lines;
        p.Lines = f.Lines;
        if (f.KeptAt != RunFile::kNoneKept) {
          kept.Assign(RecordText(batch.Records.data() + f.KeptAt));
          p.Kept = &kept;
        }
        p.LastWasKept = f.LastKept;
        view_.Progress(p);
        break;
      }
    }
    begin = f.RecordsEnd;
  }
  return true;
}

bool DirectoryScan::ScanOnWorkers(const std::string& first, int threads, const EarlyScan* early,
                                  uint32_t first_listed) {
  std::vector<std::string> names{first};
  std::vector<uint32_t> listed{first_listed};
  s_.Fs.FindRest(names, early != nullptr ? &listed : nullptr);
  ScanWorkers workers(s_.Fs, names, work_ids_, TermsOf(s_.Query), threads, options_, early,
                      early != nullptr ? &listed : nullptr);
  // An ending signal, answered inside a frame, stops the workers first. The
  // hook is cleared on every way out of here, before the workers are gone.
  struct ClearOnExit {
    std::function<void()>& Hook;
    ~ClearOnExit() { Hook = nullptr; }
  } clear_stop{s_.StopScan};
  s_.StopScan = [&workers] { workers.Stop(); };
  OrderedWork& work = workers.Work();
  JobId job;
  RunBatch batch;
  ResultChunk chunk;
  JobEnd end;
  int64_t line_no = 0;
  bool written = true;
  for (bool going = true; going && written;) {
    switch (work.Next(std::chrono::steady_clock::now() + kCommitWait, job, batch, chunk, end)) {
      case OrderedWork::Turn::Batch:
        written = CommitBatch(batch, names, line_no);
        break;
      case OrderedWork::Turn::Chunk: {
        written = Commit(chunk);
        line_no += chunk.Lines;
        ScanPoint p;
        p.LineNo = line_no;
        p.Lines = chunk.Lines;
        p.Kept = chunk.HasKept ? &chunk.Kept : nullptr;
        p.LastWasKept = chunk.LastKept;
        p.BlockRead = chunk.BlockRead;
        view_.Progress(p);
        break;
      }
      case OrderedWork::Turn::End:
        // A file that failed mid-way keeps what it gave and is counted as
        // one that could not be read.
        if (end.ReadError) ++s_.Counts.SkippedCount;
        break;
      case OrderedWork::Turn::Wait:
        view_.Offer();
        break;
      case OrderedWork::Turn::Done:
        going = false;
        break;
    }
  }
  workers.Stop();
  return written;
}

void DirectoryScan::Run() {
  const PathParts parts = SplitPath(s_.Query.SearchPath);
  s_.ScanFailed = false;
  if (s_.Fs.ChangeDir(DirectoryToEnter(parts.Dir)) != DosOk) {
    Fail(kNoDirectory, 0);
    return;
  }
  std::string name;
  const std::string mask = parts.Name + parts.Ext;
  const int threads = ScanThreads(options_);
  // With workers, files are read while the directory is still being
  // listed (the work file is made only after the listing, so it is never
  // among them).
  std::unique_ptr<EarlyScan> early;
  if (threads > 1) {
    CollectWorkFileIds();
    early = std::make_unique<EarlyScan>(s_.Fs, work_ids_, TermsOf(s_.Query), threads, options_);
  }
  const int listed = early ? s_.Fs.FindFirst(mask, kFindAttr, name,
                                             [&early](const std::string& n) { early->Feed(n); })
                           : s_.Fs.FindFirst(mask, kFindAttr, name);
  if (early) early->Finish();
  if (listed != DosOk) {
    Fail(kBadPath, kSummaryRow);
    return;
  }
  const uint32_t first_listed = s_.Fs.LastListed();
  // When nothing can be made, the work file keeps the last result and its
  // reading position.
  if (CreateWorkFile(s_) != DosOk) {
    Fail(kNoWorkFile, kSummaryRow);
    return;
  }
  view_.Start();
  // A work file that fills up part way is made afresh in the private place
  // and the directory pass starts over there, so the result is always whole
  // (and read afresh: what was read early belongs to the first pass).
  for (;;) {
    CollectWorkFileIds();
    s_.Counts = ScanCounts{};
    bool written = true;
    if (threads > 1) {
      written = ScanOnWorkers(name, threads, early.get(), first_listed);
      early.reset();
    } else {
      do {
        written = ScanEntry(name);
      } while (written && s_.Fs.FindNext(name) == DosOk);
    }
    view_.Draw();
    // A full disk may show only when the last records leave the buffer.
    if (CloseWorkFile(s_) != DosOk) written = false;
    if (written) break;
    if (RemakeWorkFileInPrivatePlace(s_) != DosOk ||
        s_.Fs.FindFirst(mask, kFindAttr, name) != DosOk) {
      AbandonWorkFile(s_);
      Fail(kNoWorkFile, kSummaryRow);
      return;
    }
  }
  view_.Summary(s_.Counts);
}

}  // namespace

int ScanThreads(const ScanOptions& options) { return WorkThreads(options.Threads); }

void ScanFiles(State& s, const ScanOptions& options) { DirectoryScan(s, options).Run(); }

}  // namespace vz
