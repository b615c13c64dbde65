// SPDX-License-Identifier: MIT
// The process's settings and limits for one scope: see process.h.
#include "tests/support/process.h"

#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace vz::test {

ScopedLimit::ScopedLimit(int resource, rlim_t soft) : resource_(resource) {
  getrlimit(resource_, &old_);
  rlimit lim = old_;
  // Only the soft limit changes: the hard one stays as read, so the destructor can raise the soft
  // limit again without privileges.
  lim.rlim_cur = soft;
  ok_ = setrlimit(resource_, &lim) == 0;
}

ScopedLimit::~ScopedLimit() { setrlimit(resource_, &old_); }

// The signal is ignored before the limit takes effect, because its default action would end the
// process.
FileSizeLimit::FileSizeLimit(rlim_t bytes) : old_handler_(signal(SIGXFSZ, SIG_IGN)) {
  limit_.emplace(RLIMIT_FSIZE, bytes);
}

FileSizeLimit::~FileSizeLimit() {
  limit_.reset();  // the limit back before the signal's handler
  signal(SIGXFSZ, old_handler_);
}

ScopedTmpfs::ScopedTmpfs(const std::string& path, const char* options, unsigned long flags)
    : path_(path) {
  // The result is not checked, as the directory may exist already; the mount alone decides
  // Mounted().
  mkdir(path.c_str(), 0755);
  mounted_ = mount("tmpfs", path.c_str(), "tmpfs", flags, options) == 0;
}

ScopedTmpfs::~ScopedTmpfs() {
  if (mounted_) umount2(path_.c_str(), MNT_DETACH);
}

ScopedTmpDir::ScopedTmpDir(const std::string& path) {
  // The value is copied at once, since setenv may invalidate the pointer getenv returned.
  if (const char* old = std::getenv("TMPDIR")) old_ = old, had_ = true;
  setenv("TMPDIR", path.c_str(), 1);
}

ScopedTmpDir::~ScopedTmpDir() {
  if (had_) {
    setenv("TMPDIR", old_.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

int AsUnprivileged(const std::function<int()>& fn) {
  if (geteuid() != 0) return fn();
  const pid_t pid = fork();
  if (pid == 0) {
    // The group goes first: after setuid the process would no longer have the right to change it.
    // Exit code 255 is reserved for this failure, and the parent turns it into -1.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(255);
    _exit(fn() & 0xff);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

size_t MappedBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  statm >> pages;
  // The first field of statm is the total program size in pages.
  return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

int64_t BytesWritten() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return -1;
}

}  // namespace vz::test
