// SPDX-License-Identifier: MIT
// The line scanner against reading line by line and judging with MatchLine.
//
// With one term or either of two, the first occurrence of a term form in a
// line decides the line without MatchLine: a hit when it lies wholly in
// the region (80 bytes, or 14 when restricted), a skip when not even the
// shortest form fits from there on. Each case plants the terms at every
// offset around the region's edge, the longer term first and a shorter
// one after it, so every branch of that rule meets its border; the kept
// lines, their numbers and the hit count must be those of MatchLine.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "search/engine/engine.h"
#include "search/query/query.h"
#include "tests/support/support.h"

namespace vz {
namespace {

struct Kept {
  std::string text;
  int64_t line_no;
  bool hit;
  bool operator==(const Kept&) const = default;
};

class RecordingSink : public LineSink {
 public:
  bool Keep(std::string_view text, int64_t line_no, bool hit) override {
    kept.push_back({std::string(text), line_no, hit});
    return true;
  }
  std::vector<Kept> kept;
};

SearchQuery QueryOf(const std::string& target, char restrict) {
  SearchQuery q;
  q.Target.Assign(target);
  ParseTarget(q);
  q.RestrictAnswer = restrict;
  return q;
}

std::vector<Kept> LineByLine(const FileSystem& fs, const std::string& path,
                             const SearchTerms& terms) {
  TextReader in;
  EXPECT_EQ(in.Open(fs, path), DosOk);
  std::vector<Kept> kept;
  LineText line, upper;
  for (int64_t line_no = 1; !in.Eof(); ++line_no) {
    EXPECT_EQ(in.ReadLine(line), DosOk);
    const MatchOutcome outcome = MatchLine(terms, line, upper);
    if (outcome != MatchOutcome::Skip) {
      kept.push_back({std::string(line.View()), line_no, outcome == MatchOutcome::Hit});
    }
  }
  return kept;
}

TEST(LineScanner, ATriggerDecidesItsLineAsMatchLineWould) {
  struct Case {
    std::string target;  // upper case, as the dialogue leaves it
    char restrict;
    std::string first, later;  // planted in each line, `later` after `first`
  };
  for (const Case& c : std::vector<Case>{
           {"XYZZY|ZZ", 'N', "xyzzy", "zz"},
           {"XYZZY|ZZ", 'Y', "xyzzy", "zz"},
           {"ZZ|XYZZY", 'N', "xYzZy", "Zz"},
           {"XY|XYZZY", 'N', "xyzzy", "q"},  // the shorter term at the same place
           {"XY|XYZZY", 'Y', "xyzzy", "q"},
           {"JUKEBOX|Q", 'N', "jukebox", "q"},
           {"JUKEBOX|Q", 'Y', "JUKEBOX", "Q"},
           {"XYZZY", 'N', "xyzzy", "xyzzy"},
           {"CAF\x82|NA\x8BVE", 'N', "caf\xC3\xA9", "na\x8Bve"},  // forms of unequal length
           {"CAF\x82", 'Y', "caf\xC3\xA9", "caf\x82"},
       }) {
    SCOPED_TRACE(c.target + (c.restrict == 'Y' ? " restricted" : ""));
    std::string bytes;
    const size_t edge = c.restrict == 'Y' ? 14 : 80;
    for (size_t at = 0; at <= edge + 2; ++at) {
      for (size_t gap = 0; gap <= 12; gap += 3) {
        std::string line(at, '.');
        line += c.first + std::string(gap, '-') + c.later + " tail";
        bytes += line + (at % 2 == 0 ? "\n" : "\r\n");
      }
      bytes += std::string(at, ':') + c.first.substr(1) + "\n";  // no whole term
    }
    bytes += "\xB0 a header line\n";
    test::TempDir dir;
    const std::string path = dir.Write("lines.txt", bytes);
    FileSystem fs;
    const SearchQuery query = QueryOf(c.target, c.restrict);
    const SearchTerms terms = TermsOf(query);
    const std::vector<Kept> want = LineByLine(fs, path, terms);
    for (VectorSet set : {VectorSet::Scalar, BestVectorSet()}) {
      LineScanner scanner(terms, set);
      TextReader in;
      ASSERT_EQ(in.Open(fs, path), DosOk);
      RecordingSink sink;
      const FileScan scan = scanner.ScanFile(in, sink);
      EXPECT_EQ(sink.kept, want);
      int64_t hits = 0;
      for (const Kept& k : want) hits += k.hit;
      EXPECT_EQ(scan.Hits, hits);
      // Lines on both sides of the edge.
      EXPECT_GT(hits, 0);
      EXPECT_LT(hits, static_cast<int64_t>(std::count(bytes.begin(), bytes.end(), '\n')) - 1);
    }
  }
}

}  // namespace
}  // namespace vz

namespace vz {
namespace {

// A sink that runs out of memory at its first kept line, and counts the
// turns it is given.
class ThrowingSink : public LineSink {
 public:
  bool Keep(std::string_view, int64_t, bool) override { throw std::bad_alloc(); }
  void Progress(const ScanPoint&) override { ++turns; }
  int turns = 0;
};

TEST(LineScanner, AScanThatThrowsGivesTheReaderBackAsItWas) {
  // A sink whose memory runs out ends the scan with the exception; the
  // reader it read must not call that sink (gone by then on a worker that
  // goes on) when it reads the next file, nor leave its Ctrl-Z to it.
  test::TempDir dir;
  FileSystem fs;
  ASSERT_EQ(fs.ChangeDir(dir.Path()), DosOk);
  dir.Write("first.txt", "dos at once\r\n" + std::string(3 * TextReader::kBufferSize, 'x'));
  dir.Write("next.txt", std::string(3 * TextReader::kBufferSize, 'y') + "\r\nend\x1Anot text\r\n");
  const SearchQuery query = QueryOf("DOS", 'N');
  const SearchTerms terms = TermsOf(query);
  LineScanner scanner(terms);
  TextReader in;
  ThrowingSink sink;
  ASSERT_EQ(in.Open(fs, "first.txt"), DosOk);
  EXPECT_THROW(scanner.ScanFile(in, sink), std::bad_alloc);
  const int turns = sink.turns;
  ASSERT_EQ(in.Open(fs, "next.txt"), DosOk);
  LineText line;
  std::vector<std::string> lines;
  while (!in.Eof()) {
    ASSERT_EQ(in.ReadLine(line), DosOk);
    lines.emplace_back(line.View());
  }
  EXPECT_EQ(sink.turns, turns);
  EXPECT_EQ(lines, (std::vector<std::string>{std::string(80, 'y'), "end"}));
}

}  // namespace
}  // namespace vz
