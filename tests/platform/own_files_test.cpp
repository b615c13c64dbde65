// SPDX-License-Identifier: MIT
// The files the program makes for itself, on the real file layer: exclusive
// creation with mode 0600, the private directory with mode 0700, both
// whatever the umask; a file known by its identity; deletion only of the
// very file made; probing a place for room; and the one translation of host
// error numbers into DOS codes, seen both as a table and through the
// operations that meet a loop of links.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "platform/record_files/record_files.h"
#include "platform/text_files/text_files.h"
#include "tests/support/support.h"

namespace vz {
namespace {

using test::ModeOf;
using test::ScopedTmpDir;
using test::ScopedUmask;
using test::TempDir;

TEST(HostErrors, BecomeOneDosCodePerKindOfOperation) {
  struct Case {
    int err;
    FileOp op;
    DosError want;
  };
  const std::vector<Case> cases = {
      // A loop of links is a path that cannot be followed, whatever the operation.
      {ELOOP, FileOp::Open, DosPathNotFound},
      {ELOOP, FileOp::Create, DosPathNotFound},
      {ELOOP, FileOp::Directory, DosPathNotFound},
      // A missing name: the file to an open, a directory on the way to a create.
      {ENOENT, FileOp::Open, DosFileNotFound},
      {ENOENT, FileOp::Create, DosPathNotFound},
      {ENOENT, FileOp::Directory, DosPathNotFound},
      {ENOTDIR, FileOp::Open, DosPathNotFound},
      {ENAMETOOLONG, FileOp::Create, DosPathNotFound},
      // A full disk is a write fault wherever it shows.
      {ENOSPC, FileOp::Create, DosWriteFault},
      {ENOSPC, FileOp::Write, DosWriteFault},
      {EDQUOT, FileOp::Write, DosWriteFault},
      {EFBIG, FileOp::Create, DosWriteFault},
      {EIO, FileOp::Write, DosWriteFault},
      {EIO, FileOp::Open, DosReadFault},
      // A name already taken, a file open for reading only.
      {EEXIST, FileOp::Create, DosAccessDenied},
      {EBADF, FileOp::Write, DosAccessDenied},
      {EROFS, FileOp::Create, DosAccessDenied},
      {EISDIR, FileOp::Open, DosAccessDenied},
      // The same in every kind.
      {EACCES, FileOp::Open, DosAccessDenied},
      {EPERM, FileOp::Directory, DosAccessDenied},
      {EACCES, FileOp::Write, DosAccessDenied},
      {EMFILE, FileOp::Open, DosTooManyFiles},
      {ENFILE, FileOp::Create, DosTooManyFiles},
      {EMFILE, FileOp::Directory, DosTooManyFiles},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DosErrorOf(c.err, c.op), c.want)
        << "errno " << c.err << " op " << static_cast<int>(c.op);
  }
}

// Every operation that meets a loop of links says the same.
TEST(HostErrors, ALoopOfLinksIsAPathNotFoundToEveryOperation) {
  TempDir td;
  FileSystem fs;
  ASSERT_EQ(fs.ChangeDir(td.Path()), DosOk);
  ASSERT_EQ(symlink("loop2", td.Sub("loop1").c_str()), 0);
  ASSERT_EQ(symlink("loop1", td.Sub("loop2").c_str()), 0);
  TextReader reader;
  EXPECT_EQ(reader.Open(fs, "loop1"), DosPathNotFound) << "text reader";
  RecordFile rf(81);
  EXPECT_EQ(rf.Open(fs, "loop1"), DosPathNotFound) << "record file open";
  EXPECT_EQ(rf.Create(fs, "loop1/x"), DosPathNotFound) << "record file create";
  TextWriter w;
  EXPECT_EQ(w.Create(fs, "loop1/x"), DosPathNotFound) << "text writer";
  EXPECT_EQ(w.CreateReplacing(fs, "loop1"), DosPathNotFound) << "replacing writer";
  EXPECT_EQ(w.CreateReplacing(fs, "loop1/x"), DosPathNotFound) << "replacing writer below";
  EXPECT_EQ(fs.ChangeDir("loop1"), DosPathNotFound) << "change directory";
  EXPECT_EQ(fs.Delete("loop1/x"), DosPathNotFound) << "delete";
  FileId id;
  EXPECT_EQ(fs.IdentityOf("loop1", id), DosPathNotFound) << "identity";
}

TEST(OwnFiles, AnExclusiveFileIsMode0600WhateverTheUmask) {
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    TempDir td;
    FileSystem fs;
    const std::string path = td.Sub("own");
    int fd = -1;
    FileId id;
    {
      ScopedUmask um(mask);
      ASSERT_EQ(fs.CreateExclusive(path, fd, id), DosOk);
    }
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(write(fd, "ab", 2), 2) << "open for writing";
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(id, (FileId{st.st_dev, st.st_ino, 0}));
    close(fd);
  }
}

