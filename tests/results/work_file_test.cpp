// SPDX-License-Identifier: MIT
// The work file: its record bytes, its place (the current directory, or the
// private directory when that cannot take it), what a failed creation
// leaves, its removal, and the recognition of a typed path naming it.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/results_rig.h"

namespace vz::test {
namespace {

// A directory in which no work file can be made, not even by root; empty
// when the machine offers none.
std::string UnwritableDir(const TempDir& scratch) {
  if (geteuid() != 0) {
    const std::string d = scratch.Sub("readonly");
    mkdir(d.c_str(), 0755);
    chmod(d.c_str(), 0555);
    return d;
  }
  const std::string probe = "/proc/R_#EV$2.W$K";
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT, 0644);
  if (fd >= 0) {
    close(fd);
    unlink(probe.c_str());
    return "";
  }
  return "/proc";
}

TEST(WorkFile, RecordsAreLengthTextThenZerosIn81Bytes) {
  ResultsRig r;
  const std::string full(80, 'x');
  const std::string too_long = std::string(80, 'y') + "TAIL";
  ASSERT_EQ(CreateWorkFile(r.st), DosOk);
  for (const std::string& t :
       {std::string("abc"), full, std::string(), too_long, std::string("\xB0\xB1\xB2\xDB", 4)}) {
    ASSERT_EQ(AppendRecord(r.st.Work.WorkFile, t), DosOk);
  }
  ASSERT_EQ(CloseWorkFile(r.st), DosOk);

  EXPECT_EQ(r.st.Work.WorkPath, r.dir.Sub(kWorkFileName));
  const std::string bytes = r.dir.Read(kWorkFileName);
  ASSERT_EQ(bytes.size(), 5 * kWorkRecordSize);
  EXPECT_EQ(bytes.substr(0, 81), WorkRecordBytes("abc"));
  // 80 characters: length byte 80 and no byte after the text.
  EXPECT_EQ(static_cast<uint8_t>(bytes[81]), 80);
  EXPECT_EQ(bytes.substr(82, 80), full);
  // An empty record: length 0 and nothing but zeros.
  EXPECT_EQ(bytes.substr(162, 81), std::string(81, '\0'));
  // A longer text keeps its first 80 bytes.
  EXPECT_EQ(bytes.substr(243, 81), WorkRecordBytes(std::string(80, 'y')));
  EXPECT_EQ(bytes.substr(324, 81), WorkRecordBytes("\xB0\xB1\xB2\xDB"));
}

TEST(WorkFile, ReadsBackFromRecordZeroAndStartsPagingAfresh) {
  ResultsRig r;
  r.st.Work.PagePos = 7;
  r.st.Work.PageStarts = {0, 3, 7};
  r.Fill({"one", "", "three"});
  EXPECT_TRUE(r.st.Work.HaveResult);
  EXPECT_EQ(r.st.Work.PagePos, 0);
  EXPECT_TRUE(r.st.Work.PageStarts.empty());
  EXPECT_EQ(r.st.Work.WorkFile.Position(), 0);
  std::vector<std::string> got;
  while (!r.st.Work.WorkFile.AtEnd()) {
    ASSERT_EQ(ReadRecord(r.st), DosOk);
    got.emplace_back(r.st.Work.Rec.View());
  }
  EXPECT_EQ(got, (std::vector<std::string>{"one", "", "three"}));
}

TEST(WorkFile, CreatingAgainEmptiesItAndIsRememberedOnce) {
  ResultsRig r;
  r.Fill({"old 1", "old 2"});
  r.Fill({"new"});
  EXPECT_EQ(r.dir.Read(kWorkFileName), WorkRecordBytes("new"));
  EXPECT_EQ(r.st.Work.WorkFilesMade, std::vector<std::string>{r.dir.Sub(kWorkFileName)});

  // A scan in another directory makes a second file there.
  TempDir other;
  ASSERT_EQ(r.fs.ChangeDir(other.Path()), DosOk);
  r.Fill({"elsewhere"});
  EXPECT_EQ(r.st.Work.WorkFilesMade,
            (std::vector<std::string>{r.dir.Sub(kWorkFileName), other.Sub(kWorkFileName)}));
  EXPECT_EQ(r.st.Work.WorkPath, other.Sub(kWorkFileName));
  DeleteWorkFiles(r.st);
}

// In a directory deeper than the longest path the host takes at once, the
// work file is made there, read back, recognised and deleted at the end.
TEST(WorkFile, LivesInTheCurrentDirectoryAtAnyDepth) {
  ResultsRig r;
  DeepTree tree;
  ASSERT_EQ(r.fs.ChangeDir(tree.Bottom()), DosOk);
  r.Fill({"deep", "down"});
  EXPECT_EQ(r.st.Work.WorkPath, tree.Bottom() + "/" + kWorkFileName);
  EXPECT_EQ(tree.Read(kWorkFileName), WorkRecordBytes("deep") + WorkRecordBytes("down"));
  ASSERT_EQ(ReadRecord(r.st), DosOk);
  EXPECT_EQ(r.st.Work.Rec.View(), "deep");
  EXPECT_TRUE(IsWorkFile(r.st, kWorkFileName));
  EXPECT_TRUE(IsWorkFile(r.st, "r_#ev$2.w$k"));
  // A second result there takes the first one's place.
  r.Fill({"again"});
  EXPECT_EQ(tree.Read(kWorkFileName), WorkRecordBytes("again"));
  EXPECT_EQ(r.st.Work.WorkFilesMade.size(), 1u);
  CloseWorkFile(r.st);
  DeleteWorkFiles(r.st);
  EXPECT_FALSE(tree.Exists(kWorkFileName));
}

TEST(WorkFile, GoesToAPrivateDirectoryWhenTheCurrentOneCannotTakeIt) {
  TempDir scratch;
  ScopedTmpDir tmp(scratch.Path());
  ResultsRig r;
  const std::string ro = UnwritableDir(r.dir);
  if (ro.empty()) GTEST_SKIP() << "no directory here refuses new files";
  ASSERT_EQ(r.fs.ChangeDir(ro), DosOk);

  r.Fill({"kept", "lines"});
  const std::string dir = r.st.Work.WorkPath.substr(0, r.st.Work.WorkPath.rfind('/'));
  EXPECT_EQ(dir.rfind(scratch.Path() + "/vazeza-", 0), 0u) << r.st.Work.WorkPath;
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(ReadFileBytes(r.st.Work.WorkPath), WorkRecordBytes("kept") + WorkRecordBytes("lines"));
  EXPECT_EQ(access((ro + "/" + kWorkFileName).c_str(), F_OK), -1);

  // The next scan there reuses the same private directory.
  r.Fill({"again"});
  EXPECT_EQ(r.st.Work.WorkPath.substr(0, dir.size()), dir);
  EXPECT_EQ(r.st.Work.WorkFilesMade.size(), 1u);

  DeleteWorkFiles(r.st);
  EXPECT_EQ(access(r.st.Work.WorkPath.c_str(), F_OK), -1);
  EXPECT_EQ(access(dir.c_str(), F_OK), -1) << "the private directory stays behind";
}

TEST(WorkFile, GoesToThePrivateDirectoryWhenTheCurrentOneIsFull) {
  TempDir scratch;
  ScopedTmpDir tmp(scratch.Path());
  ResultsRig r;
  const std::string mnt = r.dir.Sub("full");
  ScopedTmpfs tmpfs(mnt, "size=64k");
  if (!tmpfs.Mounted()) {
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  }
  FillUp(mnt);
  ASSERT_EQ(r.fs.ChangeDir(mnt), DosOk);
  r.Fill({"fits elsewhere"});
  EXPECT_EQ(r.st.Work.WorkPath.rfind(scratch.Path() + "/vazeza-", 0), 0u) << r.st.Work.WorkPath;
  EXPECT_EQ(ReadFileBytes(r.st.Work.WorkPath), WorkRecordBytes("fits elsewhere"));
  EXPECT_EQ(access((mnt + "/" + kWorkFileName).c_str(), F_OK), -1) << "an empty file left behind";
}

// Something under the work file's name that is not a plain file is never
// written through or waited on: the work file goes to the private directory.
TEST(WorkFile, ANonPlainFileUnderItsNameIsLeftAlone) {
  TempDir scratch;
  ScopedTmpDir tmp(scratch.Path());
  ResultsRig r;
  const std::string name = r.dir.Sub(kWorkFileName);

  ASSERT_EQ(mkfifo(name.c_str(), 0644), 0);
  r.Fill({"one"});  // would block for ever on a FIFO opened for writing
  EXPECT_TRUE(IsFifo(name));
  EXPECT_NE(r.st.Work.WorkPath, name);
  EXPECT_EQ(ReadFileBytes(r.st.Work.WorkPath), WorkRecordBytes("one"));
  unlink(name.c_str());

  // A link under that name: the file it names keeps its bytes.
  const std::string precious = r.dir.Write("precious.txt", "keep me\r\n");
  ASSERT_EQ(symlink(precious.c_str(), name.c_str()), 0);
  r.Fill({"two"});
  EXPECT_EQ(ReadFileBytes(precious), "keep me\r\n");
  EXPECT_NE(r.st.Work.WorkPath, name);
  EXPECT_EQ(ReadFileBytes(r.st.Work.WorkPath), WorkRecordBytes("two"));
}

// Where nothing at all can be made, the result in use stays as it was,
// reading position included.
TEST(WorkFile, AFailedCreationLeavesTheResultInUseAsItWas) {
  ResultsRig r;
  r.Fill({"a", "b", "c"});
  ASSERT_EQ(ReadRecord(r.st), DosOk);
  ASSERT_EQ(ReadRecord(r.st), DosOk);
  const std::string before = r.WorkBytes();
  const std::string path = r.st.Work.WorkPath;

  const std::string ro = UnwritableDir(r.dir);
  if (ro.empty()) GTEST_SKIP() << "no directory here refuses new files";
  ASSERT_EQ(r.fs.ChangeDir(ro), DosOk);
  r.st.Work.WorkTempDir = ro;  // the private directory refuses too

  EXPECT_NE(CreateWorkFile(r.st), DosOk);
  EXPECT_EQ(r.st.Work.WorkPath, path);
  EXPECT_EQ(r.WorkBytes(), before);
  EXPECT_TRUE(r.st.Work.HaveResult);
  ASSERT_TRUE(r.st.Work.WorkFile.IsOpen());
  EXPECT_EQ(r.st.Work.WorkFile.Position(), 2);
  ASSERT_EQ(ReadRecord(r.st), DosOk);
  EXPECT_EQ(r.st.Work.Rec.View(), "c");
  r.st.Work.WorkTempDir.clear();
}

TEST(WorkFile, DeleteRemovesEveryFileMadeAndNothingElse) {
  ResultsRig r;
  TempDir a, b;
  for (const TempDir* d : {&a, &b}) {
    ASSERT_EQ(r.fs.ChangeDir(d->Path()), DosOk);
    r.Fill({"x"});
  }
  const std::string bystander = a.Write("notes.txt", "stay\r\n");
  DeleteWorkFiles(r.st);
  for (const TempDir* d : {&r.dir, &a, &b}) {
    EXPECT_EQ(access(d->Sub(kWorkFileName).c_str(), F_OK), -1) << d->Path();
  }
  EXPECT_EQ(ReadFileBytes(bystander), "stay\r\n");
  DeleteWorkFiles(r.st);  // a second call (signal after exit) does no harm
}

TEST(WorkFile, DeleteBeforeAnyResultDoesNothing) {
  ResultsRig r;
  const std::string other = r.dir.Write(kWorkFileName, "not ours");
  DeleteWorkFiles(r.st);
  EXPECT_EQ(ReadFileBytes(other), "not ours");
}

TEST(WorkFile, ATypedPathNamingItIsRecognised) {
  ResultsRig r;
  EXPECT_FALSE(IsWorkFile(r.st, kWorkFileName)) << "no work file made yet";
  r.Fill({"x"});
  const std::string path = r.st.Work.WorkPath;
  const std::string sub = r.dir.Sub("sub");
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  ASSERT_EQ(symlink(path.c_str(), r.dir.Sub("link").c_str()), 0);
  ASSERT_EQ(link(path.c_str(), r.dir.Sub("hard").c_str()), 0);
  r.dir.Write("other.txt", "x");

  struct Case {
    std::string typed;
    bool is_work_file;
  };
  for (const Case& c : std::vector<Case>{
           {kWorkFileName, true},
           {"r_#ev$2.w$k", true},
           {path, true},
           {"sub/../R_#EV$2.W$K", true},
           {"link", true},
           {"hard", true},
           {"other.txt", false},
           {"missing.txt", false},
           {"sub", false},
           {"", false},
       }) {
    EXPECT_EQ(IsWorkFile(r.st, c.typed), c.is_work_file) << "typed: " << c.typed;
  }
}

}  // namespace
}  // namespace vz::test
