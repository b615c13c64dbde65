// Load and save against faults produced for real: a disk that fills up
// under the work file during a load, and devices named as the file to save.
// Each test checks the message and that nothing was lost or torn.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/results/results_rig.h"

namespace vz::test {
namespace {

TEST(LoadFaults, AWorkFileThatFillsTheDiskKeepsWholeRecordsAndTheirPages) {
  ResultsRig r;
  const std::string disk = r.dir.Sub("disk");
  ScopedTmpfs small(disk, "size=64k");
  if (!small.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  std::string text;
  std::vector<std::string> lines;
  for (int i = 0; i < 3000; ++i) {
    char line[16];
    std::snprintf(line, sizeof line, "line %04d", i);
    lines.push_back(line);
    text += lines.back() + "\r\n";
  }
  const std::string source = r.dir.Write("in.txt", text);
  ASSERT_EQ(r.fs.ChangeDir(disk), DosOk);

  r.Run(LoadResults, source + "\r");
  const auto rows = WindowRows(r.con);
  ASSERT_GE(rows.size(), 8u);
  EXPECT_EQ(rows[6], "Work file could not be created - reissue <L>oad.");
  EXPECT_EQ(rows[7], "Command ? >");
  ASSERT_EQ(r.st.Work.WorkPath, disk + "/" + kWorkFileName);
  const std::string bytes = ReadFileBytes(r.st.Work.WorkPath);
  ASSERT_GT(bytes.size(), 0u);
  EXPECT_EQ(bytes.size() % kWorkRecordSize, 0u) << "a torn record";
  std::string want;
  for (const std::string& l : lines) want += WorkRecordBytes(l);
  ASSERT_LT(bytes.size(), want.size());
  EXPECT_EQ(bytes, want.substr(0, bytes.size()));
  EXPECT_FALSE(r.st.AuxIn.IsOpen());

  // What did fit pages from its first record.
  ShowPage(r.st);
  EXPECT_EQ(WindowRow(r.con, 1), "line 0000");
  EXPECT_EQ(WindowRow(r.con, 23), "line 0022");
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

}  // namespace
}  // namespace vz::test