// Whatever stands under the name, even a link to nowhere, is left exactly
// as it was and the name refused.
TEST(OwnFiles, AnExclusiveFileNeverTakesANameInUse) {
  TempDir td;
  FileSystem fs;
  const std::string target = td.Write("target.txt", "precious");
  td.Write("taken", "mine");
  ASSERT_EQ(symlink(target.c_str(), td.Sub("link").c_str()), 0);
  ASSERT_EQ(symlink(td.Sub("nowhere").c_str(), td.Sub("dangling").c_str()), 0);
  ASSERT_EQ(mkdir(td.Sub("dir").c_str(), 0755), 0);
  for (const char* name : {"taken", "link", "dangling", "dir"}) {
    int fd = -1;
    FileId id;
    EXPECT_EQ(fs.CreateExclusive(td.Sub(name), fd, id), DosAccessDenied) << name;
    EXPECT_EQ(fd, -1) << name;
  }
  EXPECT_EQ(test::ReadFileBytes(td.Sub("taken")), "mine");
  EXPECT_EQ(test::ReadFileBytes(target), "precious");
  EXPECT_EQ(access(td.Sub("nowhere").c_str(), F_OK), -1) << "a link was followed";
  int fd = -1;
  FileId id;
  EXPECT_EQ(fs.CreateExclusive(td.Sub("missing/own"), fd, id), DosPathNotFound);
}

TEST(OwnFiles, ThePrivateDirectoryIsMode0700WhateverTheUmask) {
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    TempDir scratch;
    ScopedTmpDir tmp(scratch.Path());
    FileSystem fs;
    std::string dir;
    {
      ScopedUmask um(mask);
      ASSERT_EQ(fs.MakePrivateDir(dir), DosOk);
    }
    EXPECT_EQ(dir.rfind(scratch.Path() + "/vazeza-", 0), 0u) << dir;
    EXPECT_EQ(ModeOf(dir), 0700u);
    EXPECT_EQ(FileSystem::RemoveDir(dir), DosOk);
    EXPECT_EQ(access(dir.c_str(), F_OK), -1);
  }
  // A temporary directory that is not there: /tmp serves instead.
  TempDir scratch;
  ScopedTmpDir tmp(scratch.Sub("gone"));
  FileSystem fs;
  std::string dir;
  ASSERT_EQ(fs.MakePrivateDir(dir), DosOk);
  EXPECT_EQ(dir.rfind("/tmp/vazeza-", 0), 0u) << dir;
  EXPECT_EQ(FileSystem::RemoveDir(dir), DosOk);
}

