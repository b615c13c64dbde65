// SPDX-License-Identifier: MIT
// A load whose work file fills its disk starts over in the private place
// only where that place is on another file system with room for what the
// full one took: on the same file system (or one with less room) the
// message comes at once, and the disk is filled once, not twice. Small
// tmpfs mounts stage the disks (skipped where nothing can be mounted).
#include <memory>
#include <string>
#include <vector>

#include "results/results.h"
#include "tests/support/results_rig.h"

namespace vz {
namespace {

using test::ScopedTmpDir;
using test::ScopedTmpfs;

TEST(LoadFaults, TheWorkFileStartsOverOnlyOnAnotherFileSystemWithRoom) {
  constexpr int64_t kDisk = 256 << 10;
  const struct {
    const char* name;
    const char* spare;  // the private place's own tmpfs; none: on the full disk
    bool loads;
  } cases[] = {
      {"the private place on the same file system", nullptr, false},
      {"another file system with less room", "size=128k", false},
      {"another file system with room", "size=4m", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ResultsRig r;
    const std::string disk = r.dir.Sub("disk");
    ScopedTmpfs small(disk, "size=256k");
    if (!small.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
    const std::string spare = r.dir.Sub("spare");
    std::unique_ptr<ScopedTmpfs> spare_disk;
    std::string tmp = disk + "/tmp";
    if (c.spare != nullptr) {
      spare_disk = std::make_unique<ScopedTmpfs>(spare, c.spare);
      ASSERT_TRUE(spare_disk->Mounted());
      tmp = spare;
    } else {
      r.dir.Write("disk/tmp/.keep", "");
    }
    const ScopedTmpDir private_place(tmp);
    // About 1 MB of records: more than the disk holds.
    std::string text;
    std::vector<std::string> lines;
    for (int i = 0; i < 12000; ++i) {
      lines.push_back("line " + std::to_string(i));
      text += lines.back() + "\r\n";
    }
    const std::string source = r.dir.Write("in.txt", text);
    r.Fill({"earlier"});
    ASSERT_EQ(r.fs.ChangeDir(disk), DosOk);

    const int64_t before = test::BytesWritten();
    r.Run([](State& s) { LoadResultsWith(s, LoadOptions{1, 0}); }, source + "\r");
    const int64_t wrote = test::BytesWritten() - before;
    const auto rows = test::WindowRows(r.con);
    ASSERT_GE(rows.size(), 8u);
    if (c.loads) {
      EXPECT_EQ(r.st.Work.WorkPath, r.st.Work.WorkTempDir + "/" + kWorkFileName);
      std::string want;
      for (const std::string& l : lines) want += test::WorkRecordBytes(l);
      EXPECT_EQ(r.WorkBytes(), want);
    } else {
      EXPECT_EQ(rows[6], "Work file could not be created - reissue <L>oad.");
      EXPECT_EQ(rows[7], "Command ? >");
      EXPECT_EQ(r.WorkBytes(), test::WorkRecordBytes("earlier"));
      // The full disk once, and a block or two that did not fit.
      EXPECT_LE(wrote, kDisk + (64 << 10));
    }
    r.st.Work.WorkTempDir.clear();
  }
}

}  // namespace
}  // namespace vz
