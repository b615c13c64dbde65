// SPDX-License-Identifier: MIT
// Scratch directories and whole files: see files.h.
#include "tests/support/files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

namespace vz::test {

// Makes scratch directories, reads and writes whole files in them, and tells whether a file's
// pages are in the page cache. The constructor tries its bases in order until one accepts a new
// directory, and the destructor removes the tree only if that succeeded. The cache checks share
// one page count, in which zero pages means unknown, so neither check then holds.
ScratchDir::ScratchDir(std::string_view stem, bool in_memory) {
  const char* tmp = getenv("TMPDIR");
  const std::string temp = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  std::vector<std::string> bases;
  if (in_memory) bases.push_back("/dev/shm");
  bases.push_back(temp);
  if (in_memory && temp != "/tmp") bases.push_back("/tmp");
  for (const std::string& base : bases) {
    // mkdtemp overwrites the X's in place, so the template is built afresh for each base.
    path_ = base + "/" + std::string(stem) + "-XXXXXX";
    if (mkdtemp(path_.data()) != nullptr) {
      ok_ = true;
      return;
    }
  }
}

ScratchDir::~ScratchDir() {
  if (!ok_) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string ScratchDir::Read(const std::string& name) const { return ReadFileBytes(Sub(name)); }

bool WriteFileBytes(const std::string& path, std::string_view bytes) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a write that fails only then still shows in the returned state.
  out.close();
  return static_cast<bool>(out);
}

std::string ReadFileBytes(const std::string& path) {
  std::string bytes;
  ReadFileBytes(path, bytes);
  return bytes;
}

bool ReadFileBytes(const std::string& path, std::string& bytes) {
  bytes.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  // An empty file sets the fail bit on s, not on in, so it still reads as a success with no bytes.
  s << in.rdbuf();
  bytes = s.str();
  return !in.bad();
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  // lstat does not follow a symbolic link, so a link reports its own mode.
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

namespace {

// How many of the pages of the first `bytes` of `path` (the whole file
// with 0) are in the cache, and how many pages that is; {0, 0} when it
// cannot be told.
std::pair<size_t, size_t> CachedPages(const std::string& path, size_t bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {0, 0};
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size <= 0) {
    close(fd);
    return {0, 0};
  }
  const auto size = static_cast<size_t>(st.st_size);
  bytes = bytes == 0 ? size : std::min(bytes, size);
  // Mapping alone touches no page; reading the file here would load the very pages being counted.
  void* at = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (at == MAP_FAILED) return {0, 0};
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages: with 4096-byte pages, 4097 bytes need two entries.
  std::vector<unsigned char> pages((bytes + page - 1) / page);
  size_t in = 0;
  if (mincore(at, bytes, pages.data()) == 0) {
    // Only the lowest bit of each entry tells residency.
    for (const unsigned char p : pages) in += p & 1;
  } else {
    pages.clear();
  }
  munmap(at, bytes);
  return {in, pages.size()};
}

}  // namespace

bool AllCached(const std::string& path, size_t bytes) {
  const auto [in, of] = CachedPages(path, bytes);
  return of > 0 && in == of;
}

bool NoneCached(const std::string& path) {
  const auto [in, of] = CachedPages(path, 0);
  return of > 0 && in == 0;
}

bool DropFromCache(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Dirty pages are not dropped by the advice below, so they are written out first.
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
  return NoneCached(path);
}

}  // namespace vz::test
