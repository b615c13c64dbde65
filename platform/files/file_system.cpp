// SPDX-License-Identifier: MIT
// The file system as the program sees it: one current directory, DOS paths
// mapped onto the host tree, enumeration by wildcard mask, and delete; the
// files the program makes for itself (a private directory, files created
// exclusively and known by their identity); and the one translation of host
// error numbers into DOS codes.
//
// The current directory is held as a canonical absolute path together with
// an open descriptor of it. Paths are resolved as strings against that path:
// each part that exists as typed is taken as it stands, any other is looked
// up in its directory ignoring letter case (the DOS names the user types are
// upper case, the host's mostly lower), and the directories on the way are
// made canonical so ".." always means the real parent.
//
// Names cross this boundary in two encodings: the program's are code page
// 437 bytes, the host's UTF-8. A name given here goes to the host with each
// byte of 128 and above as its character in UTF-8; a host name handed out
// (by FindFirst and FindNext) is the code page 437 form of its characters
// ("?" where code page 437 lacks one). A name that was handed out leads back
// to its own entry even where that form is not reversible: the entry found
// last is remembered, and any other name is also looked for by the code
// page 437 forms of the directory's entries.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/files/files.h"
#include "platform/text/text.h"

namespace vz {

namespace {

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

// The canonical form of an existing path, or "" when it cannot be had.
std::string RealPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return "";
  std::string result(real);
  free(real);
  return result;
}

// The first 16 bytes of a name as two numbers that order as the bytes do
// (zeros after a shorter name, which holds no zero byte).
struct SortKey {
  uint64_t Hi = 0, Lo = 0;
  uint32_t At = 0;
};

SortKey KeyOf(std::string_view name, uint32_t at) {
  SortKey k;
  k.At = at;
  for (size_t i = 0; i < 16; ++i) {
    const uint64_t byte = i < name.size() ? static_cast<uint8_t>(name[i]) : 0;
    (i < 8 ? k.Hi : k.Lo) |= byte << (8 * (7 - i % 8));
  }
  return k;
}

// Puts a listing in byte order of the host names, so every run and every
// machine lists the same way. Most names differ in their first 16 bytes, so
// the order is decided on small keys, and the entries are moved once.
template <class Found>
void SortByteOrder(std::vector<Found>& found) {
  std::vector<SortKey> keys;
  keys.reserve(found.size());
  for (size_t i = 0; i < found.size(); ++i) {
    keys.push_back(KeyOf(found[i].Host, static_cast<uint32_t>(i)));
  }
  std::sort(keys.begin(), keys.end(), [&found](const SortKey& a, const SortKey& b) {
    if (a.Hi != b.Hi) return a.Hi < b.Hi;
    if (a.Lo != b.Lo) return a.Lo < b.Lo;
    return found[a.At].Host < found[b.At].Host;
  });
  std::vector<Found> sorted;
  sorted.reserve(found.size());
  for (const SortKey& k : keys) sorted.push_back(std::move(found[k.At]));
  found.swap(sorted);
}

// A host name as the program shows it: its characters in code page 437.
std::string Shown(std::string_view host_name) {
  return HasHighBytes(host_name) ? Cp437FromUtf8(host_name) : std::string(host_name);
}

// The name under which `part` (code page 437) exists in `dir`: its UTF-8
// form, or its bytes as they are (a host name that is not UTF-8, or a part
// of a host path), when either is there; else the first entry in byte order
// whose code page 437 form equals it ignoring letter case. "" when there is
// none.
std::string ExistingName(const std::string& dir, std::string_view part) {
  struct stat st;
  const bool high = HasHighBytes(part);
  const std::string host = high ? Utf8FromCp437(part) : std::string(part);
  if (lstat(JoinPath(dir, host).c_str(), &st) == 0) return host;
  if (errno != ENOENT && errno != ENOTDIR) return "";
  if (high && lstat(JoinPath(dir, part).c_str(), &st) == 0) return std::string(part);
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return "";
  std::string best;
  while (const dirent* e = readdir(d)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    if (SameIgnoringCase(Shown(name), part) && (best.empty() || name < best)) best.assign(name);
  }
  closedir(d);
  return best;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A directory descriptor for the current directory: readable where it can
// be (so it can be listed), else a bare path handle (it can still be entered
// and used as the base of openat).
int OpenDirectory(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd;
}

// The identity of what `path` names relative to `dirfd` (AT_EMPTY_PATH
// with "" names dirfd itself); false with errno set when it cannot be had.
// Safe in a signal handler.
bool StatIdentity(int dirfd, const char* path, int flags, FileId& id) {
  struct statx sx;
  if (statx(dirfd, path, flags, STATX_INO | STATX_BTIME, &sx) != 0) return false;
  id.Dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  id.Ino = sx.stx_ino;
  id.Born = (sx.stx_mask & STATX_BTIME) != 0
                ? static_cast<int64_t>(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec
                : 0;
  return true;
}

}  // namespace

DosError DosErrorOf(int err, FileOp op) {
  switch (err) {
    case EMFILE:
    case ENFILE:
      return DosTooManyFiles;
    case EACCES:
    case EPERM:
      return DosAccessDenied;
    default:
      break;
  }
  switch (op) {
    case FileOp::Open:
      switch (err) {
        case ENOENT:
          return DosFileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
          return DosPathNotFound;
        case EIO:
          return DosReadFault;
        default:  // EISDIR, EROFS, EBUSY, ENXIO (a socket), ENODEV, ...
          return DosAccessDenied;
      }
    case FileOp::Create:
      switch (err) {
        case ENOENT:  // a directory on the way is missing
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
          return DosPathNotFound;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
        case EIO:
          return DosWriteFault;
        default:  // EEXIST, EROFS, EISDIR, ETXTBSY, ENXIO, ...
          return DosAccessDenied;
      }
    case FileOp::Write:
      switch (err) {
        case EBADF:  // opened for reading only
          return DosAccessDenied;
        default:  // ENOSPC, EFBIG, EDQUOT, EIO, ...
          return DosWriteFault;
      }
    case FileOp::Directory:
      return DosPathNotFound;  // ENOENT, ENOTDIR, ELOOP, ENAMETOOLONG, ...
  }
  return DosAccessDenied;
}

FileSystem::FileSystem() {
  char* here = getcwd(nullptr, 0);
  if (here != nullptr) {
    cwd_ = here;
    free(here);
    dirfd_ = OpenDirectory(cwd_);
  }
  if (dirfd_ < 0) {
    // The process's directory is gone or cannot be named; the root is the
    // one directory that always exists.
    cwd_.assign(1, '/');  // (not = "/": GCC 12 warns falsely on that form)
    dirfd_ = OpenDirectory(cwd_);
  }
}

FileSystem::~FileSystem() {
  if (dirfd_ >= 0) close(dirfd_);
}

std::string FileSystem::Resolve(std::string_view path) const {
  // An absolute host path that exists exactly as written stands as it is,
  // so a directory whose name holds a backslash (the start directory, say)
  // can always be named again.
  if (!path.empty() && path[0] == '/' && path.find('\\') != std::string_view::npos) {
    struct stat st;
    const std::string raw(path);
    if (lstat(raw.c_str(), &st) == 0) return raw;
  }
  // The entry handed out last is the one its name stands for.
  if (!last_found_.Shown.empty() && path == last_found_.Shown) {
    return JoinPath(cwd_, last_found_.Host);
  }
  const std::string host = HostForm(path);
  std::string cur = (!host.empty() && host[0] == '/') ? std::string("/") : cwd_;
  bool found = true;  // cur is an existing directory in canonical form
  size_t at = 0;
  while (at < host.size()) {
    size_t stop = host.find('/', at);
    if (stop == std::string::npos) stop = host.size();
    const std::string_view part = std::string_view(host).substr(at, stop - at);
    at = stop + 1;
    const bool last = host.find_first_not_of('/', stop) == std::string::npos;
    if (part.empty() || part == ".") continue;
    if (!found) {
      // Below a missing part nothing can exist; keep the rest as typed so
      // the operation fails on it as it would on the host.
      cur = JoinPath(cur, Utf8FromCp437(part));
      continue;
    }
    if (part == "..") {
      cur = ParentDir(cur);
      continue;
    }
    const std::string name = ExistingName(cur, part);
    if (name.empty()) {
      found = false;
      cur = JoinPath(cur, Utf8FromCp437(part));
      continue;
    }
    const std::string next = JoinPath(cur, name);
    if (last) {
      // The last part is not followed: a link stays a link, so Delete
      // removes the link and not what it names.
      cur = next;
      break;
    }
    const std::string real = RealPath(next);
    if (!real.empty() && IsDirectory(real)) {
      cur = real;
    } else {
      found = false;
      cur = next;
    }
  }
  return cur;
}

DosError FileSystem::ChangeDir(std::string_view path) {
  if (HostForm(path).empty()) return DosOk;  // nothing, or a drive alone
  const std::string target = Resolve(path);
  const int fd = OpenDirectory(target);
  if (fd < 0) return DosErrorOf(errno, FileOp::Directory);
  if (access(target.c_str(), X_OK) != 0) {
    // Seen but not enterable: nothing inside could be opened.
    close(fd);
    return DosAccessDenied;
  }
  std::string canonical = RealPath(target);
  if (canonical.empty()) canonical = target;
  if (dirfd_ >= 0) close(dirfd_);
  dirfd_ = fd;
  cwd_ = std::move(canonical);
  last_found_ = {};
  return DosOk;
}

DosError FileSystem::FindFirst(std::string_view mask, uint8_t attr, std::string& name) {
  return FindFirst(mask, attr, name, nullptr);
}

DosError FileSystem::FindFirst(std::string_view mask, uint8_t attr, std::string& name,
                               const std::function<void(const std::string&)>& each) {
  found_.clear();
  next_found_ = 0;
  last_found_ = {};
  name.clear();
  // A mask names entries of this directory only.
  if (mask.empty() || mask.find_first_of("/\\") != std::string_view::npos) return DosNoMoreFiles;
  if (dirfd_ < 0) return DosPathNotFound;
  // A descriptor of its own, so the listing has its own position and the
  // current directory's descriptor is left as it is.
  const int fd = openat(dirfd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return DosPathNotFound;
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    close(fd);
    return DosPathNotFound;
  }
  const bool want_dirs = (attr & AttrDirectory) != 0;
  bool failed = false;
  for (;;) {
    errno = 0;
    const dirent* e = readdir(d);
    if (e == nullptr) {
      failed = errno != 0;
      break;
    }
    const std::string_view entry(e->d_name);
    if (entry == "." || entry == "..") continue;
    std::string shown = Shown(entry);
    if (!MaskMatches(mask, shown)) continue;
    bool keep = false;
    switch (e->d_type) {
      case DT_REG:
        keep = true;
        break;
      case DT_DIR:
        keep = want_dirs;
        break;
      case DT_LNK:
      case DT_UNKNOWN: {
        // Links count as what they name; a broken link names nothing.
        struct stat st;
        if (fstatat(fd, e->d_name, &st, 0) == 0) {
          keep = S_ISREG(st.st_mode) || (want_dirs && S_ISDIR(st.st_mode));
        }
        break;
      }
      default:  // FIFOs, sockets, devices: reading them could block or never end
        break;
    }
    if (keep) {
      found_.push_back(
          {std::string(entry), std::move(shown), static_cast<uint32_t>(found_.size())});
      if (each) each(found_.back().Shown);
    }
  }
  closedir(d);
  if (failed) {
    found_.clear();
    return DosPathNotFound;
  }
  SortByteOrder(found_);
  return FindNext(name);
}

void FileSystem::FindRest(std::vector<std::string>& names, std::vector<uint32_t>* listed) {
  names.reserve(names.size() + found_.size() - next_found_);
  for (size_t i = next_found_; i < found_.size(); ++i) {
    names.push_back(std::move(found_[i].Shown));
    if (listed != nullptr) listed->push_back(found_[i].Listed);
  }
  found_.clear();
  next_found_ = 0;
  last_found_ = {};
}

DosError FileSystem::FindNext(std::string& name) {
  if (next_found_ >= found_.size()) {
    found_.clear();
    next_found_ = 0;
    last_found_ = {};
    name.clear();
    return DosNoMoreFiles;
  }
  last_found_ = std::move(found_[next_found_++]);
  name = last_found_.Shown;
  return DosOk;
}

DosError FileSystem::Delete(std::string_view path) {
  if (HostForm(path).empty()) return DosFileNotFound;
  const std::string target = Resolve(path);
  if (unlinkat(dirfd_, target.c_str(), 0) == 0) return DosOk;
  return DosErrorOf(errno, FileOp::Open);
}

DosError FileSystem::IdentityOf(std::string_view path, FileId& id) const {
  id = {};
  if (path.empty()) return DosFileNotFound;
  const std::string p(path);
  if (!StatIdentity(dirfd_ >= 0 ? dirfd_ : AT_FDCWD, p.c_str(), 0, id)) {
    id = {};
    return DosErrorOf(errno, FileOp::Open);
  }
  return DosOk;
}

FileId FileSystem::IdentityOfOpen(int fd) {
  FileId id;
  if (!StatIdentity(fd, "", AT_EMPTY_PATH, id)) id = {};
  return id;
}

DosError FileSystem::ProbePlace(const std::string& dir) const {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return DosErrorOf(errno, FileOp::Directory);
  if (!S_ISDIR(st.st_mode)) return DosPathNotFound;
  struct statvfs v;
  if (statvfs(dir.c_str(), &v) != 0) return DosErrorOf(errno, FileOp::Directory);
  if ((v.f_flag & ST_RDONLY) != 0) return DosAccessDenied;
  // Root may use the blocks kept back for it; everyone else may not.
  const auto free_blocks = geteuid() == 0 ? v.f_bfree : v.f_bavail;
  return free_blocks == 0 ? DosWriteFault : DosOk;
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

DosError FileSystem::CreateExclusive(const std::string& host_path, int& fd, FileId& id) const {
  fd = -1;
  id = {};
  if (host_path.empty()) return DosPathNotFound;
  int made;
  do {
    made = open(host_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (made < 0 && errno == EINTR);
  if (made < 0) return DosErrorOf(errno, FileOp::Create);
  // The umask may have taken bits off 0600; the file is ours to read and
  // write, and no one else's, whatever it was.
  if (fchmod(made, 0600) != 0 || !StatIdentity(made, "", AT_EMPTY_PATH, id)) {
    const DosError e = DosErrorOf(errno, FileOp::Create);
    close(made);
    unlink(host_path.c_str());
    id = {};
    return e;
  }
  fd = made;
  return DosOk;
}

DosError FileSystem::DeleteIfSame(const std::string& host_path, FileId id) {
  FileId there;
  if (!StatIdentity(AT_FDCWD, host_path.c_str(), AT_SYMLINK_NOFOLLOW, there)) {
    return DosErrorOf(errno, FileOp::Open);
  }
  if (there != id) return DosFileNotFound;
  if (unlink(host_path.c_str()) != 0) return DosErrorOf(errno, FileOp::Open);
  return DosOk;
}

DosError FileSystem::RemoveDir(const std::string& host_path) {
  if (rmdir(host_path.c_str()) != 0) return DosErrorOf(errno, FileOp::Directory);
  return DosOk;
}

void FileSystem::ReadAhead(std::string_view name, int64_t bytes) const {
  if (dirfd_ < 0 || name.find('/') != std::string_view::npos) return;
  const std::string n(name);
  // Only a regular file is opened: opening a device may act on it.
  struct stat st;
  if (fstatat(dirfd_, n.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) return;
  const int fd = openat(dirfd_, n.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  posix_fadvise(fd, 0, static_cast<off_t>(bytes), POSIX_FADV_WILLNEED);
  close(fd);
}

}  // namespace vz
