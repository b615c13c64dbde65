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
#include "results/results.h"

namespace vz {
namespace {

constexpr const char* kPrompt = "Command ? > ";
constexpr int64_t kFrameCheckMask = 1023;  // look at the frame clock every 1024 records

void Fail(State& s, const char* message) {
  s.Con.WriteLn(message);
  s.Con.Write(kPrompt);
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

std::string AskPath(State& s, const char* question) {
  s.Con.ClrScr();
  s.RecordNo = 0;
  s.Con.Write(question);
  return ReadField(s.Con, LineEditor::kMaxLine);
}

}  // namespace

void LoadResults(State& s) {
  s.FileName = AskPath(s, "Enter file path for load: ");
  if (s.FileName.empty()) return Fail(s, "File not found - reissue <L>oad.");
  if (IsWorkFile(s, s.FileName)) return Fail(s, "File is the work file - reissue <L>oad.");
  if (s.AuxIn.Open(s.Fs, s.FileName) != DosOk) return Fail(s, "File not found - reissue <L>oad.");
  if (CreateWorkFile(s) != DosOk) {
    s.AuxIn.Close();
    return Fail(s, "Work file could not be created - reissue <L>oad.");
  }

  StartProgress(s);
  const char* failure = nullptr;
  while (!s.AuxIn.Eof()) {
    if (s.AuxIn.ReadLine(s.Rec) != DosOk) {
      failure = "File could not be read - reissue <L>oad.";
      break;
    }
    CountRecord(s);
    if (AppendRecord(s, s.Rec.View()) != DosOk) {
      failure = "Work file could not be created - reissue <L>oad.";
      break;
    }
  }
  EndProgress(s);
  s.AuxIn.Close();
  if (CloseWorkFile(s) != DosOk && failure == nullptr) {
    failure = "Work file could not be created - reissue <L>oad.";
  }
  // What was loaded is browsable even after a failure; the message says
  // the load did not complete.
  OpenWorkFileForReading(s);
  if (failure != nullptr) return FailAfterProgress(s, failure);
  ShowPage(s);
}

void SaveResults(State& s) {
  s.FileName = AskPath(s, "Enter file path for save: ");
  if (s.FileName.empty()) return Fail(s, "File could not be written - reissue <W>rite.");
  if (IsWorkFile(s, s.FileName)) return Fail(s, "File is the work file - reissue <W>rite.");
  // A writer of this command alone: should the copy stop half way, it is
  // dropped unclosed, which abandons the new file and leaves the target be.
  TextWriter out;
  if (out.CreateReplacing(s.Fs, s.FileName) != DosOk) {
    return Fail(s, "File could not be written - reissue <W>rite.");
  }

  const bool have = s.HaveResult && s.WorkFile.IsOpen();
  const int64_t old_pos = have ? s.WorkFile.Position() : 0;
  if (have) s.WorkFile.Seek(0);
  StartProgress(s);
  bool ok = true;
  while (have && !s.WorkFile.AtEnd()) {
    if (ReadRecord(s) != DosOk) {
      ok = false;
      break;
    }
    CountRecord(s);
    if (out.WriteLine(s.Rec.View()) != DosOk) {
      ok = false;
      break;
    }
  }
  EndProgress(s);
  // Close renames the new file over the target only when every line was
  // written; after a failed write it removes the new file instead.
  if (ok && out.Close() != DosOk) ok = false;
  if (!ok) {
    if (have) s.WorkFile.Seek(old_pos);
    return FailAfterProgress(s, "File could not be written - reissue <W>rite.");
  }
  s.Con.Write(" ");
  s.Con.WriteLn();
  s.Con.Write("Command? > ");
}

}  // namespace vz
