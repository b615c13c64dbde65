// SPDX-License-Identifier: MIT
// Load (L) and save (W): the work file to and from a text file.
//
// W writes one line per record, in record order, each ended by CR LF; a
// separator becomes a line holding one space. The file is written beside
// the target and put in its place only once complete, so a failed W never
// destroys an earlier file of that name, and the work file keeps its
// reading position. L turns every line of any text file into a record cut
// to 80 bytes and shows the first page; a load that cannot finish keeps the
// result in use whole, as if L had not been typed, after its message.
//
// Each copy is a pass on the pipeline (copy_passes.h). A pass whose work
// file fills up starts over in the private place (L); a pass whose worker
// failed starts over with no worker; a pass the program's end stopped ends
// the command with nothing more to do.
//
// Row 6 shows "Processing record number " and the count of records copied.
// The count is drawn into the grid whenever the terminal is about to be
// refreshed and once at the end, so a long copy spends its time copying,
// and the screen only ever shows counts the copy really reached.
//
// Each failure is one line and the prompt "Command ? > ", written where the
// cursor stands: under the typed path, or under the progress row once the
// copy has begun.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <new>
#include <string_view>

#include "pipeline/pipeline.h"
#include "results/copy_passes.h"
#include "results/results.h"

namespace vz {
namespace {

constexpr std::string_view kNotFound = "File not found - reissue <L>oad.";
constexpr std::string_view kNotRead = "File could not be read - reissue <L>oad.";
constexpr std::string_view kNoWorkFile = "Work file could not be created - reissue <L>oad.";
constexpr std::string_view kLoadIsWorkFile = "File is the work file - reissue <L>oad.";
constexpr std::string_view kLoadNoMemory = "Not enough memory - reissue <L>oad.";
constexpr std::string_view kLoadTooManyFiles = "Too many open files - reissue <L>oad.";
constexpr std::string_view kNotWritten = "File could not be written - reissue <W>rite.";
constexpr std::string_view kSaveIsWorkFile = "File is the work file - reissue <W>rite.";
constexpr std::string_view kSaveNoMemory = "Not enough memory - reissue <W>rite.";
constexpr std::string_view kSaveTooManyFiles = "Too many open files - reissue <W>rite.";

// A file larger than this is loaded in parts of it, on workers.
constexpr int64_t kLoadPartBytes = 2 << 20;
// A work file of more records than this is saved in batches of it, on
// workers: four blocks of the work file's reads (about 1 MiB of records).
constexpr int64_t kSaveBatchRecords =
    4 * static_cast<int64_t>(RecordFile::kBlockBytes / kWorkRecordSize);
// Turning lines into records and back is cheap beside reading and writing
// the files: a few workers keep the committer busy.
constexpr int kMostCopyWorkers = 4;

void Fail(State& s, std::string_view message) { ShowFailure(s.Con, message); }

// A failure once the progress row is on the screen: that row is ended first.
void FailAfterProgress(State& s, std::string_view message) {
  s.Con.WriteLn();
  Fail(s, message);
}

void StartProgress(State& s) {
  s.Con.GotoXY(1, 6);
  s.Con.Write("Processing record number ");
}

void EndProgress(State& s) { DrawCount(s); }

std::string AskPath(State& s, const char* question) {
  s.Con.ClrScr();
  s.RecordNo = 0;
  s.Con.Write(question);
  return ReadField(s.Con, LineEditor::kMaxLine);
}

int CopyWorkers(int threads) { return threads > 1 ? std::min(threads, kMostCopyWorkers) : 0; }

// A failure for want of a descriptor is told as that, never as the
// command's other failure `otherwise`.
std::string_view LoadFailure(int error, std::string_view otherwise) {
  return error == DosTooManyFiles ? kLoadTooManyFiles : otherwise;
}

// The load's passes; the message of a load that could not finish, or empty.
std::string_view LoadAll(State& s, int workers, int64_t part_bytes) {
  for (;;) {
    PassEnd end = RunPass(workers, [&](int n) { return LoadPass(s, n, part_bytes); });
    // A full disk may show only when the last records leave the buffer.
    if (end == PassEnd::Whole && CloseWorkFile(s) != DosOk) end = PassEnd::WriteFault;
    switch (end) {
      case PassEnd::Whole:
        return {};
      case PassEnd::ReadFault:
        return kNotRead;
      case PassEnd::Ending:
        return kNotRead;    // never shown: the program ends
      case PassEnd::Again:  // a worker failed: the load starts over with none
        workers = 0;
        if (const int e = RestartWorkFile(s); e != DosOk) return LoadFailure(e, kNoWorkFile);
        break;
      case PassEnd::WriteFault:
        // Made afresh in the private place, the load starts over there from
        // the first line.
        if (const int e = RemakeWorkFileInPrivatePlace(s); e != DosOk) {
          return LoadFailure(e, kNoWorkFile);
        }
        break;
    }
    s.RecordNo = 0;
  }
}

}  // namespace

void LoadResults(State& s) { LoadResultsWith(s, LoadOptions{}); }

void LoadResultsWith(State& s, const LoadOptions& options) {
  const std::string name = AskPath(s, "Enter file path for load: ");
  if (name.empty()) return Fail(s, kNotFound);
  if (IsWorkFile(s, name)) return Fail(s, kLoadIsWorkFile);
  int opened;
  try {
    opened = s.AuxIn.Open(s.Fs, name);
  } catch (const std::bad_alloc&) {
    return Fail(s, kLoadNoMemory);  // no room for the reader's buffer: nothing opened
  }
  if (opened != DosOk) return Fail(s, LoadFailure(opened, kNotFound));
  if (const int e = CreateWorkFile(s); e != DosOk) {
    s.AuxIn.Close();
    return Fail(s, LoadFailure(e, kNoWorkFile));
  }
  StartProgress(s);
  std::string_view failure;
  try {
    failure = LoadAll(s, CopyWorkers(LoadThreads(options)),
                      options.PartBytes > 0 ? options.PartBytes : kLoadPartBytes);
  } catch (const std::bad_alloc&) {
    failure = kLoadNoMemory;
  }
  EndProgress(s);
  s.AuxIn.Close();
  if (!failure.empty()) {
    // The result in use stays as it was.
    AbandonWorkFile(s);
    if (s.Con.Stopping()) return;
    return FailAfterProgress(s, failure);
  }
  OpenWorkFileForReading(s);
  ShowPage(s);
}

void SaveResults(State& s) { SaveResultsWith(s, SaveOptions{}); }

void SaveResultsWith(State& s, const SaveOptions& options) {
  SaveResultsTo(s, AskPath(s, "Enter file path for save: "), options);
}

namespace {

// W's copy into `out`, open, and its end on the screen. `reopen` makes the
// new file afresh, for a pass again from the first record after a worker
// failed; without it (an output that cannot be taken back) the pass goes on
// with none from the record after the last one written.
SaveEnd CopyOut(State& s, TextWriter& out, const std::function<int()>& reopen,
                const SaveOptions& options) {
  const bool have = s.Work.HaveResult && s.Work.WorkFile.IsOpen();
  const int64_t old_pos = have ? s.Work.WorkFile.Position() : 0;
  StartProgress(s);
  const int64_t batch = options.BatchRecords > 0 ? options.BatchRecords : kSaveBatchRecords;
  int workers = CopyWorkers(LoadThreads(LoadOptions{options.Threads, 0}));
  PassEnd end = PassEnd::Whole;
  std::string_view failure = kNotWritten;
  try {
    if (have) s.Work.WorkFile.Seek(0);
    while (have) {
      if (workers > 0 && s.Work.WorkFile.Count() <= batch) workers = 0;
      end = RunPass(workers, [&](int n) { return SavePass(s, out, n, batch); });
      if (end != PassEnd::Again) break;
      // A worker failed: the copy is done again with none.
      workers = 0;
      if (!reopen) {
        s.Work.WorkFile.Seek(s.RecordNo);
        continue;
      }
      // The new file is made afresh and written from the first record.
      s.RecordNo = 0;
      out.Abandon();
      if (const int e = reopen(); e != DosOk) {
        end = PassEnd::WriteFault;
        if (e == DosTooManyFiles) failure = kSaveTooManyFiles;
        break;
      }
      s.Work.WorkFile.Seek(0);
    }
  } catch (const std::bad_alloc&) {
    end = PassEnd::WriteFault;
    failure = kSaveNoMemory;
  }
  EndProgress(s);
  // Close renames the new file over the target only when every line was
  // written; after a failed write it removes the new file instead.
  if (end != PassEnd::Whole || out.Close() != DosOk) {
    out.Abandon();
    if (have) s.Work.WorkFile.Seek(old_pos);
    if (end == PassEnd::Ending) return SaveEnd::Ending;
    FailAfterProgress(s, failure);
    return out.PipeClosed() ? SaveEnd::OutputClosed : SaveEnd::Failed;
  }
  s.Con.Write(" ");
  s.Con.WriteLn();
  s.Con.Write("Command? > ");
  return SaveEnd::Written;
}

}  // namespace

SaveEnd SaveResultsTo(State& s, std::string_view path, const SaveOptions& options) {
  if (path.empty()) {
    Fail(s, kNotWritten);
    return SaveEnd::Failed;
  }
  if (IsWorkFile(s, path)) {
    Fail(s, kSaveIsWorkFile);
    return SaveEnd::Failed;
  }
  // A writer of this command alone: should the copy stop half way, it is
  // dropped unclosed, which abandons the new file and leaves the target be.
  TextWriter out;
  const auto reopen = [&s, &out, path] { return out.CreateReplacing(s.Fs, path); };
  int made;
  try {
    made = reopen();
  } catch (const std::bad_alloc&) {
    Fail(s, kSaveNoMemory);  // no room for the writer's buffer: nothing made
    return SaveEnd::Failed;
  }
  if (made != DosOk) {
    Fail(s, made == DosTooManyFiles ? kSaveTooManyFiles : kNotWritten);
    return SaveEnd::Failed;
  }
  return CopyOut(s, out, reopen, options);
}

SaveEnd SaveResultsToStandardOutput(State& s, const SaveOptions& options) {
  TextWriter out;
  // A pipe no one empties holds the lines back; the program's end does not
  // wait for it.
  out.GiveUpWhen([&s] {
    s.Con.FrameDue();
    return s.Con.Stopping();
  });
  if (out.OpenStandardOutput() != DosOk) {
    Fail(s, kNotWritten);
    return SaveEnd::Failed;
  }
  return CopyOut(s, out, nullptr, options);
}

int LoadThreads(const LoadOptions& options) { return WorkThreads(options.Threads); }

}  // namespace vz
