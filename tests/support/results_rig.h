// SPDX-License-Identifier: MIT
// A rig for the results tests: the work window laid out as the program lays
// it out (under the menu bar in colour, the inner frame on monochrome), the
// file system in a scratch directory, and a helper that fills the work file
// the way a scan or a load leaves it.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "results/results.h"
#include "tests/support/support.h"

namespace vz::test {

struct ResultsRig : Rig {
  explicit ResultsRig(int cols = 80, int rows = 25, bool colour = true) : Rig(cols, rows, colour) {
    if (colour) {
      con.Window(1, 2, cols, rows);
    } else {
      con.Window(2, 2, cols - 2, rows - 4);
    }
    EXPECT_EQ(fs.ChangeDir(dir.Path()), DosOk);
  }
  ~ResultsRig() { DeleteWorkFiles(st); }

  // Makes a work file holding `records`, opened for reading at record 0.
  void Fill(const std::vector<std::string>& records) {
    ASSERT_EQ(CreateWorkFile(st), DosOk);
    for (const std::string& r : records) ASSERT_EQ(AppendRecord(st.Work.WorkFile, r), DosOk);
    ASSERT_EQ(CloseWorkFile(st), DosOk);
    ASSERT_EQ(OpenWorkFileForReading(st), DosOk);
  }

  // Types `keys` and runs a command.
  template <typename Command>
  void Run(Command command, const std::string& keys) {
    host.Push(keys);
    command(st);
    EXPECT_EQ(host.Remaining(), 0u) << "keys left over after the command";
  }

  std::string WorkBytes() const { return ReadFileBytes(st.Work.WorkPath); }

  TempDir dir;
};

inline bool IsFifo(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace vz::test
