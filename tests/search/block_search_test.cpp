// SPDX-License-Identifier: MIT
// The block search's vector loops against its byte-by-byte routines.
//
// The scan runs the loops of the widest instruction set the processor has;
// here every set the processor can run is checked against the scalar
// routines on seeded random stretches dense in what the loops must get
// right: CR, LF and CR LF (also split between two vectors), header marks at
// line starts and inside lines, both letter cases of the probe bytes, probe
// bytes near the stretch's end, and searches starting at any position. Long
// stretches are walked stop by stop as the scanner walks them, with
// several needles at once (probes of letters only, of other bytes, of
// both, and needles whose probes collide), terms at the stretch's end and
// around the points where the loops add up their line counts, and long
// runs of LF line ends broken by a CR.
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
  if (BestVectorSet() >= VectorSet::Avx2) sets.push_back(VectorSet::Avx2);
  if (BestVectorSet() >= VectorSet::Avx512) sets.push_back(VectorSet::Avx512);
  return sets;
}

const char* SetName(VectorSet set) {
  return set == VectorSet::Avx512 ? "AVX-512" : set == VectorSet::Avx2 ? "AVX2" : "SSE2";
}

// A text as a stretch for triggers without letter probes.
Stretch Whole(const std::string& text) { return {text.data(), text.data() + text.size()}; }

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
      "XYZ", "Q", "ZQ", "AB9", "X\rY", std::string(80, 'Q'), std::string("A\0B", 3), "9\xB0"};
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
      std::string folded(len, ' ');
      vec.FoldCopy(begin, end, folded.data());
      const Stretch stretch{begin, end, folded.data()};
      int64_t lines_scalar = 0, lines_vec = 0;
      const char* at_scalar = scalar.CountToTrigger(t, stretch, from, lines_scalar);
      const char* at_vec = vec.CountToTrigger(t, stretch, from, lines_vec);
      ASSERT_EQ(at_vec - begin, at_scalar - begin) << "round " << round;
      ASSERT_EQ(lines_vec, lines_scalar) << "round " << round;

      // The line the scanner cuts out around a stop at `from`.
      const char* line_start = begin + rng() % (from - begin + 1);
      const LineBounds line_scalar = scalar.LineAround(line_start, from, end);
      const LineBounds line_vec = vec.LineAround(line_start, from, end);
      ASSERT_EQ(line_vec.Start, line_scalar.Start) << "round " << round;
      ASSERT_EQ(line_vec.End, line_scalar.End) << "round " << round;

      ASSERT_EQ(vec_ends.First(from, end), scalar_ends.First(from, end)) << "round " << round;
      ASSERT_EQ(vec_ends.Last(begin, from), scalar_ends.Last(begin, from)) << "round " << round;
    }
  }
}

// Needles searched together, as the plan makes them for "|", a term beyond
// ASCII, and both.
const std::vector<std::vector<std::string>> kNeedleSets = {
    {"XYZZY"},
    {"XYZZY", "JUKEBOX"},                      // letters only
    {"XYZZY", "XYZZX"},                        // the same probe offsets and bytes
    {"ZZ", "ZZ"},                              // one needle twice
    {"42", "\xB0\xB1"},                        // no letter at all
    {"A9", "JUKEBOX"},                         // letters and other bytes
    {"XYZZ\x82", "XYZZ\xC3\xA9"},              // a term in its two forms
    {"XYZZ\x82", "XYZZ\xC3\xA9", "KEB\x81X"},  // three
    {"XYZZ\x82", "XYZZ\xC3\xA9", "KEB\x81X", "KEB\xC3\xBCX"},
};

