// The results work file: one file of 81-byte records (a length byte, the
// text, then zero bytes) that the scan and the load fill and the browser and
// the save read.
//
// It is made in the current directory. Where that directory cannot take it
// (read-only, full, gone, or holding anything at all under that name that
// this run did not make), it is made in a private directory (mode 0700)
// under the host's temporary directory instead, made once per run.
//
// Every work file is a new file: created exclusively, never through a link,
// with mode 0600, so the lines it holds are this user's alone, a file of the
// user's (or another copy's work file) under that name is never opened,
// emptied or deleted, and no file that held data is ever cut back to nothing
// (which some file systems answer by flushing it to the disk). A work file
// this run made earlier in the same place gives up its name first. Each file
// made is remembered with its identity, so the end of the run, normal or by
// a signal, removes exactly the files this run made and still there.
//
// While a scan or a load builds a new result, the one in use is set aside,
// still open and with its paging, so the user keeps it whole should no
// place be able to hold the new one: a new work file that fills up part way
// is deleted and the command starts over in the private place, and only
// when that fails too is the result set aside brought back.
#include <algorithm>
#include <cstring>

#include "results/results.h"

namespace vz {
namespace {

std::string JoinPath(const std::string& dir, const char* name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// The index of `path` among the files made, or -1.
int MadeIndex(const State& s, const std::string& path) {
  const auto it = std::find(s.WorkFilesMade.begin(), s.WorkFilesMade.end(), path);
  return it == s.WorkFilesMade.end() ? -1 : static_cast<int>(it - s.WorkFilesMade.begin());
}

void Remember(State& s, const std::string& path, FileId id) {
  s.WorkFileIds.resize(s.WorkFilesMade.size());
  const int i = MadeIndex(s, path);
  if (i >= 0) {
    s.WorkFileIds[static_cast<size_t>(i)] = id;
    return;
  }
  s.WorkFilesMade.push_back(path);
  s.WorkFileIds.push_back(id);
}

// Deletes the file this run made at `path` while it is still the file `id`,
// and forgets it.
void DeleteMade(State& s, const std::string& path, FileId id) {
  const int i = MadeIndex(s, path);
  if (i < 0 || static_cast<size_t>(i) >= s.WorkFileIds.size() ||
      s.WorkFileIds[static_cast<size_t>(i)] != id) {
    return;
  }
  FileSystem::DeleteIfSame(path, id);
  s.WorkFilesMade.erase(s.WorkFilesMade.begin() + i);
  s.WorkFileIds.erase(s.WorkFileIds.begin() + i);
}

void StartPagingAfresh(State& s) {
  s.PagePos = 0;
  s.PageStarts.clear();
  s.PageLines = 0;
}

void SetAside(State& s) {
  State::SetAside& p = s.Previous;
  p.File.Close();
  p.File.Swap(s.WorkFile);  // the work file is now closed
  p.Path = s.WorkPath;
  p.HaveResult = s.HaveResult;
  p.PagePos = s.PagePos;
  p.PageStarts = s.PageStarts;
  p.PageLines = s.PageLines;
}

void BringBack(State& s) {
  State::SetAside& p = s.Previous;
  s.WorkFile.Close();
  s.WorkFile.Swap(p.File);
  s.WorkPath = p.Path;
  s.HaveResult = p.HaveResult;
  s.PagePos = p.PagePos;
  s.PageStarts = std::move(p.PageStarts);
  s.PageLines = p.PageLines;
  p.PageStarts.clear();
}

void LetGo(State& s) {
  s.Previous.File.Close();
  s.Previous.PageStarts.clear();
}

// The private directory for work files, made on first use.
DosError PrivateDir(State& s, std::string& dir) {
  if (s.WorkTempDir.empty()) {
    if (const DosError e = s.Fs.MakePrivateDir(s.WorkTempDir); e != DosOk) return e;
  }
  dir = s.WorkTempDir;
  return DosOk;
}

// Makes a new work file in `dir`, which becomes the one in use.
DosError MakeIn(State& s, const std::string& dir) {
  if (const DosError e = s.Fs.ProbePlace(dir); e != DosOk) return e;
  const std::string path = JoinPath(dir, kWorkFileName);
  // A work file this run made there gives way; a result set aside stays
  // readable through its open file.
  if (const int i = MadeIndex(s, path); i >= 0 && static_cast<size_t>(i) < s.WorkFileIds.size()) {
    DeleteMade(s, path, s.WorkFileIds[static_cast<size_t>(i)]);
  }
  if (const DosError e = s.WorkFile.CreateNew(s.Fs, path); e != DosOk) return e;
  Remember(s, path, s.WorkFile.Id());
  s.WorkPath = path;
  return DosOk;
}

// Closes the work file being built and deletes it.
void Discard(State& s) {
  s.WorkFile.Close();
  DeleteMade(s, s.WorkPath, s.WorkFile.Id());
}

}  // namespace

int CreateWorkFile(State& s) {
  SetAside(s);
  DosError r = MakeIn(s, s.Fs.CurrentDir());
  if (r != DosOk) {
    std::string dir;
    r = PrivateDir(s, dir);
    if (r == DosOk) r = MakeIn(s, dir);
  }
  if (r != DosOk) {
    // Nothing could be made: the result in use stays as it was.
    BringBack(s);
    return r;
  }
  s.HaveResult = false;  // a result under construction until opened for reading
  StartPagingAfresh(s);
  return DosOk;
}

int RemakeWorkFileInPrivatePlace(State& s) {
  const bool was_private =
      !s.WorkTempDir.empty() && s.WorkPath == JoinPath(s.WorkTempDir, kWorkFileName);
  Discard(s);
  if (was_private) return DosWriteFault;  // both places have failed
  std::string dir;
  DosError r = PrivateDir(s, dir);
  if (r == DosOk) r = MakeIn(s, dir);
  return r;
}

void AbandonWorkFile(State& s) {
  if (s.WorkFile.IsOpen()) Discard(s);
  BringBack(s);
}

int AppendRecord(State& s, std::string_view text) {
  uint8_t rec[kWorkRecordSize] = {};
  const size_t n = std::min(text.size(), kWorkRecordSize - 1);
  rec[0] = static_cast<uint8_t>(n);
  std::memcpy(rec + 1, text.data(), n);
  return s.WorkFile.Write(rec);
}

int CloseWorkFile(State& s) {
  if (!s.WorkFile.IsOpen()) return DosOk;
  const int r = s.WorkFile.Close();
  if (r == DosOk) LetGo(s);
  return r;
}

int OpenWorkFileForReading(State& s) {
  if (s.WorkFile.IsOpen()) s.WorkFile.Close();
  StartPagingAfresh(s);
  s.HaveResult = false;
  const int i = MadeIndex(s, s.WorkPath);
  if (i < 0 || static_cast<size_t>(i) >= s.WorkFileIds.size()) return DosFileNotFound;
  const int r = s.WorkFile.Open(s.Fs, s.WorkPath);
  if (r != DosOk) return r;
  // Only the file this run made: one that took its name since is not ours.
  if (s.WorkFile.Id() != s.WorkFileIds[static_cast<size_t>(i)]) {
    s.WorkFile.Close();
    return DosFileNotFound;
  }
  s.HaveResult = true;
  return DosOk;
}

int ReadRecord(State& s) {
  if (!s.WorkFile.IsOpen()) return DosFileNotOpen;
  uint8_t rec[kWorkRecordSize];
  const int r = s.WorkFile.Read(rec);
  if (r != DosOk) return r;
  // A length byte beyond 80 can only come from a damaged file; keep the
  // record's 80 bytes of text.
  const uint8_t n = std::min<uint8_t>(rec[0], LineText::kMax);
  s.Rec.Len = n;
  std::memcpy(s.Rec.Text, rec + 1, n);
  return DosOk;
}

// Runs on the normal end and on the end by a signal: no allocation, no
// console, no change to the state.
void DeleteWorkFiles(State& s) {
  const size_t n = std::min(s.WorkFilesMade.size(), s.WorkFileIds.size());
  for (size_t i = 0; i < n; ++i) FileSystem::DeleteIfSame(s.WorkFilesMade[i], s.WorkFileIds[i]);
  if (!s.WorkTempDir.empty()) FileSystem::RemoveDir(s.WorkTempDir);
}

bool IsWorkFile(State& s, std::string_view path) {
  if (path.empty() || s.WorkFilesMade.empty()) return false;
  const std::string resolved = s.Fs.Resolve(path);
  FileId typed;
  const bool typed_exists = s.Fs.IdentityOf(resolved, typed) == DosOk;
  for (size_t i = 0; i < s.WorkFilesMade.size(); ++i) {
    if (resolved == s.WorkFilesMade[i]) return true;
    if (typed_exists && i < s.WorkFileIds.size() && typed == s.WorkFileIds[i]) return true;
  }
  return false;
}

}  // namespace vz
