// SPDX-License-Identifier: MIT
// The work file written behind its committer: results of records of every
// shape, put behind while they can go and committed with WriteRecords
// where they cannot, must leave what committing every one with
// WriteRecords leaves, on a disk with room and on disks that fill up at
// several places: the same records counted, the same error, the same
// position, the same bytes and the same error at the close.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "pipeline/pipeline.h"
#include "results/results.h"
#include "tests/support/support.h"

namespace vz {
namespace {

struct NoJob {};

struct Records {
  std::vector<uint8_t> Data;
  void Clear() { Data.clear(); }
  size_t Bytes() const { return Data.size(); }
};

using Pipeline = OrderedPipeline<NoJob, Records>;

struct Idle final : Pipeline::Worker {
  JobEnd Run(Pipeline::Context&, NoJob&) override { return {}; }
};

// What committing the groups leaves.
struct Outcome {
  int64_t Counted = 0;  // records counted, as a committer counts them
  int Error = DosOk;    // the first error WriteRecords reported
  int64_t Position = 0;
  int Close = DosOk;
  std::string Bytes;
  int Put = 0, Again = 0;  // results put behind, committed again
};

// Commits `groups` (record counts, cycled until `total` records) of
// `data` into a new file `name` on `disk`: behind the committer when
// `behind`, else each with WriteRecords.
Outcome Commit(const std::string& disk, const std::string& name, const uint8_t* data, int64_t total,
               const std::vector<int64_t>& groups, bool behind) {
  constexpr size_t kSize = kWorkRecordSize;
  FileSystem fs;
  EXPECT_EQ(fs.ChangeDir(disk), DosOk);
  RecordFile file(kSize);
  EXPECT_EQ(file.Create(fs, name), DosOk);
  Outcome out;
  auto write = [&](const Records& r) {
    int64_t taken = 0;
    const int e =
        file.WriteRecords(r.Data.data(), static_cast<int64_t>(r.Data.size() / kSize), taken);
    out.Counted += taken;
    if (e != DosOk && out.Error == DosOk) out.Error = e;
    return e == DosOk ? kGoOn : Verdict(PassEnd::WriteFault);
  };
  {
    PipelineOptions o;
    o.Threads = 1;
    Pipeline pipeline(o, [] { return std::make_unique<Idle>(); });
    RecordsBehind<NoJob, Records> records(file, pipeline,
                                          {[&](Records& r) {
                                             out.Counted +=
                                                 static_cast<int64_t>(r.Data.size() / kSize);
                                             return kGoOn;
                                           },
                                           [&](Records& r) {
                                             ++out.Again;
                                             return write(r);
                                           }},
                                          behind);
    bool going = true;
    for (size_t g = 0, at = 0; going && static_cast<int64_t>(at) < total; ++g) {
      const int64_t n = std::min(groups[g % groups.size()], total - static_cast<int64_t>(at));
      Held<Records> r = Held<Records>::Fresh();
      r->Data.assign(data + at * kSize, data + (at + static_cast<size_t>(n)) * kSize);
      at += static_cast<size_t>(n);
      if (records.Takes()) {
        const uint8_t* const bytes = r->Data.data();
        ++out.Put;
        going = !records.Put(std::move(r), bytes, n);
      } else {
        going = !records.Reap(true) && !write(*r);
      }
    }
    if (going) records.Reap(true);
  }
  out.Position = file.Position();
  out.Close = file.Close();
  out.Bytes = test::ReadFileBytes(disk + "/" + name);
  EXPECT_EQ(unlink((disk + "/" + name).c_str()), 0);
  return out;
}

TEST(RecordsBehind, WritesWhatWriteRecordsWritesEvenOnAFullDisk) {
  constexpr int64_t kRecords = 40000;  // about 3.2 MB; a block is 3236 records
  std::vector<uint8_t> records(static_cast<size_t>(kRecords) * kWorkRecordSize);
  for (size_t i = 0; i < records.size(); ++i)
    records[i] = static_cast<uint8_t>(i * 7 + i / kWorkRecordSize);
  const std::vector<std::vector<int64_t>> shapes = {
      {1, 5000, 13000, 3236, 2, 9000, kRecords},
      {3235, 1, 3236, 3237, 7},
      {700},
      {40, 1, 0, 3},
      {kRecords},
  };
  for (const char* room : {"size=8m", "size=1m", "size=1500k", "size=2200k", "size=3m"}) {
    for (size_t shape = 0; shape < shapes.size(); ++shape) {
      SCOPED_TRACE(std::string(room) + ", shape " + std::to_string(shape));
      test::TempDir td;
      const std::string disk = td.Sub("disk");
      test::ScopedTmpfs tmpfs(disk, room);
      if (!tmpfs.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
      const Outcome one =
          Commit(disk, "one.dat", records.data(), kRecords, shapes[shape], /*behind=*/false);
      const Outcome behind =
          Commit(disk, "behind.dat", records.data(), kRecords, shapes[shape], /*behind=*/true);
      EXPECT_EQ(behind.Counted, one.Counted) << "the failure met at another record";
      EXPECT_EQ(behind.Error, one.Error);
      EXPECT_EQ(behind.Position, one.Position);
      EXPECT_EQ(behind.Close, one.Close);
      EXPECT_EQ(behind.Bytes.size(), one.Bytes.size());
      EXPECT_TRUE(behind.Bytes == one.Bytes) << "the files differ";
      EXPECT_GT(behind.Put, 0) << "nothing went behind";
      if (std::string(room) == "size=8m") {
        EXPECT_EQ(one.Error, DosOk);
        EXPECT_EQ(one.Counted, kRecords);
        EXPECT_EQ(behind.Again, 0);
      } else {
        EXPECT_TRUE(one.Error != DosOk || one.Close != DosOk) << "the disk was meant to fill up";
        // The write that failed behind was taken up again.
        if (one.Error != DosOk) {
          EXPECT_GT(behind.Again, 0);
        }
      }
    }
  }
}

// A pass that ends at once (a signal) drops what is still behind without
// waiting for it: the write being made must still find its result's
// records in place. (AddressSanitizer sees a write from records already
// freed; the records are large so that one is being written as they go.)
TEST(RecordsBehind, ResultsDroppedWhileTheirWritesAreMadeOutliveThem) {
  constexpr int64_t kRecords = 50000;  // about 4 MB a result
  test::TempDir td;
  FileSystem fs;
  ASSERT_EQ(fs.ChangeDir(td.Path()), DosOk);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    RecordFile file(kWorkRecordSize);
    ASSERT_EQ(file.Create(fs, "work.dat"), DosOk);
    PipelineOptions o;
    o.Threads = 1;
    Pipeline pipeline(o, [] { return std::make_unique<Idle>(); });
    int put = 0;
    {
      RecordsBehind<NoJob, Records> records(
          file, pipeline, {[](Records&) { return kGoOn; }, [](Records&) { return kGoOn; }}, true);
      for (int i = 0; i < 8 && records.Takes(); ++i) {
        Held<Records> r = Held<Records>::Fresh();
        r->Data.assign(static_cast<size_t>(kRecords) * kWorkRecordSize,
                       static_cast<uint8_t>('a' + i));
        const uint8_t* const bytes = r->Data.data();
        ++put;
        ASSERT_FALSE(records.Put(std::move(r), bytes, kRecords));
      }
    }  // dropped here, writes still being made
    EXPECT_EQ(put, 8) << "the results did not go behind";
    file.Close();
    ASSERT_EQ(unlink((td.Path() + "/work.dat").c_str()), 0);
  }
}

}  // namespace
}  // namespace vz
