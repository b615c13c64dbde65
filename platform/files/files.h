// SPDX-License-Identifier: MIT
// DOS files and directories on the host file tree.
//
// The program speaks DOS paths ("C:\DIR\*.TXT", backslashes, a drive letter)
// and this module maps them onto the one Linux tree: a drive letter and colon
// stand for the tree itself, "\" and "/" both separate, and a path that does
// not exist as typed is resolved one part at a time ignoring letter case.
// The current directory is this module's own (a path plus an open directory
// descriptor), not the process's, so nothing here is global; every path is
// reached from a directory descriptor one part at a time, so depth is no
// limit.
//
// Every operation that can fail returns a DOS error code (DosOk on success)
// that concerns that operation alone. The host's error numbers become DOS
// codes in one place, DosErrorOf, according to the kind of operation.
//
// This header is the whole public API of the files module: file identity,
// host paths, and the file system with its current directory, enumeration
// and the files the program makes for itself (the DOS errors and path rules
// it speaks are the DOS paths module's).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_paths/dos_paths.h"

namespace vz {

// The identity of a file (its device and inode, and its birth time where
// the file system keeps one), which names it whatever path or link leads to
// it, and tells a file this run made from one that took its name since,
// even one that was given the inode number a deleted file had. A birth time
// of 0 is unknown and matches any.
struct FileId {
  dev_t Dev = 0;
  ino_t Ino = 0;
  int64_t Born = 0;  // nanoseconds since the epoch; 0 when unknown
  bool operator==(const FileId& o) const {
    return Dev == o.Dev && Ino == o.Ino && (Born == 0 || o.Born == 0 || Born == o.Born);
  }
  bool Known() const { return Dev != 0 || Ino != 0; }
};

// How many more descriptors this process may open now: the soft limit on
// open files less those open (0 when none are left). A caller deciding how
// many files to hold open at once asks it.
int FreeDescriptors();

// ---------------------------------------------------------------------------
// The file system, with its current directory

// Attribute bits of the enumeration mask.
enum FindAttrBits : uint8_t {
  AttrReadOnly = 0x01,
  AttrHidden = 0x02,
  AttrSystem = 0x04,
  AttrVolume = 0x08,
  AttrDirectory = 0x10,
  AttrArchive = 0x20,
};

// Where a path leads on the host: a directory held open (for as long as
// this lives) and the way from it to the entry, for the host's "at" calls
// (openat(Dir(), Rest(), ...)), so that no absolute path string is needed
// however deep the entry lies; and the whole as an absolute host path, to
// show and to compare.
class HostPath {
 public:
  HostPath() = default;
  ~HostPath();
  HostPath(HostPath&& o) noexcept;
  HostPath& operator=(HostPath&& o) noexcept;
  HostPath(const HostPath&) = delete;
  HostPath& operator=(const HostPath&) = delete;

  // The directory the way starts from (-1 when even that could not be had).
  int Dir() const { return dir_; }
  // The way from Dir(): the entry's host name ("." for Dir() itself), or,
  // where a directory on the way is missing, every part from that one on.
  const char* Rest() const { return rest_.c_str(); }
  // The absolute host path of the entry.
  const std::string& Path() const { return path_; }
  // Whether the entry's directory exists (Rest() is one name in Dir()): an
  // entry missing there is a missing file, otherwise a missing path.
  bool DirFound() const { return rest_.find('/') == std::string::npos; }
  // Dir() as a descriptor of the caller's own, which this path then no
  // longer holds (its own handed over, so no further descriptor is used,
  // or else a twin); -1 when there is none.
  int TakeDir();

 private:
  friend class FileSystem;
  friend class PathWalk;
  HostPath(int dir, bool owned, std::string rest, std::string path);
  // Holds `dir` (owned or not) as the directory the way starts from.
  void SetDir(int dir, bool owned);
  // Enters the first parts of a way too long for the host to take at once.
  void ShortenWay();

  int dir_ = -1;
  bool owned_ = false;     // dir_ is closed with this
  bool canonical_ = true;  // path_ holds no link and no ".."
  std::string rest_, path_;
};

class FileSystem {
 public:
  // Starts in the process's current directory, however deep it lies.
  FileSystem();
  ~FileSystem();
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;

