// SPDX-License-Identifier: MIT
// Text files written line by line, each line ended by CR LF.
//
// Lines gather in one buffer that goes to the file whenever it is full and
// at the close. The first failure of any write is kept and reported by
// Close, so a caller may write every line and test once at the end.
// WriteLines takes many finished lines at once and flushes after the very
// lines WriteLine would have flushed after, so both make the same writes
// and a full disk stops them at the same line; each such write goes out as
// the buffer and the caller's lines in one writev, not copied together.
//
// A replacing writer never writes into the file it replaces: it makes a new
// file with a hidden unique name in the same directory, and only when every
// byte has been written, synced and closed is that file renamed over the
// old one. Any failure removes the new file and leaves the old one whole.
// The writer holds that directory open and names both files in it, so a
// target at any depth is replaced like any other. It follows a link to the
// file it names only where the host itself would follow it for this user
// (MayFollow), and refuses the target otherwise.
#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "platform/files/files.h"
#include "platform/text_files/text_files.h"

namespace vz {

namespace {

constexpr size_t kBufferSize = 256 * 1024;
// The bytes of a replacement whose writing to the disk is started at once.
constexpr int64_t kSendBytes = 8 << 20;
constexpr int kMaxLinkHops = 40;

// A name for the new file of a replacement, hidden and unlikely to be
// taken: "." and the target's name (cut to stay inside the host's limit for
// one name), then six random letters.
std::string TempName(const std::string& target) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    bits =
        static_cast<uint64_t>(t.tv_nsec) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(getpid());
  }
  std::string name = ".";
  name += target.substr(0, 200);
  name += '.';
  for (int i = 0; i < 6; ++i, bits /= 62) name += kLetters[bits % 62];
  return name;
}

