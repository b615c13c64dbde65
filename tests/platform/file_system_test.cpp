// SPDX-License-Identifier: MIT
// The file system's current directory, DOS path resolution, enumeration by
// mask and delete, on scratch trees under the temporary directory.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "platform/text/text.h"
#include "platform/text_files/text_files.h"
#include "tests/support/support.h"

namespace vz {
namespace {

using test::AsUnprivileged;

using test::TempDir;

std::string Canonical(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  std::string result = real != nullptr ? real : "";
  free(real);
  return result;
}

// A scratch tree, with the file system made current at its root.
class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = Canonical(td_.Path());
    ASSERT_FALSE(root_.empty());
    ASSERT_EQ(fs_.ChangeDir(root_), DosOk);
  }
  void MakeDir(const std::string& name) {
    ASSERT_EQ(mkdir(td_.Sub(name).c_str(), 0755), 0) << name;
  }
  void Link(const std::string& to, const std::string& name) {
    ASSERT_EQ(symlink(to.c_str(), td_.Sub(name).c_str()), 0) << name;
  }
  std::vector<std::string> List(std::string_view mask, uint8_t attr = 0x2F) {
    std::vector<std::string> names;
    std::string name;
    for (int e = fs_.FindFirst(mask, attr, name); e == DosOk; e = fs_.FindNext(name)) {
      names.push_back(name);
    }
    return names;
  }

  TempDir td_;
  std::string root_;
  FileSystem fs_;
};

TEST(FileSystemStartTest, StartsInTheProcessDirectoryAndNeverMovesIt) {
  char* here = getcwd(nullptr, 0);
  ASSERT_NE(here, nullptr);
  const std::string start = here;
  free(here);
  FileSystem fs;
  EXPECT_EQ(fs.CurrentDir(), start);
  EXPECT_GE(fs.DirFd(), 0);
  ASSERT_EQ(fs.ChangeDir("/"), DosOk);
  EXPECT_EQ(fs.CurrentDir(), "/");
  here = getcwd(nullptr, 0);
  EXPECT_EQ(std::string(here), start);  // the process's own directory stays
  free(here);
}

struct ChangeCase {
  const char* path;
  int error;
  const char* result;  // relative to the scratch root; "=" for unchanged
};

TEST_F(FileSystemTest, ChangeDirMapsDosPathsOntoTheTree) {
  MakeDir("Alpha");
  MakeDir("Alpha/Beta");
  MakeDir("Alpha/Beta/gamma");
  MakeDir("dup");
  MakeDir("DUP");
  td_.Write("file.txt", "x");
  Link("Alpha/Beta", "link");
  const ChangeCase cases[] = {
      {"Alpha", DosOk, "/Alpha"},
      {"Alpha/Beta", DosOk, "/Alpha/Beta"},
      {"ALPHA\\BETA\\GAMMA", DosOk, "/Alpha/Beta/gamma"},  // found ignoring case
      {"alpha\\beta\\", DosOk, "/Alpha/Beta"},             // trailing separator
      {"alpha/./beta/..", DosOk, "/Alpha"},
      {"Alpha\\..\\Alpha\\.", DosOk, "/Alpha"},
      {"C:ALPHA", DosOk, "/Alpha"},    // drive and a relative path
      {"Dup", DosOk, "/DUP"},          // first in byte order
      {"dup", DosOk, "/dup"},          // as typed when it exists
      {"link", DosOk, "/Alpha/Beta"},  // canonical: the link is followed
      {"link\\..", DosOk, "/Alpha"},   // the real parent
      {"", DosOk, "="},
      {"C:", DosOk, "="},  // a drive alone keeps the directory
      {"nothere", DosPathNotFound, "="},
      {"Alpha\\nothere\\Beta", DosPathNotFound, "="},
      {"file.txt", DosPathNotFound, "="},  // not a directory
      {"FILE.TXT\\sub", DosPathNotFound, "="},
  };
  for (const ChangeCase& c : cases) {
    ASSERT_EQ(fs_.ChangeDir(root_), DosOk);
    EXPECT_EQ(fs_.ChangeDir(c.path), c.error) << c.path;
    const std::string want = std::string(c.result) == "=" ? root_ : root_ + c.result;
    EXPECT_EQ(fs_.CurrentDir(), want) << c.path;
  }
}