  // The current directory as an absolute host path ("/" for the root), as
  // long as its depth makes it.
  const std::string& CurrentDir() const { return cwd_; }
  // Descriptor of the current directory (for openat and friends).
  int DirFd() const { return dirfd_; }

  // Change directory. An empty path does nothing and succeeds; "X:" alone
  // keeps the current directory; otherwise the path (absolute, or relative
  // to the current directory) must name a directory, found as typed or else
  // part by part ignoring letter case. DosPathNotFound when there is no such
  // directory, DosAccessDenied when it cannot be entered.
  DosError ChangeDir(std::string_view path);
  // Remembers the current directory as the one the run started in (by
  // descriptor where its path is too long to name it by);
  // ReturnToStartDir makes it current again at any depth
  // (DosPathNotFound when it is gone, DosAccessDenied when it can no longer
  // be entered).
  void HoldStartDir();
  DosError ReturnToStartDir();

  // Where `path` (DOS or host form, absolute or relative) leads now:
  // existing parts found ignoring letter case as for ChangeDir (each
  // directory on the way entered by descriptor, ".." its real parent), a
  // last part that does not exist kept as typed; the last part is not
  // followed when it is a link. The host path of a file this file system
  // made and holds leads through the directory it was made in.
  //
  // Paths given here are code page 437: each byte of 128 and above reaches
  // the host as its character in UTF-8 (a part is also found by its bytes as
  // they are, and by the code page 437 form of an entry's name). The name
  // FindFirst or FindNext gave last names that very entry.
  HostPath Locate(std::string_view path) const;
  // The same as an absolute host path string.
  std::string Resolve(std::string_view path) const { return Locate(path).Path(); }
  // Where the host path `host_path` leads, taken as written (no search
  // ignoring case, links followed by the host), relative to the current
  // directory unless absolute, however long it is.
  HostPath LocateHost(std::string_view host_path) const;

  // Enumeration of the current directory by mask. Only regular files (or
  // links to them) are listed; directories too when attr has AttrDirectory.
  // FIFOs, sockets, devices and broken links never are. Names come in byte
  // order. A name is handed out in code page 437 (each UTF-8 character as
  // its byte, "?" where code page 437 lacks it, bytes that are not UTF-8 as
  // they are), and the mask is matched against that form. Returns DosOk
  // with a name, or DosNoMoreFiles (nothing more, or an
  // empty mask, or a mask holding a separator) / DosPathNotFound (the
  // directory cannot be listed). The whole directory is read by FindFirst.
  DosError FindFirst(std::string_view mask, uint8_t attr, std::string& name);
  // FindFirst in steps the caller takes, so it can start on the entries
  // while the directory is read: StartListing, then ListNext for each
  // name the listing keeps, in the directory's own order (before the names
  // are put in byte order), valid until the next call, and null once the
  // directory is read or cannot be; then EndListing, which reads what is
  // left and gives what FindFirst gives.
  void StartListing(std::string_view mask, uint8_t attr);
  const std::string* ListNext();
  DosError EndListing(std::string& name);
  DosError FindNext(std::string& name);
  // The names FindNext would still give, all at once, appended to `names`;
  // the listing is then over, as after FindNext's DosNoMoreFiles. With
  // `listed`, each name's place in the directory's own order (the order
  // ListNext gave them in) is appended there too.
  void FindRest(std::vector<std::string>& names, std::vector<uint32_t>* listed = nullptr);
  // That place of the name FindFirst or FindNext gave last.
  uint32_t LastListed() const { return last_found_.Listed; }

  // Deletes the file `path` names. DosFileNotFound when there is none.
  DosError Delete(std::string_view path);
  // Asks the system to start reading the first `bytes` of the file `name`
  // (in the current directory) into its cache, without waiting: a reader
  // that comes to it soon finds it there. Nothing happens for anything but
  // a regular file, and failure is no error.
  void ReadAhead(std::string_view name, int64_t bytes) const;

