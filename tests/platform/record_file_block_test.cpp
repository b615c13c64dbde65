// SPDX-License-Identifier: MIT
// The record file's fast paths: records built in place from a leading byte
// and a text (WriteText), and records read a block at a time without a copy
// (PeekRecords), and many records handed over at once (WriteRecords). All
// must give the bytes, positions and failures the plain Write and Read give.

#include <string>
#include <vector>

#include "platform/files/files.h"
#include "platform/record_files/record_files.h"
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

// ReadAt reads the records of any range as a reader in order reads them,
// from any thread, and moves nothing: ranges inside a block, across blocks,
// up to and past the end, and a torn last record, which is not counted.
TEST(RecordFileBlock, ReadAtReadsAnyRangeAndStopsAtTheEnd) {
  test::TempDir td;
  FileSystem fs;
  ASSERT_EQ(fs.ChangeDir(td.Path()), DosOk);
  RecordFile rf(81);
  uint8_t room[81 * 64];
  int64_t got = -1;
  EXPECT_EQ(rf.ReadAt(0, 1, room, got), DosFileNotOpen);
  EXPECT_EQ(got, 0);
  ASSERT_EQ(rf.Create(fs, "w.dat"), DosOk);
  const int64_t kCount = 3 * static_cast<int64_t>(RecordFile::kBlockBytes / 81) + 7;
  for (int64_t i = 0; i < kCount; ++i) {
    const std::string text = "record " + std::to_string(i);
    ASSERT_EQ(rf.WriteText(static_cast<uint8_t>(text.size()), text), DosOk);
  }
  ASSERT_EQ(rf.Count(), kCount);  // flushes: what was written is there to read
  const int64_t block = static_cast<int64_t>(RecordFile::kBlockBytes / 81);
  struct Case {
    int64_t first, n, want;
  } const cases[] = {
      {0, 1, 1},             // the first record
      {5, 20, 20},           // inside a block
      {block - 3, 10, 10},   // across a block's edge
      {kCount - 4, 10, 4},   // up to the end
      {kCount, 5, 0},        // at the end
      {kCount + 100, 5, 0},  // past it
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(static_cast<size_t>(c.n) * 81);
    ASSERT_EQ(rf.ReadAt(c.first, c.n, out.data(), got), DosOk) << c.first;
    EXPECT_EQ(got, c.want) << c.first;
    for (int64_t i = 0; i < got; ++i) {
      const uint8_t* r = out.data() + i * 81;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(r) + 1, r[0]),
                "record " + std::to_string(c.first + i));
    }
  }
  EXPECT_EQ(rf.Position(), kCount);  // reading at an offset moves nothing
  // A whole range of many blocks.
  std::vector<uint8_t> all(static_cast<size_t>(kCount) * 81);
  ASSERT_EQ(rf.ReadAt(0, kCount, all.data(), got), DosOk);
  EXPECT_EQ(got, kCount);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(all.data()) + (kCount - 1) * 81 + 1,
                        all[static_cast<size_t>(kCount - 1) * 81]),
            "record " + std::to_string(kCount - 1));
  ASSERT_EQ(rf.Close(), DosOk);
  // A torn last record (a file cut short by a crash) is not handed over.
  std::string raw = td.Read("w.dat");
  raw.resize(raw.size() - 30);
  td.Write("w.dat", raw);
  ASSERT_EQ(rf.Open(fs, "w.dat"), DosOk);
  ASSERT_EQ(rf.ReadAt(kCount - 2, 2, room, got), DosOk);
  EXPECT_EQ(got, 1);
  ASSERT_EQ(rf.Close(), DosOk);
}

