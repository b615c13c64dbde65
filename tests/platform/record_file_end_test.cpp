// SPDX-License-Identifier: MIT
// The end of a record file after reads that found nothing: a read past the
// last record must not move the end the file reports, or a reader that
// stops at the end (the pager, the save) would go on reading records that
// do not exist.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/files/files.h"
#include "platform/record_files/record_files.h"
#include "tests/support/support.h"

namespace vz {
namespace {

TEST(RecordFileEnd, ReadPastTheEndLeavesTheEndAlone) {
  test::TempDir dir;
  FileSystem fs;
  RecordFile rf(81);
  const std::string path = dir.Sub("records.dat");
  ASSERT_EQ(rf.Create(fs, path), DosOk);

  std::vector<uint8_t> rec(81, 0);
  ASSERT_EQ(rf.Seek(40), DosOk);
  EXPECT_NE(rf.Read(rec.data()), DosOk);  // nothing there
  ASSERT_EQ(rf.Seek(10), DosOk);
  EXPECT_TRUE(rf.AtEnd());
  EXPECT_EQ(rf.Count(), 0);

  // Two records, then a read beyond them: the end stays at two.
  ASSERT_EQ(rf.Seek(0), DosOk);
  rec[0] = 1;
  ASSERT_EQ(rf.Write(rec.data()), DosOk);
  ASSERT_EQ(rf.Write(rec.data()), DosOk);
  ASSERT_EQ(rf.Seek(7), DosOk);
  EXPECT_NE(rf.Read(rec.data()), DosOk);
  ASSERT_EQ(rf.Seek(2), DosOk);
  EXPECT_TRUE(rf.AtEnd());
  ASSERT_EQ(rf.Seek(1), DosOk);
  EXPECT_FALSE(rf.AtEnd());
  EXPECT_EQ(rf.Read(rec.data()), DosOk);
  EXPECT_TRUE(rf.AtEnd());
  EXPECT_EQ(rf.Close(), DosOk);
}

}  // namespace
}  // namespace vz