// A long stretch of lines: filler that now and then holds the probe bytes
// of the needles' terms, LF line ends broken by an occasional CR or CR LF,
// a header mark at a line start, and the terms in either case at random
// places and wherever `at` asks.
std::string LongStretch(std::mt19937& rng, size_t len, const std::vector<std::string>& terms,
                        const std::vector<size_t>& at) {
  std::string text;
  while (text.size() < len) {
    const unsigned r = rng() % 1000;
    if (r < 60) {
      text += '\n';
    } else if (r < 62) {
      text += r == 60 ? "\r" : "\r\n";
    } else if (r < 64) {
      text += "\n\xB0";
    } else if (r < 68) {
      std::string term = terms[rng() % terms.size()];
      for (char& c : term) {
        if (c >= 'A' && c <= 'Z' && rng() % 2 == 0) c = static_cast<char>(c | 0x20);
      }
      text += term;
    } else if (r < 120) {
      const std::string& term = terms[rng() % terms.size()];
      text += term[rng() % term.size()];  // a probe byte, maybe
    } else {
      text += "abcdefghilmnoprstuvw   "[rng() % 23];
    }
  }
  text.resize(len);
  for (size_t p : at) {
    const std::string& term = terms[rng() % terms.size()];
    if (p + term.size() <= text.size()) text.replace(p, term.size(), term);
  }
  return text;
}

TEST(BlockSearch, VectorLoopsStopWhereTheScalarRoutinesStopAllTheWay) {
  const BlockSearch scalar(VectorSet::Scalar);
  for (VectorSet set : SetsToCheck()) {
    SCOPED_TRACE(SetName(set));
    const BlockSearch vec(set);
    std::mt19937 rng(29);
    for (int round = 0; round < 600; ++round) {
      const std::vector<std::string>& terms = kNeedleSets[round % kNeedleSets.size()];
      const size_t len = 1000 + rng() % 20000;
      // Where the loops add up the line starts they count (every 127 pairs
      // of vectors: 4064 bytes with SSE2, 8128 with AVX2; every 255 steps of
      // 64 bytes with AVX-512, 16320 bytes; from where the
      // search begins), and the stretch's very end.
      std::vector<size_t> at;
      for (size_t edge : {4064u, 8128u, 12192u, 16256u, 16320u}) {
        for (int k = 0; k < 3; ++k) at.push_back(edge + 1 - rng() % 90);
      }
      at.push_back(len - terms[0].size());
      at.push_back(len - terms[0].size() - 1 - rng() % 40);
      const std::string text = LongStretch(rng, len, terms, at);
      Triggers t;
      t.Headers = round % 5 != 0;
      for (const std::string& term : terms) {
        t.N[t.Count++] = MakeNeedle(term);
        t.MaxProbe = std::max(t.MaxProbe, t.N[t.Count - 1].Reach());
      }
      std::string folded(len, ' ');
      vec.FoldCopy(text.data(), text.data() + len, folded.data());
      const Stretch stretch{text.data(), text.data() + len, folded.data()};
      // The walk of the scanner: from each stop on at the byte after it.
      int64_t lines_scalar = 0, lines_vec = 0, stops = 0;
      for (const char* from = text.data() + (round % 3 == 0 ? rng() % 100 : 0);;) {
        const char* at_scalar = scalar.CountToTrigger(t, stretch, from, lines_scalar);
        const char* at_vec = vec.CountToTrigger(t, stretch, from, lines_vec);
        ASSERT_EQ(at_vec - text.data(), at_scalar - text.data())
            << "round " << round << ", stop " << stops;
        ASSERT_EQ(lines_vec, lines_scalar) << "round " << round << ", stop " << stops;
        if (at_scalar == stretch.End) break;
        from = at_scalar + 1;
        ++stops;
      }
      ASSERT_GT(stops, 0) << "round " << round;
    }
  }
}

