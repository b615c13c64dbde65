// SPDX-License-Identifier: MIT
// The scan against faults of the file system produced for real: a disk that
// fills up under the work file, and a file its mode shuts the reader out
// of (a work file so shut out is passed over all the same). Each test
// checks what the user is shown and that what was written is sound: whole
// records only, in order, and no file read that should not be.
//
// The mounts need the right to mount (root, as in CI); the tests skip where
// the machine refuses it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "results/results.h"
#include "search/query/query.h"
#include "search/scan/scan.h"
#include "tests/support/scan_rig.h"
#include "tests/support/support.h"

namespace vz {
namespace {

using test::FillUp;

using test::Header;
using test::ScanRig;

// One thread, and workers that commit in its order.
constexpr int kThreadCounts[] = {1, 2, 8};

// A disk that fills up under the work file part way through a scan: the
// scan starts over in the private place and gives the whole result; only
// when that place is full too is the message shown, and then the result in
// use before stays whole with its reading position, and no partial work
// file is left anywhere.
TEST(ScanFaults, AWorkFileThatFillsTheDiskStartsOverInThePrivatePlace) {
  for (int threads : kThreadCounts) {
    for (const bool private_full : {false, true}) {
      SCOPED_TRACE(private_full ? "private place full too" : "private place with room");
      SCOPED_TRACE("threads " + std::to_string(threads));
      test::TempDir dir;
      const std::string disk = dir.Sub("disk");
      test::ScopedTmpfs small(disk, "size=64k");
      if (!small.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
      const std::string spare = dir.Sub("spare");
      test::ScopedTmpfs spare_disk(spare, "size=64k");
      ASSERT_TRUE(spare_disk.Mounted());
      // The inputs fit; their kept lines do not, and they are more than the
      // work file's buffer holds, so the disk fills while the scan runs.
      std::string many;
      std::vector<std::string> kept;
      for (int i = 0; i < 6000; ++i) {
        kept.push_back(i % 1000 == 0 ? "dos " + std::to_string(i) : "dos");
        many += kept.back() + "\r\n";
      }
      dir.Write("disk/a.txt", "dos a\r\n");
      dir.Write("disk/b.txt", many);
      dir.Write("disk/c.txt", "dos c\r\n");
      dir.Write("before/x.txt", "dos 1\r\ndos 2\r\ndos 3\r\n");

      ScanRig rig;
      rig.options.Threads = threads;
      rig.Scan(dir.Sub("before") + "/*.txt", "DOS");
      ASSERT_FALSE(rig.st.ScanFailed);
      ASSERT_EQ(OpenWorkFileForReading(rig.st), DosOk);
      ASSERT_EQ(ReadRecord(rig.st), DosOk);
      ASSERT_EQ(ReadRecord(rig.st), DosOk);
      const std::string before = test::ReadFileBytes(dir.Sub("before/") + kWorkFileName);
      if (private_full) {
        FillUp(spare);
        rig.st.Work.WorkTempDir = spare;
      }

      rig.Scan(disk + "/*.txt", "DOS");
      EXPECT_EQ(test::ReadFileBytes(disk + "/" + kWorkFileName), "") << "a partial work file left";
      if (private_full) {
        EXPECT_TRUE(rig.st.ScanFailed);
        EXPECT_EQ(rig.Row(2), "Work file could not be created - reissue <S>pecify.");
        EXPECT_EQ(rig.Row(3), "Command ? >");
        EXPECT_EQ(rig.Row(8), "");
        EXPECT_EQ(test::ReadFileBytes(spare + "/" + kWorkFileName), "");
        // The result before, whole, where it was read up to.
        EXPECT_TRUE(rig.st.Work.HaveResult);
        ASSERT_TRUE(rig.st.Work.WorkFile.IsOpen());
        EXPECT_EQ(rig.st.Work.WorkFile.Position(), 2);
        EXPECT_EQ(test::ReadFileBytes(rig.st.Work.WorkPath), before);
        ASSERT_EQ(ReadRecord(rig.st), DosOk);
        EXPECT_EQ(rig.st.Work.Rec.View(), "dos 1");
        rig.st.Work.WorkTempDir.clear();
        // Room again: the next scan there works and makes its file there.
        ASSERT_EQ(unlink((disk + "/b.txt").c_str()), 0);
        rig.Scan(disk + "/*.txt", "DOS");
        EXPECT_FALSE(rig.st.ScanFailed);
        EXPECT_EQ(test::ReadFileBytes(disk + "/" + kWorkFileName),
                  test::WorkRecordBytes(Header("a.txt")) + test::WorkRecordBytes(" ") +
                      test::WorkRecordBytes("dos a") + test::WorkRecordBytes(Header("c.txt")) +
                      test::WorkRecordBytes(" ") + test::WorkRecordBytes("dos c"));
        continue;
      }
      EXPECT_FALSE(rig.st.ScanFailed);
      EXPECT_EQ(rig.Row(2), "3 Directories were scanned containing 6002 lines.");
      EXPECT_EQ(rig.Row(3), "6002 hits were found.");
      ASSERT_FALSE(rig.st.Work.WorkTempDir.empty());
      EXPECT_EQ(rig.st.Work.WorkPath, rig.st.Work.WorkTempDir + "/" + kWorkFileName);
      std::string want = test::WorkRecordBytes(Header("a.txt")) + test::WorkRecordBytes(" ") +
                         test::WorkRecordBytes("dos a") + test::WorkRecordBytes(Header("b.txt")) +
                         test::WorkRecordBytes(" ");
      for (const std::string& k : kept) want += test::WorkRecordBytes(k);
      want += test::WorkRecordBytes(Header("c.txt")) + test::WorkRecordBytes(" ") +
              test::WorkRecordBytes("dos c");
      EXPECT_EQ(test::ReadFileBytes(rig.st.Work.WorkPath), want);
    }
  }
}

// A disk that fills up while the records of many files are on their way to
// it, in both places: every thread count stops at the record one thread
// stops at and shows what it shows (the files and lines counted up to it),
// at several places of the filling.
TEST(ScanFaults, AFullDiskStopsEveryThreadCountWhereOneThreadStops) {
  for (const char* room : {"size=320k", "size=400k", "size=512k"}) {
    std::vector<std::string> one_rows;
    ScanCounts one_counts;
    for (int threads : {1, 2, 3, 8}) {
      SCOPED_TRACE(std::string(room) + ", threads " + std::to_string(threads));
      test::TempDir dir;
      const std::string disk = dir.Sub("disk");
      test::ScopedTmpfs small(disk, room);
      if (!small.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
      const std::string spare = dir.Sub("spare");
      test::ScopedTmpfs spare_disk(spare, "size=64k");
      ASSERT_TRUE(spare_disk.Mounted());
      FillUp(spare);
      for (int f = 0; f < 24; ++f) {
        std::string text;
        for (int i = 0; i < 500; ++i)
          text += "dos " + std::to_string(f) + "-" + std::to_string(i) + "\n";
        dir.Write("disk/f" + std::to_string(10 + f) + ".txt", text);
      }
      ScanRig rig;
      rig.options.Threads = threads;
      rig.st.Work.WorkTempDir = spare;
      rig.Scan(disk + "/*.txt", "DOS");
      rig.st.Work.WorkTempDir.clear();
      EXPECT_TRUE(rig.st.ScanFailed);
      EXPECT_EQ(rig.Row(2), "Work file could not be created - reissue <S>pecify.");
      EXPECT_EQ(test::ReadFileBytes(disk + "/" + kWorkFileName), "") << "a partial work file left";
      EXPECT_GT(rig.st.Counts.DirCount, 0);
      EXPECT_LT(rig.st.Counts.DirCount, 24) << "the disk was meant to fill up";
      if (threads == 1) {
        one_rows = rig.Rows();
        one_counts = rig.st.Counts;
        continue;
      }
      EXPECT_EQ(rig.Rows(), one_rows);
      EXPECT_EQ(rig.st.Counts.DirCount, one_counts.DirCount);
      EXPECT_EQ(rig.st.Counts.TotalLines, one_counts.TotalLines);
      EXPECT_EQ(rig.st.Counts.HitCount, one_counts.HitCount);
      EXPECT_EQ(rig.st.Counts.SkippedCount, one_counts.SkippedCount);
    }
  }
}

// Runs `scan` (0 when every check held) at each thread count in a child
// that is not root, where the machine lets one run.
void ScanAsUnprivileged(const std::function<int(int threads)>& scan) {
  for (int threads : kThreadCounts) {
    const int failed = test::AsUnprivileged([&] { return scan(threads); });
    if (failed < 0) GTEST_SKIP() << "cannot run a child as another user here";
    EXPECT_EQ(failed, 0) << "see the failures of the unprivileged run above, threads " << threads;
  }
}

// The scan of a directory whose b.txt its reader may not read; 0 when every
// check held.
int ScanWithOneFileShutOut(const std::string& dir, int threads) {
  ScanRig rig;
  rig.options.Threads = threads;
  rig.Scan(dir + "/*.txt", "DOS");
  EXPECT_FALSE(rig.st.ScanFailed);
  EXPECT_EQ(rig.st.Counts.DirCount, 2);
  EXPECT_EQ(rig.st.Counts.SkippedCount, 1);
  EXPECT_EQ(rig.Row(2), "2 Directories were scanned containing 2 lines.");
  EXPECT_EQ(rig.Row(4), "1 Directories could not be read.");
  EXPECT_EQ(test::ReadFileBytes(dir + "/" + kWorkFileName),
            test::WorkRecordBytes(Header("a.txt")) + test::WorkRecordBytes(" ") +
                test::WorkRecordBytes("dos a") + test::WorkRecordBytes(Header("c.txt")) +
                test::WorkRecordBytes(" ") + test::WorkRecordBytes("dos c"));
  return ::testing::Test::HasFailure() ? 1 : 0;
}

TEST(ScanFaults, AFileItsModeShutsOutIsSkippedAndCounted) {
  test::TempDir dir;
  dir.Write("a.txt", "dos a\r\n");
  const std::string shut = dir.Write("b.txt", "dos b\r\n");
  dir.Write("c.txt", "dos c\r\n");
  ASSERT_EQ(chmod(shut.c_str(), 0), 0);
  if (geteuid() == 0) {
    // The reader must be able to enter the directory and make its work file.
    for (const std::string& p : {dir.Path(), dir.Sub("a.txt"), shut, dir.Sub("c.txt")}) {
      ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  }
  ScanAsUnprivileged([&](int threads) { return ScanWithOneFileShutOut(dir.Path(), threads); });
}

// A scan of a directory that holds the work file of the scan before under
// another name, shut to its reader by its mode; 0 when every check held.
int ScanPastAWorkFileShutOut(const std::string& dir, int threads) {
  ScanRig rig;
  rig.options.Threads = threads;
  rig.Scan(dir + "/*.txt", "DOS");
  const std::string work = dir + "/" + kWorkFileName;
  const std::string alias = dir + "/w.txt";
  EXPECT_EQ(link(work.c_str(), alias.c_str()), 0);
  EXPECT_EQ(chmod(work.c_str(), 0), 0);
  rig.Scan(dir + "/*.txt", "DOS");
  unlink(alias.c_str());
  unlink(work.c_str());  // the next thread count starts with a.txt only
  EXPECT_FALSE(rig.st.ScanFailed);
  EXPECT_EQ(rig.st.Counts.DirCount, 1);
  EXPECT_EQ(rig.st.Counts.SkippedCount, 0) << "the work file counted as a file not read";
  EXPECT_EQ(rig.Row(4), "");
  return ::testing::Test::HasFailure() ? 1 : 0;
}

TEST(ScanFaults, AWorkFileItsModeShutsOutIsPassedOverUncounted) {
  test::TempDir dir;
  const std::string a = dir.Write("a.txt", "dos a\r\n");
  if (geteuid() == 0) {
    for (const std::string& p : {dir.Path(), a}) ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  }
  ScanAsUnprivileged([&](int threads) { return ScanPastAWorkFileShutOut(dir.Path(), threads); });
}

}  // namespace
}  // namespace vz
