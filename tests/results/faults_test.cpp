// SPDX-License-Identifier: MIT
// Load and save against faults produced for real: a disk that fills up
// under the work file during a load or under the saved file during a save,
// and devices named as the file to save.
// Each test checks the message and that nothing was lost or torn.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/support/results_rig.h"

namespace vz::test {
namespace {

// Every row of the screen, attributes aside, but the one with the typed
// path (each run has its own directory).
std::vector<std::string> ScreenRows(const Console& con) {
  std::vector<std::string> rows;
  for (int y = 1; y <= con.Rows(); ++y) {
    if (con.RowBytes(y).rfind("Enter file path", 0) != 0) rows.emplace_back(con.RowBytes(y));
  }
  return rows;
}

// A disk that fills up under the work file part way through a load: the
// load starts over in the private place and gives every line; only when
// that place is full too is the message shown, and then the result in use
// before stays whole with its page, and no partial work file is left. A
// load in parts on several threads meets the full disk at the same record
// and leaves the same screen, byte for byte.
TEST(LoadFaults, AWorkFileThatFillsTheDiskStartsOverInThePrivatePlace) {
  struct Way {
    int threads;
    int64_t part;
  };
  for (const bool private_full : {false, true}) {
    std::vector<std::string> one_thread_screen;
    for (const Way way : {Way{1, 0}, Way{2, 4096}, Way{3, 1000}, Way{8, 4096}, Way{8, 65536}}) {
      SCOPED_TRACE(
          std::string(private_full ? "private place full too" : "private place with room") + ", " +
          std::to_string(way.threads) + " threads");
      ResultsRig r;
      const std::string disk = r.dir.Sub("disk");
      ScopedTmpfs small(disk, "size=64k");
      if (!small.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
      const std::string spare = r.dir.Sub("spare");
      ScopedTmpfs spare_disk(spare, "size=64k");
      ASSERT_TRUE(spare_disk.Mounted());
      std::string text;
      std::vector<std::string> lines;
      for (int i = 0; i < 3000; ++i) {
        char line[16];
        std::snprintf(line, sizeof line, "line %04d", i);
        lines.push_back(line);
        text += lines.back() + "\r\n";
      }
      const std::string source = r.dir.Write("in.txt", text);
      std::vector<std::string> earlier;
      for (int i = 1; i <= 30; ++i) earlier.push_back("earlier " + std::to_string(i));
      r.Fill(earlier);
      ShowPage(r.st);
      const std::string before = r.WorkBytes();
      if (private_full) {
        FillUp(spare);
        r.st.Work.WorkTempDir = spare;
      }
      ASSERT_EQ(r.fs.ChangeDir(disk), DosOk);

      const auto load = [&](State& s) { LoadResultsWith(s, LoadOptions{way.threads, way.part}); };
      r.Run(load, source + "\r");
      EXPECT_EQ(ReadFileBytes(disk + "/" + kWorkFileName), "") << "a partial work file left";
      EXPECT_FALSE(r.st.AuxIn.IsOpen());
      if (way.threads == 1) {
        one_thread_screen = ScreenRows(r.con);
      } else {
        EXPECT_EQ(ScreenRows(r.con), one_thread_screen) << "the screen differs from one thread's";
      }
      if (private_full) {
        const auto rows = WindowRows(r.con);
        ASSERT_GE(rows.size(), 8u);
        EXPECT_EQ(rows[6], "Work file could not be created - reissue <L>oad.");
        EXPECT_EQ(rows[7], "Command ? >");
        EXPECT_EQ(ReadFileBytes(spare + "/" + kWorkFileName), "");
        // The result before, whole, and F goes on after the page shown.
        EXPECT_EQ(r.WorkBytes(), before);
        ShowPage(r.st);
        EXPECT_EQ(WindowRow(r.con, 1), "earlier 24");
        r.st.Work.WorkTempDir.clear();
        continue;
      }
      ASSERT_FALSE(r.st.Work.WorkTempDir.empty());
      EXPECT_EQ(r.st.Work.WorkPath, r.st.Work.WorkTempDir + "/" + kWorkFileName);
      std::string want;
      for (const std::string& l : lines) want += WorkRecordBytes(l);
      EXPECT_EQ(r.WorkBytes(), want);
      EXPECT_EQ(WindowRow(r.con, 1), "line 0000");
      EXPECT_EQ(WindowRow(r.con, 23), "line 0022");
    }
  }
}

// A load that cannot finish (a file whose reading fails, here at once) is
// refused whole, on any threads: the message, and the result in use as if
// L had not been typed, its page and reading position included.
TEST(LoadFaults, AFileThatCannotBeReadKeepsTheResultInUse) {
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    ResultsRig r;
    std::vector<std::string> earlier;
    for (int i = 1; i <= 40; ++i) earlier.push_back("earlier " + std::to_string(i));
    r.Fill(earlier);
    ShowPage(r.st);
    const std::string path = r.st.Work.WorkPath;
    r.Run([&](State& s) { LoadResultsWith(s, LoadOptions{threads, 0}); }, "/proc/self/mem\r");
    const auto rows = WindowRows(r.con);
    ASSERT_GE(rows.size(), 8u);
    EXPECT_EQ(rows[5], "Processing record number");
    EXPECT_EQ(rows[6], "File could not be read - reissue <L>oad.");
    EXPECT_EQ(rows[7], "Command ? >");
    // The result in use: F goes on after the page shown, W saves it whole.
    EXPECT_EQ(r.st.Work.WorkPath, path);
    ShowPage(r.st);
    EXPECT_EQ(WindowRow(r.con, 1), "earlier 24");
    r.Run(SaveResults, "saved.txt\r");
    std::string lines;
    for (const std::string& e : earlier) lines += e + "\r\n";
    EXPECT_EQ(r.dir.Read("saved.txt"), lines);
  }
}

// Every part of a load reads the file L opened: one renamed over it in the
// middle of the load is never mixed in.
TEST(LoadFaults, AFileReplacedDuringTheLoadIsLoadedAsItWasOpened) {
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    ResultsRig r;
    std::string first, second, want;
    for (int i = 0; i < 20000; ++i) {
      const std::string n = std::to_string(i);
      first += "first " + n + "\r\n";
      second += "second " + n + "\n";
      want += WorkRecordBytes("first " + n);
    }
    r.dir.Write("in.txt", first);
    r.dir.Write("other.txt", second);
    bool replaced = false;
    r.host.frame_due = true;
    r.host.on_present = [&](const Console&) {
      if (replaced || r.st.RecordNo == 0) return;
      ASSERT_EQ(std::rename(r.dir.Sub("other.txt").c_str(), r.dir.Sub("in.txt").c_str()), 0);
      replaced = true;
    };
    r.Run([&](State& s) { LoadResultsWith(s, LoadOptions{threads, 8192}); }, "in.txt\r");
    r.host.on_present = nullptr;
    ASSERT_TRUE(replaced) << "no frame came during the load";
    EXPECT_EQ(r.dir.Read("in.txt"), second);
    EXPECT_TRUE(r.WorkBytes() == want) << "the work file holds lines of the file put in its place";
  }
}

TEST(SaveFaults, ADeviceIsNeverWrittenOrReplaced) {
  ResultsRig r;
  std::vector<std::string> records;
  for (int i = 1; i <= 40; ++i) records.push_back("hit " + std::to_string(i));
  r.Fill(records);
  ShowPage(r.st);
  ASSERT_EQ(symlink("/dev/full", r.dir.Sub("full.lnk").c_str()), 0);
  for (const std::string& target :
       {std::string("/dev/full"), std::string("/dev/null"), std::string("full.lnk")}) {
    SCOPED_TRACE(target);
    struct stat before;
    ASSERT_EQ(stat(target == "full.lnk" ? "/dev/full" : target.c_str(), &before), 0);
    const std::string work = r.WorkBytes();
    const int64_t pos = r.st.Work.WorkFile.Position();

    r.Run(SaveResults, target + "\r");
    EXPECT_EQ(WindowRow(r.con, 2), "File could not be written - reissue <W>rite.");
    EXPECT_EQ(WindowRow(r.con, 3), "Command ? >");
    struct stat after;
    ASSERT_EQ(stat(target == "full.lnk" ? "/dev/full" : target.c_str(), &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    struct stat link;
    ASSERT_EQ(lstat(r.dir.Sub("full.lnk").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(r.WorkBytes(), work);
    EXPECT_EQ(r.st.Work.WorkFile.Position(), pos);
  }
  ShowPage(r.st);  // the paging goes on where it was
  EXPECT_EQ(WindowRow(r.con, 1), "hit 24");
}

// A disk that fills up under the saved file part way through a save whose
// lines are made on several threads: it stops at the same record as the
// one-thread save, with the same count and message on the same screen, and
// the earlier file of that name is kept whole with nothing else left
// beside it; the work file keeps its place and its page.
TEST(SaveFaults, AFullDiskStopsASaveOnAnyThreadsWhereOneThreadStops) {
  struct Way {
    int threads;
    int64_t batch;
  };
  ResultsRig r;
  const std::string disk = r.dir.Sub("disk");
  ScopedTmpfs small(disk, "size=1m");
  if (!small.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  const std::string target = r.dir.Write("disk/saved.txt", "the earlier result\r\n");
  std::mt19937 rng(5);
  std::vector<std::string> records(40000);  // about 1.7 MB of lines
  for (std::string& text : records) {
    text.resize(rng() % 81);
    for (char& c : text) c = static_cast<char>(rng() % 256);
  }
  r.Fill(records);
  ShowPage(r.st);
  const int64_t pos = r.st.Work.WorkFile.Position();
  std::vector<std::string> one_thread_screen;
  int64_t one_thread_count = 0;
  std::string one_thread_rec;
  for (const Way way : {Way{1, 0}, Way{2, 1000}, Way{3, 3197}, Way{8, 777}, Way{8, 0}}) {
    SCOPED_TRACE(std::to_string(way.threads) + " threads, batches of " + std::to_string(way.batch));
    const auto save = [&](State& s) { SaveResultsWith(s, SaveOptions{way.threads, way.batch}); };
    r.Run(save, target + "\r");
    const auto rows = WindowRows(r.con);
    ASSERT_GE(rows.size(), 8u);
    EXPECT_EQ(rows[6], "File could not be written - reissue <W>rite.");
    EXPECT_EQ(rows[7], "Command ? >");
    EXPECT_EQ(ReadFileBytes(target), "the earlier result\r\n");
    EXPECT_EQ(std::filesystem::directory_iterator(disk)->path().filename(), "saved.txt");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(disk), {}), 1);
    EXPECT_EQ(r.st.Work.WorkFile.Position(), pos);
    if (way.threads == 1) {
      one_thread_screen = ScreenRows(r.con);
      one_thread_count = r.st.RecordNo;
      one_thread_rec = r.st.Work.Rec.View();
      EXPECT_GT(one_thread_count, 0);
      EXPECT_LT(one_thread_count, 40000) << "the disk did not fill up part way";
      EXPECT_EQ(rows[5], "Processing record number " + std::to_string(one_thread_count));
    } else {
      EXPECT_EQ(ScreenRows(r.con), one_thread_screen) << "the screen differs from one thread's";
      EXPECT_EQ(r.st.RecordNo, one_thread_count);
      EXPECT_EQ(r.st.Work.Rec.View(), one_thread_rec);
    }
  }
  ShowPage(r.st);  // the paging goes on where it was
  EXPECT_EQ(r.st.Work.WorkFile.Position(), pos + 23);
}

}  // namespace
}  // namespace vz::test
