// SPDX-License-Identifier: MIT
// A file read in pieces gives the lines of reading it whole.
//
// The pieces of a large file are read at once by several readers; each
// holds the lines that begin in its stretch of the file. Read one after the
// other (dropping those after a piece whose text ended), they must give
// exactly the lines, the cut at 80 bytes and the end at Ctrl-Z of one
// reader going through the whole file, wherever the piece edges fall: on a
// CR, a LF, between the two bytes of a CR LF, on a Ctrl-Z, inside a line
// longer than a piece.
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "platform/text/text.h"
#include "platform/text_files/text_files.h"
#include "tests/support/support.h"

namespace vz {
namespace {

using test::TempDir;
using Lines = std::vector<std::string>;

class TextReaderPieceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(fs_.ChangeDir(td_.Path()), DosOk); }

  Lines Whole(const std::string& bytes) {
    td_.Write("t.txt", bytes);
    TextReader in;
    EXPECT_EQ(in.Open(fs_, "t.txt"), DosOk);
    return ReadAll(in);
  }

  // The lines of each piece of `piece` bytes, the first opened whole and
  // limited, the others opened as pieces; a piece after one whose text
  // ended gets no entry.
  std::vector<Lines> Pieces(const std::string& bytes, int64_t piece) {
    td_.Write("t.txt", bytes);
    const auto size = static_cast<int64_t>(bytes.size());
    std::vector<Lines> out;
    for (int64_t begin = 0; begin == 0 || begin < size; begin += piece) {
      const int64_t end = begin + piece >= size ? size : begin + piece;
      TextReader in;
      if (begin == 0) {
        EXPECT_EQ(in.Open(fs_, "t.txt"), DosOk);
        in.LimitTo(end);
      } else {
        EXPECT_EQ(in.OpenPiece(fs_, "t.txt", begin, end, size), DosOk);
      }
      out.push_back(ReadAll(in));
      if (in.EndedInPiece()) break;
    }
    return out;
  }

  static Lines ReadAll(TextReader& in) {
    Lines lines;
    LineText line;
    while (!in.Eof()) {
      EXPECT_EQ(in.ReadLine(line), DosOk);
      lines.emplace_back(line.View());
    }
    EXPECT_EQ(in.Error(), DosOk);
    return lines;
  }

  static Lines Joined(const std::vector<Lines>& pieces) {
    Lines all;
    for (const Lines& p : pieces) all.insert(all.end(), p.begin(), p.end());
    return all;
  }

  TempDir td_;
  FileSystem fs_;
};

TEST_F(TextReaderPieceTest, EachEdgeGivesItsLinesToOnePiece) {
  struct Case {
    const char* what;
    std::string bytes;
    int64_t piece;
    std::vector<Lines> pieces;
  };
  const Case cases[] = {
      {"LF just before the edge", "abc\ndef\n", 4, {{"abc"}, {"def"}}},
      {"LF on the edge's first byte", "abcd\nef\n", 4, {{"abcd"}, {"ef"}}},
      {"CR LF split by the edge", "abc\r\ndef\r\n", 4, {{"abc"}, {"def"}, {}}},
      {"CR alone before the edge", "abc\rdef\r", 4, {{"abc"}, {"def"}}},
      {"CR CR at the edge", "abc\r\rdef", 4, {{"abc"}, {"", "def"}}},
      {"a line longer than two pieces",
       "ab\ncdefghijk\nl",
       3,
       {{"ab"}, {"cdefghijk"}, {}, {}, {"l"}}},
      {"Ctrl-Z ends the text in its piece",
       "ab\ncd\x1A"
       "ef\ngh\n",
       4,
       {{"ab", "cd"}, {}}},
      {"Ctrl-Z ends the text at once",
       "abcd\nef\x1A"
       "ef\ngh\n",
       4,
       {{"abcd"}, {"ef"}}},
      {"Ctrl-Z on a piece's first byte",
       "abc\x1A"
       "def\n",
       3,
       {{"abc"}, {}}},
      {"Ctrl-Z inside a line run past the edge", "abcdef\x1Agh\n", 3, {{"abcdef"}, {}, {}}},
      {"no line end at the end", "abcdefgh", 3, {{"abcdefgh"}, {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Pieces(c.bytes, c.piece), c.pieces);
    EXPECT_EQ(Joined(Pieces(c.bytes, c.piece)), Whole(c.bytes));
  }
}

TEST_F(TextReaderPieceTest, LinesPastEightyBytesAreCutInEveryPiece) {
  std::string bytes;
  for (int len = 70; len < 200; len += 7) bytes += std::string(len, 'a' + len % 26) + "\r\n";
  for (int64_t piece : {50, 81, 82, 83, 160, 1000}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(Joined(Pieces(bytes, piece)), Whole(bytes));
  }
}

TEST_F(TextReaderPieceTest, RandomFilesAndPieceSizesGiveTheWholeFilesLines) {
  const std::string alphabet = "ab\r\n\r\n \xB0";
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    std::string bytes;
    const size_t size = rng() % 3000;
    while (bytes.size() < size) {
      if (rng() % 50 == 0) bytes.append(100 + rng() % 300, 'x');  // longer than many pieces
      bytes += alphabet[rng() % alphabet.size()];
    }
    if (rng() % 3 == 0 && !bytes.empty()) bytes[rng() % bytes.size()] = '\x1A';
    const int64_t piece = 1 + static_cast<int64_t>(rng() % 120);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", pieces of " + std::to_string(piece));
    EXPECT_EQ(Joined(Pieces(bytes, piece)), Whole(bytes));
  }
}

