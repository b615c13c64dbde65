// SPDX-License-Identifier: MIT
// Test support: the scripted console host, the rig, scratch directories and
// screen dumps.
//
// The host is the shared scripted host with the failures of a test wired
// to its hooks. A screen dump is plain text meant to be read in a diff: characters and
// attributes in two aligned blocks, attributes as letters with a legend.
#include "tests/support/support.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace vz::test {

namespace {

std::string TrimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string GlyphRange(const Console& con, int row, int from, int to) {
  std::string out;
  for (int x = from; x <= to; ++x) out += Cp437Glyph(con.At(x, row).Ch);
  return out;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Letters standing for attribute bytes in a dump, in order of use. '|' and
// '=' are left out: they frame the rows and the legend.
constexpr std::string_view kAttrLetters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
    "!\"#$%&'()*+,-./:;<>?@[\\]^_`{}~";

}  // namespace

// ---------------------------------------------------------------------------

namespace {

void BadToken(std::string_view rest) {
  // A '<' that opens no known token is most likely a typo in the test.
  ADD_FAILURE() << "key script: unknown token at \"" << rest << "\" (write a literal '<' as <lt>)";
}

}  // namespace

std::vector<Key> ParseKeys(std::string_view script) { return vz::ParseKeys(script, BadToken); }

ScriptedHost::ScriptedHost(std::string_view script) {
  on_bad_token = BadToken;
  on_empty = [this](Console&) {
    ADD_FAILURE() << "the key script ran out (wait number " << waits << ")";
    return Key{13, 0};
  };
  Push(script);
}

// ---------------------------------------------------------------------------

TempDir::TempDir() {
  const char* tmp = getenv("TMPDIR");
  std::string tmpl = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  // Named unlike the program's own private directories (vazeza-XXXXXX in
  // the same place), so that clearing away what a killed copy left there
  // (rm -rf /tmp/vazeza-*) cannot take a running test's files.
  tmpl += "/vz-unit-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a scratch directory from " << tmpl;
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& name, std::string_view bytes) const {
  const std::string full = Sub(name);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(full).parent_path(), ec);
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << full;
  return full;
}

std::string TempDir::Read(const std::string& name) const { return ReadFileBytes(Sub(name)); }

// ---------------------------------------------------------------------------

namespace {

// Removes everything in the directory `dir` (a descriptor it closes).
void EmptyDir(int dir) {
  DIR* d = fdopendir(dir);
  if (d == nullptr) {
    close(dir);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names.emplace_back(e->d_name);
    }
  }
  for (const std::string& name : names) {
    if (unlinkat(dirfd(d), name.c_str(), 0) == 0) continue;
    const int sub = openat(dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0) {
      EmptyDir(sub);
      unlinkat(dirfd(d), name.c_str(), AT_REMOVEDIR);
    }
  }
  closedir(d);
}

}  // namespace

DeepTree::DeepTree(int levels) {
  char* real = realpath(top_.Path().c_str(), nullptr);
  top_real_ = real != nullptr ? real : top_.Path();
  free(real);
  int fd = open(top_real_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < levels && fd >= 0; ++i) {
    std::string name = "level" + std::to_string(i) + "-";
    name.resize(200, 'd');
    names_.push_back(name);
    if (mkdirat(fd, name.c_str(), 0755) != 0) ADD_FAILURE() << "mkdirat level " << i;
    const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = next;
  }
  if (fd < 0) ADD_FAILURE() << "cannot make the deep tree";
  bottom_ = fd;
}

DeepTree::~DeepTree() {
  if (bottom_ >= 0) close(bottom_);
  if (!names_.empty()) {
    const int top = open(top_real_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top >= 0) EmptyDir(top);
  }
}

std::string DeepTree::PathAt(size_t depth) const {
  std::string path = top_real_;
  for (size_t i = 0; i < depth && i < names_.size(); ++i) path += "/" + names_[i];
  return path;
}

void DeepTree::Write(const std::string& name, std::string_view bytes) const {
  int dir = fcntl(bottom_, F_DUPFD_CLOEXEC, 0);
  std::string rest = name;
  for (size_t cut; (cut = rest.find('/')) != std::string::npos; rest.erase(0, cut + 1)) {
    const std::string part = rest.substr(0, cut);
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
  if (fd < 0) return "";
  std::string bytes;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<size_t>(n));
  close(fd);
  return bytes;
}

