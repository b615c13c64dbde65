// SPDX-License-Identifier: MIT
// W in batches against W on one thread.
//
// A work file of more records than a batch has its lines made on worker
// threads and written in order; the saved bytes, the count on row 6, the
// record buffer, the work file's position and the whole screen must be
// those of the one-thread copy for any thread count and batch size. The
// work files hold records of every length from 0 to 80 with every byte
// value, some with a damaged length byte, in counts on both sides of the
// batch, the work file's read block and the writer's buffer; the random
// ones are seeded, so a failure repeats.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/results_rig.h"

namespace vz {
namespace {

// What a save leaves behind, all of it compared.
struct Outcome {
  std::string saved;
  std::vector<std::string> screen;
  int64_t record_no = 0;
  std::string rec;
  int64_t position = 0;
};

// The bytes of every row of the screen.
std::vector<std::string> Screen(const Console& con) {
  std::vector<std::string> rows;
  for (int y = 1; y <= con.Rows(); ++y) rows.push_back(con.RowBytes(y));
  return rows;
}

Outcome Save(test::ResultsRig& r, const SaveOptions& options, bool frames) {
  r.host.frame_due = frames;
  // Every count a frame shows is one the copy has reached.
  r.host.on_present = [&r](const Console& con) {
    if (r.st.RecordNo > 0) {
      EXPECT_EQ(test::WindowRow(con, 6),
                "Processing record number " + std::to_string(r.st.RecordNo));
    }
  };
  r.Run([&](State& s) { SaveResultsWith(s, options); }, "out.txt\r");
  r.host.on_present = nullptr;
  return Outcome{r.dir.Read("out.txt"), Screen(r.con), r.st.RecordNo,
                 std::string(r.st.Work.Rec.View()), r.st.Work.WorkFile.Position()};
}

// `count` random texts (lengths 0 to 80, every byte value).
std::vector<std::string> RandomRecords(std::mt19937& rng, int64_t count) {
  std::vector<std::string> records(static_cast<size_t>(count));
  for (std::string& text : records) {
    text.resize(rng() % 81);
    for (char& c : text) c = static_cast<char>(rng() % 256);
  }
  return records;
}

// Gives records here and there a length byte above 80, read as 80.
void Damage(test::ResultsRig& r, std::mt19937& rng) {
  std::string raw = r.WorkBytes();
  for (size_t at = 0; at < raw.size(); at += kWorkRecordSize * (1 + rng() % 500)) {
    raw[at] = static_cast<char>(81 + rng() % 175);
  }
  std::ofstream(r.st.Work.WorkPath, std::ios::binary | std::ios::trunc) << raw;  // closed here
  ASSERT_EQ(OpenWorkFileForReading(r.st), DosOk);
}

void ExpectSame(const Outcome& got, const Outcome& want) {
  EXPECT_EQ(got.saved.size(), want.saved.size());
  EXPECT_TRUE(got.saved == want.saved) << "the saved file differs";
  EXPECT_EQ(got.screen, want.screen);
  EXPECT_EQ(got.record_no, want.record_no);
  EXPECT_EQ(got.rec, want.rec);
  EXPECT_EQ(got.position, want.position);
}

constexpr int64_t kBlockRecords = 256 * 1024 / kWorkRecordSize;  // the work file's read block

TEST(SaveBatches, RandomWorkFilesGiveWhatOneThreadGives) {
  struct Case {
    int64_t records;
    int64_t batch;
  };
  const Case cases[] = {
      {2, 1},
      {3, 2},
      {8, 3},
      {64, 63},
      {65, 64},
      {129, 64},
      {1000, 997},
      {kBlockRecords + 1, kBlockRecords},
      {2 * kBlockRecords - 1, kBlockRecords - 1},
      {3 * kBlockRecords, kBlockRecords + 1},
      {7000, 3197},   // the writer's buffer fills inside a batch
      {20000, 6000},  // several buffers and blocks, a short last batch
      {20000, 0},     // the default batch
  };
  unsigned seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.records) + " records, batches of " + std::to_string(c.batch));
    std::mt19937 rng(seed++);
    test::ResultsRig r;
    r.Fill(RandomRecords(rng, c.records));
    if (seed % 2 == 0) Damage(r, rng);
    ShowPage(r.st);  // W copies from the first record whatever page is shown
    const bool frames = seed % 3 == 0;
    const Outcome want = Save(r, SaveOptions{1, c.batch}, frames);
    ASSERT_EQ(want.record_no, c.records);
    for (const int threads : {2, 3, 8}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      ExpectSame(Save(r, SaveOptions{threads, c.batch}, frames), want);
    }
  }
}

// Every record's line, ended by CR LF, whatever path the save takes.
TEST(SaveBatches, EachRecordBecomesItsLine) {
  test::ResultsRig r;
  std::vector<std::string> records;
  std::string want;
  for (int len = 0; len <= 80; ++len) {
    std::string text(static_cast<size_t>(len), '\0');
    for (int i = 0; i < len; ++i) text[static_cast<size_t>(i)] = static_cast<char>(len * 3 + i);
    records.push_back(text);
    want += text + "\r\n";
  }
  r.Fill(records);
  const Outcome got = Save(r, SaveOptions{4, 5}, true);
  EXPECT_TRUE(got.saved == want) << "the saved file differs";
  EXPECT_EQ(got.record_no, 81);
  EXPECT_EQ(got.rec, records.back());
  EXPECT_EQ(got.position, 81);
  EXPECT_EQ(test::WindowRow(r.con, 6), "Processing record number 81");
  EXPECT_EQ(test::WindowRow(r.con, 7), "Command? >");
}

// An ending signal is answered at a frame: the save stops there and
// returns, abandoning its new file, and the command loop ends the program.
// Come at a frame in the middle of the copy, on one thread and in batches,
// it leaves the earlier file as it was and nothing beside it.
TEST(SaveEnd, AbandonedAtAFrameTheSaveLeavesTheEarlierFileAndNoNewOne) {
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    test::ResultsRig r;
    std::mt19937 rng(static_cast<unsigned>(threads));
    r.Fill(RandomRecords(rng, 60000));
    r.dir.Write("out.txt", "earlier\r\n");
    const auto entries = [&r] {
      std::vector<std::string> names;
      for (const auto& e : std::filesystem::directory_iterator(r.dir.Path())) {
        names.push_back(e.path().filename().string());
      }
      std::sort(names.begin(), names.end());
      return names;
    };
    const std::vector<std::string> before = entries();
    bool signalled = false;
    std::vector<std::string> while_saving;
    r.host.frame_due = true;
    r.host.on_present = [&](const Console&) {
      if (signalled || r.st.RecordNo < 20000) return;
      while_saving = entries();
      r.host.end_signal = SIGTERM;
      signalled = true;
    };
    r.Run([&](State& s) { SaveResultsWith(s, SaveOptions{threads, 0}); }, "out.txt\r");
    r.host.on_present = nullptr;
    ASSERT_TRUE(signalled) << "no frame came in the middle of the save";
    EXPECT_EQ(while_saving.size(), before.size() + 1);  // the new file, being written
    EXPECT_EQ(entries(), before);
    EXPECT_EQ(r.dir.Read("out.txt"), "earlier\r\n");
    // It stopped where it stood: no message, no prompt.
    EXPECT_LT(r.st.RecordNo, 60000);
    EXPECT_EQ(test::WindowRow(r.con, 7), "");
  }
}

}  // namespace
}  // namespace vz
