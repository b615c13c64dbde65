// SPDX-License-Identifier: MIT
// The work file belongs to this run and this user alone: a file of its name
// that the run did not make (the user's, another copy's) is never opened,
// emptied or deleted; every work file is a new file with mode 0600 whatever
// the umask, in the current directory and in the private one; and another
// user can read neither while a result is held.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/results_rig.h"

namespace vz::test {
namespace {

ino_t InodeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string DirOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

TEST(WorkFileOwner, AFileOfItsNameThatThisRunDidNotMakeIsNeverTouched) {
  for (const std::string& content : {std::string("the user's own notes\r\n"), std::string()}) {
    TempDir scratch;
    ScopedTmpDir tmp(scratch.Path());
    ResultsRig r;
    const std::string theirs = r.dir.Write(kWorkFileName, content);
    const ino_t inode = InodeOf(theirs);
    r.Fill({"kept"});
    EXPECT_EQ(DirOf(r.st.Work.WorkPath).rfind(scratch.Path() + "/vazeza-", 0), 0u)
        << r.st.Work.WorkPath;
    EXPECT_EQ(ReadFileBytes(r.st.Work.WorkPath), WorkRecordBytes("kept"));
    EXPECT_EQ(ReadFileBytes(theirs), content);
    EXPECT_FALSE(IsWorkFile(r.st, kWorkFileName)) << "the user's file is loadable";
    DeleteWorkFiles(r.st);
    EXPECT_EQ(ReadFileBytes(theirs), content);
    EXPECT_EQ(InodeOf(theirs), inode);
    EXPECT_EQ(access(r.st.Work.WorkPath.c_str(), F_OK), -1);
  }
}

// Two copies of the program in one directory (the first one's), each with
// its own file system and state; the private place under a scratch
// directory.
struct TwoCopies {
  TwoCopies() { EXPECT_EQ(second.fs.ChangeDir(first.dir.Path()), DosOk); }
  TempDir scratch;
  ScopedTmpDir tmp{scratch.Path()};
  ResultsRig first, second;
};

TEST(WorkFileOwner, TwoCopiesInOneDirectoryNeverShareAWorkFile) {
  TwoCopies copies;
  ResultsRig& a = copies.first;
  ResultsRig& b = copies.second;
  a.Fill({"apple"});
  b.Fill({"banana"});
  EXPECT_NE(a.st.Work.WorkPath, b.st.Work.WorkPath);
  EXPECT_EQ(a.WorkBytes(), WorkRecordBytes("apple"));
  EXPECT_EQ(b.WorkBytes(), WorkRecordBytes("banana"));
  ASSERT_EQ(ReadRecord(a.st), DosOk);
  EXPECT_EQ(a.st.Work.Rec.View(), "apple");
  // Each copy scans again: still its own.
  a.Fill({"apple 2"});
  b.Fill({"banana 2"});
  ASSERT_EQ(ReadRecord(a.st), DosOk);
  EXPECT_EQ(a.st.Work.Rec.View(), "apple 2");
  ASSERT_EQ(ReadRecord(b.st), DosOk);
  EXPECT_EQ(b.st.Work.Rec.View(), "banana 2");
  // The end of one leaves the other's file be.
  const std::string b_path = b.st.Work.WorkPath;
  DeleteWorkFiles(a.st);
  EXPECT_EQ(ReadFileBytes(b_path), WorkRecordBytes("banana 2"));
  DeleteWorkFiles(b.st);
  EXPECT_EQ(access(b_path.c_str(), F_OK), -1);
}

// Another copy's work file is held by a lock of that copy's: a second file
// system in this process stands for it (a lock belongs to the open file,
// so it refuses one taken on another open of the same file). Neither W nor
// L of this copy may touch it, under its name, a path or a link; once that
// copy is done with it, a file of the name is the user's to load and write.
TEST(WorkFileOwner, AnotherCopysWorkFileIsRefusedByWriteAndLoad) {
  TwoCopies copies;
  ResultsRig& first = copies.first;
  ResultsRig& second = copies.second;
  first.Fill({"first copy's"});
  second.Fill({"second copy's"});
  const std::string theirs = first.st.Work.WorkPath;
  ASSERT_EQ(theirs, first.dir.Sub(kWorkFileName));
  ASSERT_NE(second.st.Work.WorkPath, theirs);
  ASSERT_EQ(symlink(kWorkFileName, first.dir.Sub("link.txt").c_str()), 0);
  const std::string bytes = ReadFileBytes(theirs);
  for (const std::string& typed :
       {std::string(kWorkFileName), theirs, std::string("r_#ev$2.w$k"), std::string("link.txt")}) {
    SCOPED_TRACE(typed);
    EXPECT_TRUE(IsWorkFile(second.st, typed));
    // The message stands on the row above the prompt (a long path wraps).
    second.Run(SaveResults, typed + "\r");
    EXPECT_EQ(WindowRow(second.con, second.con.WhereY() - 1),
              "File is the work file - reissue <W>rite.");
    second.Run(LoadResults, typed + "\r");
    EXPECT_EQ(WindowRow(second.con, second.con.WhereY() - 1),
              "File is the work file - reissue <L>oad.");
    EXPECT_EQ(ReadFileBytes(theirs), bytes);
    EXPECT_EQ(ReadFileBytes(second.st.Work.WorkPath), WorkRecordBytes("second copy's"));
  }
  // The first copy ends; what takes the name then is the user's.
  DeleteWorkFiles(first.st);
  first.dir.Write(kWorkFileName, "the user's\r\n");
  EXPECT_FALSE(IsWorkFile(second.st, kWorkFileName));
  second.Run(LoadResults, std::string(kWorkFileName) + "\r");
  EXPECT_EQ(second.WorkBytes(), WorkRecordBytes("the user's"));
}

TEST(WorkFileOwner, TheEndLeavesAFileThatTookTheWorkFilesName) {
  ResultsRig r;
  r.Fill({"x"});
  const std::string path = r.st.Work.WorkPath;
  ASSERT_EQ(path, r.dir.Sub(kWorkFileName));
  ASSERT_EQ(CloseWorkFile(r.st), DosOk);
  ASSERT_EQ(unlink(path.c_str()), 0);
  // Made once the clock of file times has moved on, as any later file is.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  FileId mine = r.st.Work.WorkFileIds.back(), theirs;
  do {
    unlink(path.c_str());
    r.dir.Write(kWorkFileName, "someone else's");
    ASSERT_EQ(r.fs.IdentityOf(path, theirs), DosOk);
  } while (theirs.Born == mine.Born && std::chrono::steady_clock::now() < deadline);
  // Not opened for reading either: F shows an empty window.
  EXPECT_NE(OpenWorkFileForReading(r.st), DosOk);
  EXPECT_FALSE(r.st.Work.HaveResult);
  EXPECT_FALSE(r.st.Work.WorkFile.IsOpen());
  DeleteWorkFiles(r.st);
  EXPECT_EQ(ReadFileBytes(path), "someone else's");
}

// Each work file starts as a new file: the one before is never cut back
// (a hard link to it keeps its records), so no file that held data is
// ever emptied.
TEST(WorkFileOwner, EveryWorkFileIsANewFile) {
  ResultsRig r;
  r.Fill({"first", "result"});
  const std::string path = r.st.Work.WorkPath;
  const ino_t first = InodeOf(path);
  ASSERT_EQ(link(path.c_str(), r.dir.Sub("kept").c_str()), 0);
  r.Fill({"second"});
  EXPECT_EQ(r.st.Work.WorkPath, path);
  EXPECT_NE(InodeOf(path), first);
  EXPECT_EQ(ReadFileBytes(path), WorkRecordBytes("second"));
  EXPECT_EQ(ReadFileBytes(r.dir.Sub("kept")), WorkRecordBytes("first") + WorkRecordBytes("result"));
  EXPECT_EQ(r.st.Work.WorkFilesMade, std::vector<std::string>{path});
}

TEST(WorkFilePrivacy, EveryWorkFileIsMode0600WhateverTheUmaskInBothPlaces) {
  for (const mode_t mask : {mode_t{0}, mode_t{022}}) {
    for (const bool taken : {false, true}) {
      SCOPED_TRACE(std::string("umask ") + std::to_string(mask) +
                   (taken ? ", private place" : ", current directory"));
      TempDir scratch;
      ScopedTmpDir tmp(scratch.Path());
      ResultsRig r;
      if (taken) r.dir.Write(kWorkFileName, "the user's");
      {
        ScopedUmask um(mask);
        r.Fill({"secret"});
        r.Fill({"secret again"});
      }
      EXPECT_EQ(DirOf(r.st.Work.WorkPath) == r.dir.Path(), !taken) << r.st.Work.WorkPath;
      EXPECT_EQ(ModeOf(r.st.Work.WorkPath), 0600u);
      if (taken) {
        EXPECT_EQ(ModeOf(DirOf(r.st.Work.WorkPath)), 0700u);
      }
    }
  }
}

// What another user can read of the work file: 0 when nothing, 1 when it
// opened, 2 when the file is not there to try.
int OtherUserReads(const std::string& path) {
  return AsUnprivileged([&] {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
      close(fd);
      return 1;
    }
    return errno == ENOENT ? 2 : 0;
  });
}

TEST(WorkFilePrivacy, AnotherUserReadsNoWorkFileOfALoad) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  for (const bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "private place" : "current directory");
    TempDir scratch;
    ASSERT_EQ(chmod(scratch.Path().c_str(), 0755), 0);
    ScopedTmpDir tmp(scratch.Path());
    ResultsRig r;
    // Everything on the way is open to all: only the work file's own mode
    // (and the private directory's) can keep the other user out.
    ASSERT_EQ(chmod(r.dir.Path().c_str(), 0755), 0);
    if (taken) r.dir.Write(kWorkFileName, "the user's");
    const std::string source = r.dir.Write("private.txt", "salary 1\r\nsalary 2\r\n");
    ASSERT_EQ(chmod(source.c_str(), 0600), 0);
    ScopedUmask um(0);
    r.Run(LoadResults, source + "\r");
    ASSERT_TRUE(r.st.Work.HaveResult);
    EXPECT_EQ(DirOf(r.st.Work.WorkPath) == r.dir.Path(), !taken) << r.st.Work.WorkPath;
    const int got = OtherUserReads(r.st.Work.WorkPath);
    if (got < 0) GTEST_SKIP() << "cannot run a child as another user here";
    EXPECT_EQ(got, 0);
    const std::string open_to_all = r.dir.Write("public.txt", "x");
    ASSERT_EQ(chmod(open_to_all.c_str(), 0644), 0);
    EXPECT_EQ(OtherUserReads(open_to_all), 1) << "the other user reads what is open to all";
  }
}

}  // namespace
}  // namespace vz::test