bool DeepTree::Exists(const std::string& name) const {
  struct stat st;
  return fstatat(bottom_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// ---------------------------------------------------------------------------

Rig::Rig(int cols, int rows, bool colour) : con(cols, rows, colour, &host), st(con, fs) {
  st.Start.StartDir = fs.CurrentDir();
}

// ---------------------------------------------------------------------------

std::string ScreenRow(const Console& con, int y) {
  return TrimRight(GlyphRange(con, y, 1, con.Cols()));
}

std::string WindowRow(const Console& con, int y) {
  return TrimRight(GlyphRange(con, con.WinTop() + y - 1, con.WinLeft(), con.WinRight()));
}

std::vector<std::string> WindowRows(const Console& con) {
  std::vector<std::string> rows;
  for (int y = 1; y <= con.WinHeight(); ++y) rows.push_back(WindowRow(con, y));
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

std::string DumpScreen(const Console& con) {
  std::string out = "size " + std::to_string(con.Cols()) + "x" + std::to_string(con.Rows()) +
                    " cursor (" + std::to_string(con.CursorCol()) + "," +
                    std::to_string(con.CursorRow()) + ")\n";
  out += "chars:\n";
  for (int y = 1; y <= con.Rows(); ++y) {
    out += '|';
    out += GlyphRange(con, y, 1, con.Cols());
    out += "|\n";
  }

  std::vector<uint8_t> order;  // attribute bytes in order of first use
  std::map<uint8_t, char> letter;
  out += "attrs:\n";
  for (int y = 1; y <= con.Rows(); ++y) {
    out += '|';
    for (int x = 1; x <= con.Cols(); ++x) {
      const uint8_t a = con.At(x, y).Attr;
      auto it = letter.find(a);
      if (it == letter.end()) {
        const char l = order.size() < kAttrLetters.size() ? kAttrLetters[order.size()] : '?';
        it = letter.emplace(a, l).first;
        order.push_back(a);
      }
      out += it->second;
    }
    out += "|\n";
  }
  out += "legend:\n";
  for (uint8_t a : order) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X", a);
    out += letter[a];
    out += '=';
    out += hex;
    out += '\n';
  }
  return out;
}

::testing::AssertionResult MatchesGolden(const Console& con, const std::string& name) {
  const std::string path = std::string(VAZEZA_GOLDEN_DIR) + "/" + name + ".txt";
  const std::string actual = DumpScreen(con);
  const char* update = getenv("VAZEZA_UPDATE_GOLDEN");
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

// ---------------------------------------------------------------------------

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string WorkRecordBytes(std::string_view text) {
  std::string rec(kWorkRecordSize, '\0');
  const size_t n = std::min(text.size(), static_cast<size_t>(LineText::kMax));
  rec[0] = static_cast<char>(n);
  rec.replace(1, n, text.substr(0, n));
  return rec;
}

int AsUnprivileged(const std::function<int()>& fn) {
  if (geteuid() != 0) return fn();
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(255);
    _exit(fn() & 0xff);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  old_handler_ = signal(SIGXFSZ, SIG_IGN);
  getrlimit(RLIMIT_FSIZE, &old_);
  rlimit lim = old_;
  lim.rlim_cur = bytes;
  ok_ = setrlimit(RLIMIT_FSIZE, &lim) == 0;
}

FileSizeLimit::~FileSizeLimit() {
  setrlimit(RLIMIT_FSIZE, &old_);
  signal(SIGXFSZ, old_handler_);
}

ScopedTmpDir::ScopedTmpDir(const std::string& path) {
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

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

void FillUp(const std::string& dir) {
  const int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'f');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  close(fd);
}

ScopedTmpfs::ScopedTmpfs(const std::string& path, const char* options, unsigned long flags)
    : path_(path) {
  mkdir(path.c_str(), 0755);
  mounted_ = mount("tmpfs", path.c_str(), "tmpfs", flags, options) == 0;
}

ScopedTmpfs::~ScopedTmpfs() {
  if (mounted_) umount2(path_.c_str(), MNT_DETACH);
}

size_t MappedBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  statm >> pages;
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
