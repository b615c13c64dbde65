// SPDX-License-Identifier: MIT
// Scratch directories and whole files, for the unit tests, the fuzz targets
// and the benchmark drivers alike (no test framework: a failure is a return
// value the caller checks its own way).
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace vz::test {

// A fresh directory, removed with its contents when the object goes. The
// unit tests' directories stand under the temporary directory ($TMPDIR, else
// /tmp); `in_memory` tries /dev/shm first, for a fuzz target's many small
// writes. Named unlike the program's own private directories (vazeza-XXXXXX
// in the same place), so that clearing away what a killed copy left there
// (rm -rf /tmp/vazeza-*) cannot take a running test's files.
class ScratchDir {
 public:
  explicit ScratchDir(std::string_view stem = "vz-unit", bool in_memory = false);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  // Whether the directory was made; when not, Path() names the template
  // tried, which does not exist.
  bool Ok() const { return ok_; }
  const std::string& Path() const { return path_; }
  std::string Sub(const std::string& name) const { return path_ + "/" + name; }
  std::string Read(const std::string& name) const;

 private:
  std::string path_;
  bool ok_ = false;
};

// Writes `bytes` to `path` (its parent directories made), replacing what was
// there; false when the file could not be written whole.
bool WriteFileBytes(const std::string& path, std::string_view bytes);
// Whole file contents ("" when missing).
std::string ReadFileBytes(const std::string& path);
// The same into `bytes`; false when the file could not be read.
bool ReadFileBytes(const std::string& path, std::string& bytes);
// The permission bits of what `path` names itself (a link is not followed);
// 0 when there is nothing.
mode_t ModeOf(const std::string& path);

// Whether every page of the first `bytes` of the file `path` (of the whole
// file with 0) is in the system's cache, as its page map (mincore) tells;
// false for an empty file or when it cannot be told.
bool AllCached(const std::string& path, size_t bytes = 0);
// Whether no page of the file is in the cache.
bool NoneCached(const std::string& path);
// Drops the file's pages from the system's cache (written out first, so
// they can go), so that the next read of it comes from the disk; true when
// none is left there, false where they cannot be dropped (a file system in
// memory).
bool DropFromCache(const std::string& path);

}  // namespace vz::test
