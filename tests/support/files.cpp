// SPDX-License-Identifier: MIT
// Scratch directories and whole files: see files.h.
#include "tests/support/files.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace vz::test {

ScratchDir::ScratchDir(std::string_view stem, bool in_memory) {
  const char* tmp = getenv("TMPDIR");
  const std::string temp = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  std::vector<std::string> bases;
  if (in_memory) bases.push_back("/dev/shm");
  bases.push_back(temp);
  if (in_memory && temp != "/tmp") bases.push_back("/tmp");
  for (const std::string& base : bases) {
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
  s << in.rdbuf();
  bytes = s.str();
  return !in.bad();
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

}  // namespace vz::test
