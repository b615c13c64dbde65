// SPDX-License-Identifier: MIT
// L against a plain line-by-line reference.
//
// The load cuts the lines that lie whole in the reader's block out of it in
// place and reads only the line that runs past the block with ReadLine;
// this must fill the work file exactly as reading every line with ReadLine
// does, on one thread and in parts on several, where the parts' edges fall
// anywhere: every case runs at 1, 2, 3 and 8 threads with small parts. The
// files put line ends of every kind at the block's edges, long lines across
// it, an early Ctrl-Z and a last line without an end; the randomized ones
// are seeded, so a failure repeats.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/results_rig.h"
#include "tests/support/utf16.h"

namespace vz {
namespace {

constexpr size_t kBlock = TextReader::kBufferSize;

// The records reading `path` line by line with ReadLine gives.
std::string LineByLine(const std::string& path) {
  FileSystem fs;
  TextReader in;
  EXPECT_EQ(in.Open(fs, path), DosOk);
  std::string work;
  LineText line;
  while (!in.Eof()) {
    if (in.ReadLine(line) != DosOk) break;
    work += test::WorkRecordBytes(line.View());
  }
  return work;
}

// The ways a load is run: one thread, and parts of a few sizes on several.
struct LoadWay {
  int threads;
  int64_t part;
};
constexpr LoadWay kWays[] = {{1, 0},    {2, 4096},  {3, 1000},           {8, 4096},
                             {8, 7919}, {3, 65536}, {2, int64_t(kBlock)}};

void ExpectSameAsLineByLine(const std::string& bytes, const std::string& what) {
  for (const LoadWay& way : kWays) {
    SCOPED_TRACE(what + ", " + std::to_string(way.threads) + " threads, parts of " +
                 std::to_string(way.part));
    test::ResultsRig r;
    const std::string path = r.dir.Write("in.txt", bytes);
    const std::string expected = LineByLine(path);
    r.Run([&](State& s) { LoadResultsWith(s, LoadOptions{way.threads, way.part}); }, "in.txt\r");
    const std::string work = r.WorkBytes();
    EXPECT_EQ(work.size(), expected.size());
    EXPECT_TRUE(work == expected) << "the work file differs from reading line by line";
    EXPECT_EQ(r.st.RecordNo, static_cast<int64_t>(expected.size() / kWorkRecordSize));
    // The first page is the one the same records give.
    test::ResultsRig ref;
    std::vector<std::string> records;
    for (size_t at = 0; at < expected.size(); at += kWorkRecordSize) {
      records.push_back(expected.substr(at + 1, static_cast<uint8_t>(expected[at])));
    }
    ref.Fill(records);
    ShowPage(ref.st);
    EXPECT_EQ(test::WindowRows(r.con), test::WindowRows(ref.con));
  }
}

TEST(LoadFast, LineEndsAtTheBlockEdge) {
  for (const std::string& at_edge : {std::string("\r\n"), std::string("\r\r"), std::string("\rx"),
                                     std::string("\n\n"), std::string("xx")}) {
    std::string bytes;
    while (bytes.size() < kBlock - 100) bytes += "a line of text, not long\r\n";
    bytes.append(kBlock - 1 - bytes.size(), '-');
    bytes += at_edge;
    bytes += "after the edge\r\nlast";
    ExpectSameAsLineByLine(bytes, "edge between '" + at_edge + "'");
  }
}

TEST(LoadFast, LongLinesShortLinesAndTheEndOfText) {
  std::string bytes = std::string(kBlock * 2 + 7, 'L') + "\n" + std::string(79, 's') + "\r" +
                      std::string(80, 't') + "\r\n" + std::string(81, 'u') + "\n\n\r\r\n";
  ExpectSameAsLineByLine(bytes, "long and short lines");
  ExpectSameAsLineByLine(bytes +
                             "before the end\x1A"
                             "after it\r\n",
                         "Ctrl-Z ends the text");
  ExpectSameAsLineByLine("", "an empty file");
  ExpectSameAsLineByLine("\r", "a lone CR");
}

// Each kind of line end, a Ctrl-Z and a line longer than a part, put right
// at the edges of 4096-byte parts (the byte before, at and after it).
TEST(LoadFast, PartEdgesFallOnLineEndsCtrlZAndLongLines) {
  constexpr size_t kPart = 4096;
  for (const std::string& at_edge :
       {std::string("\r"), std::string("\n"), std::string("\r\n"), std::string("\n\r"),
        std::string("\x1A"), std::string(3 * kPart, 'L') + "\r\n"}) {
    for (const size_t shift : {size_t{0}, size_t{1}, size_t{2}}) {
      std::string bytes;
      for (int i = 0; bytes.size() < kPart; ++i) bytes += "line " + std::to_string(i) + "\n";
      bytes.resize(kPart - shift, 'x');
      bytes += at_edge;
      for (int i = 0; bytes.size() < 5 * kPart; ++i) bytes += "after " + std::to_string(i) + "\r\n";
      ExpectSameAsLineByLine(
          bytes, "edge at " + std::to_string(shift) + " before '" + at_edge.substr(0, 4) + "'");
    }
  }
}

TEST(LoadFast, RandomFilesGiveWhatReadingLineByLineGives) {
  static const char* kEnds[] = {"\n", "\r\n", "\r"};
  for (unsigned seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    std::string bytes;
    const size_t size = rng() % 3 == 0 ? rng() % 5000 : kBlock + rng() % (3 * kBlock);
    while (bytes.size() < size) {
      size_t len = rng() % 120;
      if (rng() % 300 == 0) len = rng() % (kBlock + 1000);
      for (size_t i = 0; i < len; ++i) {
        const char c = static_cast<char>(rng() % 2 ? 'a' + rng() % 26 : rng() % 256);
        bytes += c == '\x1A' ? 'z' : c;  // no Ctrl-Z: the text would end there
      }
      bytes += kEnds[rng() % 3];
    }
    ExpectSameAsLineByLine(bytes, "seed " + std::to_string(seed));
  }
}

TEST(SaveFast, ManyRecordsGiveWhatReadingRecordByRecordGives) {
  // Enough records for several of the work file's read blocks; some with a
  // damaged length byte (above 80), which reads as 80 characters.
  std::mt19937 rng(3);
  test::ResultsRig r;
  std::vector<std::string> records;
  for (int i = 0; i < 20000; ++i) {
    std::string text(rng() % 81, ' ');
    for (char& c : text) c = static_cast<char>(rng() % 256);
    records.push_back(text);
  }
  r.Fill(records);
  std::string raw = r.WorkBytes();
  for (size_t at = 0; at < raw.size(); at += kWorkRecordSize * 997) raw[at] = '\xC8';  // 200
  std::ofstream(r.st.Work.WorkPath, std::ios::binary | std::ios::trunc) << raw;  // closed here
  ASSERT_EQ(OpenWorkFileForReading(r.st), DosOk);
  std::string expected;
  for (size_t at = 0; at < raw.size(); at += kWorkRecordSize) {
    const size_t len = std::min<size_t>(static_cast<uint8_t>(raw[at]), 80);
    expected += raw.substr(at + 1, len) + "\r\n";
  }
  ShowPage(r.st);  // W copies from the first record whatever page is shown
  r.Run(SaveResults, "out.txt\r");
  EXPECT_TRUE(r.dir.Read("out.txt") == expected) << "the saved file differs";
  EXPECT_EQ(r.st.RecordNo, 20000);
  EXPECT_EQ(test::WindowRow(r.con, 6), "Processing record number 20000");
  EXPECT_EQ(test::WindowRow(r.con, 7), "Command? >");
}

// A UTF-16 file larger than the parts, whose read blocks end inside
// characters: read whole at every way, into the records of its UTF-8 lines.
TEST(LoadFast, AUtf16FileIsReadWholeAtEveryWay) {
  std::mt19937 rng(16);
  std::string text;
  while (text.size() < 2 * kBlock) {
    const unsigned r = rng() % 8;
    text += r == 0   ? std::string(100 + rng() % 100, 'w')
            : r == 1 ? "\U0001F600 pair"
            : r == 2 ? "\u4e2d\u6587"
                     : "line " + std::to_string(rng() % 1000) + " caf\u00e9";
    text += rng() % 2 ? "\r\n" : "\n";
  }
  for (const bool big : {false, true}) {
    std::string bytes = test::Utf16FileOf(text, big);
    if (big) bytes += 'z';  // an odd last byte
    ExpectSameAsLineByLine(bytes, big ? "UTF-16, big endian" : "UTF-16, little endian");
    // And those lines are the file's UTF-8.
    test::ResultsRig r;
    r.dir.Write("in.txt", bytes);
    r.Run([](State& s) { LoadResultsWith(s, LoadOptions{3, 4097}); }, "in.txt\r");
    std::string want;
    for (const std::string& line : test::TextLines(test::ReaderText(bytes))) {
      want += test::WorkRecordBytes(line);
    }
    EXPECT_TRUE(r.WorkBytes() == want) << "the work file differs from the file's UTF-8 lines";
  }
}

}  // namespace
}  // namespace vz