  // --- Files the program makes for itself ---

  // The identity of the file `path` names, links followed. The path is
  // taken as written (no search ignoring case), relative to the current
  // directory unless absolute, so it costs one system call (more only for
  // a path longer than the host takes at once).
  DosError IdentityOf(std::string_view path, FileId& id) const;
  // The identity of the open file `fd` (unknown when it cannot be had).
  static FileId IdentityOfOpen(int fd);
  // Whether a new file can be made in the directory `dir` (a host path):
  // DosOk when it is a directory on a file system that is writable and has
  // a block left to use; DosWriteFault when it is full; otherwise the error
  // of looking at it. Nothing is created.
  DosError ProbePlace(const std::string& dir) const { return ProbePlace(dir, 0, nullptr); }
  // The same for a place that must take at least `room` bytes, and (when
  // `elsewhere_than` is given) on another file system than that file's:
  // DosWriteFault where it cannot.
  DosError ProbePlace(const std::string& dir, int64_t room, const FileId* elsewhere_than) const;
  // Makes a new directory readable by this user alone (mode 0700 whatever
  // the umask) under the host's temporary directory ($TMPDIR, else /tmp)
  // with a unique name, and gives its host path in `dir`.
  DosError MakePrivateDir(std::string& dir) const;
  // Creates the file `host_path` for reading and writing with mode 0600
  // whatever the umask, only when nothing of that name exists (not even a
  // link, which is never followed), and gives its descriptor (closed on
  // exec) in `fd` and its identity in `id`. DosAccessDenied when the name
  // is taken. The file is then held until DeleteIfSame deletes it: a lock
  // on it tells every other copy of the program that it is in use
  // (IsHeld), and where its path is too long to name it by, the directory
  // it was made in stays open, so it is found and deleted at any depth.
  DosError CreateExclusive(const std::string& host_path, int& fd, FileId& id);
  // Deletes the file at `host_path` (taken as written, a link not followed)
  // only while it is still the file `id`, so a file that took its name
  // since is left alone; a file held is let go. A file held is looked for
  // where it is now, wherever its directory has moved. Allocates nothing
  // for a file held, so the end of the run by a signal can use it.
  // DosFileNotFound when that file is no longer there.
  DosError DeleteIfSame(const std::string& host_path, FileId id);
  // Removes the empty directory `host_path`.
  static DosError RemoveDir(const std::string& host_path);
  // Whether the file `path` leads to (as Locate finds it, links followed)
  // is held by some copy of the program, this one or another: a file one
  // of them made with CreateExclusive and has not yet deleted. The file is
  // only asked about, never read or changed.
  bool IsHeld(std::string_view path) const;

 private:
  struct Held {
    int Dir = -1;   // the directory it was made in, where its path is too long
    int Lock = -1;  // the open file that holds its lock (its own descriptor's twin)
    std::string Name, Path;
    FileId Id;
  };
  // Makes the open directory `fd`, whose path is `path`, current.
  void Enter(int fd, std::string path);
  // The descriptor `open` gives; where none is left, the current
  // directory's, which the caller is leaving, is given up and `open` asked
  // again, so the return to the start directory never fails for want of one.
  int OpenLeaving(const std::function<int()>& open);
  // The held file made at `path`, or null.
  const Held* HeldAt(std::string_view path) const;
  void LetGo(size_t i);
  // The listing is over: its entries are dropped and their memory freed.
  void EndOfListing();

  std::string cwd_;
  int dirfd_ = -1;
  std::string start_;
  int start_fd_ = -1;
  std::vector<Held> held_;
  struct Found {
    std::string Host, Shown;  // the entry's host name and its code page 437 form
    uint32_t Listed = 0;      // its place in the directory's own order
  };
  std::vector<Found> found_;     // in the directory's own order
  std::vector<uint32_t> order_;  // their places in byte order, once listed
  struct Listing;                // the directory being read between StartListing and EndListing
  std::unique_ptr<Listing> listing_;
  size_t next_found_ = 0;
  Found last_found_;  // the entry handed out last, until the listing or directory changes
};

}  // namespace vz
