// SPDX-License-Identifier: MIT
// Writes behind the committer: made one at a time, in the order handed on,
// consecutive ones gathered, whatever the timing; a write that fails ends
// the line, so what reached the file is exactly what one thread making the
// writes one after another leaves, and no write after it is made.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/pipeline.h"

namespace vz {
namespace {

// A file in memory whose writes fail from byte `room` on (-1: never), made
// slow at random. Records every call, and whether two ever overlapped.
class FakeFile {
 public:
  FakeFile(int64_t room, unsigned seed) : room_(room), rng_(seed) {}

  int Write(int64_t at, std::span<const WriteBehind::Bytes> parts, size_t& done) {
    if (inside_.fetch_add(1) != 0) overlapped_ = true;
    if (rng_() % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(rng_() % 300));
    ++calls_;
    if (at != static_cast<int64_t>(bytes_.size())) out_of_order_ = true;
    done = 0;
    int error = 0;
    for (const WriteBehind::Bytes& p : parts) {
      size_t n = p.size();
      if (room_ >= 0)
        n = std::min<size_t>(n, static_cast<size_t>(std::max<int64_t>(
                                    0, room_ - static_cast<int64_t>(bytes_.size()))));
      bytes_.append(reinterpret_cast<const char*>(p.data()), n);
      done += n;
      if (n < p.size()) {
        error = 28;
        break;
      }
    }
    inside_.fetch_sub(1);
    return error;
  }

  std::string bytes_;
  int calls_ = 0;
  bool overlapped_ = false, out_of_order_ = false;

 private:
  const int64_t room_;
  std::mt19937 rng_;
  std::atomic<int> inside_{0};
};

// Hands on `sizes` writes of the bytes of `text` one after another, looking
// at the oldest as a committer does (now and then waiting for it); returns
// the state each came to.
std::vector<WriteBehind::State> HandOn(FakeFile& file, const std::string& text,
                                       const std::vector<size_t>& sizes, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<WriteBehind::State> states;
  WriteBehind line([&file](int64_t at, std::span<const WriteBehind::Bytes> parts, size_t& done) {
    return file.Write(at, parts, done);
  });
  EXPECT_TRUE(line.Running());
  size_t at = 0;
  auto take = [&](bool wait) {
    const WriteBehind::State s = line.Oldest(wait);
    if (s == WriteBehind::State::Waiting) return false;
    states.push_back(s);
    line.TakeBack();
    return true;
  };
  for (const size_t n : sizes) {
    line.Hand(static_cast<int64_t>(at),
              WriteBehind::Bytes(reinterpret_cast<const uint8_t*>(text.data()) + at, n));
    at += n;
    while (rng() % 3 == 0 && take(rng() % 2 == 0)) {
    }
  }
  EXPECT_EQ(line.Held() > 0, !line.Empty());
  while (!line.Empty()) EXPECT_TRUE(take(true));
  EXPECT_EQ(line.Held(), 0u);
  return states;
}

TEST(WriteBehind, WritesReachTheFileInOrderOneAtATimeAndFailuresEndTheLine) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    std::vector<size_t> sizes;
    size_t total = 0;
    for (int i = 0; i < 60; ++i) {
      // Empty writes and writes of several MiB too.
      const size_t n = rng() % 10 == 0 ? 0 : rng() % 15 == 0 ? (3u << 20) : rng() % 5000;
      sizes.push_back(n);
      total += n;
    }
    std::string text(total, '\0');
    for (size_t i = 0; i < total; ++i) text[i] = static_cast<char>(i * 131 + i / 4099 + seed);
    // Room for everything, for none, and running out at a place in the line.
    const int64_t room = seed % 4 == 0   ? -1
                         : seed % 4 == 1 ? 0
                                         : static_cast<int64_t>(rng() % (total + 1));
    SCOPED_TRACE("seed " + std::to_string(seed) + ", room " + std::to_string(room));
    FakeFile file(room, seed);
    const std::vector<WriteBehind::State> states = HandOn(file, text, sizes, seed * 7);
    ASSERT_EQ(states.size(), sizes.size());
    EXPECT_FALSE(file.overlapped_) << "two writes were made at once";
    EXPECT_FALSE(file.out_of_order_) << "a write was made out of its order";
    EXPECT_LE(file.calls_, static_cast<int>(sizes.size()));
    // What one thread making them one after another leaves.
    const size_t fits = room < 0 ? total : std::min(total, static_cast<size_t>(room));
    EXPECT_TRUE(file.bytes_ == text.substr(0, fits)) << "the file is not the one-thread file";
    size_t end = 0;
    bool failed = false;
    for (size_t i = 0; i < sizes.size(); ++i) {
      end += sizes[i];
      WriteBehind::State want = WriteBehind::State::Written;
      if (failed) {
        want = WriteBehind::State::NotMade;
      } else if (end > fits) {
        want = WriteBehind::State::Failed;
        failed = true;
      }
      // An empty write is made with those it is gathered with, so one right
      // after the last to fit may be written or not made.
      if (sizes[i] == 0 && want == WriteBehind::State::NotMade &&
          states[i] == WriteBehind::State::Written && end == fits) {
        continue;
      }
      EXPECT_EQ(static_cast<int>(states[i]), static_cast<int>(want)) << "write " << i;
    }
  }
}

TEST(WriteBehind, AWriteHandedOnAfterAFailureIsNeverMade) {
  FakeFile file(10, 1);
  WriteBehind line([&file](int64_t at, std::span<const WriteBehind::Bytes> parts, size_t& done) {
    return file.Write(at, parts, done);
  });
  const std::string text(40, 'x');
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  line.Hand(0, WriteBehind::Bytes(bytes, 20));
  EXPECT_EQ(line.Oldest(true), WriteBehind::State::Failed);
  line.Hand(20, WriteBehind::Bytes(bytes + 20, 20));
  line.TakeBack();
  EXPECT_EQ(line.Oldest(false), WriteBehind::State::NotMade);
  line.TakeBack();
  EXPECT_TRUE(line.Empty());
  EXPECT_EQ(file.bytes_, std::string(10, 'x'));
  EXPECT_EQ(file.calls_, 1);
}

}  // namespace
}  // namespace vz
