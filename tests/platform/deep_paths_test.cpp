// SPDX-License-Identifier: MIT
// Paths at any depth: a tree deeper than the longest path the host takes at
// once, entered one level at a time, listed, read, written, replaced,
// holding record files and files made exclusively, and left again for the
// start directory; also a file system that starts down there.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/files/files.h"
#include "platform/record_files/record_files.h"
#include "platform/text_files/text_files.h"
#include "tests/support/support.h"

namespace vz {
namespace {

using test::DeepTree;

// Whether the open directory `fd` is the directory `dir` names from `base`.
bool SameDir(int fd, int base, const char* dir) {
  struct stat a, b;
  return fstat(fd, &a) == 0 && fstatat(base, dir, &b, 0) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

std::string FirstLine(TextReader& reader) {
  LineText line;
  EXPECT_EQ(reader.ReadLine(line), DosOk);
  return std::string(line.View());
}

class DeepPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(tree_.Bottom().size(), static_cast<size_t>(PATH_MAX));
    ASSERT_EQ(fs_.ChangeDir(tree_.Top()), DosOk);
    fs_.HoldStartDir();
    for (const std::string& name : tree_.Names()) ASSERT_EQ(fs_.ChangeDir(name), DosOk) << name;
  }

  DeepTree tree_;
  FileSystem fs_;
};

TEST_F(DeepPaths, ChangeDirGoesDownOneLevelAtATimeAndUpToTheRealParent) {
  FileSystem fs;
  ASSERT_EQ(fs.ChangeDir(tree_.Top()), DosOk);
  for (size_t depth = 1; depth <= tree_.Names().size(); ++depth) {
    // Typed in upper case, as the user types it: found ignoring case.
    std::string typed = tree_.Names()[depth - 1];
    for (char& c : typed) c = UpperAscii(c);
    ASSERT_EQ(fs.ChangeDir(typed), DosOk) << depth;
    EXPECT_EQ(fs.CurrentDir(), tree_.PathAt(depth)) << depth;
  }
  EXPECT_TRUE(SameDir(fs.DirFd(), tree_.BottomFd(), "."));
  ASSERT_EQ(fs.ChangeDir(".."), DosOk);
  EXPECT_EQ(fs.CurrentDir(), tree_.PathAt(tree_.Names().size() - 1));
  EXPECT_TRUE(SameDir(fs.DirFd(), tree_.BottomFd(), ".."));
  // The absolute path, long as it is, leads there too.
  ASSERT_EQ(fs.ChangeDir(tree_.Bottom()), DosOk);
  EXPECT_TRUE(SameDir(fs.DirFd(), tree_.BottomFd(), "."));
  EXPECT_EQ(fs.ChangeDir("missing"), DosPathNotFound);
}

TEST_F(DeepPaths, ALinkEnteredDownThereNamesTheDirectoryItLeadsTo) {
  tree_.Write("sub/g.txt", "g\r\n");
  ASSERT_EQ(symlinkat("sub", tree_.BottomFd(), "link"), 0);
  ASSERT_EQ(fs_.ChangeDir("LINK"), DosOk);
  EXPECT_EQ(fs_.CurrentDir(), tree_.Bottom() + "/sub");
  EXPECT_TRUE(SameDir(fs_.DirFd(), tree_.BottomFd(), "sub"));
}

TEST_F(DeepPaths, FilesAreListedReadAndWrittenDownThere) {
  tree_.Write("f.txt", "first line\r\nsecond\r\n");
  tree_.Write("sub/g.txt", "in the sub directory\n");
  std::string name;
  ASSERT_EQ(fs_.FindFirst("*.txt", 0x2F, name), DosOk);
  EXPECT_EQ(name, "f.txt");
  EXPECT_EQ(fs_.FindNext(name), DosNoMoreFiles);

  TextReader reader;
  ASSERT_EQ(reader.Open(fs_, "f.txt"), DosOk);
  EXPECT_EQ(FirstLine(reader), "first line");
  ASSERT_EQ(reader.Open(fs_, "SUB\\G.TXT"), DosOk);
  EXPECT_EQ(FirstLine(reader), "in the sub directory");
  ASSERT_EQ(reader.Open(fs_, tree_.Bottom() + "/f.txt"), DosOk);
  EXPECT_EQ(FirstLine(reader), "first line");
  EXPECT_EQ(reader.Open(fs_, "missing.txt"), DosFileNotFound);
  EXPECT_EQ(reader.Open(fs_, "missing\\f.txt"), DosPathNotFound);
  reader.Close();

  // A new file, then a replacement of it.
  for (const char* text : {"new", "replaced"}) {
    TextWriter writer;
    ASSERT_EQ(writer.CreateReplacing(fs_, "out.txt"), DosOk) << text;
    ASSERT_EQ(writer.WriteLine(text), DosOk);
    ASSERT_EQ(writer.Close(), DosOk);
    EXPECT_EQ(tree_.Read("out.txt"), std::string(text) + "\r\n");
  }
  // Through a link, to the file it names.
  ASSERT_EQ(symlinkat("sub/g.txt", tree_.BottomFd(), "to-g"), 0);
  {
    TextWriter writer;
    ASSERT_EQ(writer.CreateReplacing(fs_, "to-g"), DosOk);
    ASSERT_EQ(writer.WriteLine("through the link"), DosOk);
    ASSERT_EQ(writer.Close(), DosOk);
  }
  EXPECT_EQ(tree_.Read("sub/g.txt"), "through the link\r\n");
  TextWriter plain;
  ASSERT_EQ(plain.Create(fs_, "plain.txt"), DosOk);
  ASSERT_EQ(plain.WriteLine("plain"), DosOk);
  ASSERT_EQ(plain.Close(), DosOk);
  EXPECT_EQ(tree_.Read("plain.txt"), "plain\r\n");

  EXPECT_EQ(fs_.Delete("plain.txt"), DosOk);
  EXPECT_FALSE(tree_.Exists("plain.txt"));
}

TEST_F(DeepPaths, RecordFilesAndFilesMadeExclusivelyLiveDownThere) {
  RecordFile rf(4);
  ASSERT_EQ(rf.Create(fs_, "rec.dat"), DosOk);
  ASSERT_EQ(rf.WriteText('a', "bcd"), DosOk);
  ASSERT_EQ(rf.Close(), DosOk);
  EXPECT_EQ(rf.Path(), tree_.Bottom() + "/rec.dat");
  ASSERT_EQ(rf.Open(fs_, "rec.dat"), DosOk);
  EXPECT_EQ(rf.Count(), 1);
  rf.Close();
  EXPECT_EQ(tree_.Read("rec.dat"), "abcd");

  // A file made exclusively in the current directory, known there by its
  // identity, and deleted again.
  const std::string own = JoinPath(fs_.CurrentDir(), "own");
  EXPECT_EQ(fs_.ProbePlace(fs_.CurrentDir()), DosOk);
  RecordFile made(4);
  ASSERT_EQ(made.CreateNew(fs_, own), DosOk);
  ASSERT_EQ(made.WriteText('w', "xyz"), DosOk);
  ASSERT_EQ(made.Close(), DosOk);
  EXPECT_TRUE(tree_.Exists("own"));
  FileId id;
  ASSERT_EQ(fs_.IdentityOf(own, id), DosOk);
  EXPECT_EQ(id, made.Id());
  ASSERT_EQ(made.Open(fs_, own), DosOk);
  EXPECT_EQ(made.Count(), 1);
  made.Close();
  // Deleted from anywhere: the file system has moved on meanwhile.
  ASSERT_EQ(fs_.ChangeDir(tree_.Top()), DosOk);
  EXPECT_EQ(fs_.DeleteIfSame(own, made.Id()), DosOk);
  EXPECT_FALSE(tree_.Exists("own"));
}

TEST_F(DeepPaths, TheStartDirectoryComesBackFromAnyDepth) {
  ASSERT_EQ(fs_.ReturnToStartDir(), DosOk);
  EXPECT_EQ(fs_.CurrentDir(), tree_.Top());
  // And a start down there comes back too.
  for (const std::string& name : tree_.Names()) ASSERT_EQ(fs_.ChangeDir(name), DosOk);
  fs_.HoldStartDir();
  ASSERT_EQ(fs_.ChangeDir("/"), DosOk);
  ASSERT_EQ(fs_.ReturnToStartDir(), DosOk);
  EXPECT_EQ(fs_.CurrentDir(), tree_.Bottom());
  EXPECT_TRUE(SameDir(fs_.DirFd(), tree_.BottomFd(), "."));
}

TEST_F(DeepPaths, AFileSystemStartedDownThereKnowsWhereItIs) {
  const int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(here, 0);
  ASSERT_EQ(fchdir(tree_.BottomFd()), 0);
  FileSystem fs;
  ASSERT_EQ(fchdir(here), 0);
  close(here);
  EXPECT_EQ(fs.CurrentDir(), tree_.Bottom());
  EXPECT_TRUE(SameDir(fs.DirFd(), tree_.BottomFd(), "."));
}

}  // namespace
}  // namespace vz
