// SPDX-License-Identifier: MIT
// A line far longer than the read buffer must not freeze the scan: while
// the reader works through it block by block, the screen still gets its
// frames (and with them the terminal its chance to report an ending signal
// or its own loss), and the line is still kept as its first 80 bytes.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "results/results.h"
#include "search/query/query.h"
#include "search/scan/scan.h"
#include "tests/support/support.h"

namespace vz {
namespace {

// A host that is always due a frame and counts the frames shown.
struct FrameCounter : test::ScriptedHost {
  FrameCounter() {
    on_frame = [this] {
      ++asked;
      return true;
    };
    on_present = [this](const Console& con) { status_rows.push_back(con.RowBytes(2)); };
  }
  int asked = 0;
  std::vector<std::string> status_rows;
};

// A scan for "dos" in the .txt files of a directory, as S runs it on the
// program's work window, watched by a frame counter.
struct WatchedScan {
  explicit WatchedScan(FrameCounter& host) : con(80, 25, true, &host), st(con, fs) {
    con.Window(1, 2, 80, 25);
  }
  ~WatchedScan() {
    CloseWorkFile(st);
    DeleteWorkFiles(st);
  }
  void Run(const test::TempDir& dir, const ScanOptions& options = {}) {
    st.Query.SearchPath = dir.Path() + "/*.txt";
    st.Query.Target.Assign("DOS");
    ParseTarget(st.Query);
    st.Query.RestrictAnswer = 'N';
    ScanFiles(st, options);
  }
  Console con;
  FileSystem fs;
  State st;
};

TEST(ScanFrames, ALineOfManyBlocksStillGetsFramesShown) {
  test::TempDir dir;
  const size_t blocks = 16;
  std::string content = "dos";
  content.append(blocks * TextReader::kBufferSize, 'x');
  content += "\r\nlast dos\r\n";
  dir.Write("long.txt", content);

  FrameCounter host;
  WatchedScan scan(host);
  scan.Run(dir);
  const State& st = scan.st;

  EXPECT_FALSE(st.ScanFailed);
  EXPECT_GE(host.presents, static_cast<int>(blocks)) << "frames asked: " << host.asked;
  // Every frame shows the file being scanned.
  for (const std::string& row : host.status_rows) {
    EXPECT_EQ(row.substr(0, 33), "      long.txt Directory Number 1");
  }
  EXPECT_EQ(st.Counts.TotalLines, 2);
  EXPECT_EQ(st.Counts.HitCount, 2);
  EXPECT_EQ(
      test::ReadFileBytes(dir.Sub(kWorkFileName)).substr(2 * kWorkRecordSize),
      test::WorkRecordBytes("dos" + std::string(77, 'x')) + test::WorkRecordBytes("last dos"));
}

TEST(ScanFrames, ShortLinesOnOneThreadGetAFrameAtEveryBlockAndTheEndWithinOne) {
  // Sixteen blocks of short lines, none kept: on one thread the committer
  // hears of the file at every block read, so the screen gets a frame at
  // each and an ending signal is answered within a block, not at the
  // file's end.
  test::TempDir dir;
  const std::string line = "a plain line of text, nothing to keep\r\n";
  const size_t blocks = 16;
  const size_t lines = blocks * TextReader::kBufferSize / line.size();
  std::string content;
  for (size_t i = 0; i < lines; ++i) content += line;
  dir.Write("short.txt", content);
  const int64_t per_block = static_cast<int64_t>(TextReader::kBufferSize / line.size()) + 1;

  for (const bool end_at_first_frame : {false, true}) {
    SCOPED_TRACE(end_at_first_frame ? "ended at the first frame" : "every frame");
    FrameCounter host;
    if (end_at_first_frame) {
      host.on_present = [&host](const Console& con) {
        if (con.RowBytes(2).find("short.txt Directory Number 1") != std::string::npos) {
          host.end_signal = SIGTERM;
        }
      };
    }
    WatchedScan scan(host);
    ScanOptions options;
    options.Threads = 1;
    scan.Run(dir, options);
    const State& st = scan.st;
    if (end_at_first_frame) {
      EXPECT_TRUE(st.ScanFailed);
      EXPECT_LE(st.Counts.TotalLines, per_block);
    } else {
      EXPECT_FALSE(st.ScanFailed);
      EXPECT_GE(host.presents, static_cast<int>(blocks)) << "frames asked: " << host.asked;
      EXPECT_EQ(st.Counts.TotalLines, static_cast<int64_t>(lines));
    }
  }
}

}  // namespace
}  // namespace vz