// The link `name` in `dir` followed one step: `dir` becomes the directory
// its text leads to and `name` the name there. The host's error number, or 0.
int FollowLink(int& dir, std::string& name) {
  std::string text(PATH_MAX, '\0');
  const ssize_t n = readlinkat(dir, name.c_str(), text.data(), text.size());
  if (n < 0) return errno;
  text.resize(static_cast<size_t>(n));
  const size_t cut = text.find_last_of('/');
  if (cut != std::string::npos) {
    const std::string way = cut == 0 ? std::string("/") : text.substr(0, cut);
    const int next = openat(dir, way.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (next < 0) return errno;
    close(dir);
    dir = next;
    text.erase(0, cut + 1);
  }
  // A text ending in "/" names the directory it leads to.
  name = text.empty() ? std::string(".") : std::move(text);
  return 0;
}

// The directory of the absolute path `path` opened as the path names it,
// into `dir`, and the name in it into `name`: the way to a target is
// walked a directory at a time, two descriptors at once, and where fewer
// were left the host walks it with none. The host's error number, or 0.
int OpenDirOf(const std::string& path, int& dir, std::string& name) {
  const size_t cut = path.find_last_of('/');
  if (cut == std::string::npos || cut + 1 == path.size()) return ENOENT;
  const std::string way = cut == 0 ? std::string("/") : path.substr(0, cut);
  dir = open(way.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return errno;
  name = path.substr(cut + 1);
  return 0;
}

// Whether the link `link` (its own status) in the directory `dir` may be
// followed, by the rule the host's own protection of links keeps: not in a
// directory every user may write to and only owners may delete from (as
// /tmp), unless the link belongs to this user or to the directory's owner.
// Anyone else may have planted it there to have our file written where it
// points.
bool MayFollow(int dir, const struct stat& link) {
  struct stat d;
  if (fstatat(dir, "", &d, AT_EMPTY_PATH) != 0) return false;
  constexpr mode_t kShared = S_ISVTX | S_IWOTH;
  if ((d.st_mode & kShared) != kShared) return true;
  return link.st_uid == geteuid() || link.st_uid == d.st_uid;
}

// The steps of a replacement. Each gives a DOS error code.
//
// The directory of the target `host` held in `dir` and the target's name
// there in `name`: the directory Locate reached, or where a directory on
// the way is missing, the one its host path names.
int HoldDirOf(HostPath& host, int& dir, std::string& name) {
  if (host.DirFound()) {
    name = host.Rest();
    dir = host.TakeDir();
    return dir < 0 ? DosErrorOf(errno, FileOp::Create) : DosOk;
  }
  const int err = OpenDirOf(host.Path(), dir, name);
  if (err == 0) return DosOk;
  // A directory on the way is missing: nothing can be made there. (Or
  // none is left to reach it with, which is said as that.)
  if (err == EMFILE || err == ENFILE) return DosErrorOf(err, FileOp::Create);
  struct stat st;
  return DosErrorOf(
      fstatat(host.Dir(), host.Rest(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? ENOENT : errno,
      FileOp::Create);
}

// The file the target `name` in `dir` is, links followed where they may
// be (`dir` and `name` then the file's): `exists` when there is one, with
// its status in `st`.
int FollowToFile(int& dir, std::string& name, struct stat& st, bool& exists) {
  for (int hops = 0;; ++hops) {
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? DosOk : DosErrorOf(errno, FileOp::Create);  // a new file
    }
    if (!S_ISLNK(st.st_mode)) {
      exists = true;
      return DosOk;
    }
    if (hops == kMaxLinkHops) return DosErrorOf(ELOOP, FileOp::Create);  // a loop of links
    if (!MayFollow(dir, st)) return DosAccessDenied;
    if (const int err = FollowLink(dir, name); err != 0) return DosErrorOf(err, FileOp::Create);
  }
}

// The mode of the new file: that of the file it replaces (`old`, which
// must be a regular file this user may write), or for a new one what the
// umask leaves of 0666.
int ModeOfNew(int dir, const std::string& name, const struct stat* old, mode_t& mode) {
  if (old == nullptr) {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
    return DosOk;
  }
  // Directory, FIFO, device, socket: never replaced.
  if (!S_ISREG(old->st_mode)) return DosAccessDenied;
  // A file that may not be written may not be replaced either.
  if (faccessat(dir, name.c_str(), W_OK, 0) != 0) return DosAccessDenied;
  mode = old->st_mode & 07777;
  return DosOk;
}

// The new file, `fd`, under a hidden unique name `temp` beside the target
// (so the rename stays on one file system).
int CreateBeside(int dir, const std::string& target, std::string& temp, int& fd) {
  fd = -1;
  for (int tries = 0; fd < 0 && tries < 100; ++tries) {
    temp = TempName(target);
    fd = openat(dir, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST && errno != EINTR) break;
  }
  return fd < 0 ? DosErrorOf(errno, FileOp::Create) : DosOk;
}

// Clears O_NONBLOCK again once the type of the opened file is known to be
// regular; false (descriptor closed) when it is not.
bool KeepIfRegular(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return true;
}

// The replacement keeps the old file's owner and group where the host
// allows it: only root may give a file away, a member of the old group may
// keep the group.
void KeepOwner(int fd, const struct stat& old) {
  if (old.st_uid == geteuid() && old.st_gid == getegid()) return;
  if (fchown(fd, old.st_uid, old.st_gid) == 0) return;
  if (fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0) return;
  // Neither is allowed: the new file is simply ours.
}

}  // namespace

TextWriter::TextWriter() = default;

TextWriter::~TextWriter() {
  if (temp_.empty()) {
    if (fd_ >= 0) Close();
  } else {
    Abandon();
  }
}

void TextWriter::Abandon() {
  if (fd_ >= 0 && !borrowed_) close(fd_);
  fd_ = -1;
  borrowed_ = false;
  if (!temp_.empty()) unlinkat(dir_, temp_.c_str(), 0);
  LetGoOfDir();
  buf_.clear();
}

void TextWriter::LetGoOfDir() {
  if (dir_ >= 0) close(dir_);
  dir_ = -1;
  temp_.clear();
  target_.clear();
}

int TextWriter::Create(const FileSystem& fs, std::string_view path) {
  Abandon();
  error_ = DosOk;
  written_ = sent_ = 0;
  // The buffer first: with no memory for it, nothing is made.
  buf_.reserve(kBufferSize);
  if (HostForm(path).empty()) return DosPathNotFound;
  const HostPath host = fs.Locate(path);
  // An existing name that is not a plain file is never written: a FIFO
  // would block, a device could take the lines anywhere. A link is
  // followed only where it may be.
  struct stat st;
  if (fstatat(host.Dir(), host.Rest(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
      !MayFollow(host.Dir(), st)) {
    return DosAccessDenied;
  }
  if (fstatat(host.Dir(), host.Rest(), &st, 0) == 0 && !S_ISREG(st.st_mode)) return DosAccessDenied;
  int fd;
  do {
    fd = openat(host.Dir(), host.Rest(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC,
                0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return DosErrorOf(errno, FileOp::Create);
  if (!KeepIfRegular(fd)) return DosAccessDenied;
  fd_ = fd;
  return DosOk;
}

int TextWriter::CreateReplacing(const FileSystem& fs, std::string_view path) {
  Abandon();
  error_ = DosOk;
  written_ = sent_ = 0;
  // The buffer first: with no memory for it, nothing is made.
  buf_.reserve(kBufferSize);
  if (HostForm(path).empty()) return DosPathNotFound;
  HostPath host = fs.Locate(path);
  // The writer holds the target's directory for itself, and follows links
  // to the file they name: that file is the one replaced, and the link
  // keeps pointing at it.
  std::string target, temp;
  struct stat st;
  bool exists = false;
  mode_t mode = 0;
  int fd = -1;
  int e = HoldDirOf(host, dir_, target);
  if (e == DosOk) e = FollowToFile(dir_, target, st, exists);
  if (e == DosOk) e = ModeOfNew(dir_, target, exists ? &st : nullptr, mode);
  if (e == DosOk) e = CreateBeside(dir_, target, temp, fd);
  if (e != DosOk) return Refuse(e);
  if (exists) KeepOwner(fd, st);
  fchmod(fd, mode);  // after the owner: a change of owner clears set-id bits
  fd_ = fd;
  target_ = std::move(target);
  temp_ = std::move(temp);
  return DosOk;
}

int TextWriter::OpenStandardOutput() {
  Abandon();
  error_ = DosOk;
  pipe_closed_ = false;
  const int flags = fcntl(STDOUT_FILENO, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return DosAccessDenied;
  fd_ = STDOUT_FILENO;
  borrowed_ = true;
  buf_.reserve(kBufferSize);
  return DosOk;
}

int TextWriter::Refuse(int error) {
  LetGoOfDir();
  return error;
}

int TextWriter::WriteLine(std::string_view text) {
  if (fd_ < 0) return DosFileNotOpen;
  if (error_ != DosOk) return error_;  // already lost; Close reports it
  buf_.append(text);
  buf_.append("\r\n", 2);
  if (buf_.size() >= kBufferSize) return Flush();
  return DosOk;
}

int TextWriter::WriteLines(std::string_view text, std::span<const uint32_t> ends, int64_t& taken) {
  taken = 0;
  if (ends.empty()) return DosOk;
  // The first line would meet a closed file or an earlier loss at once.
  if (fd_ < 0 || error_ != DosOk) {
    taken = 1;
    return fd_ < 0 ? DosFileNotOpen : error_;
  }
  size_t from = 0;  // the text up to here is in the buffer or written
  auto next = ends.begin();
  while (next != ends.end()) {
    // WriteLine flushes after the first line that brings the buffer to its
    // size: append up to that line's end at once and flush there.
    const size_t fill_to = from + (kBufferSize - buf_.size());
    const auto flush_at = std::lower_bound(next, ends.end(), fill_to);
    if (flush_at == ends.end()) {
      buf_.append(text.data() + from, text.size() - from);
      break;
    }
    const std::string_view more(text.data() + from, *flush_at - from);
    from = *flush_at;
    next = flush_at + 1;
    if (FlushWith(more) != DosOk) {
      taken = next - ends.begin();
      return error_;
    }
  }
  taken = static_cast<int64_t>(ends.size());
  return DosOk;
}

int TextWriter::Flush() { return FlushWith({}); }

int TextWriter::FlushWith(std::string_view more) {
  iovec parts[2] = {{buf_.data(), buf_.size()}, {const_cast<char*>(more.data()), more.size()}};
  iovec* part = parts;
  iovec* const end = parts + 2;
  while (part != end && part->iov_len == 0) ++part;  // nothing to write in it
  while (part != end && error_ == DosOk) {
    const ssize_t n = writev(fd_, part, static_cast<int>(end - part));
    const int err = errno;
    if (n < 0) {
      if (err == EINTR && !(stop_ && stop_())) continue;
      pipe_closed_ = err == EPIPE;
      error_ = DosErrorOf(err, FileOp::Write);
    } else if (n == 0) {
      error_ = DosWriteFault;
    } else {
      written_ += n;
      // Past the parts written whole, into the one written in part.
      size_t done = static_cast<size_t>(n);
      while (part != end && done >= part->iov_len) done -= (part++)->iov_len;
      if (part != end) {
        part->iov_base = static_cast<char*>(part->iov_base) + done;
        part->iov_len -= done;
        if (stop_ && stop_()) error_ = DosWriteFault;
      }
    }
  }
  buf_.clear();
  // A replacement is synced before its rename: the disk is set to take what
  // was written as it comes, rather than all of it at the sync.
  if (!temp_.empty() && written_ - sent_ >= kSendBytes) {
    sync_file_range(fd_, sent_, written_ - sent_, SYNC_FILE_RANGE_WRITE);
    sent_ = written_;
  }
  return error_;
}

int TextWriter::Close() {
  if (fd_ < 0) return DosFileNotOpen;
  if (error_ == DosOk) Flush();
  buf_.clear();
  // A replacement must be on the disk before it takes the old file's name,
  // or a crash could leave the name pointing at an empty file.
  if (!temp_.empty() && error_ == DosOk && fsync(fd_) != 0)
    error_ = DosErrorOf(errno, FileOp::Write);
  if (!borrowed_ && close(fd_) != 0 && error_ == DosOk) error_ = DosErrorOf(errno, FileOp::Write);
  fd_ = -1;
  borrowed_ = false;
  if (!temp_.empty()) {
    if (error_ == DosOk && renameat(dir_, temp_.c_str(), dir_, target_.c_str()) != 0) {
      error_ = DosErrorOf(errno, FileOp::Create);
    }
    if (error_ != DosOk) unlinkat(dir_, temp_.c_str(), 0);
  }
  LetGoOfDir();
  return error_;
}

}  // namespace vz
