// SPDX-License-Identifier: MIT
// The file system as the program sees it: one current directory, DOS paths
// mapped onto the host tree, enumeration by wildcard mask, and delete; and
// the one translation of host error numbers into DOS codes.
//
// The current directory is held as an open descriptor together with its
// canonical absolute path. Paths are resolved from that descriptor one part
// at a time (host_path.cpp), so a directory deeper than any path the host
// takes at once is as good as any other; the process's own working
// directory is never used or changed. The start directory is held by
// descriptor too, so the end of the run returns to it at any depth.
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
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/files/files.h"
#include "platform/files/host_dirs.h"
#include "platform/text/text.h"

namespace vz {

namespace {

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

// Byte `b` (0 to 15) of the name a key was made of.
unsigned ByteOf(const SortKey& k, int b) {
  return static_cast<unsigned>((b < 8 ? k.Hi >> (8 * (7 - b)) : k.Lo >> (8 * (15 - b))) & 0xFF);
}

// The places of the entries of `found` in byte order of their host names,
// so every run and every machine lists the same way. Most names differ in
// their first 16 bytes, so the order is made by those, a byte at a time
// from the last (a radix sort, each pass keeping the order of the one
// before, a byte alike in every name passed over: the many names of one
// pattern differ in a few), and only names alike in all 16 are compared
// whole.
template <class Found>
std::vector<uint32_t> ByteOrder(const std::vector<Found>& found) {
  const size_t n = found.size();
  std::vector<SortKey> keys, spare(n);
  keys.reserve(n);
  std::vector<std::array<uint32_t, 256>> counts(16);
  for (size_t i = 0; i < n; ++i) {
    keys.push_back(KeyOf(found[i].Host, static_cast<uint32_t>(i)));
    for (int b = 0; b < 16; ++b) ++counts[b][ByteOf(keys.back(), b)];
  }
  for (int b = 15; b >= 0 && n > 1; --b) {
    std::array<uint32_t, 256>& count = counts[b];
    if (count[ByteOf(keys[0], b)] == n) continue;
    uint32_t at = 0;
    for (uint32_t& c : count) at += std::exchange(c, at);
    for (const SortKey& k : keys) spare[count[ByteOf(k, b)]++] = k;
    keys.swap(spare);
  }
  const auto alike = [](const SortKey& a, const SortKey& b) {
    return a.Hi == b.Hi && a.Lo == b.Lo;
  };
  for (auto run = keys.begin(); run != keys.end();) {
    const auto past =
        std::find_if_not(run, keys.end(), [&](const SortKey& k) { return alike(k, *run); });
    if (past - run > 1) {
      std::sort(run, past, [&found](const SortKey& a, const SortKey& b) {
        return found[a.At].Host < found[b.At].Host;
      });
    }
    run = past;
  }
  std::vector<uint32_t> order;
  order.reserve(n);
  for (const SortKey& k : keys) order.push_back(k.At);
  return order;
}

// Whether the listing keeps the entry `e` of the directory `dir`: a
// regular file, or a directory when asked for; a link as what it names.
bool Listed(int dir, const dirent& e, bool want_dirs) {
  switch (e.d_type) {
    case DT_REG:
      return true;
    case DT_DIR:
      return want_dirs;
    case DT_LNK:
    case DT_UNKNOWN: {
      // A broken link names nothing.
      struct stat st;
      return fstatat(dir, e.d_name, &st, 0) == 0 &&
             (S_ISREG(st.st_mode) || (want_dirs && S_ISDIR(st.st_mode)));
    }
    default:  // FIFOs, sockets, devices: reading them could block or never end
      return false;
  }
}

}  // namespace

// The directory being read between StartListing and EndListing.
struct FileSystem::Listing {
  DIR* Dir = nullptr;  // null once read to its end (or never opened)
  std::string Mask;
  bool WantDirs = false;
  DosError Error = DosOk;
  ~Listing() {
    if (Dir != nullptr) closedir(Dir);
  }
};

FileSystem::FileSystem() {
  dirfd_ = host_dirs::OpenDirectoryAt(AT_FDCWD, ".");
  if (dirfd_ >= 0) {
    // getcwd names directories up to PATH_MAX long; a deeper one is named
    // from its descriptor.
    if (char* here = getcwd(nullptr, 0); here != nullptr) {
      cwd_ = here;
      free(here);
    } else {
      cwd_ = host_dirs::PathOfDir(dirfd_);
    }
  }
  if (cwd_.empty()) {
    // The process's directory is gone or cannot be named; the root is the
    // one directory that always exists.
    if (dirfd_ >= 0) close(dirfd_);
    cwd_.assign(1, '/');  // (not = "/": GCC 12 warns falsely on that form)
    dirfd_ = host_dirs::OpenDirectoryAt(AT_FDCWD, "/");
  }
}

FileSystem::~FileSystem() {
  while (!held_.empty()) LetGo(held_.size() - 1);
  if (start_fd_ >= 0) close(start_fd_);
  if (dirfd_ >= 0) close(dirfd_);
}

void FileSystem::Enter(int fd, std::string path) {
  if (dirfd_ >= 0) close(dirfd_);
  dirfd_ = fd;
  cwd_ = std::move(path);
  last_found_ = {};
}

DosError FileSystem::ChangeDir(std::string_view path) {
  if (HostForm(path).empty()) return DosOk;  // nothing, or a drive alone
  const HostPath target = Locate(path);
  const int fd = host_dirs::OpenDirectoryAt(target.Dir(), target.Rest());
  if (fd < 0) return DosErrorOf(errno, FileOp::Directory);
  if (faccessat(fd, ".", X_OK, 0) != 0) {
    // Seen but not enterable: nothing inside could be opened.
    close(fd);
    return DosAccessDenied;
  }
  // A link entered last names its directory by the directory's own path.
  struct stat st;
  std::string canonical;
  if (!target.canonical_ || (fstatat(target.Dir(), target.Rest(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                             S_ISLNK(st.st_mode))) {
    canonical = host_dirs::PathOfDir(fd);
  }
  Enter(fd, canonical.empty() ? target.Path() : std::move(canonical));
  return DosOk;
}

void FileSystem::HoldStartDir() {
  if (start_fd_ >= 0) close(start_fd_);
  // Held open only where its path is too long to name it by: every
  // descriptor held is one fewer for reading files.
  start_fd_ = dirfd_ >= 0 && cwd_.size() >= PATH_MAX ? fcntl(dirfd_, F_DUPFD_CLOEXEC, 0) : -1;
  start_ = cwd_;
}

int FileSystem::OpenLeaving(const std::function<int()>& open) {
  int fd = open();
  if (fd < 0 && (errno == EMFILE || errno == ENFILE) && dirfd_ >= 0) {
    close(dirfd_);
    dirfd_ = -1;
    fd = open();
  }
  return fd;
}

DosError FileSystem::ReturnToStartDir() {
  struct stat st;
  // A start directory removed since (perhaps made again under its name) is
  // looked for by its path, as any other.
  if (start_fd_ < 0 && start_.size() < PATH_MAX) {
    // Its path is a real one (no link, no ".."), so it is opened as it
    // stands, with one descriptor, where a walk part by part takes two.
    const int fd =
        OpenLeaving([this] { return open(start_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd >= 0 && faccessat(fd, ".", X_OK, 0) == 0) {
      Enter(fd, start_);
      return DosOk;
    }
    if (fd >= 0) close(fd);
  }
  if (start_fd_ < 0 || fstat(start_fd_, &st) != 0 || st.st_nlink == 0) return ChangeDir(start_);
  int fd =
      OpenLeaving([this] { return openat(start_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0 && errno == EACCES) {
    fd = OpenLeaving([this] { return fcntl(start_fd_, F_DUPFD_CLOEXEC, 0); });
  }
  if (fd < 0) return DosErrorOf(errno, FileOp::Directory);
  if (faccessat(fd, ".", X_OK, 0) != 0) {
    close(fd);
    return DosAccessDenied;
  }
  Enter(fd, start_);
  return DosOk;
}

DosError FileSystem::FindFirst(std::string_view mask, uint8_t attr, std::string& name) {
  StartListing(mask, attr);
  return EndListing(name);
}

void FileSystem::StartListing(std::string_view mask, uint8_t attr) {
  found_.clear();
  order_.clear();
  next_found_ = 0;
  last_found_ = {};
  listing_ = std::make_unique<Listing>();
  Listing& l = *listing_;
  // A mask names entries of this directory only.
  if (mask.empty() || mask.find_first_of("/\\") != std::string_view::npos) {
    l.Error = DosNoMoreFiles;
    return;
  }
  if (dirfd_ < 0) {
    l.Error = DosPathNotFound;
    return;
  }
  l.Dir = host_dirs::OpenListing(dirfd_);
  // No descriptor left to list with is told apart from a directory that
  // cannot be listed.
  if (l.Dir == nullptr) {
    l.Error = errno == EMFILE || errno == ENFILE ? DosTooManyFiles : DosPathNotFound;
    return;
  }
  l.Mask.assign(mask);
  l.WantDirs = (attr & AttrDirectory) != 0;
}

const std::string* FileSystem::ListNext() {
  if (!listing_ || listing_->Dir == nullptr) return nullptr;
  Listing& l = *listing_;
  for (;;) {
    errno = 0;
    const dirent* e = readdir(l.Dir);
    if (e == nullptr) {
      if (errno != 0) l.Error = DosPathNotFound;
      closedir(l.Dir);
      l.Dir = nullptr;
      return nullptr;
    }
    const std::string_view entry(e->d_name);
    if (entry == "." || entry == "..") continue;
    std::string shown = host_dirs::Shown(entry);
    if (!MaskMatches(l.Mask, shown) || !Listed(dirfd(l.Dir), *e, l.WantDirs)) continue;
    found_.push_back({std::string(entry), std::move(shown), static_cast<uint32_t>(found_.size())});
    return &found_.back().Shown;
  }
}

DosError FileSystem::EndListing(std::string& name) {
  name.clear();
  while (ListNext() != nullptr) {
  }
  const DosError error = listing_ ? listing_->Error : DosNoMoreFiles;
  listing_.reset();
  if (error != DosOk) {
    found_.clear();
    return error;
  }
  order_ = ByteOrder(found_);
  return FindNext(name);
}

void FileSystem::FindRest(std::vector<std::string>& names, std::vector<uint32_t>* listed) {
  names.reserve(names.size() + order_.size() - next_found_);
  // The entries are taken in byte order, from all over the listing: the
  // next few are asked for ahead, each a miss of the cache otherwise.
  constexpr size_t kAhead = 8;
  for (size_t i = next_found_; i < order_.size(); ++i) {
    if (i + kAhead < order_.size()) __builtin_prefetch(&found_[order_[i + kAhead]].Shown);
    Found& f = found_[order_[i]];
    names.push_back(std::move(f.Shown));
    if (listed != nullptr) listed->push_back(f.Listed);
  }
  EndOfListing();
}

void FileSystem::EndOfListing() {
  // The entries' room is given back, not merely emptied: a listing of a
  // large directory holds megabytes that its caller goes on without.
  found_ = {};
  order_ = {};
  next_found_ = 0;
  last_found_ = {};
}

DosError FileSystem::FindNext(std::string& name) {
  if (next_found_ >= order_.size()) {
    EndOfListing();
    name.clear();
    return DosNoMoreFiles;
  }
  last_found_ = std::move(found_[order_[next_found_++]]);
  name = last_found_.Shown;
  return DosOk;
}

DosError FileSystem::Delete(std::string_view path) {
  if (HostForm(path).empty()) return DosFileNotFound;
  const HostPath target = Locate(path);
  if (unlinkat(target.Dir(), target.Rest(), 0) == 0) return DosOk;
  return DosErrorOf(errno, FileOp::Open);
}

FileId FileSystem::IdentityOfOpen(int fd) {
  FileId id;
  if (!host_dirs::StatIdentity(fd, "", AT_EMPTY_PATH, id)) id = {};
  return id;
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