TEST(OwnFiles, DeletingRemovesOnlyTheVeryFileMade) {
  TempDir td;
  FileSystem fs;
  const std::string path = td.Sub("own");
  int fd = -1;
  FileId id;
  ASSERT_EQ(fs.CreateExclusive(path, fd, id), DosOk);
  close(fd);
  // Another file took the name, later (the file system may give it the
  // inode number ours had; the clock of file times moves in ticks of a few
  // milliseconds, so the other file is made once a tick has passed): it stays.
  ASSERT_EQ(unlink(path.c_str()), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  FileId theirs;
  do {
    unlink(path.c_str());
    td.Write("own", "someone else's");
    ASSERT_EQ(fs.IdentityOf(path, theirs), DosOk);
  } while (theirs.Born == id.Born && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(fs.DeleteIfSame(path, id), DosFileNotFound);
  EXPECT_EQ(test::ReadFileBytes(path), "someone else's");
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_EQ(fs.DeleteIfSame(path, id), DosFileNotFound) << "nothing there";
  // The file itself goes.
  ASSERT_EQ(fs.CreateExclusive(path, fd, id), DosOk);
  close(fd);
  EXPECT_EQ(fs.DeleteIfSame(path, id), DosOk);
  EXPECT_EQ(access(path.c_str(), F_OK), -1);
  // A link to it under the name is not it.
  ASSERT_EQ(fs.CreateExclusive(path, fd, id), DosOk);
  close(fd);
  ASSERT_EQ(symlink(path.c_str(), td.Sub("alias").c_str()), 0);
  EXPECT_EQ(fs.DeleteIfSame(td.Sub("alias"), id), DosFileNotFound);
  EXPECT_EQ(access(td.Sub("alias").c_str(), F_OK), 0);
}

// A file made is deleted where its directory has moved to, and a file that
// took its old path (a new directory of the old name, with a file of that
// name in it) is left alone, as is one the user renamed.
TEST(OwnFiles, AFileMadeIsDeletedWhereverItsDirectoryMoved) {
  TempDir td;
  FileSystem fs;
  ASSERT_EQ(mkdir(td.Sub("here").c_str(), 0755), 0);
  const std::string path = td.Sub("here/own");
  int fd = -1;
  FileId id;
  ASSERT_EQ(fs.CreateExclusive(path, fd, id), DosOk);
  close(fd);
  ASSERT_EQ(rename(td.Sub("here").c_str(), td.Sub("moved").c_str()), 0);
  td.Write("here/own", "the user's");
  EXPECT_EQ(fs.DeleteIfSame(path, id), DosOk);
  EXPECT_EQ(access(td.Sub("moved/own").c_str(), F_OK), -1) << "left behind where it moved";
  EXPECT_EQ(test::ReadFileBytes(path), "the user's");
  EXPECT_FALSE(fs.IsHeld(path)) << "let go once deleted";
  // One the user renamed is theirs to keep, wherever its directory went.
  const std::string second = td.Sub("here/second");
  ASSERT_EQ(fs.CreateExclusive(second, fd, id), DosOk);
  close(fd);
  ASSERT_EQ(rename(second.c_str(), td.Sub("here/kept").c_str()), 0);
  ASSERT_EQ(rename(td.Sub("here").c_str(), td.Sub("moved again").c_str()), 0);
  EXPECT_EQ(fs.DeleteIfSame(second, id), DosFileNotFound);
  EXPECT_EQ(access(td.Sub("moved again/kept").c_str(), F_OK), 0);
}

// A file made is held, by a lock any file system (any copy) sees, until it
// is deleted or its file system goes; other files never are.
TEST(OwnFiles, AFileMadeIsHeldUntilItIsDeleted) {
  TempDir td;
  FileSystem other;
  const std::string path = td.Sub("own");
  const std::string plain = td.Write("plain", "x");
  ASSERT_EQ(symlink("own", td.Sub("alias").c_str()), 0);
  FileId id;
  {
    FileSystem fs;
    int fd = -1;
    ASSERT_EQ(fs.CreateExclusive(path, fd, id), DosOk);
    close(fd);  // the file stays held while its user has it closed
    for (const std::string& p : {path, td.Sub("alias"), td.Sub("OWN")}) {
      EXPECT_TRUE(other.IsHeld(p)) << p;
      EXPECT_TRUE(fs.IsHeld(p)) << p;
    }
    EXPECT_FALSE(other.IsHeld(plain));
    EXPECT_FALSE(other.IsHeld(td.Sub("missing")));
    EXPECT_FALSE(other.IsHeld(td.Path()));
    ASSERT_EQ(fs.CreateExclusive(td.Sub("second"), fd, id), DosOk);
    close(fd);
    EXPECT_EQ(fs.DeleteIfSame(td.Sub("second"), id), DosOk);
    td.Write("second", "the user's");
    EXPECT_FALSE(other.IsHeld(td.Sub("second")));
  }
  EXPECT_FALSE(other.IsHeld(path)) << "its file system is gone";
  EXPECT_EQ(test::ReadFileBytes(path), "");
}

TEST(OwnFiles, AFileIsKnownByItsIdentityUnderEveryName) {
  TempDir td;
  FileSystem fs;
  ASSERT_EQ(fs.ChangeDir(td.Path()), DosOk);
  const std::string path = td.Write("a.txt", "x");
  ASSERT_EQ(symlink("a.txt", td.Sub("soft").c_str()), 0);
  ASSERT_EQ(link(path.c_str(), td.Sub("hard").c_str()), 0);
  td.Write("b.txt", "x");
  FileId a, other;
  ASSERT_EQ(fs.IdentityOf(path, a), DosOk);
  EXPECT_TRUE(a.Known());
  for (const char* name : {"a.txt", "soft", "hard"}) {
    ASSERT_EQ(fs.IdentityOf(name, other), DosOk) << name;
    EXPECT_EQ(other, a) << name;
  }
  ASSERT_EQ(fs.IdentityOf("b.txt", other), DosOk);
  EXPECT_NE(other, a);
  EXPECT_EQ(fs.IdentityOf("missing", other), DosFileNotFound);
  EXPECT_FALSE(other.Known());
}

TEST(OwnFiles, AProbedPlaceTellsWhetherANewFileCanBeMade) {
  TempDir td;
  FileSystem fs;
  const std::string file = td.Write("file", "x");
  EXPECT_EQ(fs.ProbePlace(td.Path()), DosOk);
  EXPECT_EQ(fs.ProbePlace(td.Sub("missing")), DosPathNotFound);
  EXPECT_EQ(fs.ProbePlace(file), DosPathNotFound);
  EXPECT_EQ(test::ReadFileBytes(file), "x");

  const std::string full = td.Sub("full");
  test::ScopedTmpfs full_disk(full, "size=64k");
  if (!full_disk.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  const int fd = open((full + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
  const std::string block(4096, 'f');
  while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
  }
  if (fd >= 0) close(fd);
  EXPECT_EQ(fs.ProbePlace(full), DosWriteFault);

  const std::string ro = td.Sub("ro");
  test::ScopedTmpfs ro_disk(ro, "size=64k", MS_RDONLY);
  ASSERT_TRUE(ro_disk.Mounted());
  EXPECT_EQ(fs.ProbePlace(ro), DosAccessDenied);
}

// A file made exclusively starts new, and the seeks the browser and the
// save make back to a position the file gave cannot fail on a file open
// for reading, which is why they go unchecked.
TEST(OwnFiles, ARecordFileMadeNewSeeksWithoutFail) {
  TempDir td;
  FileSystem fs;
  const std::string path = td.Sub("records");
  RecordFile rf(81);
  ASSERT_EQ(rf.CreateNew(fs, path), DosOk);
  EXPECT_EQ(ModeOf(path), 0600u);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(rf.WriteText(1, "x"), DosOk);
  ASSERT_EQ(rf.Close(), DosOk);
  EXPECT_NE(rf.CreateNew(fs, path), DosOk) << "an existing file was taken";
  EXPECT_EQ(test::ReadFileBytes(path).size(), 5 * 81u);
  ASSERT_EQ(rf.Open(fs, path), DosOk);
  uint8_t rec[81];
  for (const int64_t to : {int64_t{3}, int64_t{0}, int64_t{5}, int64_t{1}}) {
    EXPECT_EQ(rf.Seek(to), DosOk) << to;
    EXPECT_EQ(rf.Position(), to);
  }
  EXPECT_EQ(rf.Read(rec), DosOk);
  EXPECT_EQ(rf.Position(), 2);
}

}  // namespace
}  // namespace vz