TEST(BlockSearch, WithoutItsFoldedCopyTheSearchGoesByteByByte) {
  // The triggers of a term and its UTF-8 form read a folded copy; given
  // none, the search still stops where the scalar routines stop.
  Triggers t;
  for (const char* term : {"XYZZ\x82", "XYZZ\xC3\xA9"}) t.N[t.Count++] = MakeNeedle(term);
  t.MaxProbe = std::max(t.N[0].Reach(), t.N[1].Reach());
  ASSERT_TRUE(t.ReadsFoldedCopy());
  const std::string text = std::string(300, 'a') + "\nxyZz\xC3\xA9\n" + std::string(300, 'b');
  const Stretch stretch{text.data(), text.data() + text.size()};
  for (VectorSet set : SetsToCheck()) {
    int64_t lines = 0;
    EXPECT_EQ(BlockSearch(set).CountToTrigger(t, stretch, text.data(), lines) - text.data(), 301)
        << SetName(set);
    EXPECT_EQ(lines, 1) << SetName(set);
  }
}

TEST(BlockSearch, LongRunsOfEvenLinesAreCountedWhole) {
  // Lines of a length dividing the vector width put a line end in the same
  // byte of every vector, round after round: LF, CR LF and CR line ends.
  Triggers none;
  none.Headers = false;
  for (VectorSet set : SetsToCheck()) {
    const BlockSearch vec(set);
    for (const std::string eol : {"\n", "\r\n", "\r"}) {
      for (size_t len : {1u, 2u, 4u, 8u, 16u, 32u, 64u}) {
        if (len < eol.size()) continue;
        std::string text;
        for (int i = 0; i < 20000; ++i) text += std::string(len - eol.size(), 'a') + eol;
        int64_t lines = 0;
        vec.CountToTrigger(none, Whole(text), text.data(), lines);
        EXPECT_EQ(lines, 20000) << SetName(set) << ", lines of " << len << ", ends of "
                                << eol.size();
      }
    }
  }
}

TEST(BlockSearch, TheLineAroundAStopEndsAtALineEndOrACtrlZ) {
  struct Case {
    std::string text;
    size_t line_start, q;
    size_t start, stop;  // what LineAround gives
  };
  for (const Case& c : std::vector<Case>{
           {"ab\ncd xyzzy ef\r\ngh", 0, 6, 3, 14},
           {"ab\ncd xyzzy ef\r\ngh", 4, 6, 4, 14},          // the line start given
           {"abc xyzzy \x1A ef\n", 0, 4, 0, 10},            // the text ends inside
           {std::string(70, 'a') + "xyzzy", 0, 70, 0, 75},  // no line end before the end
           {"\r" + std::string(40, 'b') + "q" + std::string(40, 'c') + "\n", 0, 41, 1, 82},
           {"\n" + std::string(200, 'b') + "q" + std::string(200, 'c') + "\x1A", 0, 201, 1, 402},
           {std::string(200, 'b') + "q" + std::string(200, 'c'), 0, 200, 0, 401},
       }) {
    for (VectorSet set : {VectorSet::Scalar, BestVectorSet()}) {
      const char* b = c.text.data();
      const LineBounds line =
          BlockSearch(set).LineAround(b + c.line_start, b + c.q, b + c.text.size());
      EXPECT_EQ(line.Start - b, static_cast<ptrdiff_t>(c.start)) << c.text;
      EXPECT_EQ(line.End - b, static_cast<ptrdiff_t>(c.stop)) << c.text;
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
    EXPECT_EQ(scalar.CountToTrigger(none, Whole(text), text.data(), lines),
              text.data() + text.size());
    EXPECT_EQ(lines, ends) << text;
  }
  // From just after a CR, a LF closes no further line.
  const std::string pair = "a\r\nb";
  int64_t lines = 0;
  scalar.CountToTrigger(none, Whole(pair), pair.data() + 2, lines);
  EXPECT_EQ(lines, 0);

  Triggers headers;
  const std::string marks = "\xB0 x \xB0\n\xB0";
  const char* b = marks.data();
  const char* e = b + marks.size();
  lines = 0;
  EXPECT_EQ(scalar.CountToTrigger(headers, Stretch{b, e}, b, lines),
            b);  // the stretch starts a line
  EXPECT_EQ(scalar.CountToTrigger(headers, Stretch{b, e}, b + 1, lines),
            b + 6);  // not inside a line
  EXPECT_EQ(lines, 1);
}

}  // namespace
}  // namespace vz
