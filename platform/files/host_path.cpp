// SPDX-License-Identifier: MIT
// Paths reached one part at a time from directory descriptors.
//
// A path is never handed to the host as one absolute string: the host
// refuses strings longer than PATH_MAX, and a directory can lie deeper than
// that. Resolution starts from the current directory's descriptor (or the
// root's) and enters each directory on the way by openat, so each call the
// host sees names one part, and what comes out (a HostPath) is a directory
// held open and the short way from it to the entry. The absolute path is
// kept beside it as a string, for what shows it and for identity; it is
// kept canonical as the walk goes (".." is the real parent, a link entered
// is replaced by the path of the directory it led to), so it names the
// directory the descriptor holds.
//
// A DOS path's parts are found as typed or else ignoring letter case (the
// DOS names the user types are upper case, the host's mostly lower): each
// part that exists as typed is taken as it stands, any other is looked up
// in its directory's listing. A host path given as a string is taken as
// written; only when it is longer than the host takes at once are its first
// parts entered one by one.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/files/files.h"
#include "platform/files/host_dirs.h"
#include "platform/text/text.h"

namespace vz {

namespace host_dirs {

int OpenDirectoryAt(int dir, const char* rest) {
  int fd = openat(dir, rest, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) fd = OpenPathAt(dir, rest);
  return fd;
}

int OpenPathAt(int dir, const char* rest) {
  return openat(dir, rest, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

DIR* OpenListing(int dir) {
  const int list = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list < 0) return nullptr;
  DIR* d = fdopendir(list);
  if (d == nullptr) close(list);
  return d;
}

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

namespace {

// The name under which the directory `dir` (device and inode `st`) stands
// in its parent `parent`; "" when none does. An entry whose inode number
// matches is confirmed first; a mount point shows its own device and inode
// only when asked, so every directory is asked when none matched.
std::string NameIn(int parent, const struct stat& st) {
  DIR* d = OpenListing(parent);
  if (d == nullptr) return "";
  std::string found;
  for (const bool by_inode : {true, false}) {
    rewinddir(d);
    while (const dirent* e = readdir(d)) {
      const std::string_view name(e->d_name);
      if (name == "." || name == "..") continue;
      if (by_inode ? e->d_ino != st.st_ino : (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN)) {
        continue;
      }
      struct stat there;
      if (fstatat(parent, e->d_name, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
          there.st_dev == st.st_dev && there.st_ino == st.st_ino) {
        found.assign(name);
        break;
      }
    }
    if (!found.empty()) break;
  }
  closedir(d);
  return found;
}

// The path of `fd` found by walking up through ".." to the root, naming
// each directory by its entry in its parent.
std::string WalkUp(int fd) {
  std::vector<std::string> names;
  int cur = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  bool ok = cur >= 0;
  while (ok) {
    struct stat st, up_st;
    const int up = openat(cur, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (up < 0 || fstat(cur, &st) != 0 || fstat(up, &up_st) != 0) {
      ok = false;
    } else if (up_st.st_dev == st.st_dev && up_st.st_ino == st.st_ino) {
      close(up);
      break;  // the root is its own parent
    } else {
      names.push_back(NameIn(up, st));
      ok = !names.back().empty();
    }
    close(cur);
    cur = up;
  }
  if (cur >= 0) close(cur);
  if (!ok) return "";
  std::string path;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    path += '/';
    path += *it;
  }
  return path.empty() ? std::string(1, '/') : path;
}

}  // namespace

std::string PathOfDir(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_nlink == 0) return "";  // removed
  // The host names its open files in /proc as far as a page holds them.
  char link[40];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::string path(PATH_MAX, '\0');
  const ssize_t n = readlink(link, path.data(), path.size());
  if (n > 0 && static_cast<size_t>(n) < path.size() && path[0] == '/') {
    path.resize(static_cast<size_t>(n));
    return path;
  }
  return WalkUp(fd);
}

}  // namespace host_dirs

namespace {

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

// The name under which `part` (code page 437) exists in the directory
// `dir`, with what it is (not following a link) in `st`: its UTF-8 form,
// or its bytes as they are (a host name that is not UTF-8, or a part of a
// host path), when either is there; else the first entry in byte order
// whose code page 437 form equals it ignoring letter case. "" when there
// is none.
std::string ExistingName(int dir, std::string_view part, struct stat& st) {
  const bool high = HasHighBytes(part);
  const std::string host = high ? Utf8FromCp437(part) : std::string(part);
  if (fstatat(dir, host.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return host;
  if (errno != ENOENT && errno != ENOTDIR) return "";
  const std::string raw(part);
  if (high && fstatat(dir, raw.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return raw;
  DIR* d = host_dirs::OpenListing(dir);
  if (d == nullptr) return "";
  std::string best;
  while (const dirent* e = readdir(d)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    if (SameIgnoringCase(host_dirs::Shown(name), part) && (best.empty() || name < best))
      best.assign(name);
  }
  closedir(d);
  if (!best.empty() && fstatat(dir, best.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) best.clear();
  return best;
}

}  // namespace

HostPath::HostPath(int dir, bool owned, std::string rest, std::string path)
    : dir_(dir), owned_(owned), rest_(std::move(rest)), path_(std::move(path)) {}

HostPath::~HostPath() {
  if (owned_ && dir_ >= 0) close(dir_);
}

HostPath::HostPath(HostPath&& o) noexcept
    : dir_(std::exchange(o.dir_, -1)),
      owned_(std::exchange(o.owned_, false)),
      canonical_(o.canonical_),
      rest_(std::move(o.rest_)),
      path_(std::move(o.path_)) {}

HostPath& HostPath::operator=(HostPath&& o) noexcept {
  if (this != &o) {
    SetDir(std::exchange(o.dir_, -1), std::exchange(o.owned_, false));
    canonical_ = o.canonical_;
    rest_ = std::move(o.rest_);
    path_ = std::move(o.path_);
  }
  return *this;
}

void HostPath::SetDir(int dir, bool owned) {
  if (owned_ && dir_ >= 0) close(dir_);
  dir_ = dir;
  owned_ = owned;
}

void HostPath::ShortenWay() {
  // The host takes a path shorter than PATH_MAX at once; the first parts of
  // a longer one are entered one by one until the rest is that short.
  while (rest_.size() >= PATH_MAX) {
    if (rest_[0] == '/') {
      const int root = host_dirs::OpenPathAt(AT_FDCWD, "/");
      if (root < 0) return;
      SetDir(root, true);
      rest_.erase(0, rest_.find_first_not_of('/'));
      continue;
    }
    const size_t cut = rest_.find('/');
    if (cut == std::string::npos) return;  // one name too long: the host says so
    const std::string part = rest_.substr(0, cut);
    const int next = host_dirs::OpenPathAt(dir_, part.c_str());
    if (next < 0) {
      // The way ends here: what is left is this part and the next, so the
      // host's call on the rest fails as it would on the whole path (and
      // never creates anything in a directory it did not reach).
      const size_t from = rest_.find_first_not_of('/', cut);
      const size_t to = from == std::string::npos ? from : rest_.find('/', from);
      rest_ = from == std::string::npos ? part : part + "/" + rest_.substr(from, to - from);
      return;
    }
    SetDir(next, true);
    rest_.erase(0, cut);
    rest_.erase(0, rest_.find_first_not_of('/'));
  }
}

int HostPath::TakeDir() {
  int fd = -1;
  if (owned_) {
    fd = dir_;
  } else if (dir_ >= 0) {
    fd = fcntl(dir_, F_DUPFD_CLOEXEC, 0);
  } else if (dir_ == AT_FDCWD) {
    fd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  dir_ = -1;
  owned_ = false;
  return fd;
}

const FileSystem::Held* FileSystem::HeldAt(std::string_view path) const {
  for (const Held& h : held_) {
    if (h.Path == path) return &h;
  }
  return nullptr;
}

HostPath FileSystem::LocateHost(std::string_view host_path) const {
  std::string rest(host_path);
  int base = dirfd_ >= 0 ? dirfd_ : AT_FDCWD;
  std::string path = JoinPath(cwd_, host_path);
  if (!rest.empty() && rest[0] == '/') {
    path = rest;
    // Inside the current directory the way starts from its descriptor.
    if (rest == cwd_) {
      rest.assign(1, '.');
    } else if (cwd_.size() > 1 && rest.size() > cwd_.size() + 1 &&
               rest.compare(0, cwd_.size(), cwd_) == 0 && rest[cwd_.size()] == '/') {
      rest.erase(0, cwd_.size() + 1);
    } else {
      base = AT_FDCWD;
    }
  }
  HostPath where(base, false, std::move(rest), std::move(path));
  where.ShortenWay();
  return where;
}

// The walk of Locate: a DOS path's parts (in host form) entered one at a
// time from the current directory, or the root for an absolute path, each
// found as typed or else ignoring letter case. The path kept beside the
// descriptor stays canonical (".." the real parent, a link entered named
// by the path of the directory it led to).
class PathWalk {
 public:
  PathWalk(const FileSystem& fs, const std::string& host)
      : fs_(fs), host_(host), at_(fs.DirFd(), false, "", fs.CurrentDir()) {
    if (!host_.empty() && host_[0] == '/') {
      at_.SetDir(host_dirs::OpenPathAt(AT_FDCWD, "/"), true);
      at_.path_.assign(1, '/');
    }
  }

  HostPath Walk() {
    for (size_t pos = 0; pos < host_.size();) {
      size_t cut = host_.find('/', pos);
      if (cut == std::string::npos) cut = host_.size();
      const std::string_view part = std::string_view(host_).substr(pos, cut - pos);
      pos = cut + 1;
      if (part.empty() || part == ".") continue;
      if (!found_) {
        KeepTyped(part);
      } else if (part == "..") {
        EnterParent();
      } else {
        Enter(part, host_.find_first_not_of('/', cut) == std::string::npos);
      }
    }
    if (at_.rest_.empty()) at_.rest_.assign(1, '.');
    return std::move(at_);
  }

 private:
  // Below a missing part nothing can exist; the rest is kept as typed so
  // the operation fails on it as it would on the host.
  void KeepTyped(std::string_view part) {
    const std::string typed = Utf8FromCp437(part);
    at_.rest_ += '/';
    at_.rest_ += typed;
    at_.path_ = JoinPath(at_.path_, typed);
  }

  void EnterParent() {
    int up = host_dirs::OpenPathAt(at_.dir_, "..");
    if (up < 0) {
      // A directory that cannot be searched still has a parent by name.
      const HostPath parent = fs_.LocateHost(ParentDir(at_.path_));
      up = host_dirs::OpenPathAt(parent.Dir(), parent.Rest());
    }
    at_.path_ = ParentDir(at_.path_);
    if (up >= 0) {
      at_.SetDir(up, true);
    } else {
      found_ = false;
      at_.rest_ = "..";
    }
  }

  // The part as it exists in the directory reached: the entry itself when
  // it is the last (a link stays a link, so Delete removes the link and not
  // what it names), else the directory it is or a link leads to, entered.
  void Enter(std::string_view part, bool last) {
    struct stat st;
    const std::string name = ExistingName(at_.dir_, part, st);
    if (name.empty()) return Missing(Utf8FromCp437(part));
    if (last) {
      at_.rest_ = name;
      at_.path_ = JoinPath(at_.path_, name);
      if (S_ISLNK(st.st_mode)) at_.canonical_ = false;
      return;
    }
    int next = -1;
    if (S_ISDIR(st.st_mode)) {
      next = openat(at_.dir_, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } else if (S_ISLNK(st.st_mode)) {
      next = host_dirs::OpenPathAt(at_.dir_, name.c_str());
    }
    if (next < 0) return Missing(name);
    at_.SetDir(next, true);
    std::string real = S_ISLNK(st.st_mode) ? host_dirs::PathOfDir(next) : std::string();
    if (real.empty()) {
      if (S_ISLNK(st.st_mode)) at_.canonical_ = false;
      real = JoinPath(at_.path_, name);
    }
    at_.path_ = std::move(real);
  }

  // The part `name` is missing (or no directory to enter): the way from
  // the directory reached is that part, and every part after it.
  void Missing(std::string name) {
    found_ = false;
    at_.path_ = JoinPath(at_.path_, name);
    at_.rest_ = std::move(name);
  }

  const FileSystem& fs_;
  const std::string& host_;
  // From at_'s directory, rest_ is the entry, or the parts from a missing
  // one on.
  HostPath at_;
  bool found_ = true;  // every part so far is an existing directory, entered
};

HostPath FileSystem::Locate(std::string_view path) const {
  // A file made and held here is reached through the directory it was
  // made in.
  if (const Held* h = HeldAt(path); h != nullptr && h->Dir >= 0) {
    return HostPath(h->Dir, false, h->Name, h->Path);
  }
  // An absolute host path that exists exactly as written stands as it is,
  // so a directory whose name holds a backslash (the start directory, say)
  // can always be named again.
  if (!path.empty() && path[0] == '/' && path.find('\\') != std::string_view::npos) {
    HostPath raw = LocateHost(path);
    struct stat st;
    if (fstatat(raw.Dir(), raw.Rest(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      raw.canonical_ = false;
      return raw;
    }
  }
  // The entry handed out last is the one its name stands for.
  if (!last_found_.Shown.empty() && path == last_found_.Shown) {
    return HostPath(dirfd_, false, last_found_.Host, JoinPath(cwd_, last_found_.Host));
  }
  return PathWalk(*this, HostForm(path)).Walk();
}

}  // namespace vz
