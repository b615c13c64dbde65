// SPDX-License-Identifier: MIT
// Test support shared by every unit test: the scripted console host as the
// tests use it, a rig holding a console, a file system and the state record,
// scratch directories, and whole-screen dumps compared with readable golden
// files.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/console.h"
#include "platform/files/files.h"
#include "state/state.h"
#include "tools/host/scripted_host.h"

namespace vz::test {

// The scripted host (tools/host) as the tests use it: a script that runs
// out of keys, or a '<' that opens no known token, is a test failure.
class ScriptedHost : public vz::ScriptedHost {
 public:
  explicit ScriptedHost(std::string_view script = "");
};

// Parses a key script into keys, failing the test on an unknown token.
std::vector<Key> ParseKeys(std::string_view script);

// A fresh directory under the temporary directory, removed with its
// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  // Writes `bytes` into `name` (relative to the directory, parents made);
  // returns the full path.
  std::string Write(const std::string& name, std::string_view bytes) const;
  std::string Read(const std::string& name) const;
  std::string Sub(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A directory tree deeper than the longest path the host takes at once
// (PATH_MAX): `levels` directories of 200-character names, made one level
// at a time with mkdirat under a fresh scratch directory, and removed again
// (through descriptors) when the object goes.
class DeepTree {
 public:
  explicit DeepTree(int levels = 23);
  ~DeepTree();
  DeepTree(const DeepTree&) = delete;
  DeepTree& operator=(const DeepTree&) = delete;
  // The scratch directory the tree stands in (a short path).
  const std::string& Top() const { return top_.Path(); }
  // The directory names from the top down.
  const std::vector<std::string>& Names() const { return names_; }
  // The absolute path of the directory `depth` levels below the top
  // (Names().size() for the deepest), canonical.
  std::string PathAt(size_t depth) const;
  std::string Bottom() const { return PathAt(names_.size()); }
  // A descriptor of the deepest directory.
  int BottomFd() const { return bottom_; }
  // Writes, reads and asks for `name` (in a directory below the deepest
  // one, made on the way) through the deepest directory's descriptor.
  void Write(const std::string& name, std::string_view bytes) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;

 private:
  TempDir top_;
  std::string top_real_;
  std::vector<std::string> names_;
  int bottom_ = -1;
};

// Everything a procedure needs: a scripted host, the console on it, a file
// system and the state record. The state's StartDir is the file system's
// current directory at construction.
struct Rig {
  explicit Rig(int cols = 80, int rows = 25, bool colour = true);
  ScriptedHost host;
  Console con;
  FileSystem fs;
  State st;
};

// Screen row y (1-based, screen coordinates) as UTF-8 glyphs, trailing blanks
// trimmed.
std::string ScreenRow(const Console& con, int y);
// Window row y (window-relative) from the window's left to right edge, as
// UTF-8 glyphs, trailing blanks trimmed.
std::string WindowRow(const Console& con, int y);
// All window rows, trimmed, without the trailing empty ones.
std::vector<std::string> WindowRows(const Console& con);

// A readable dump of the whole screen: a header line with the size and the
// cursor, the characters row by row between bars, then the attributes row
// by row as one letter per cell with a legend mapping letters to attribute
// bytes.
std::string DumpScreen(const Console& con);
// Compares DumpScreen(con) with tests/golden/<name>.txt; when the
// environment has VAZEZA_UPDATE_GOLDEN=1 the file is (re)written instead.
::testing::AssertionResult MatchesGolden(const Console& con, const std::string& name);

// Permission checks do not apply to root, so when the tests run as root fn
// runs in a child process that has become "nobody". Returns what fn returns
// (0..254), or -1 when the child could not be run.
int AsUnprivileged(const std::function<int()>& fn);

// While it lives, no file of this process may grow past `bytes`: writes
// beyond fail with EFBIG, the way a full disk fails them (SIGXFSZ ignored).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool Ok() const { return ok_; }

 private:
  rlimit old_{};
  sighandler_t old_handler_;
  bool ok_ = false;
};

// A small tmpfs mounted on a fresh directory for one test, detached again
// whatever the test's outcome (lazily, so an open descriptor cannot keep it).
// Mounting needs privileges: a test skips when Mounted() is false.
class ScopedTmpfs {
 public:
  ScopedTmpfs(const std::string& path, const char* options, unsigned long flags = 0);
  ~ScopedTmpfs();
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;
  bool Mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

// Points TMPDIR at `path` for one scope (so the work file's private
// directory lands where a test can see it), and back as it was.
class ScopedTmpDir {
 public:
  explicit ScopedTmpDir(const std::string& path);
  ~ScopedTmpDir();
  ScopedTmpDir(const ScopedTmpDir&) = delete;
  ScopedTmpDir& operator=(const ScopedTmpDir&) = delete;

 private:
  std::string old_;
  bool had_ = false;
};

// Sets the umask for one scope, and back as it was.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// The permission bits of what `path` names itself (a link is not followed);
// 0 when there is nothing.
mode_t ModeOf(const std::string& path);

// Fills the file system at `dir` to its last block with a file "filler".
void FillUp(const std::string& dir);

// A build under AddressSanitizer or ThreadSanitizer, whose shadow memory
// fills the address space: a test can neither count nor limit it there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kShadowMemory = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kShadowMemory = true;
#else
inline constexpr bool kShadowMemory = false;
#endif
#else
inline constexpr bool kShadowMemory = false;
#endif

// The bytes of address space this process has mapped, and the bytes it has
// written so far (to any file), as the kernel counts them.
size_t MappedBytes();
int64_t BytesWritten();

// Whole file contents ("" when missing).
std::string ReadFileBytes(const std::string& path);
// Builds the bytes of one work-file record (length byte, text, zeros).
std::string WorkRecordBytes(std::string_view text);

}  // namespace vz::test
