// SPDX-License-Identifier: MIT
// The process's settings and limits changed for one scope, and what the
// kernel counts of it: for the unit tests, the fuzz targets and the
// benchmark drivers alike (no test framework).
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vz::test {

// Lowers the soft limit on `resource` (RLIMIT_NOFILE, RLIMIT_FSIZE...) to
// `soft` while it lives, and back as it was.
class ScopedLimit {
 public:
  ScopedLimit(int resource, rlim_t soft);
  ~ScopedLimit();
  ScopedLimit(const ScopedLimit&) = delete;
  ScopedLimit& operator=(const ScopedLimit&) = delete;
  bool Ok() const { return ok_; }

 private:
  int resource_;
  rlimit old_{};
  bool ok_ = false;
};

// While it lives, no file of this process may grow past `bytes`: writes
// beyond fail with EFBIG, the way a full disk fails them (SIGXFSZ ignored).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool Ok() const { return limit_->Ok(); }

 private:
  sighandler_t old_handler_;
  std::optional<ScopedLimit> limit_;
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

// Permission checks do not apply to root, so when the tests run as root fn
// runs in a child process that has become "nobody". Returns what fn returns
// (0..254), or -1 when the child could not be run.
int AsUnprivileged(const std::function<int()>& fn);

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

}  // namespace vz::test
