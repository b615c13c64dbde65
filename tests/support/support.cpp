// SPDX-License-Identifier: MIT
// Test support on GoogleTest: see support.h. The host is the shared
// scripted host with the failures of a test wired to its hooks.
#include "tests/support/support.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vz::test {

namespace {

// Serves both ParseKeys and the host's hook, so a mistyped token fails the test by either way in.
void BadToken(std::string_view rest) {
  // A '<' that opens no known token is most likely a typo in the test.
  ADD_FAILURE() << "key script: unknown token at \"" << rest << "\" (write a literal '<' as <lt>)";
}

// The newline is dropped from each line, and one at the very end of the text adds no empty line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace

std::vector<Key> ParseKeys(std::string_view script) { return vz::ParseKeys(script, BadToken); }

ScriptedHost::ScriptedHost(std::string_view script) {
  on_bad_token = BadToken;
  on_empty = [this](Console&) {
    ADD_FAILURE() << "the key script ran out (wait number " << waits << ")";
    // Enter is returned after the failure is recorded, so the code under test gets an answer and
    // can go on.
    return Key{13, 0};
  };
  Push(script);
}

// ---------------------------------------------------------------------------

TempDir::TempDir() {
  if (!Ok()) ADD_FAILURE() << "cannot make a scratch directory from " << Path();
}

// The full path is returned even when the write failed; the failure is recorded but does not stop
// the test.
std::string TempDir::Write(const std::string& name, std::string_view bytes) const {
  const std::string full = Sub(name);
  if (!WriteFileBytes(full, bytes)) ADD_FAILURE() << "cannot write " << full;
  return full;
}

// ---------------------------------------------------------------------------

namespace {

// Removes everything in the directory `dir` (a descriptor it closes).
void EmptyDir(int dir) {
  // On success the stream owns the descriptor and closedir closes it; on failure it is still ours
  // to close.
  DIR* d = fdopendir(dir);
  if (d == nullptr) {
    close(dir);
    return;
  }
  // The names are gathered before anything is removed, because readdir need not give a steady
  // listing of a directory that changes under it.
  std::vector<std::string> names;
  while (const dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names.emplace_back(e->d_name);
    }
  }
  for (const std::string& name : names) {
    if (unlinkat(dirfd(d), name.c_str(), 0) == 0) continue;
    // What plain unlinking could not remove is tried as a directory. O_NOFOLLOW keeps the walk
    // inside the tree, as a symbolic link is never entered.
    const int sub = openat(dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0) {
      EmptyDir(sub);
      // A directory can be removed only once it is empty, hence after the recursive call.
      unlinkat(dirfd(d), name.c_str(), AT_REMOVEDIR);
    }
  }
  closedir(d);
}

}  // namespace

// Each level is made relative to its parent's descriptor, since the whole path may pass PATH_MAX:
// 21 levels of 200-byte names and their slashes already take 4221 bytes, over Linux's 4096.
DeepTree::DeepTree(int levels) {
  char* real = realpath(top_.Path().c_str(), nullptr);
  top_real_ = real != nullptr ? real : top_.Path();
  free(real);
  int fd = open(top_real_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < levels && fd >= 0; ++i) {
    std::string name = "level" + std::to_string(i) + "-";
    // Padding with 'd' to 200 bytes stays below the usual 255-byte limit on one name.
    name.resize(200, 'd');
    names_.push_back(name);
    if (mkdirat(fd, name.c_str(), 0755) != 0) ADD_FAILURE() << "mkdirat level " << i;
    const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The parent is closed as soon as the child is open, so the depth costs no descriptors; a
    // failed open leaves -1 and ends the loop.
    close(fd);
    fd = next;
  }
  if (fd < 0) ADD_FAILURE() << "cannot make the deep tree";
  bottom_ = fd;
}

DeepTree::~DeepTree() {
  if (bottom_ >= 0) close(bottom_);
  if (!names_.empty()) {
    // This runs before the member top_ is destroyed, so the long paths are already taken apart by
    // descriptor when its own cleanup starts.
    const int top = open(top_real_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top >= 0) EmptyDir(top);
  }
}

// Depth 0 is the top itself, and a depth beyond the levels made gives the bottom.
std::string DeepTree::PathAt(size_t depth) const {
  std::string path = top_real_;
  for (size_t i = 0; i < depth && i < names_.size(); ++i) path += "/" + names_[i];
  return path;
}

void DeepTree::Write(const std::string& name, std::string_view bytes) const {
  // A duplicate is walked so that the loop can close each directory it leaves while bottom_ stays
  // open.
  int dir = fcntl(bottom_, F_DUPFD_CLOEXEC, 0);
  std::string rest = name;
  for (size_t cut; (cut = rest.find('/')) != std::string::npos; rest.erase(0, cut + 1)) {
    const std::string part = rest.substr(0, cut);
    // The result is ignored because the directory may be there from an earlier call. For "a/b/f"
    // the loop makes a and b and leaves "f" in rest.
    mkdirat(dir, part.c_str(), 0755);
    const int next = openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(dir);
    dir = next;
  }
  const int fd = openat(dir, rest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  close(dir);
  ASSERT_GE(fd, 0) << "cannot write " << name;
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

std::string DeepTree::Read(const std::string& name) const {
  const int fd = openat(bottom_, name.c_str(), O_RDONLY | O_CLOEXEC);
  // A missing file and an empty one both read as ""; Exists tells them apart.
  if (fd < 0) return "";
  std::string bytes;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<size_t>(n));
  close(fd);
  return bytes;
}

bool DeepTree::Exists(const std::string& name) const {
  struct stat st;
  // The link itself is looked at, so a dangling symbolic link counts as existing.
  return fstatat(bottom_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// ---------------------------------------------------------------------------

::testing::AssertionResult MatchesGolden(const Console& con, const std::string& name) {
  const std::string path = std::string(VAZEZA_GOLDEN_DIR) + "/" + name + ".txt";
  const std::string actual = DumpScreen(con);
  const char* update = getenv("VAZEZA_UPDATE_GOLDEN");
  // Only the exact value "1" rewrites the file, and the comparison is then skipped.
  if (update != nullptr && std::string_view(update) == "1") {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << actual;
    if (!out) return ::testing::AssertionFailure() << "cannot write golden file " << path;
    return ::testing::AssertionSuccess();
  }
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    return ::testing::AssertionFailure()
           << "golden file " << path
           << " is missing (run with VAZEZA_UPDATE_GOLDEN=1 to write it); the screen is:\n"
           << actual;
  }
  const std::string expected = ReadFileBytes(path);
  if (expected == actual) return ::testing::AssertionSuccess();

  const std::vector<std::string> want = SplitLines(expected), got = SplitLines(actual);
  // Finds the first differing line; when one text is the start of the other, i stops at the
  // shorter one's end and the message shows an end marker for it.
  size_t i = 0;
  while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
  auto failure = ::testing::AssertionFailure();
  failure << "screen differs from " << path << " at line " << (i + 1) << ":\n"
          << "  expected: " << (i < want.size() ? want[i] : "<end of file>") << "\n"
          << "  actual:   " << (i < got.size() ? got[i] : "<end of dump>") << "\n"
          << "--- expected ---\n"
          << expected << "--- actual ---\n"
          << actual;
  return failure;
}

void FillUp(const std::string& dir) {
  const int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'f');
  // Runs until a write fails or writes nothing, so the directory must be on a small file system or
  // under a file size limit. A short write does not end it; the next one meets the error.
  while (write(fd, block.data(), block.size()) > 0) {
  }
  close(fd);
}

}  // namespace vz::test
