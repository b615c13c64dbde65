// The results work file: one file of 81-byte records (a length byte, the
// text, then zero bytes) that the scan and the load fill and the browser and
// the save read.
//
// It is made in the current directory. Where that directory cannot take it
// (read-only, full, gone, or holding something under that name that is not a
// plain file), it is made in a private directory under the host's temporary
// directory instead, made once per run. Every file made is remembered, so the
// end of the run, normal or by a signal, removes all of them and nothing else.
//
// Creating never loses the result in use when nothing could be created: the
// place is tried with a harmless open first, and only once that succeeded is
// the old file closed and the new one created (emptying it, which is the old
// one itself when both stand in the same directory). Should the creation
// still fail, the old file is opened again at its old reading position.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "results/results.h"

namespace vz {
namespace {

int DosFromErrno(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
      return DosPathNotFound;
    case EMFILE:
    case ENFILE:
      return DosTooManyFiles;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return DosWriteFault;
    default:
      return DosAccessDenied;
  }
}

// True when the file system holding fd has no block left that we may use.
bool FileSystemFull(int fd) {
  struct statvfs v;
  if (fstatvfs(fd, &v) != 0) return false;
  const auto free_blocks = geteuid() == 0 ? v.f_bfree : v.f_bavail;
  return free_blocks == 0;
}

// Checks that `path` can take the work file without touching its content:
// it is (or can be made as) a plain writable file, not a link, FIFO or
// device, on a file system with room left. A file this check made is
// removed again when the check fails.
int ProbePlace(const std::string& path) {
  struct stat before;
  const bool existed = lstat(path.c_str(), &before) == 0;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return DosFromErrno(errno);
  int result = DosOk;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    result = DosAccessDenied;
  } else if (FileSystemFull(fd)) {
    result = DosWriteFault;
  }
  close(fd);
  if (result != DosOk && !existed) unlink(path.c_str());
  return result;
}

// The private directory for work files, made on first use.
int PrivateDir(State& s, std::string& dir) {
  if (!s.Work.WorkTempDir.empty()) {
    dir = s.Work.WorkTempDir;
    return DosOk;
  }
  std::vector<std::string> bases;
  if (const char* t = std::getenv("TMPDIR"); t != nullptr && *t != '\0') bases.push_back(t);
  bases.push_back("/tmp");
  int err = DosPathNotFound;
  for (const std::string& base : bases) {
    std::string tmpl = JoinPath(base, "vazeza-XXXXXX");
    if (mkdtemp(tmpl.data()) != nullptr) {  // mkdtemp makes it with mode 0700
      s.Work.WorkTempDir = tmpl;
      dir = tmpl;
      return DosOk;
    }
    err = DosFromErrno(errno);
  }
  return err;
}

// Makes the work file at `path`, leaving the one in use alone unless the
// place checked out.
int CreateAt(State& s, const std::string& path) {
  if (int r = ProbePlace(path); r != DosOk) return r;
  if (s.Work.WorkFile.IsOpen()) s.Work.WorkFile.Close();
  return s.Work.WorkFile.Create(s.Fs, path);
}

void Remember(State& s, const std::string& path) {
  if (std::find(s.Work.WorkFilesMade.begin(), s.Work.WorkFilesMade.end(), path) ==
      s.Work.WorkFilesMade.end()) {
    s.Work.WorkFilesMade.push_back(path);
  }
}

void StartPagingAfresh(State& s) {
  s.Work.PagePos = 0;
  s.Work.PageStarts.clear();
  s.Work.PageLines = 0;
}

}  // namespace

int CreateWorkFile(State& s) {
  const bool was_open = s.Work.WorkFile.IsOpen();
  const int64_t old_pos = was_open ? s.Work.WorkFile.Position() : 0;

  std::string path = JoinPath(s.Fs.CurrentDir(), kWorkFileName);
  int r = CreateAt(s, path);
  if (r != DosOk) {
    std::string dir;
    if (PrivateDir(s, dir) == DosOk) {
      path = JoinPath(dir, kWorkFileName);
      r = CreateAt(s, path);
    }
  }
  if (r != DosOk) {
    // Nothing could be made: the result in use stays as it was.
    if (was_open && !s.Work.WorkFile.IsOpen() && !s.Work.WorkPath.empty() &&
        s.Work.WorkFile.Open(s.Fs, s.Work.WorkPath) == DosOk) {
      s.Work.WorkFile.Seek(old_pos);
    }
    return r;
  }
  Remember(s, path);
  s.Work.WorkPath = path;
  s.Work.HaveResult = false;  // a result under construction until opened for reading
  StartPagingAfresh(s);
  return DosOk;
}

std::string_view RecordText(const uint8_t* record) {
  return {reinterpret_cast<const char*>(record + 1), std::min<size_t>(record[0], LineText::kMax)};
}

int CloseWorkFile(State& s) {
  if (!s.Work.WorkFile.IsOpen()) return DosOk;
  return s.Work.WorkFile.Close();
}

int OpenWorkFileForReading(State& s) {
  if (s.Work.WorkFile.IsOpen()) s.Work.WorkFile.Close();
  StartPagingAfresh(s);
  s.Work.HaveResult = false;
  if (s.Work.WorkPath.empty()) return DosFileNotFound;
  const int r = s.Work.WorkFile.Open(s.Fs, s.Work.WorkPath);
  if (r == DosOk) s.Work.HaveResult = true;
  return r;
}

int ReadRecord(State& s) {
  if (!s.Work.WorkFile.IsOpen()) return DosFileNotOpen;
  uint8_t rec[kWorkRecordSize];
  const int r = s.Work.WorkFile.Read(rec);
  if (r != DosOk) return r;
  s.Work.Rec.Assign(RecordText(rec));
  return DosOk;
}

// Runs on the normal end and on the end by a signal: only unlink and rmdir,
// no allocation, no console, no change to the state.
void DeleteWorkFiles(State& s) {
  for (const std::string& path : s.Work.WorkFilesMade) unlink(path.c_str());
  if (!s.Work.WorkTempDir.empty()) rmdir(s.Work.WorkTempDir.c_str());
}

bool IsWorkFile(State& s, std::string_view path) {
  if (path.empty() || s.Work.WorkFilesMade.empty()) return false;
  const std::string resolved = s.Fs.Resolve(path);
  struct stat typed;
  const bool typed_exists = stat(resolved.c_str(), &typed) == 0;
  for (const std::string& made : s.Work.WorkFilesMade) {
    if (resolved == made) return true;
    struct stat st;
    if (typed_exists && stat(made.c_str(), &st) == 0 && st.st_dev == typed.st_dev &&
        st.st_ino == typed.st_ino) {
      return true;
    }
  }
  return false;
}

}  // namespace vz
