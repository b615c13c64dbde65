// SPDX-License-Identifier: MIT
// The block search's vector loops against its byte-by-byte routines.
//
// The scan runs the loops of the widest instruction set the processor has;
// here every set the processor can run is checked against the scalar
// routines on seeded random stretches dense in what the loops must get
// right: CR, LF and CR LF (also split between two vectors), header marks at
// line starts and inside lines, both letter cases of the probe bytes, probe
// bytes near the stretch's end, and searches starting at any position.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "search/engine/engine.h"

namespace vz {
namespace {

std::vector<VectorSet> SetsToCheck() {
  std::vector<VectorSet> sets;
  if (BestVectorSet() != VectorSet::Scalar) sets.push_back(VectorSet::Sse2);
  if (BestVectorSet() == VectorSet::Avx2) sets.push_back(VectorSet::Avx2);
  return sets;
}

const char* SetName(VectorSet set) { return set == VectorSet::Avx2 ? "AVX2" : "SSE2"; }

TEST(BlockSearch, MakeNeedleProbesTwoBytesOfTheTermEitherCase) {
  const Needle n = MakeNeedle("XYZZY");
  EXPECT_NE(n.Rarest.Offset, n.Other.Offset);
  for (const auto& [k, b, f] : {std::tuple{n.Rarest.Offset, n.Rarest.Byte, n.Rarest.Fold},
                                std::tuple{n.Other.Offset, n.Other.Byte, n.Other.Fold}}) {
    EXPECT_EQ(f, 0x20);
    EXPECT_EQ(b, "XYZZY"[k] | 0x20);
  }
  const Needle digits = MakeNeedle("42");
  EXPECT_EQ(digits.Rarest.Fold, 0);
  EXPECT_EQ(digits.Other.Fold, 0);
  const Needle one = MakeNeedle("Q");
  EXPECT_EQ(one.Rarest.Offset, 0u);
  EXPECT_EQ(one.Other.Offset, 0u);
}

TEST(BlockSearch, OccursAtIgnoresTheCaseOfLettersOnly) {
  const Needle n = MakeNeedle("A-Z");
  const std::string text = "a-z A-z a_z a-";
  EXPECT_TRUE(OccursAt(n, text.data(), text.data() + text.size()));
  EXPECT_TRUE(OccursAt(n, text.data() + 4, text.data() + text.size()));
  EXPECT_FALSE(OccursAt(n, text.data() + 8, text.data() + text.size()));
  // Not wholly before the end.
  EXPECT_FALSE(OccursAt(n, text.data() + 12, text.data() + text.size()));
}

TEST(BlockSearch, VectorLoopsFindWhatTheScalarRoutinesFind) {
  const BlockSearch scalar(VectorSet::Scalar);
  const LineEnds scalar_ends(VectorSet::Scalar);
  static constexpr char kAlphabet[] =
      "xyzXYZqQ\r\n\r\n\r\n \xB0\xB0"
      "ab\x00"
      "9";
  const std::string alphabet(kAlphabet, sizeof kAlphabet - 1);  // with its zero byte
  const std::vector<std::string> terms = {
      "XYZ", "Q", "ZQ", "AB9", "X\rY", std::string(80, 'Q'), std::string("A\0B", 3)};
  for (VectorSet set : SetsToCheck()) {
    SCOPED_TRACE(SetName(set));
    const BlockSearch vec(set);
    const LineEnds vec_ends(set);
    std::mt19937 rng(11);
    for (int round = 0; round < 20000; ++round) {
      const size_t len = rng() % (round % 10 == 0 ? 2000 : 200);
      std::string text(len, ' ');
      for (char& c : text) c = alphabet[rng() % alphabet.size()];
      const char* begin = text.data();
      const char* end = begin + len;
      const char* from = begin + (len == 0 ? 0 : rng() % (len + 1));

      Triggers t;
      t.Count = static_cast<int>(rng() % (Triggers::kMaxNeedles + 1));
      t.Headers = rng() % 4 != 0;
      for (int i = 0; i < t.Count; ++i) {
        t.N[i] = MakeNeedle(terms[rng() % terms.size()]);
        t.MaxProbe = std::max(t.MaxProbe, t.N[i].Reach());
      }
      int64_t lines_scalar = 0, lines_vec = 0;
      const char* at_scalar = scalar.CountToTrigger(t, begin, from, end, lines_scalar);
      const char* at_vec = vec.CountToTrigger(t, begin, from, end, lines_vec);
      ASSERT_EQ(at_vec - begin, at_scalar - begin) << "round " << round;
      ASSERT_EQ(lines_vec, lines_scalar) << "round " << round;

      ASSERT_EQ(vec_ends.First(from, end), scalar_ends.First(from, end)) << "round " << round;
      ASSERT_EQ(vec_ends.Last(begin, from), scalar_ends.Last(begin, from)) << "round " << round;
    }
  }
}

TEST(BlockSearch, LongRunsOfEvenLinesAreCountedWhole) {
  // Lines of a length dividing the vector width put a line end in the same
  // byte of every vector, round after round.
  Triggers none;
  none.Headers = false;
  for (VectorSet set : SetsToCheck()) {
    const BlockSearch vec(set);
    for (size_t len : {1u, 2u, 4u, 8u, 16u, 32u, 64u}) {
      std::string text;
      for (int i = 0; i < 20000; ++i) text += std::string(len - 1, 'a') + "\n";
      int64_t lines = 0;
      vec.CountToTrigger(none, text.data(), text.data(), text.data() + text.size(), lines);
      EXPECT_EQ(lines, 20000) << SetName(set) << ", lines of " << len;
    }
  }
}

TEST(BlockSearch, ScalarRoutinesFollowTheLineRules) {
  const BlockSearch scalar(VectorSet::Scalar);
  Triggers none;
  none.Headers = false;
  for (const auto& [text, ends] : std::vector<std::pair<std::string, int64_t>>{
           {"", 0}, {"a", 0}, {"\r\n", 1}, {"\n\r", 2}, {"\r\r\n\n", 3}, {"a\rb\nc\r\nd", 3}}) {
    int64_t lines = 0;
    EXPECT_EQ(
        scalar.CountToTrigger(none, text.data(), text.data(), text.data() + text.size(), lines),
        text.data() + text.size());
    EXPECT_EQ(lines, ends) << text;
  }
  // From just after a CR, a LF closes no further line.
  const std::string pair = "a\r\nb";
  int64_t lines = 0;
  scalar.CountToTrigger(none, pair.data(), pair.data() + 2, pair.data() + pair.size(), lines);
  EXPECT_EQ(lines, 0);

  Triggers headers;
  const std::string marks = "\xB0 x \xB0\n\xB0";
  const char* b = marks.data();
  const char* e = b + marks.size();
  lines = 0;
  EXPECT_EQ(scalar.CountToTrigger(headers, b, b, e, lines), b);  // the stretch starts a line
  EXPECT_EQ(scalar.CountToTrigger(headers, b, b + 1, e, lines), b + 6);  // not inside a line
  EXPECT_EQ(lines, 1);
}

}  // namespace
}  // namespace vz
