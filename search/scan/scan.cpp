// SPDX-License-Identifier: MIT
// The scan of one directory into the work file.
//
// The directory of SearchPath is made current (and stays current), every
// regular file matching the mask is read by the line scanner, and the work
// file gets, for each file in name order, a header record, a separator
// record and the file's kept lines. The work file itself, under any name or
// link that leads to it, is never read.
//
// The stages: the directory is entered and listed (with workers, the files
// are read while the listing is still under way), the work file is made,
// and a pass over the listing runs on the ordered pipeline: workers read
// runs of files and pieces of large ones, and this thread, the committer,
// takes their results in the listing's order (ScanCommitter). A pass ends
// whole, or with the work file full (a new one is made in the private place
// and the pass starts over there, so the result is always whole), or with
// a worker failed or out of descriptors (the pass starts over with no
// workers, this thread reading every file), or because the program is to
// end. Only when memory runs out with no worker is the message shown; the
// result in use is then kept as it was.
#include "search/scan/scan.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/pipeline_testing.h"
#include "results/results.h"
#include "search/progress/progress_view.h"
#include "search/query/query.h"
#include "search/scan/early_reads.h"
#include "search/scan/scan_committer.h"
#include "search/scan/scan_testing.h"
#include "search/scan/scan_worker.h"

namespace vz {
namespace {

constexpr std::string_view kNoDirectory = "Drive, Path or File does not exist - reissue <S>pecify.";
constexpr std::string_view kBadPath = "Bad file or path specification - reissue <S>pecify.";
constexpr std::string_view kNoWorkFile = "Work file could not be created - reissue <S>pecify.";
constexpr std::string_view kNoMemory = "Not enough memory - reissue <S>pecify.";
constexpr std::string_view kTooManyFiles = "Too many open files - reissue <S>pecify.";
constexpr int kSummaryRow = 2;
// What the enumeration lists: every file but volume labels and directories.
constexpr uint8_t kFindAttr = 0x2F;
// The longest the committer waits for its workers before offering a frame.
constexpr std::chrono::milliseconds kCommitWait{10};
// The bytes of results waiting for their turn are held at about this.
constexpr size_t kWaitingCap = 8u << 20;
// Files larger than this are read in pieces of it.
constexpr int64_t kPieceBytes = 4 << 20;
// The most files of a run; runs shrink towards the end of the listing so
// that the last files are still spread over every worker.
constexpr int64_t kMostInRun = 64;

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

class DirectoryScan {
 public:
  DirectoryScan(State& s, const ScanOptions& options, const ScanTestHooks& hooks)
      : s_(s),
        hooks_(hooks),
        threads_(ScanThreads(options)),
        piece_bytes_(options.PieceBytes > 0 ? options.PieceBytes : kPieceBytes),
        view_(s.Con),
        terms_(TermsOf(s.Query)) {}

  void Run();

 private:
  // Lists the directory into names_ (reading files meanwhile, with
  // workers); the error of a directory that cannot be listed.
  int List();
  // One pass over the listing on `workers` workers (0: this thread alone):
  // whole, the work file full (WriteFault), a worker failed or out of
  // descriptors (Again), or the program to end.
  PassEnd Pass(int workers);
  // The work files, known under any name or link by their identity: the
  // files this run made, the one being written and the result set aside.
  void CollectWorkFileIds();
  void Fail(std::string_view message, int row);

