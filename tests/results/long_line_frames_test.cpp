// SPDX-License-Identifier: MIT
// A loaded line far longer than the read buffer must not freeze the load:
// the screen still gets its frames while the reader works through it, no
// count is drawn before the first record, and the record is the line's
// first 80 bytes.
#include <string>
#include <vector>

#include "tests/support/results_rig.h"

namespace vz::test {
namespace {

struct FrameCounter : ScriptedHost {
  FrameCounter() {
    frame_due = true;
    on_present = [this](const Console& con) { progress_rows.push_back(WindowRow(con, 6)); };
  }
  std::vector<std::string> progress_rows;
};

TEST(LoadFrames, ALineOfManyBlocksStillGetsFramesShown) {
  TempDir dir;
  const size_t blocks = 16;
  std::string content(blocks * TextReader::kBufferSize, 'y');
  content += "\r\nshort\r\n";
  const std::string path = dir.Write("long.txt", content);

  FrameCounter host;
  host.Push(path + "\r");
  Console con(80, 25, true, &host);
  con.Window(1, 2, 80, 25);
  FileSystem fs;
  ASSERT_EQ(fs.ChangeDir(dir.Path()), DosOk);
  State st(con, fs);
  LoadResults(st);

  EXPECT_GE(host.presents, static_cast<int>(blocks));
  for (const std::string& row : host.progress_rows) {
    EXPECT_EQ(row.rfind("Processing record number", 0), 0u) << row;
    EXPECT_NE(row, "Processing record number 0");
  }
  EXPECT_EQ(ReadFileBytes(st.Work.WorkPath),
            WorkRecordBytes(std::string(80, 'y')) + WorkRecordBytes("short"));
  EXPECT_EQ(WindowRow(con, 1), std::string(80, 'y'));
  DeleteWorkFiles(st);
}

}  // namespace
}  // namespace vz::test