// Records handed over in groups of every shape (one, less than a block,
// many blocks, starting mid-block, at the block's edges, mixed with records
// written one by one) reach the file as the same records written one by one
// do, on a disk with room and on disks that fill up at several places: the
// same error, at the same record, the same position, the same bytes left
// and the same error at the close.
TEST(RecordFileBlock, WriteRecordsWritesWhatWriteWritesEvenOnAFullDisk) {
  constexpr size_t kSize = 81;
  constexpr int64_t kRecords = 40000;  // about 3.2 MB; a block is 3236 records
  std::string records(static_cast<size_t>(kRecords) * kSize, '\0');
  for (size_t i = 0; i < records.size(); ++i) records[i] = static_cast<char>(i * 7 + i / kSize);
  const auto* data = reinterpret_cast<const uint8_t*>(records.data());
  // A group below zero is that many records written one by one with Write.
  const std::vector<std::vector<int64_t>> shapes = {
      {1, 5000, 13000, 3236, 2, 9000, kRecords},
      {3235, 1, 3236, 3237, 7},
      {700},
      {-3, 5000, -3300, 100, 2},
      {kRecords},
  };
  for (const char* room : {"size=8m", "size=1m", "size=1500k", "size=2200k", "size=3m"}) {
    for (size_t shape = 0; shape < shapes.size(); ++shape) {
      SCOPED_TRACE(std::string(room) + ", shape " + std::to_string(shape));
      const std::vector<int64_t>& groups = shapes[shape];
      test::TempDir td;
      const std::string disk = td.Sub("disk");
      test::ScopedTmpfs tmpfs(disk, room);
      if (!tmpfs.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
      FileSystem fs;
      ASSERT_EQ(fs.ChangeDir(disk), DosOk);
      // One by one.
      RecordFile one(kSize);
      ASSERT_EQ(one.Create(fs, "one.dat"), DosOk);
      int64_t calls = 0;
      int one_error = DosOk;
      while (calls < kRecords && one_error == DosOk) {
        one_error = one.Write(data + static_cast<size_t>(calls) * kSize);
        ++calls;
      }
      const int64_t one_pos = one.Position();
      const int one_close = one.Close();
      const std::string one_bytes = test::ReadFileBytes(disk + "/one.dat");
      ASSERT_EQ(unlink((disk + "/one.dat").c_str()), 0);
      // In groups.
      RecordFile many(kSize);
      ASSERT_EQ(many.Create(fs, "many.dat"), DosOk);
      int64_t taken_all = 0;
      int many_error = DosOk;
      for (size_t g = 0; taken_all < kRecords && many_error == DosOk; ++g) {
        const int64_t want = groups[g % groups.size()];
        const int64_t n = std::min(want < 0 ? -want : want, kRecords - taken_all);
        if (want < 0) {
          for (int64_t i = 0; i < n && many_error == DosOk; ++i, ++taken_all) {
            many_error = many.Write(data + static_cast<size_t>(taken_all) * kSize);
          }
          continue;
        }
        int64_t taken = 0;
        many_error = many.WriteRecords(data + static_cast<size_t>(taken_all) * kSize, n, taken);
        EXPECT_LE(taken, n);
        if (many_error == DosOk) {
          EXPECT_EQ(taken, n);
        }
        taken_all += taken;
      }
      EXPECT_EQ(many_error, one_error);
      EXPECT_EQ(taken_all, calls) << "the failure met at another record";
      EXPECT_EQ(many.Position(), one_pos);
      EXPECT_EQ(many.Close(), one_close);
      const std::string many_bytes = test::ReadFileBytes(disk + "/many.dat");
      EXPECT_EQ(many_bytes.size(), one_bytes.size());
      EXPECT_TRUE(many_bytes == one_bytes) << "the files differ";
      if (std::string(room) == "size=8m") {
        EXPECT_EQ(one_error, DosOk);
        EXPECT_TRUE(one_bytes == records);
      } else {
        // (On the roomiest of the small disks only the last block, written
        // at the close, finds it full.)
        EXPECT_TRUE(one_error != DosOk || one_close != DosOk) << "the disk was meant to fill up";
      }
    }
  }
}

}  // namespace
}  // namespace vz
