// SPDX-License-Identifier: MIT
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
// a signal, removes exactly the files this run made and still there. The
// file system holds a lock on each file made while it lives, so a typed
// path that leads to any copy's work file is refused by load and save.
//
// While a scan or a load builds a new result, the one in use is set aside,
// still open and with its paging, so the user keeps it whole should no
// place be able to hold the new one: a new work file that fills up part way
// is deleted and the command starts over in the private place, and only
// when that fails too is the result set aside brought back.
#include <algorithm>

#include "results/results.h"

namespace vz {
namespace {

// The index of `path` among the files made, or -1.
int MadeIndex(const State& s, const std::string& path) {
  const auto it = std::find(s.Work.WorkFilesMade.begin(), s.Work.WorkFilesMade.end(), path);
  return it == s.Work.WorkFilesMade.end() ? -1
                                          : static_cast<int>(it - s.Work.WorkFilesMade.begin());
}

void Remember(State& s, const std::string& path, FileId id) {
  s.Work.WorkFileIds.resize(s.Work.WorkFilesMade.size());
  const int i = MadeIndex(s, path);
  if (i >= 0) {
    s.Work.WorkFileIds[static_cast<size_t>(i)] = id;
    return;
  }
  s.Work.WorkFilesMade.push_back(path);
  s.Work.WorkFileIds.push_back(id);
}

// Deletes the file this run made at `path` while it is still the file `id`,
// and forgets it.
void DeleteMade(State& s, const std::string& path, FileId id) {
  const int i = MadeIndex(s, path);
  if (i < 0 || static_cast<size_t>(i) >= s.Work.WorkFileIds.size() ||
      s.Work.WorkFileIds[static_cast<size_t>(i)] != id) {
    return;
  }
  s.Fs.DeleteIfSame(path, id);
  s.Work.WorkFilesMade.erase(s.Work.WorkFilesMade.begin() + i);
  s.Work.WorkFileIds.erase(s.Work.WorkFileIds.begin() + i);
}

void StartPagingAfresh(State& s) {
  s.Work.PagePos = 0;
  s.Work.PageStarts.clear();
  s.Work.PageLines = 0;
}

void SetAside(State& s) {
  WorkState::SetAside& p = s.Work.Previous;
  p.File.Close();
  p.File.Swap(s.Work.WorkFile);  // the work file is now closed
  p.Path = s.Work.WorkPath;
  p.HaveResult = s.Work.HaveResult;
  p.PagePos = s.Work.PagePos;
  p.PageStarts = s.Work.PageStarts;
  p.PageLines = s.Work.PageLines;
}

void BringBack(State& s) {
  WorkState::SetAside& p = s.Work.Previous;
  s.Work.WorkFile.Close();
  s.Work.WorkFile.Swap(p.File);
  s.Work.WorkPath = p.Path;
  s.Work.HaveResult = p.HaveResult;
  s.Work.PagePos = p.PagePos;
  s.Work.PageStarts = std::move(p.PageStarts);
  s.Work.PageLines = p.PageLines;
  p.PageStarts.clear();
}

void LetGo(State& s) {
  s.Work.Previous.File.Close();
  s.Work.Previous.PageStarts.clear();
}

// The private directory for work files, made on first use.
DosError PrivateDir(State& s, std::string& dir) {
  if (s.Work.WorkTempDir.empty()) {
    if (const DosError e = s.Fs.MakePrivateDir(s.Work.WorkTempDir); e != DosOk) return e;
  }
  dir = s.Work.WorkTempDir;
  return DosOk;
}

// Makes a new work file in `dir`, which becomes the one in use.
DosError MakeIn(State& s, const std::string& dir) {
  if (const DosError e = s.Fs.ProbePlace(dir); e != DosOk) return e;
  const std::string path = JoinPath(dir, kWorkFileName);
  // A work file this run made there gives way; a result set aside stays
  // readable through its open file.
  if (const int i = MadeIndex(s, path);
      i >= 0 && static_cast<size_t>(i) < s.Work.WorkFileIds.size()) {
    DeleteMade(s, path, s.Work.WorkFileIds[static_cast<size_t>(i)]);
  }
  if (const DosError e = s.Work.WorkFile.CreateNew(s.Fs, path); e != DosOk) return e;
  Remember(s, path, s.Work.WorkFile.Id());
  s.Work.WorkPath = path;
  return DosOk;
}

// Closes the work file being built and deletes it.
void Discard(State& s) {
  s.Work.WorkFile.Close();
  DeleteMade(s, s.Work.WorkPath, s.Work.WorkFile.Id());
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
  s.Work.HaveResult = false;  // a result under construction until opened for reading
  StartPagingAfresh(s);
  return DosOk;
}

int RemakeWorkFileInPrivatePlace(State& s) {
  const bool was_private =
      !s.Work.WorkTempDir.empty() && s.Work.WorkPath == JoinPath(s.Work.WorkTempDir, kWorkFileName);
  const FileId full = s.Work.WorkFile.Id();
  const int64_t held = s.Work.WorkFile.Count() * static_cast<int64_t>(kWorkRecordSize);
  Discard(s);
  if (was_private) return DosWriteFault;  // both places have failed
  // The command starts over from its first record: a place on the same
  // file system, or one with less room than the full one took, would only
  // fill up as well, after filling the disk once more.
  std::string dir;
  DosError r = PrivateDir(s, dir);
  if (r == DosOk) r = s.Fs.ProbePlace(dir, held, &full);
  if (r == DosOk) r = MakeIn(s, dir);
  return r;
}

int RestartWorkFile(State& s) {
  const std::string dir = ParentDir(s.Work.WorkPath);
  Discard(s);
  const DosError here = MakeIn(s, dir);
  if (here == DosOk) return DosOk;
  std::string private_dir;
  if (const DosError e = PrivateDir(s, private_dir); e != DosOk) return e;
  if (private_dir == dir) return here;
  return MakeIn(s, private_dir);
}

void AbandonWorkFile(State& s) {
  if (s.Work.WorkFile.IsOpen()) Discard(s);
  BringBack(s);
}

std::string_view RecordText(const uint8_t* record) {
  return {reinterpret_cast<const char*>(record + 1), std::min<size_t>(record[0], LineText::kMax)};
}

int CloseWorkFile(State& s) {
  if (!s.Work.WorkFile.IsOpen()) return DosOk;
  const int r = s.Work.WorkFile.Close();
  if (r == DosOk) LetGo(s);
  return r;
}

int OpenWorkFileForReading(State& s) {
  if (s.Work.WorkFile.IsOpen()) s.Work.WorkFile.Close();
  StartPagingAfresh(s);
  s.Work.HaveResult = false;
  const int i = MadeIndex(s, s.Work.WorkPath);
  if (i < 0 || static_cast<size_t>(i) >= s.Work.WorkFileIds.size()) return DosFileNotFound;
  const int r = s.Work.WorkFile.Open(s.Fs, s.Work.WorkPath);
  if (r != DosOk) return r;
  // Only the file this run made: one that took its name since is not ours.
  if (s.Work.WorkFile.Id() != s.Work.WorkFileIds[static_cast<size_t>(i)]) {
    s.Work.WorkFile.Close();
    return DosFileNotFound;
  }
  s.Work.HaveResult = true;
  return DosOk;
}

int ReadRecord(State& s) {
  if (!s.Work.WorkFile.IsOpen()) return DosFileNotOpen;
  uint8_t rec[kWorkRecordSize];
  const int r = s.Work.WorkFile.Read(rec);
  if (r != DosOk) return r;
  s.Work.Rec.Assign(RecordText(rec));
  return DosOk;
}

// Runs on the normal end and on the end by a signal: no allocation, no
// console, no change to the state.
void DeleteWorkFiles(State& s) {
  const size_t n = std::min(s.Work.WorkFilesMade.size(), s.Work.WorkFileIds.size());
  for (size_t i = 0; i < n; ++i) s.Fs.DeleteIfSame(s.Work.WorkFilesMade[i], s.Work.WorkFileIds[i]);
  if (!s.Work.WorkTempDir.empty()) FileSystem::RemoveDir(s.Work.WorkTempDir);
}

bool IsWorkFile(State& s, std::string_view path) {
  if (path.empty()) return false;
  // Any copy's work file, this one's too, holds a lock while it lives.
  if (s.Fs.IsHeld(path)) return true;
  if (s.Work.WorkFilesMade.empty()) return false;
  const std::string resolved = s.Fs.Resolve(path);
  FileId typed;
  const bool typed_exists = s.Fs.IdentityOf(resolved, typed) == DosOk;
  for (size_t i = 0; i < s.Work.WorkFilesMade.size(); ++i) {
    if (resolved == s.Work.WorkFilesMade[i]) return true;
    if (typed_exists && i < s.Work.WorkFileIds.size() && typed == s.Work.WorkFileIds[i])
      return true;
  }
  return false;
}

}  // namespace vz
