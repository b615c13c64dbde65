// SPDX-License-Identifier: MIT
// The record file's fast paths: records built in place from a leading byte
// and a text (WriteText), and records read a block at a time without a copy
// (PeekRecords). Both must give the bytes and positions the plain Write and
// Read give.
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/support/support.h"

namespace vz {
namespace {

TEST(RecordFileBlock, WriteTextIsTheLeadingByteTheTextAndZeros) {
  test::TempDir td;
  FileSystem fs;
  ASSERT_EQ(fs.ChangeDir(td.Path()), DosOk);
  RecordFile rf(8);
  ASSERT_EQ(rf.Create(fs, "r.dat"), DosOk);
  ASSERT_EQ(rf.WriteText(3, "abc"), DosOk);
  ASSERT_EQ(rf.WriteText(0, ""), DosOk);
  ASSERT_EQ(rf.WriteText(9, "seven b"), DosOk);            // fills the record exactly
  ASSERT_EQ(rf.WriteText(12, "longer than room"), DosOk);  // cut to the room
  const uint8_t plain[8] = {'p', 'l', 'a', 'i', 'n', 0, 0, 1};
  ASSERT_EQ(rf.Write(plain), DosOk);  // the two ways mix
  ASSERT_EQ(rf.WriteText(1, "z"), DosOk);
  EXPECT_EQ(rf.Position(), 6);
  ASSERT_EQ(rf.Close(), DosOk);
  EXPECT_EQ(td.Read("r.dat"), std::string("\x03"
                                          "abc\0\0\0\0"
                                          "\0\0\0\0\0\0\0\0"
                                          "\x09"
                                          "seven b"
                                          "\x0C"
                                          "longer "
                                          "plain\0\0\x01"
                                          "\x01z\0\0\0\0\0\0",
                                          48));
}

TEST(RecordFileBlock, PeekRecordsSeesWhatReadReads) {
  test::TempDir td;
  FileSystem fs;
  ASSERT_EQ(fs.ChangeDir(td.Path()), DosOk);
  RecordFile rf(81);
  ASSERT_EQ(rf.Create(fs, "w.dat"), DosOk);
  const int kCount = 10000;  // several read blocks
  for (int i = 0; i < kCount; ++i) {
    const std::string text = "record " + std::to_string(i);
    ASSERT_EQ(rf.WriteText(static_cast<uint8_t>(text.size()), text), DosOk);
  }
  // Peeked before the writes were flushed: the records are there.
  ASSERT_EQ(rf.Seek(5), DosOk);
  const uint8_t* recs = nullptr;
  int64_t n = 0;
  ASSERT_EQ(rf.PeekRecords(recs, n), DosOk);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(recs) + 1, recs[0]), "record 5");
  EXPECT_EQ(rf.Position(), 5);  // peeking moves nothing

  // Block after block, every record once, in order, up to the end.
  ASSERT_EQ(rf.Seek(0), DosOk);
  int next = 0;
  while (true) {
    ASSERT_EQ(rf.PeekRecords(recs, n), DosOk);
    if (n == 0) break;
    for (int64_t i = 0; i < n; ++i, ++next) {
      const uint8_t* r = recs + i * 81;
      ASSERT_EQ(std::string(reinterpret_cast<const char*>(r) + 1, r[0]),
                "record " + std::to_string(next));
    }
    ASSERT_EQ(rf.Seek(rf.Position() + n), DosOk);
  }
  EXPECT_EQ(next, kCount);
  EXPECT_TRUE(rf.AtEnd());
  // A plain read after peeking goes on from the position.
  ASSERT_EQ(rf.Seek(kCount - 1), DosOk);
  ASSERT_EQ(rf.PeekRecords(recs, n), DosOk);
  EXPECT_EQ(n, 1);
  uint8_t rec[81];
  ASSERT_EQ(rf.Read(rec), DosOk);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec) + 1, rec[0]),
            "record " + std::to_string(kCount - 1));
  ASSERT_EQ(rf.Close(), DosOk);
  EXPECT_EQ(rf.PeekRecords(recs, n), DosFileNotOpen);
  EXPECT_EQ(n, 0);
}

}  // namespace
}  // namespace vz
