// SPDX-License-Identifier: MIT
// Load (L) and save (W): the work file to and from a text file.
//
// W writes one line per record, in record order, each ended by CR LF; a
// separator becomes a line holding one space. The file is written beside
// the target and put in its place only once complete, so a failed W never
// destroys an earlier file of that name, and the work file keeps its
// reading position. L turns every line of any text file into a record cut
// to 80 bytes and shows the first page.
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
#include <cstring>

#include "results/load_pieces.h"
#include "results/record_progress.h"
#include "results/results.h"
#include "results/save_pieces.h"

namespace vz {
namespace {

constexpr const char* kNoWorkFile = "Work file could not be created - reissue <L>oad.";
constexpr int64_t kPieceBytes = 2 << 20;   // a large file is loaded in pieces of this size
constexpr int64_t kFrameCheckMask = 1023;  // look at the frame clock every 1024 records
// A work file of more records than this has its lines made in pieces of it.
constexpr int64_t kSavePieceRecords = (1 << 20) / kWorkRecordSize;

void Fail(State& s, const char* message) {
  s.Con.WriteLn(message);
  s.Con.Write(kCommandPrompt);
}

// A failure once the progress row is on the screen: that row is ended first.
void FailAfterProgress(State& s, const char* message) {
  s.Con.WriteLn();
  Fail(s, message);
}

void DrawCount(State& s) {
  s.Con.GotoXY(26, 6);
  s.Con.WriteInt(s.RecordNo);
}

void CountRecord(State& s) {
  ++s.RecordNo;
  if ((s.RecordNo & kFrameCheckMask) == 0 && s.Con.FrameDue()) {
    DrawCount(s);
    s.Con.Present();
  }
}

void StartProgress(State& s) {
  s.Con.GotoXY(1, 6);
  s.Con.Write("Processing record number ");
}

void EndProgress(State& s) {
  if (s.RecordNo > 0) DrawCount(s);
}

// Copies the lines of AuxIn into the work file, one record each; the
// failure message, or null. The complete lines of the reader's block are
// cut out of it in place; the one that runs on past the block is read by
// ReadLine, so the lines and their cut at 80 bytes are exactly ReadLine's.
const char* LoadLines(State& s) {
  TextReader& in = s.AuxIn;
  RecordFile& work = s.Work.WorkFile;
  for (;;) {
    const std::string_view lines = in.CompleteLines();
    if (lines.empty()) {
      // The end (a read error here ends it too, as Eof does), or a line
      // that runs on past the block.
      if (in.Eof()) return nullptr;
      if (in.ReadLine(s.Work.Rec) != DosOk) return "File could not be read - reissue <L>oad.";
      CountRecord(s);
      if (AppendRecord(work, s.Work.Rec.View()) != DosOk) return kNoWorkFile;
      continue;
    }
    const char* p = lines.data();
    const char* const end = p + lines.size();
    LineCursor ends(p, end);
    std::string_view last;  // the line copied last
    while (p != end) {
      const char* const stop = ends.Next(p);
      last = std::string_view(p, static_cast<size_t>(stop - p));
      CountRecord(s);
      if (AppendRecord(work, last) != DosOk) {
        s.Work.Rec.Assign(last);
        return kNoWorkFile;
      }
      p = stop + 1;
      if (*stop == '\r' && p != end && *p == '\n') ++p;
    }
    // The record buffer holds the line read last, as ReadLine leaves it.
    s.Work.Rec.Assign(last);
    in.Skip(lines.size());
  }
}

// Writes every record from the work file's position on to `out`, one line
// each, as ReadRecord reads them (text cut to 80 bytes); false when a record
// could not be read or a line written. The records are taken straight from
// the work file's read-ahead block, a block at a time.
bool SaveLines(State& s, TextWriter& out) {
  for (;;) {
    const uint8_t* records = nullptr;
    int64_t n = 0;
    if (s.Work.WorkFile.PeekRecords(records, n) != DosOk) return false;
    if (n == 0) return true;
    int64_t used = 0;
    bool written = true;
    const uint8_t* rec = records;
    while (used < n && written) {
      rec = records + used * static_cast<int64_t>(kWorkRecordSize);
      ++used;
      CountRecord(s);
      written = out.WriteLine(RecordText(rec)) == DosOk;
    }
    // The record buffer holds the record read last, as ReadRecord leaves it.
    s.Work.Rec.Assign(RecordText(rec));
    s.Work.WorkFile.Seek(s.Work.WorkFile.Position() + used);
    if (!written) return false;
  }
}

std::string AskPath(State& s, const char* question) {
  s.Con.ClrScr();
  s.RecordNo = 0;
  s.Con.Write(question);
  return ReadField(s.Con, LineEditor::kMaxLine);
}

}  // namespace

void OfferCountFrame(State& s) {
  if (!s.Con.FrameDue()) return;
  if (s.RecordNo > 0) DrawCount(s);
  s.Con.Present();
}

void LoadResults(State& s) { LoadResultsWith(s, LoadOptions{}); }

void LoadResultsWith(State& s, const LoadOptions& options) {
  const std::string name = AskPath(s, "Enter file path for load: ");
  if (name.empty()) return Fail(s, "File not found - reissue <L>oad.");
  if (IsWorkFile(s, name)) return Fail(s, "File is the work file - reissue <L>oad.");
  if (s.AuxIn.Open(s.Fs, name) != DosOk) return Fail(s, "File not found - reissue <L>oad.");
  if (CreateWorkFile(s) != DosOk) {
    s.AuxIn.Close();
    return Fail(s, kNoWorkFile);
  }

  StartProgress(s);
  // Every block read gives the screen and the terminal a turn, even inside
  // a line of gigabytes, where no record is counted for a long time.
  s.AuxIn.SetBlockHook([&s] { OfferCountFrame(s); });
  const char* failure = nullptr;
  // A work file that fills up part way is made afresh in the private place
  // and the load starts over there from the first line.
  const int threads = LoadThreads(options);
  const int64_t piece = options.PieceBytes > 0 ? options.PieceBytes : kPieceBytes;
  for (;;) {
    failure = threads > 1 && s.AuxIn.Size() > piece
                  ? LoadLinesInPieces(s, name, threads, piece, kNoWorkFile)
                  : LoadLines(s);
    if (CloseWorkFile(s) != DosOk && failure == nullptr) failure = kNoWorkFile;
    if (failure != kNoWorkFile) break;
    s.AuxIn.Close();
    if (RemakeWorkFileInPrivatePlace(s) != DosOk || s.AuxIn.Open(s.Fs, name) != DosOk) break;
    s.RecordNo = 0;
  }
  EndProgress(s);
  s.AuxIn.SetBlockHook(nullptr);
  s.AuxIn.Close();
  if (failure == kNoWorkFile) {
    // No place could hold it: the result in use stays as it was.
    AbandonWorkFile(s);
    return FailAfterProgress(s, failure);
  }
  // What was loaded is browsable even after a read failure; the message
  // says the load did not complete.
  OpenWorkFileForReading(s);
  if (failure != nullptr) return FailAfterProgress(s, failure);
  ShowPage(s);
}

void SaveResults(State& s) { SaveResultsWith(s, SaveOptions{}); }

void SaveResultsWith(State& s, const SaveOptions& options) {
  const std::string name = AskPath(s, "Enter file path for save: ");
  if (name.empty()) return Fail(s, "File could not be written - reissue <W>rite.");
  if (IsWorkFile(s, name)) return Fail(s, "File is the work file - reissue <W>rite.");
  // A writer of this command alone: should the copy stop half way, it is
  // dropped unclosed, which abandons the new file and leaves the target be.
  TextWriter out;
  if (out.CreateReplacing(s.Fs, name) != DosOk) {
    return Fail(s, "File could not be written - reissue <W>rite.");
  }
  // The writer is the state's to abandon until this command is done with it.
  struct ClearOnExit {
    TextWriter*& Saving;
    ~ClearOnExit() { Saving = nullptr; }
  } clear_saving{s.Saving};
  s.Saving = &out;

  const bool have = s.Work.HaveResult && s.Work.WorkFile.IsOpen();
  const int64_t old_pos = have ? s.Work.WorkFile.Position() : 0;
  if (have) s.Work.WorkFile.Seek(0);
  StartProgress(s);
  const int threads = LoadThreads(LoadOptions{options.Threads, 0});
  const int64_t piece = options.PieceRecords > 0 ? options.PieceRecords : kSavePieceRecords;
  const bool ok = !have || (threads > 1 && s.Work.WorkFile.Count() > piece
                                ? SaveLinesInPieces(s, out, threads, piece)
                                : SaveLines(s, out));
  EndProgress(s);
  // Close renames the new file over the target only when every line was
  // written; after a failed write it removes the new file instead.
  if (!ok || out.Close() != DosOk) {
    if (have) s.Work.WorkFile.Seek(old_pos);
    return FailAfterProgress(s, "File could not be written - reissue <W>rite.");
  }
  s.Con.Write(" ");
  s.Con.WriteLn();
  s.Con.Write("Command? > ");
}

}  // namespace vz