TEST_F(FileSystemTest, ChangeDirTakesAbsoluteDosAndHostPaths) {
  MakeDir("Sub");
  // The whole scratch path typed the DOS way, upper case, backslashes.
  std::string dos = "C:" + root_ + "/SUB";
  std::transform(dos.begin(), dos.end(), dos.begin(), [](char c) {
    return c == '/' ? '\\' : (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  });
  ASSERT_EQ(fs_.ChangeDir(dos), DosOk) << dos;
  EXPECT_EQ(fs_.CurrentDir(), root_ + "/Sub");

  EXPECT_EQ(fs_.ChangeDir("\\"), DosOk);
  EXPECT_EQ(fs_.CurrentDir(), "/");
  EXPECT_EQ(fs_.ChangeDir(".."), DosOk);  // the root is its own parent
  EXPECT_EQ(fs_.CurrentDir(), "/");
  EXPECT_EQ(fs_.ChangeDir(root_ + "/Sub/"), DosOk);
  EXPECT_EQ(fs_.CurrentDir(), root_ + "/Sub");

  // The descriptor follows the directory.
  td_.Write("Sub/inner", "1");
  const int fd = openat(fs_.DirFd(), "inner", O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
}

TEST_F(FileSystemTest, AHostDirectoryWithABackslashInItsNameCanBeEnteredAgain) {
  // The start directory is kept as a host path; the way back to it must not
  // read its backslash as a separator.
  MakeDir("odd\\name");
  MakeDir("odd");
  MakeDir("odd/name");
  const std::string odd = root_ + "/odd\\name";
  ASSERT_EQ(fs_.ChangeDir(odd), DosOk);
  EXPECT_EQ(fs_.CurrentDir(), odd);
  // Typed relative, the backslash still separates.
  ASSERT_EQ(fs_.ChangeDir(root_), DosOk);
  ASSERT_EQ(fs_.ChangeDir("odd\\name"), DosOk);
  EXPECT_EQ(fs_.CurrentDir(), root_ + "/odd/name");
}

TEST_F(FileSystemTest, ResolveKeepsAMissingLastPartAsTyped) {
  MakeDir("Alpha");
  td_.Write("Alpha/Notes.txt", "x");
  Link("Alpha/Notes.txt", "lnk");
  EXPECT_EQ(fs_.Resolve("ALPHA\\NOTES.TXT"), root_ + "/Alpha/Notes.txt");
  EXPECT_EQ(fs_.Resolve("alpha\\NEW.TXT"), root_ + "/Alpha/NEW.TXT");
  EXPECT_EQ(fs_.Resolve("nothere\\..\\x"), root_ + "/nothere/../x");  // fails on the host too
  EXPECT_EQ(fs_.Resolve("lnk"), root_ + "/lnk");                      // a last link stays a link
  EXPECT_EQ(fs_.Resolve(""), root_);
  EXPECT_EQ(fs_.Resolve("C:"), root_);
  EXPECT_EQ(fs_.Resolve("C:\\"), "/");
}

TEST_F(FileSystemTest, DirectoryThatCannotBeEnteredIsAccessDenied) {
  MakeDir("shut");   // neither read nor search
  MakeDir("blind");  // search but not read: it can be entered, not listed
  td_.Write("blind/inside.txt", "x");
  ASSERT_EQ(chmod(td_.Path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(td_.Sub("shut").c_str(), 0), 0);
  ASSERT_EQ(chmod(td_.Sub("blind").c_str(), 0311), 0);
  FileSystem& fs = fs_;
  const std::string root = root_;
  EXPECT_EQ(AsUnprivileged([&] { return fs.ChangeDir("shut"); }), DosAccessDenied);
  EXPECT_EQ(AsUnprivileged([&] { return fs.ChangeDir("shut\\deeper"); }), DosAccessDenied);
  EXPECT_EQ(AsUnprivileged([&] {
              if (fs.ChangeDir("BLIND") != DosOk) return 90;
              if (fs.CurrentDir() != root + "/blind") return 91;
              std::string name;
              return static_cast<int>(fs.FindFirst("*.*", 0x2F, name));
            }),
            DosPathNotFound);
  // Started inside a directory it may enter but not read, the file system
  // still has it current and can open files in it.
  EXPECT_EQ(AsUnprivileged([&] {
              if (chdir((root + "/blind").c_str()) != 0) return 80;
              FileSystem here;
              if (here.CurrentDir() != root + "/blind") return 81;
              if (here.DirFd() < 0) return 82;
              TextReader r;
              return r.Open(here, "INSIDE.TXT") == DosFileNotFound ? 0 : 83;
            }),
            0);  // not listable, so not found ignoring case ...
  EXPECT_EQ(AsUnprivileged([&] {
              if (chdir((root + "/blind").c_str()) != 0) return 80;
              FileSystem here;
              TextReader r;
              return r.Open(here, "inside.txt");
            }),
            DosOk);  // ... but found as typed
  chmod(td_.Sub("shut").c_str(), 0755);
  chmod(td_.Sub("blind").c_str(), 0755);
}

TEST_F(FileSystemTest, FindListsRegularFilesAndLinksToThemInByteOrder) {
  for (const char* f : {"b.txt", "A.TXT", "c.dat", ".hidden.txt", "Zed.txt", "noext"}) {
    td_.Write(f, "x");
  }
  ASSERT_EQ(mkfifo(td_.Sub("fifo.txt").c_str(), 0644), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = td_.Sub("sock.txt");
  ASSERT_LT(sock_path.size(), sizeof(addr.sun_path));
  sock_path.copy(addr.sun_path, sock_path.size());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  Link("b.txt", "link.txt");
  Link("nowhere", "dangle.txt");
  Link("loop2.txt", "loop1.txt");
  Link("loop1.txt", "loop2.txt");
  Link("/dev/null", "dev.txt");
  MakeDir("dir.txt");
  Link("dir.txt", "dirlink.txt");

  EXPECT_EQ(List("*.TXT"),
            (std::vector<std::string>{".hidden.txt", "A.TXT", "Zed.txt", "b.txt", "link.txt"}));
  EXPECT_EQ(List("*.*"), (std::vector<std::string>{".hidden.txt", "A.TXT", "Zed.txt", "b.txt",
                                                   "c.dat", "link.txt", "noext"}));
  EXPECT_EQ(List("?.*"), (std::vector<std::string>{"A.TXT", "b.txt", "c.dat"}));
  // With the directory bit, directories and links to them come too, never
  // "." or "..".
  EXPECT_EQ(List("*", 0x3F),
            (std::vector<std::string>{".hidden.txt", "A.TXT", "Zed.txt", "b.txt", "c.dat",
                                      "dir.txt", "dirlink.txt", "link.txt", "noext"}));
  close(sock);
}

// The order is decided on the names' first 16 bytes where they differ
// there, and on the whole names where they do not.
TEST_F(FileSystemTest, NamesSharingLongPrefixesComeInByteOrderOneByOneOrAllAtOnce) {
  const std::vector<std::string> names = {"journal-2026-12-b.txt",     "journal-2026-12-a.txt",
                                          "journal-2026-1.txt",        "journal-2026-12.txt",
                                          "journal-2026-12-a.txt.bak", "journal-2026-\xE9.txt",
                                          "journal-2026-12-aa.txt",    "journal-20.txt",
                                          "journal-2026-12-a",         "j.txt",
                                          "journal-2026-12-ab.txt"};
  for (const std::string& n : names) td_.Write(n, "x");
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  // (A byte of 128 and above orders after every ASCII byte; a name that is
  // not UTF-8 is shown as it is.)
  const std::vector<std::string>& shown = sorted;
  EXPECT_EQ(List("*"), shown);

  std::string first;
  ASSERT_EQ(fs_.FindFirst("*", 0x2F, first), DosOk);
  std::string second;
  ASSERT_EQ(fs_.FindNext(second), DosOk);
  std::vector<std::string> rest{first, second};
  fs_.FindRest(rest);
  EXPECT_EQ(rest, shown);
  std::string none = "x";
  EXPECT_EQ(fs_.FindNext(none), DosNoMoreFiles);
  EXPECT_EQ(none, "");

  // While listing, every name it lists is seen as it is read (those the
  // mask refuses not); each sorted name then tells where it was seen.
  td_.Write("other.dat", "x");
  std::vector<std::string> seen;
  fs_.StartListing("*.txt", 0x2F);
  while (const std::string* n = fs_.ListNext()) seen.push_back(*n);
  ASSERT_EQ(fs_.EndListing(first), DosOk);
  std::vector<std::string> all{first};
  std::vector<uint32_t> listed{fs_.LastListed()};
  fs_.FindRest(all, &listed);
  std::vector<std::string> txt;
  for (const std::string& n : shown) {
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".txt") == 0) txt.push_back(n);
  }
  EXPECT_EQ(all, txt);
  std::vector<std::string> seen_sorted = seen;
  std::sort(seen_sorted.begin(), seen_sorted.end());
  EXPECT_EQ(seen_sorted, txt);
  ASSERT_EQ(listed.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    ASSERT_LT(listed[i], seen.size());
    EXPECT_EQ(seen[listed[i]], all[i]);
  }
}

// Many names, of every length and differing in any of their bytes (the
// low and the high, a few only in bytes past the 16th), come in the byte
// order a plain sort of them gives.
TEST_F(FileSystemTest, ManyNamesDifferingAnywhereComeInByteOrder) {
  const std::string chars = "-.0123456789ABCXYZ_abcxyz~";
  std::vector<std::string> names;
  uint32_t seed = 12345;
  const auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  while (names.size() < 600) {
    std::string n;
    for (uint32_t len = 1 + next(24); n.size() < len;) n += chars[next(chars.size())];
    if (n == "." || n == "..") continue;
    names.push_back(n);
    // Its twin alike in the first 16 bytes.
    if (n.size() > 16) names.push_back(n.substr(0, 16) + chars[next(chars.size())]);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (const std::string& n : names) td_.Write(n, "x");
  EXPECT_EQ(List("*"), names);
}

// Host names are UTF-8; the program's are code page 437 ("\x82" is é).
TEST_F(FileSystemTest, NamesBeyondAsciiReachTheHostInUtf8AndComeBackInCp437) {
  MakeDir("d\xC3\xA9");
  td_.Write("d\xC3\xA9/\xC3\xA9.txt", "accent");
  td_.Write("d\xC3\xA9/\xE6\x97\xA5.txt", "sun");   // two names code page 437 cannot show
  td_.Write("d\xC3\xA9/\xE6\x9C\xAC.txt", "book");  // but as "?.txt"
  td_.Write("d\xC3\xA9/\x82raw.txt", "raw");        // a name that is not UTF-8
  const std::string de = root_ + "/d\xC3\xA9";

  ASSERT_EQ(fs_.ChangeDir("D\x82"), DosOk);
  EXPECT_EQ(fs_.CurrentDir(), de);
  // Host byte order; each name in code page 437.
  EXPECT_EQ(List("*.TXT"), (std::vector<std::string>{"\x82raw.txt", "\x82.txt", "?.txt", "?.txt"}));
  EXPECT_EQ(List("\x82*"), (std::vector<std::string>{"\x82raw.txt", "\x82.txt"}));
  EXPECT_EQ(List("?.TXT"), (std::vector<std::string>{"\x82.txt", "?.txt", "?.txt"}));

  // Every name handed out opens its own entry, the two "?.txt" included.
  std::vector<std::string> contents;
  std::string name;
  for (int e = fs_.FindFirst("*.TXT", 0x2F, name); e == DosOk; e = fs_.FindNext(name)) {
    TextReader r;
    ASSERT_EQ(r.Open(fs_, name), DosOk) << name;
    LineText line;
    ASSERT_EQ(r.ReadLine(line), DosOk);
    contents.emplace_back(line.View());
  }
  EXPECT_EQ(contents, (std::vector<std::string>{"raw", "accent", "sun", "book"}));

  // Typed names, ignoring the case of a-z.
  EXPECT_EQ(fs_.Resolve("\x82.TXT"), de + "/\xC3\xA9.txt");
  EXPECT_EQ(fs_.Resolve("C:" + root_ + "\\D\x82\\\x82.TXT"), de + "/\xC3\xA9.txt");
  EXPECT_EQ(fs_.Resolve("\x82RAW.TXT"), de + "/\x82raw.txt");
  // A new name is made in UTF-8.
  EXPECT_EQ(fs_.Resolve("n\x82.txt"), de + "/n\xC3\xA9.txt");
  TextWriter w;
  ASSERT_EQ(w.Create(fs_, "n\x82.txt"), DosOk);
  ASSERT_EQ(w.WriteLine("new"), DosOk);
  ASSERT_EQ(w.Close(), DosOk);
  EXPECT_EQ(td_.Read("d\xC3\xA9/n\xC3\xA9.txt"), "new\r\n");
  // Host paths (the start directory, the work file's) stand as they are.
  EXPECT_EQ(fs_.Resolve(de + "/\xC3\xA9.txt"), de + "/\xC3\xA9.txt");
  ASSERT_EQ(fs_.ChangeDir(root_), DosOk);
  ASSERT_EQ(fs_.ChangeDir(de), DosOk);
  EXPECT_EQ(fs_.CurrentDir(), de);
  EXPECT_EQ(fs_.Delete("N\x82.TXT"), DosOk);
  EXPECT_EQ(List("N*"), std::vector<std::string>{});
}

TEST_F(FileSystemTest, FindReportsNoMoreFilesForBadOrEmptyMasks) {
  MakeDir("sub");
  td_.Write("sub/a.txt", "x");
  td_.Write("a.txt", "x");
  std::string name = "stale";
  EXPECT_EQ(fs_.FindFirst("", 0x2F, name), DosNoMoreFiles);
  EXPECT_EQ(fs_.FindFirst("sub/*.txt", 0x2F, name), DosNoMoreFiles);
  EXPECT_EQ(fs_.FindFirst("sub\\*.txt", 0x2F, name), DosNoMoreFiles);
  EXPECT_EQ(fs_.FindFirst("*.zip", 0x2F, name), DosNoMoreFiles);
  EXPECT_EQ(fs_.FindNext(name), DosNoMoreFiles);

  ASSERT_EQ(fs_.FindFirst("*.TXT", 0x2F, name), DosOk);
  EXPECT_EQ(name, "a.txt");
  EXPECT_EQ(fs_.FindNext(name), DosNoMoreFiles);
  EXPECT_EQ(fs_.FindNext(name), DosNoMoreFiles);  // and stays so
  // A new FindFirst starts the listing again.
  ASSERT_EQ(fs_.FindFirst("*.TXT", 0x2F, name), DosOk);
  EXPECT_EQ(name, "a.txt");
}

TEST_F(FileSystemTest, FindListsALargeDirectoryWhole) {
  constexpr int kFiles = 5000;
  std::vector<std::string> want;
  for (int i = 0; i < kFiles; ++i) {
    std::string name(1, 'f');
    name.append(std::to_string(i)).append(".txt");
    const int fd = open(td_.Sub(name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
    want.push_back(name);
  }
  td_.Write("other.dat", "");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(List("F*.TXT"), want);
}

TEST_F(FileSystemTest, DeleteRemovesTheNamedFileOnly) {
  td_.Write("Target.txt", "keep");
  td_.Write("gone.txt", "x");
  Link("Target.txt", "alias");
  MakeDir("dir");
  EXPECT_EQ(fs_.Delete("GONE.TXT"), DosOk);  // found ignoring case
  EXPECT_NE(access(td_.Sub("gone.txt").c_str(), F_OK), 0);
  EXPECT_EQ(fs_.Delete("gone.txt"), DosFileNotFound);
  EXPECT_EQ(fs_.Delete("alias"), DosOk);  // the link goes, not what it names
  EXPECT_EQ(td_.Read("Target.txt"), "keep");
  EXPECT_EQ(fs_.Delete("dir"), DosAccessDenied);
  EXPECT_EQ(fs_.Delete("Target.txt\\x"), DosPathNotFound);
  EXPECT_EQ(fs_.Delete(""), DosFileNotFound);
  // Relative to the file system's directory, not the process's.
  MakeDir("sub");
  td_.Write("sub/inner.txt", "x");
  ASSERT_EQ(fs_.ChangeDir("sub"), DosOk);
  EXPECT_EQ(fs_.Delete("inner.txt"), DosOk);
  EXPECT_NE(access(td_.Sub("sub/inner.txt").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace vz
