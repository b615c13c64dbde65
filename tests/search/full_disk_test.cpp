// SPDX-License-Identifier: MIT
// A scan whose work file fills its disk starts over in the private place
// only where that place is on another file system with room for what the
// full one took; where it is on the same file system the message comes at
// once and the disk is filled once, not twice. A small tmpfs stages the
// disk (skipped where nothing can be mounted).
#include <string>

#include "search/scan/scan_testing.h"
#include "tests/support/scan_rig.h"

namespace vz {
namespace {

using test::ScanRig;

TEST(ScanFaults, APrivatePlaceOnTheFullFileSystemIsNotTried) {
  // On one thread, whose writes are the work file's records alone (where
  // the committer writes behind itself, a failed block is written again).
  constexpr int64_t kDisk = 256 << 10;
  {
    test::TempDir dir;
    const std::string disk = dir.Sub("disk");
    test::ScopedTmpfs small(disk, "size=256k");
    if (!small.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
    dir.Write("disk/tmp/.keep", "");
    const test::ScopedTmpDir private_place(disk + "/tmp");
    // The input fits; its kept lines (about 1 MB of records) do not.
    std::string many;
    for (int i = 0; i < 12000; ++i) many += "dos\r\n";
    dir.Write("disk/many.txt", many);

    ScanRig rig;
    rig.options.Threads = 1;
    const int64_t before = test::BytesWritten();
    rig.Scan(disk + "/*.txt", "DOS");
    const int64_t wrote = test::BytesWritten() - before;
    EXPECT_TRUE(rig.st.ScanFailed);
    EXPECT_EQ(rig.Row(2), "Work file could not be created - reissue <S>pecify.");
    EXPECT_EQ(rig.Row(3), "Command ? >");
    // The full disk once, and a block or two that did not fit.
    EXPECT_LE(wrote, kDisk + (64 << 10));
    rig.st.Work.WorkTempDir.clear();
  }
}

}  // namespace
}  // namespace vz