  State& s_;
  const ScanTestHooks& hooks_;
  const int threads_;
  const int64_t piece_bytes_;
  ProgressView view_;
  const SearchTerms terms_;
  std::vector<std::string> names_;
  std::vector<uint32_t> listed_;  // each name's place in the directory's own order
  std::unique_ptr<EarlyReads> early_;
  std::vector<FileId> work_ids_;
};

void DirectoryScan::Fail(std::string_view message, int row) {
  s_.ScanFailed = true;
  view_.Fail(message, row);
}

void DirectoryScan::CollectWorkFileIds() {
  work_ids_ = s_.Work.WorkFileIds;
  work_ids_.push_back(s_.Work.WorkFile.Id());
  if (s_.Work.Previous.File.Id().Known()) work_ids_.push_back(s_.Work.Previous.File.Id());
}

int DirectoryScan::List() {
  const PathParts parts = SplitPath(s_.Query.SearchPath);
  const std::string mask = parts.Name + parts.Ext;
  std::string first;
  int listed;
  // Each worker reading early holds one file open, besides the listing's
  // own descriptor and one to spare.
  const int early_workers = std::min(threads_, FreeDescriptors() - 2);
  if (threads_ > 1 && early_workers > 0) {
    // The work file is made only after the listing, so it is never among
    // the files read meanwhile.
    CollectWorkFileIds();
    early_ = std::make_unique<EarlyReads>(s_.Fs, work_ids_, terms_, early_workers, piece_bytes_,
                                          hooks_.Shake);
    s_.Fs.StartListing(mask, kFindAttr);
    while (const std::string* n = s_.Fs.ListNext()) early_->Feed(*n);
    listed = s_.Fs.EndListing(first);
    early_->Finish(hooks_.ReadAllWhileListing);
  } else {
    listed = s_.Fs.FindFirst(mask, kFindAttr, first);
  }
  if (listed != DosOk) return listed;
  names_.push_back(std::move(first));
  listed_.push_back(s_.Fs.LastListed());
  s_.Fs.FindRest(names_, &listed_);
  return DosOk;
}

PassEnd DirectoryScan::Pass(int workers) {
  CollectWorkFileIds();
  s_.Counts = ScanCounts{};
  ScanPass pass{s_.Fs, names_, work_ids_, terms_, piece_bytes_, early_.get(), &listed_, false};
  OpeningGate opening(kMostOpening);
  pass.Opening = &opening;
  PipelineOptions o;
  // A worker holds a file open, and a large file's pieces hold it while
  // the worker goes on to another: as many workers as descriptors allow,
  // so that none is ever refused one.
  o.Threads = std::min(workers, std::max(FreeDescriptors() - 1, 0) / 2);
  o.Cap = kWaitingCap;
  const PipelineShake shake{hooks_.Shake};
  const auto make_worker = [&pass] { return std::make_unique<ScanWorker>(pass); };
  ScanPipeline pipeline(o, make_worker, &shake);
  // Set only where no worker runs that could read the pass meanwhile.
  if (pipeline.Workers() == 0) pass.Alone = true;
  const auto files = static_cast<int64_t>(names_.size());
  const int64_t spread = std::max(pipeline.Workers(), 1) * 4;
  for (int64_t next = 0; next < files;) {
    FilesJob run;
    run.First = next;
    run.Count = pass.Alone ? std::min(kMostInRun, files - next)
                           : std::clamp<int64_t>((files - next) / spread, 1, kMostInRun);
    next += run.Count;
    pipeline.Submit({run.First, 0}, run);
  }
  pipeline.Close();
  ScanCommitter committer(s_, view_, pass, pipeline);
  const PassEnd end =
      pipeline.Run([&committer](ScanPipeline::Turn& t) { return committer.Commit(t); },
                   [&committer] { return committer.Idle(); }, kCommitWait);
  // The records still being written behind the committer are counted once
  // written; the pass is whole only when every one was.
  return end == PassEnd::Whole ? committer.Finish().value_or(PassEnd::Whole) : end;
}

void DirectoryScan::Run() {
  s_.ScanFailed = false;
  if (const int e = s_.Fs.ChangeDir(DirectoryToEnter(SplitPath(s_.Query.SearchPath).Dir));
      e != DosOk) {
    return Fail(e == DosTooManyFiles ? kTooManyFiles : kNoDirectory, 0);
  }
  if (const int e = List(); e != DosOk) {
    return Fail(e == DosTooManyFiles ? kTooManyFiles : kBadPath, kSummaryRow);
  }
  // When nothing can be made, the work file keeps the last result and its
  // reading position.
  if (const int e = CreateWorkFile(s_); e != DosOk) {
    return Fail(e == DosTooManyFiles ? kTooManyFiles : kNoWorkFile, kSummaryRow);
  }
  try {
    view_.Start();
    int workers = threads_ > 1 ? threads_ : 0;
    for (;;) {
      const PassEnd end = RunPass(workers, [this](int n) { return Pass(n); });
      // What was read early belongs to the first pass: a pass again reads
      // everything afresh.
      early_.reset();
      view_.Draw();
      // A full disk may show only when the last records leave the buffer.
      if (end == PassEnd::Whole && CloseWorkFile(s_) == DosOk) break;
      if (end == PassEnd::Ending) {
        AbandonWorkFile(s_);
        s_.ScanFailed = true;
        return;
      }
      int remade;
      if (end == PassEnd::Again && workers == 0) {
        // Not even this thread alone found a descriptor for a file.
        AbandonWorkFile(s_);
        return Fail(kTooManyFiles, kSummaryRow);
      }
      if (end == PassEnd::Again) {
        workers = 0;
        remade = RestartWorkFile(s_);
      } else {
        remade = RemakeWorkFileInPrivatePlace(s_);
      }
      if (remade != DosOk) {
        AbandonWorkFile(s_);
        return Fail(remade == DosTooManyFiles ? kTooManyFiles : kNoWorkFile, kSummaryRow);
      }
    }
  } catch (const std::bad_alloc&) {
    // Even this thread alone found no memory: the result in use stays.
    early_.reset();
    AbandonWorkFile(s_);
    return Fail(kNoMemory, kSummaryRow);
  }
  view_.Summary(s_.Counts);
}

}  // namespace

int ScanThreads(const ScanOptions& options) { return WorkThreads(options.Threads); }

void ScanFilesWith(State& s, const ScanOptions& options, const ScanTestHooks& hooks) {
  try {
    DirectoryScan(s, options, hooks).Run();
  } catch (const std::bad_alloc&) {
    // Before the work file was made (the listing): nothing else changed.
    s.ScanFailed = true;
    s.Con.GotoXY(1, kSummaryRow);
    ShowFailure(s.Con, kNoMemory);
  }
}

void ScanFiles(State& s, const ScanOptions& options) { ScanFilesWith(s, options, ScanTestHooks{}); }

}  // namespace vz