TEST_F(TextReaderPieceTest, PiecesLargerThanTheBufferCrossBlocksLikeOneReader) {
  // Pieces of one and a half read blocks, lines of every length around the
  // block edges, a CR LF straddling each piece edge.
  constexpr int64_t kPiece = TextReader::kBufferSize * 3 / 2;
  std::mt19937 rng(7);
  std::string bytes;
  while (bytes.size() < 4 * kPiece) {
    bytes += std::string(rng() % 150, 'q');
    bytes += (rng() % 2) ? "\r\n" : "\n";
    const auto at = static_cast<int64_t>(bytes.size()) % kPiece;
    if (at > kPiece - 200 && rng() % 3 == 0) {
      bytes += std::string(kPiece - at - 1, 'e') + "\r\n";
    }
  }
  EXPECT_EQ(Joined(Pieces(bytes, kPiece)), Whole(bytes));
}

TEST_F(TextReaderPieceTest, ALineSpanningManyPiecesIsReadOnceNotOncePerPiece) {
  // One line of 24 read blocks, then two short lines, in pieces of two
  // blocks: the pieces inside the long line own no line and read their
  // own stretch only; the first reads the long line to its end.
  constexpr int64_t kBlock = TextReader::kBufferSize;
  const std::string bytes = "dos" + std::string(24 * kBlock, 'y') + "\r\nlast\r\nend\r\n";
  td_.Write("t.txt", bytes);
  const auto size = static_cast<int64_t>(bytes.size());
  int64_t blocks = 0;
  std::vector<Lines> pieces;
  for (int64_t begin = 0; begin < size; begin += 2 * kBlock) {
    const int64_t end = std::min(size, begin + 2 * kBlock);
    TextReader in;
    in.SetBlockHook([&blocks] { ++blocks; });
    if (begin == 0) {
      ASSERT_EQ(in.Open(fs_, "t.txt"), DosOk);
      in.LimitTo(end);
    } else {
      ASSERT_EQ(in.OpenPiece(fs_, "t.txt", begin, end, size), DosOk);
    }
    pieces.push_back(ReadAll(in));
  }
  EXPECT_EQ(Joined(pieces), Whole(bytes));
  EXPECT_EQ(pieces.front(), (Lines{"dos" + std::string(77, 'y')}));
  // The whole file about twice over (the first piece reads the long line,
  // every other piece its own stretch), where reading on to the line's end
  // from every piece read 180 blocks.
  EXPECT_LE(blocks, 2 * (size / kBlock + 1) + 13);
}

TEST_F(TextReaderPieceTest, AFileThatShrinksUnderItsPiecesEndsWhereItNowEnds) {
  // The pieces are planned from the size at the first open; the file is
  // then cut (at a line end, inside a line, inside a CR LF). The pieces
  // past the cut find the end at once and the text ends in the piece that
  // holds the cut: the lines are those of the file as it now is.
  std::string bytes;
  for (int i = 0; i < 400; ++i) bytes += "line " + std::to_string(i) + (i % 3 ? "\n" : "\r\n");
  const auto size = static_cast<int64_t>(bytes.size());
  for (const size_t cut : {bytes.find("line 200"), bytes.find("line 250") + 3,
                           bytes.find("\r\n", 3000) + 1, size_t{0}}) {
    SCOPED_TRACE(cut);
    td_.Write("t.txt", bytes);
    TextReader first;
    ASSERT_EQ(first.Open(fs_, "t.txt"), DosOk);
    constexpr int64_t kPiece = 500;
    first.LimitTo(kPiece);
    ASSERT_EQ(truncate(td_.Sub("t.txt").c_str(), static_cast<off_t>(cut)), 0);
    Lines joined = ReadAll(first);
    bool ended = first.EndedInPiece();
    for (int64_t begin = kPiece; begin < size && !ended; begin += kPiece) {
      TextReader in;
      ASSERT_EQ(in.OpenPiece(fs_, "t.txt", begin, std::min(begin + kPiece, size), size), DosOk);
      const Lines piece = ReadAll(in);
      joined.insert(joined.end(), piece.begin(), piece.end());
      ended = in.EndedInPiece();
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(joined, Whole(bytes.substr(0, cut)));
  }
}

TEST_F(TextReaderPieceTest, ACancelFlagEndsTheReadingAtTheNextBlock) {
  std::string bytes(3 * TextReader::kBufferSize, 'z');  // one line of three blocks
  td_.Write("t.txt", bytes + "\nafter\n");
  std::atomic<bool> stop = false;
  TextReader in;
  in.SetCancelFlag(&stop);
  ASSERT_EQ(in.Open(fs_, "t.txt"), DosOk);
  int blocks = 0;
  in.SetBlockHook([&] {
    if (++blocks == 1) stop = true;
  });
  LineText line;
  EXPECT_EQ(in.ReadLine(line), DosOk);
  EXPECT_EQ(blocks, 1);
  EXPECT_TRUE(in.Eof());
}

}  // namespace
}  // namespace vz
