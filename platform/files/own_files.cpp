// SPDX-License-Identifier: MIT
// The files the program makes for itself: the place probe, the private
// directory, files created exclusively and known by their identity, and
// their deletion only while they are still the file made.
//
// A file made here is held until it is deleted, and found where it is then:
// the host names the open file by its path as it stands now, wherever its
// directory has moved, and a file too deep for such a path is reached
// through the directory it was made in, which stays open. Its name there is
// compared with the file's identity before anything is removed, so a file
// that took the name since is left alone. While it is held, a lock on it
// (flock, exclusive) tells every other copy of the program that it is a
// work file in use: the lock belongs to the open file, which a twin of the
// descriptor made keeps open however the file's user closes and reopens it,
// and a copy that only asks (IsHeld) opens it apart and tries a shared lock
// without waiting, which any holder's lock refuses, its own included.
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "platform/files/host_dirs.h"

namespace vz {

DosError FileSystem::IdentityOf(std::string_view path, FileId& id) const {
  id = {};
  if (path.empty()) return DosFileNotFound;
  const HostPath where = LocateHost(path);
  if (!host_dirs::StatIdentity(where.Dir(), where.Rest(), 0, id)) {
    id = {};
    return DosErrorOf(errno, FileOp::Open);
  }
  return DosOk;
}

DosError FileSystem::ProbePlace(const std::string& dir, int64_t room,
                                const FileId* elsewhere_than) const {
  const HostPath where = LocateHost(dir);
  struct stat st;
  if (fstatat(where.Dir(), where.Rest(), &st, 0) != 0) return DosErrorOf(errno, FileOp::Directory);
  if (!S_ISDIR(st.st_mode)) return DosPathNotFound;
  if (elsewhere_than != nullptr && elsewhere_than->Dev == st.st_dev) return DosWriteFault;
  const int fd = host_dirs::OpenPathAt(where.Dir(), where.Rest());
  if (fd < 0) return DosErrorOf(errno, FileOp::Directory);
  struct statvfs v;
  const int r = fstatvfs(fd, &v);
  const int err = errno;
  close(fd);
  if (r != 0) return DosErrorOf(err, FileOp::Directory);
  if ((v.f_flag & ST_RDONLY) != 0) return DosAccessDenied;
  // Root may use the blocks kept back for it; everyone else may not.
  const auto free_blocks = geteuid() == 0 ? v.f_bfree : v.f_bavail;
  if (free_blocks == 0) return DosWriteFault;
  const auto free_bytes = static_cast<double>(free_blocks) * static_cast<double>(v.f_frsize);
  return free_bytes < static_cast<double>(room) ? DosWriteFault : DosOk;
}

DosError FileSystem::MakePrivateDir(std::string& dir) const {
  dir.clear();
  std::vector<std::string> bases;
  if (const char* t = std::getenv("TMPDIR"); t != nullptr && *t != '\0') bases.emplace_back(t);
  bases.emplace_back("/tmp");
  DosError err = DosPathNotFound;
  for (const std::string& base : bases) {
    std::string made = JoinPath(base, "vazeza-XXXXXX");
    if (mkdtemp(made.data()) == nullptr) {
      err = DosErrorOf(errno, FileOp::Create);
      continue;
    }
    // mkdtemp asks for 0700, which the umask may narrow (0500 would refuse
    // every file); the mode is set outright.
    if (chmod(made.c_str(), 0700) != 0) {
      err = DosErrorOf(errno, FileOp::Create);
      rmdir(made.c_str());
      continue;
    }
    dir = std::move(made);
    return DosOk;
  }
  return err;
}

DosError FileSystem::CreateExclusive(const std::string& host_path, int& fd, FileId& id) {
  fd = -1;
  id = {};
  if (host_path.empty()) return DosPathNotFound;
  const size_t cut = host_path.find_last_of('/');
  const std::string name = cut == std::string::npos ? host_path : host_path.substr(cut + 1);
  const HostPath place = LocateHost(cut == std::string::npos ? std::string(".")
                                    : cut == 0               ? std::string("/")
                                                             : host_path.substr(0, cut));
  const int dir = host_dirs::OpenPathAt(place.Dir(), place.Rest());
  if (dir < 0) return DosErrorOf(errno, FileOp::Create);
  int made;
  do {
    made = openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (made < 0 && errno == EINTR);
  if (made < 0) {
    const DosError e = DosErrorOf(errno, FileOp::Create);
    close(dir);
    return e;
  }
  // The umask may have taken bits off 0600; the file is ours to read and
  // write, and no one else's, whatever it was.
  if (fchmod(made, 0600) != 0 || !host_dirs::StatIdentity(made, "", AT_EMPTY_PATH, id)) {
    const DosError e = DosErrorOf(errno, FileOp::Create);
    close(made);
    unlinkat(dir, name.c_str(), 0);
    close(dir);
    id = {};
    return e;
  }
  // The lock is taken on a twin of the descriptor, so it lives as long as
  // the file is held. Only a copy asking at this very moment can hold a
  // lock on a file this new, and it lets go at once. Where the file system
  // has no locks the file is still made, only not known to other copies.
  const int lock = fcntl(made, F_DUPFD_CLOEXEC, 0);
  if (lock >= 0) {
    int r;
    do {
      r = flock(lock, LOCK_EX);
    } while (r != 0 && errno == EINTR);
  }
  // The directory is held only where its path is too long to name it by:
  // every descriptor held is one fewer for reading files.
  std::string path = JoinPath(place.Path(), name);
  int held_dir = dir;
  if (path.size() < PATH_MAX) {
    close(dir);
    held_dir = -1;
  }
  held_.push_back(Held{held_dir, lock, name, std::move(path), id});
  fd = made;
  return DosOk;
}

namespace {

// The path the open file `fd` has now, as the host names it (wherever its
// directory has moved), into `path`; false where it has none to give (no
// descriptor, no /proc, a path too long). Allocates nothing.
bool PathNow(int fd, char (&path)[PATH_MAX]) {
  if (fd < 0) return false;
  char link[32] = "/proc/self/fd/";
  char digits[12];
  int n = 0;
  for (unsigned v = static_cast<unsigned>(fd); n == 0 || v != 0; v /= 10) {
    digits[n++] = static_cast<char>('0' + v % 10);
  }
  size_t at = std::strlen(link);
  while (n > 0) link[at++] = digits[--n];
  link[at] = '\0';
  const ssize_t got = readlink(link, path, sizeof path - 1);
  if (got <= 0 || path[0] != '/') return false;
  path[got] = '\0';
  return true;
}

bool EndsInName(const char* path, const std::string& name) {
  const size_t n = std::strlen(path);
  return n > name.size() && path[n - name.size() - 1] == '/' &&
         name.compare(0, name.size(), path + n - name.size()) == 0;
}

}  // namespace

void FileSystem::LetGo(size_t i) {
  Held& h = held_[i];
  if (h.Lock >= 0) close(h.Lock);
  if (h.Dir >= 0) close(h.Dir);
  held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(i));
}

DosError FileSystem::DeleteIfSame(const std::string& host_path, FileId id) {
  for (size_t i = 0; i < held_.size(); ++i) {
    const Held& h = held_[i];
    if (h.Path != host_path || h.Id != id) continue;
    FileId there;
    DosError r = DosOk;
    char now[PATH_MAX];
    const int dir = h.Dir >= 0 ? h.Dir : AT_FDCWD;
    const char* name = h.Dir >= 0 ? h.Name.c_str() : h.Path.c_str();
    // Only under its own name: a work file the user renamed is theirs.
    if (h.Dir < 0 && PathNow(h.Lock, now) && EndsInName(now, h.Name)) name = now;
    if (!host_dirs::StatIdentity(dir, name, AT_SYMLINK_NOFOLLOW, there)) {
      r = DosErrorOf(errno, FileOp::Open);
    } else if (there != id) {
      r = DosFileNotFound;
    } else if (unlinkat(dir, name, 0) != 0) {
      r = DosErrorOf(errno, FileOp::Open);
    }
    // Gone, or no longer under its name: it is not ours to hold any more.
    if (r == DosOk || r == DosFileNotFound) LetGo(i);
    return r;
  }
  const HostPath where = LocateHost(host_path);
  FileId there;
  if (!host_dirs::StatIdentity(where.Dir(), where.Rest(), AT_SYMLINK_NOFOLLOW, there)) {
    return DosErrorOf(errno, FileOp::Open);
  }
  if (there != id) return DosFileNotFound;
  if (unlinkat(where.Dir(), where.Rest(), 0) != 0) return DosErrorOf(errno, FileOp::Open);
  return DosOk;
}

bool FileSystem::IsHeld(std::string_view path) const {
  const HostPath where = Locate(path);
  // Only a regular file is opened: opening a device may act on it.
  struct stat st;
  if (fstatat(where.Dir(), where.Rest(), &st, 0) != 0 || !S_ISREG(st.st_mode)) return false;
  const int fd = openat(where.Dir(), where.Rest(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

DosError FileSystem::RemoveDir(const std::string& host_path) {
  // A path the host takes at once costs no allocation.
  if (host_path.size() < PATH_MAX) {
    if (rmdir(host_path.c_str()) != 0) return DosErrorOf(errno, FileOp::Directory);
    return DosOk;
  }
  HostPath where(AT_FDCWD, false, host_path, host_path);
  where.ShortenWay();
  if (unlinkat(where.Dir(), where.Rest(), AT_REMOVEDIR) != 0) {
    return DosErrorOf(errno, FileOp::Directory);
  }
  return DosOk;
}

}  // namespace vz
