// SPDX-License-Identifier: MIT
// Files of fixed 81-byte records: create, append, read back, seek, the end
// test and the count, and that a failed write never leaves a torn record.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "platform/record_files/record_files.h"
#include "tests/support/support.h"

namespace vz {
namespace {

using test::AsUnprivileged;
using test::FileSizeLimit;

using test::TempDir;
constexpr size_t kSize = 81;

// Record n: its number as text, so every record differs.
std::string Record(int n) { return test::WorkRecordBytes("record " + std::to_string(n)); }

class RecordFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(fs_.ChangeDir(td_.Path()), DosOk); }
  int Append(int n) { return rf_.Write(reinterpret_cast<const uint8_t*>(Record(n).data())); }
  std::string ReadOne(int* error = nullptr) {
    std::string rec(kSize, '\x55');
    const int e = rf_.Read(reinterpret_cast<uint8_t*>(rec.data()));
    if (error != nullptr) *error = e;
    return rec;
  }

  TempDir td_;
  FileSystem fs_;
  RecordFile rf_{kSize};
};

TEST_F(RecordFileTest, CreateEmptiesAndRecordsArePlainBytes) {
  td_.Write("work.dat", std::string(1000, 'o'));
  ASSERT_EQ(rf_.Create(fs_, "WORK.DAT"), DosOk);  // found ignoring case
  EXPECT_EQ(rf_.Path(), td_.Path() + "/work.dat");
  EXPECT_EQ(rf_.Count(), 0);
  EXPECT_TRUE(rf_.AtEnd());
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Append(i), DosOk);
  EXPECT_EQ(rf_.Close(), DosOk);
  EXPECT_FALSE(rf_.IsOpen());
  EXPECT_EQ(td_.Read("work.dat"), Record(0) + Record(1) + Record(2));
  EXPECT_EQ(rf_.Close(), DosOk);  // closing again is harmless
}

TEST_F(RecordFileTest, ManyRecordsWrittenThenReadBackInOrder) {
  constexpr int kRecords = 20000;  // several write and read blocks
  ASSERT_EQ(rf_.Create(fs_, "work.dat"), DosOk);
  for (int i = 0; i < kRecords; ++i) ASSERT_EQ(Append(i), DosOk);
  EXPECT_EQ(rf_.Count(), kRecords);  // buffered records count
  ASSERT_EQ(rf_.Close(), DosOk);
  EXPECT_EQ(test::ReadFileBytes(td_.Sub("work.dat")).size(), kRecords * kSize);

  ASSERT_EQ(rf_.Open(fs_, "work.dat"), DosOk);
  EXPECT_EQ(rf_.Position(), 0);
  EXPECT_EQ(rf_.Count(), kRecords);
  int n = 0;
  while (!rf_.AtEnd()) {
    int e = -1;
    const std::string rec = ReadOne(&e);
    ASSERT_EQ(e, DosOk) << n;
    ASSERT_EQ(rec, Record(n)) << n;
    ++n;
  }
  EXPECT_EQ(n, kRecords);
  // Past the end the read fails and leaves the record and position as they were.
  int e = DosOk;
  EXPECT_EQ(ReadOne(&e), std::string(kSize, '\x55'));
  EXPECT_EQ(e, DosReadFault);
  EXPECT_EQ(rf_.Position(), kRecords);
}

TEST_F(RecordFileTest, SeekAndTheEndTest) {
  ASSERT_EQ(rf_.Create(fs_, "work.dat"), DosOk);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Append(i), DosOk);
  // Reading straight after writing sees the written records.
  ASSERT_EQ(rf_.Seek(0), DosOk);
  EXPECT_EQ(ReadOne(), Record(0));
  ASSERT_EQ(rf_.Seek(7), DosOk);
  EXPECT_EQ(rf_.Position(), 7);
  EXPECT_EQ(ReadOne(), Record(7));
  EXPECT_EQ(ReadOne(), Record(8));
  EXPECT_FALSE(rf_.AtEnd());
  EXPECT_EQ(ReadOne(), Record(9));
  EXPECT_TRUE(rf_.AtEnd());
  ASSERT_EQ(rf_.Seek(3), DosOk);  // back again, inside the block already read
  EXPECT_EQ(ReadOne(), Record(3));
  ASSERT_EQ(rf_.Seek(25), DosOk);  // beyond the end is a position like any other
  EXPECT_TRUE(rf_.AtEnd());
  int e = DosOk;
  ReadOne(&e);
  EXPECT_EQ(e, DosReadFault);
  EXPECT_EQ(rf_.Seek(-1), DosReadFault);
  EXPECT_EQ(rf_.Position(), 25);
  EXPECT_EQ(rf_.Count(), 10);
}

TEST_F(RecordFileTest, WritingOverARecordReplacesIt) {
  ASSERT_EQ(rf_.Create(fs_, "work.dat"), DosOk);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Append(i), DosOk);
  ASSERT_EQ(rf_.Seek(0), DosOk);
  EXPECT_EQ(ReadOne(), Record(0));  // the block of all five is now read
  ASSERT_EQ(rf_.Seek(2), DosOk);
  ASSERT_EQ(Append(42), DosOk);
  ASSERT_EQ(rf_.Seek(1), DosOk);
  EXPECT_EQ(ReadOne(), Record(1));
  EXPECT_EQ(ReadOne(), Record(42));
  EXPECT_EQ(ReadOne(), Record(3));
  EXPECT_EQ(rf_.Count(), 5);
  ASSERT_EQ(rf_.Close(), DosOk);
  EXPECT_EQ(td_.Read("work.dat"), Record(0) + Record(1) + Record(42) + Record(3) + Record(4));
}

TEST_F(RecordFileTest, PartialTrailingRecordIsNotCounted) {
  td_.Write("work.dat", Record(0) + Record(1) + Record(2) + std::string(40, 't'));
  ASSERT_EQ(rf_.Open(fs_, "work.dat"), DosOk);
  EXPECT_EQ(rf_.Count(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadOne(), Record(i));
  EXPECT_TRUE(rf_.AtEnd());
  int e = DosOk;
  ReadOne(&e);
  EXPECT_EQ(e, DosReadFault);
}

TEST_F(RecordFileTest, OpenNeedsAnExistingRegularFile) {
  ASSERT_EQ(mkfifo(td_.Sub("fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(td_.Sub("dir").c_str(), 0755), 0);
  EXPECT_EQ(rf_.Open(fs_, "missing.dat"), DosFileNotFound);
  EXPECT_EQ(rf_.Open(fs_, "fifo"), DosAccessDenied);  // and does not block
  EXPECT_EQ(rf_.Open(fs_, "dir"), DosAccessDenied);
  EXPECT_EQ(rf_.Create(fs_, "fifo"), DosAccessDenied);
  EXPECT_EQ(rf_.Create(fs_, "dir"), DosAccessDenied);
  EXPECT_EQ(rf_.Create(fs_, "nodir\\work.dat"), DosPathNotFound);
  EXPECT_FALSE(rf_.IsOpen());
  EXPECT_TRUE(rf_.AtEnd());
  EXPECT_EQ(rf_.Count(), 0);
  uint8_t rec[kSize];
  EXPECT_EQ(rf_.Read(rec), DosFileNotOpen);
  EXPECT_EQ(rf_.Write(rec), DosFileNotOpen);
}

TEST_F(RecordFileTest, ReadOnlyFileOpensForReading) {
  td_.Write("ro.dat", Record(0) + Record(1));
  ASSERT_EQ(chmod(td_.Path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(td_.Sub("ro.dat").c_str(), 0444), 0);
  FileSystem& fs = fs_;
  EXPECT_EQ(AsUnprivileged([&] {
              RecordFile rf(kSize);
              if (rf.Open(fs, "ro.dat") != DosOk) return 90;
              std::string rec(kSize, '\0');
              if (rf.Read(reinterpret_cast<uint8_t*>(rec.data())) != DosOk) return 91;
              if (rec != Record(0)) return 92;
              rf.Write(reinterpret_cast<const uint8_t*>(Record(9).data()));
              return rf.Close();  // the buffered write cannot go out
            }),
            DosAccessDenied);
  EXPECT_EQ(td_.Read("ro.dat"), Record(0) + Record(1));
  ASSERT_EQ(chmod(td_.Path().c_str(), 0555), 0);
  EXPECT_EQ(AsUnprivileged([&] {
              RecordFile rf(kSize);
              return rf.Create(fs, "new.dat");
            }),
            DosAccessDenied);
  chmod(td_.Path().c_str(), 0700);
}

TEST_F(RecordFileTest, FailedWriteCutsTheFileBackToWholeRecords) {
  ASSERT_EQ(rf_.Create(fs_, "work.dat"), DosOk);
  {
    FileSizeLimit limit(1000);  // room for 12 records and part of a 13th
    ASSERT_TRUE(limit.Ok());
    for (int i = 0; i < 20; ++i) ASSERT_EQ(Append(i), DosOk);
    EXPECT_EQ(rf_.Close(), DosWriteFault);
  }
  std::string want;
  for (int i = 0; i < 12; ++i) want += Record(i);
  EXPECT_EQ(td_.Read("work.dat"), want);
}

// Parts of 0 to 3 records each, more of them than one gathered write takes,
// written whole; past the size limit, `done` is what reached the file.
TEST_F(RecordFileTest, WriteAtTakesAnyNumberOfPartsAndCountsWhatReachedTheFile) {
  std::vector<std::string> records;
  std::vector<std::span<const uint8_t>> parts;
  std::string want;
  for (int i = 0; records.size() < 300; ++i) records.push_back(Record(i));
  for (size_t r = 0, n = 0; r < records.size(); r += n) {
    n = std::min<size_t>(parts.size() % 4, records.size() - r);
    // Consecutive records of `records` lie apart in memory: join each part's.
    std::string& joined = records[r];
    for (size_t k = 1; k < n; ++k) joined += records[r + k];
    parts.emplace_back(reinterpret_cast<const uint8_t*>(joined.data()), n > 0 ? joined.size() : 0);
    want += joined.substr(0, n > 0 ? joined.size() : 0);
  }
  ASSERT_GT(parts.size(), 150u);
  for (const int64_t limit : {int64_t{-1}, int64_t{81 * 120 + 40}}) {
    SCOPED_TRACE(limit);
    ASSERT_EQ(rf_.Create(fs_, "work.dat"), DosOk);
    size_t done = 0;
    int e;
    if (limit < 0) {
      e = rf_.WriteAt(0, parts, done);
    } else {
      FileSizeLimit fsize(limit);
      ASSERT_TRUE(fsize.Ok());
      e = rf_.WriteAt(0, parts, done);
    }
    rf_.Close();
    const std::string got = td_.Read("work.dat");
    if (limit < 0) {
      EXPECT_EQ(e, DosOk);
      EXPECT_EQ(done, want.size());
      EXPECT_EQ(got, want);
    } else {
      EXPECT_NE(e, DosOk);
      EXPECT_EQ(done, static_cast<size_t>(limit));
      EXPECT_EQ(got, want.substr(0, done));
    }
  }
}

TEST_F(RecordFileTest, FailedFlushIsReportedByTheWriteThatMadeIt) {
  ASSERT_EQ(rf_.Create(fs_, "work.dat"), DosOk);
  FileSizeLimit limit(100000);
  ASSERT_TRUE(limit.Ok());
  int first_error = DosOk, written = 0;
  while (first_error == DosOk && written < 10000) {
    first_error = Append(written);
    ++written;
  }
  EXPECT_EQ(first_error, DosWriteFault);  // the first block that did not fit
  const int64_t kept = rf_.Count();
  EXPECT_EQ(kept, 100000 / 81);
  EXPECT_EQ(test::ReadFileBytes(td_.Sub("work.dat")).size(), kept * kSize);
  // Later records follow the last whole one; the close reports the error.
  EXPECT_EQ(rf_.Position(), kept);
  EXPECT_EQ(rf_.Close(), DosWriteFault);
}

}  // namespace
}  // namespace vz
