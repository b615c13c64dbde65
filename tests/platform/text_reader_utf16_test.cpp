// SPDX-License-Identifier: MIT
// UTF-16 text files read as UTF-8: both byte orders, line ends and Ctrl-Z
// as UTF-16 units, surrogate pairs and units that are no character, an odd
// last byte, the cut of a long line on a character boundary, the edges of
// the reader's blocks inside a character, and files without the byte order
// mark read byte for byte as before. Every reading is checked against the
// plain model of tests/support/utf16.h.
#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "platform/text/text.h"
#include "platform/text_files/text_files.h"
#include "tests/support/support.h"
#include "tests/support/utf16.h"

namespace vz {
namespace {

using test::ReaderText;
using test::TempDir;
using test::TextLines;
using test::Utf16File;
using test::Utf16FileOf;
using test::Utf16Of;
using LineList = std::vector<std::string>;
constexpr size_t kBuf = TextReader::kBufferSize;
const std::string kBad = "\xEF\xBF\xBD";  // U+FFFD

class TextReaderUtf16Test : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(fs_.ChangeDir(td_.Path()), DosOk); }

  // Every line of the file, read the way the scan reads: test the end, then
  // read a line.
  // With `limit`, the reader is limited to a first piece of that size: its
  // first block is no larger.
  LineList LinesOf(std::string_view bytes, int64_t limit = 0) {
    td_.Write("t.txt", bytes);
    LineList lines;
    EXPECT_EQ(reader_.Open(fs_, "t.txt"), DosOk);
    if (limit > 0) reader_.LimitTo(limit);
    LineText line;
    while (!reader_.Eof() && lines.size() < 200000) {
      EXPECT_EQ(reader_.ReadLine(line), DosOk);
      lines.emplace_back(line.View());
    }
    EXPECT_EQ(reader_.Error(), DosOk);
    reader_.Close();
    return lines;
  }

  // The file's text block by block as a fast reader takes it: Peek, and
  // Skip in uneven steps.
  std::string PeekedText(const std::string& name) {
    EXPECT_EQ(reader_.Open(fs_, name), DosOk);
    std::string got;
    size_t step = 1;
    for (std::string_view v = reader_.Peek(); !v.empty(); v = reader_.Peek()) {
      EXPECT_LE(v.size(), kBuf);
      step = step * 7 % 9973 + 1;
      const size_t n = std::min(step, v.size());
      got.append(v.substr(0, n));
      reader_.Skip(n);
    }
    EXPECT_TRUE(reader_.Eof());
    reader_.Close();
    return got;
  }

  // The lines as the line scanner takes them: the complete lines of each
  // block, and the line running past the block by ReadLine.
  LineList FastLines(const std::string& name, int64_t limit = 0) {
    EXPECT_EQ(reader_.Open(fs_, name), DosOk);
    if (limit > 0) reader_.LimitTo(limit);
    reader_.SetCallerFindsCtrlZ(true);
    LineList lines;
    LineText line;
    ReadByBlock(
        reader_, line,
        [&](std::string_view block) {
          const size_t z = block.find('\x1a');
          const std::string_view text = block.substr(0, z);
          for (const std::string& l : TextLines(text)) lines.push_back(l);
          if (z == std::string_view::npos) return true;
          // The line the Ctrl-Z cuts short was counted above when it had text.
          reader_.EndTextAt(block.data() + z);
          return false;
        },
        [&] {
          lines.emplace_back(line.View());
          return true;
        });
    reader_.SetCallerFindsCtrlZ(false);
    reader_.Close();
    return lines;
  }

  TempDir td_;
  FileSystem fs_;
  TextReader reader_;
};

struct Utf16Case {
  std::u16string units;  // after the byte order mark
  LineList lines;        // in UTF-8
};

TEST_F(TextReaderUtf16Test, LinesInBothByteOrders) {
  const Utf16Case cases[] = {
      {u"", {}},  // the mark alone
      {u"ab\r\ncd\r\n", {"ab", "cd"}},
      {u"ab\ncd", {"ab", "cd"}},
      {u"a\rb\r\n\r\nc\n\r", {"a", "b", "", "c", ""}},
      {Utf16Of("M\u00fcller caf\u00e9 \u20ac\r\n"), {"M\u00fcller caf\u00e9 \u20ac"}},
      {Utf16Of("\u2554\u2550\u2557 box\n"), {"\u2554\u2550\u2557 box"}},
      // A surrogate pair is one character.
      {Utf16Of("smile \U0001F600!\r\n"), {"smile \U0001F600!"}},
      // Units that are no character: a high surrogate without its low one
      // (before a unit, before another high one, at the end), a low one
      // alone.
      {{0xD83D, u'a', u'\n'}, {kBad + "a"}},
      {{0xD83D, 0xD83D, 0xDE00}, {kBad + "\U0001F600"}},
      {{u'a', 0xDE00, u'b'}, {"a" + kBad + "b"}},
      {{u'a', 0xD83D}, {"a" + kBad}},
      {{0xD83D, u'\r', u'\n', u'x'}, {kBad, "x"}},
      // Ctrl-Z ends the text as a unit; a byte 26, 13 or 10 inside a unit
      // is part of its character.
      {std::u16string(u"ab") + u'\x1a' + u"cd\r\nef", {"ab"}},
      {u"ab\r\n\x1a", {"ab"}},
      {Utf16Of("\u011a\u1a00\u0d0a\u0a0d\u0d0d\u0a0a\r\nnext"),
       {"\u011a\u1a00\u0d0a\u0a0d\u0d0d\u0a0a", "next"}},
      {std::u16string(u"a\0b\r\n", 5), {std::string("a\0b", 3)}},
      // A second mark is a character like any other.
      {u"\xFEFFx", {"\xEF\xBB\xBFx"}},
  };
  for (const bool big : {false, true}) {
    for (const Utf16Case& c : cases) {
      const std::string file = Utf16File(c.units, big);
      EXPECT_EQ(LinesOf(file), c.lines)
          << (big ? "big" : "little") << " endian " << testing::PrintToString(file);
      EXPECT_EQ(TextLines(ReaderText(file)), c.lines) << "the model of the same file";
    }
  }
}

TEST_F(TextReaderUtf16Test, AnOddLastByteIsAReplacementCharacter) {
  const auto bytes = [](std::initializer_list<int> values) {
    std::string out;
    for (const int v : values) out += static_cast<char>(v);
    return out;
  };
  const struct {
    std::string bytes;
    LineList lines;
  } cases[] = {
      {bytes({0xFF, 0xFE, 'a'}), {kBad}},
      {bytes({0xFF, 0xFE, 'a', 0, 'b'}), {"a" + kBad}},
      {bytes({0xFE, 0xFF, 0, 'a', 0}), {"a" + kBad}},
      {bytes({0xFF, 0xFE, 'a', 0, '\n', 0, 'b'}), {"a", kBad}},
      {bytes({0xFF, 0xFE, 0x3D, 0xD8, 'b'}), {kBad + kBad}},  // a high surrogate, then the byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LinesOf(c.bytes), c.lines) << testing::PrintToString(c.bytes);
    EXPECT_EQ(TextLines(ReaderText(c.bytes)), c.lines);
  }
}

TEST_F(TextReaderUtf16Test, ALongLineIsCutBeforeTheCharacterThatDoesNotFit) {
  const auto x = [](size_t n) { return std::string(n, 'x'); };
  const struct {
    std::string line;  // in UTF-8, as written
    std::string kept;
  } cases[] = {
      {x(80) + "y", x(80)},
      {x(78) + "\u00e9", x(78) + "\u00e9"},  // two bytes that just fit
      {x(79) + "\u00e9", x(79)},             // that do not
      {x(79) + "\u00e9y", x(79)},            // nor anything after them
      {x(77) + "\u20ac", x(77) + "\u20ac"},
      {x(78) + "\u20ac", x(78)},
      {x(76) + "\U0001F600", x(76) + "\U0001F600"},
      {x(77) + "\U0001F600", x(77)},
      {std::string(40, 'a') + std::string(30, 'b') + "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
       std::string(40, 'a') + std::string(30, 'b') + "\u00e9\u00e9\u00e9\u00e9\u00e9"},
  };
  for (const bool big : {false, true}) {
    for (const auto& c : cases) {
      const std::string file = Utf16FileOf(c.line + "\r\nnext\r\n", big);
      EXPECT_EQ(LinesOf(file), (LineList{c.kept, "next"})) << c.line;
    }
  }
  // Twenty-seven characters of three bytes are 81 bytes: the line keeps
  // 26 of them, and a line of many blocks keeps its first 80 bytes.
  std::string cjk;
  for (int i = 0; i < 27; ++i) cjk += "\u4e2d";
  std::u16string many = Utf16Of(cjk + "\n");
  many += std::u16string(3 * kBuf, u'\u00e9');
  many += u"\r\nlast";
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "\u00e9";
  EXPECT_EQ(LinesOf(Utf16File(many, false)), (LineList{cjk.substr(0, 78), forty, "last"}));
}

TEST_F(TextReaderUtf16Test, FilesWithoutTheMarkAreReadByteForByte) {
  const std::string cases[] = {
      "\xFF\xFF"
      "ab\r\ncd",
      std::string("\xFE\0a\0\r\0", 6),
      "\xEF\xBB\xBF"
      "utf-8 with its mark\r\n",
      "\xFF",
      "\xFE",
      "a\xFF\xFE"
      "b\r\n\xFE\xFF"
      "c",
      std::string("a\0b\0\r\0\n\0", 8),  // UTF-16 without its mark
      "\x81\x82\xDB\xB0\r\n",
  };
  for (const std::string& bytes : cases) {
    EXPECT_EQ(LinesOf(bytes), TextLines(bytes)) << testing::PrintToString(bytes);
    td_.Write("t.txt", bytes);
    ASSERT_EQ(reader_.Open(fs_, "t.txt"), DosOk);
    EXPECT_FALSE(reader_.BeginsUtf16());
    EXPECT_FALSE(reader_.Peek().empty());
    EXPECT_FALSE(reader_.Utf16());
    EXPECT_EQ(reader_.Peek(), bytes);
    reader_.Close();
  }
}

// Random lines (ASCII, two-, three- and four-byte characters, units that
// are no character, long lines, every line end); dense ones are mostly
// lines of three-byte characters, which decode into half as much again as
// the file's bytes.
std::u16string RandomUnits(std::mt19937& rng, size_t units, bool dense = false) {
  static const std::u16string pieces[] = {u"plain text ",
                                          Utf16Of("caf\u00e9 "),
                                          Utf16Of("\u4e2d\u6587\u5b57"),
                                          Utf16Of("\U0001F600"),
                                          std::u16string(1, char16_t{0xD800}),
                                          std::u16string(1, char16_t{0xDC00}),
                                          u"\r\n",
                                          u"\n",
                                          u"\r"};
  std::u16string out;
  while (out.size() < units) {
    const unsigned r = rng() % 100;
    if (dense) {
      out += std::u16string(r % 26, u'\u6587') + (r < 50 ? u"\n" : u"\r\n");
    } else if (r < 2) {
      out += std::u16string(200 + rng() % 300, r == 0 ? u'\u4e2d' : u'y');
    } else {
      out += pieces[r % std::size(pieces)];
    }
  }
  return out;
}

// Several blocks of random lines, read whole and with a first block of an
// odd size (as a reader limited to a first piece reads it), so the edges of
// the reader's blocks fall between the two bytes of a unit, between the two
// units of a pair, between CR and LF, and where the decoded buffer fills
// before its block is used up.
TEST_F(TextReaderUtf16Test, BlockEdgesInsideACharacterLoseNothing) {
  std::mt19937 rng(16);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool big = round % 2 == 1;
    std::u16string units = std::u16string(round % 4, u'a') +
                           RandomUnits(rng, kBuf / 2 + rng() % (2 * kBuf), round < 4);
    // The first read takes the mark and kBuf / 2 - 1 units; a first piece
    // of 4097 bytes takes 2047 units and the first byte of the next.
    const size_t edge = round < 10 ? kBuf / 2 - 1 : 2047;
    if (round >= 8) units.replace(edge - 1, 2, round % 2 == 0 ? Utf16Of("\U0001F600") : u"\r\n");
    std::string file = Utf16File(units, big);
    if (round % 3 == 2) file += 'z';  // an odd last byte
    td_.Write("t.txt", file);
    const std::string text = ReaderText(file);
    const LineList want = TextLines(text);
    EXPECT_EQ(PeekedText("t.txt"), text);
    EXPECT_EQ(LinesOf(file), want);
    EXPECT_EQ(FastLines("t.txt"), want);
    for (const int64_t first : {int64_t{4097}, int64_t{4099}, int64_t{65537}}) {
      EXPECT_EQ(LinesOf(file, first), want) << "a first block of " << first;
      EXPECT_EQ(FastLines("t.txt", first), want) << "a first block of " << first;
    }
  }
}

TEST_F(TextReaderUtf16Test, CtrlZInALongLineAndAtABlockEdgeEndsTheText) {
  for (const size_t at : {size_t{100}, kBuf / 2 - 1, kBuf / 2, kBuf - 1, 2 * kBuf + 3}) {
    std::u16string units = u"first\r\n" + std::u16string(3 * kBuf, u'q') + u"\r\nmore";
    units[at] = u'\x1a';
    const std::string file = Utf16File(units, at % 2 == 0);
    const LineList want = TextLines(ReaderText(file));
    ASSERT_EQ(want.size(), 2u);
    EXPECT_EQ(LinesOf(file), want) << at;
    td_.Write("t.txt", file);
    EXPECT_EQ(FastLines("t.txt"), want) << at;
  }
}

TEST_F(TextReaderUtf16Test, AUtf16FileHasNoPiecesItIsReadWhole) {
  std::mt19937 rng(7);
  const std::u16string units = RandomUnits(rng, 2 * kBuf);
  const std::string file = Utf16File(units, false);
  td_.Write("t.txt", file);
  const LineList want = TextLines(ReaderText(file));
  const auto size = static_cast<int64_t>(file.size());

  // Opened whole and limited to a first piece.
  TextReader in;
  ASSERT_EQ(in.Open(fs_, "t.txt"), DosOk);
  EXPECT_TRUE(in.BeginsUtf16());  // told before a block is read
  in.LimitTo(4096);
  LineList got;
  LineText line;
  while (!in.Eof()) {
    EXPECT_EQ(in.ReadLine(line), DosOk);
    got.emplace_back(line.View());
  }
  EXPECT_TRUE(in.Utf16());
  EXPECT_EQ(got, want);
  EXPECT_TRUE(in.EndedInPiece());  // so no later piece is read

  // A piece from the file's start, on the descriptor of another reader.
  TextReader piece;
  ASSERT_EQ(piece.OpenPiece(in.Share(), 0, 4096, size), DosOk);
  EXPECT_TRUE(piece.BeginsUtf16());
  got.clear();
  while (!piece.Eof()) {
    EXPECT_EQ(piece.ReadLine(line), DosOk);
    got.emplace_back(line.View());
  }
  EXPECT_EQ(got, want);
  EXPECT_TRUE(piece.EndedInPiece());

  // A piece past the start cannot tell, and does not decode.
  ASSERT_EQ(piece.OpenPiece(in.Share(), 4096, 8192, size), DosOk);
  EXPECT_FALSE(piece.BeginsUtf16());
  EXPECT_FALSE(piece.Peek().empty());
  EXPECT_FALSE(piece.Utf16());
}

TEST_F(TextReaderUtf16Test, EveryBlockReadGivesTheHookItsTurnAndTheCancelFlagIsSeen) {
  // One line of four read blocks, all of it dropped past its first 80
  // bytes: every block read still runs the hook, and a stop ends the
  // reading at the next block.
  const std::string file = Utf16File(std::u16string(2 * kBuf, u'z') + u"\nafter\n", true);
  td_.Write("t.txt", file);
  int blocks = 0;
  ASSERT_EQ(reader_.Open(fs_, "t.txt"), DosOk);
  reader_.SetBlockHook([&] { ++blocks; });
  LineText line;
  EXPECT_EQ(reader_.ReadLine(line), DosOk);
  EXPECT_EQ(line.View(), std::string(80, 'z'));
  EXPECT_GE(blocks, static_cast<int>(file.size() / kBuf));
  reader_.SetBlockHook(nullptr);
  reader_.Close();

  std::atomic<bool> stop = false;
  TextReader in;
  in.SetCancelFlag(&stop);
  ASSERT_EQ(in.Open(fs_, "t.txt"), DosOk);
  blocks = 0;
  in.SetBlockHook([&] {
    if (++blocks == 1) stop = true;
  });
  EXPECT_EQ(in.ReadLine(line), DosOk);
  EXPECT_EQ(blocks, 1);
  EXPECT_TRUE(in.Eof());
}

TEST_F(TextReaderUtf16Test, OneReaderServesUtf16AndOtherFilesInTurn) {
  const std::string little = Utf16FileOf("Gr\u00fc\u00dfe\r\n", false);
  const std::string big = Utf16FileOf("\u00e9t\u00e9\n", true);
  const std::string dos = "caf\x82\r\n";
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(LinesOf(little), (LineList{"Gr\u00fc\u00dfe"}));
    EXPECT_EQ(LinesOf(dos), (LineList{"caf\x82"}));
    EXPECT_EQ(LinesOf(big), (LineList{"\u00e9t\u00e9"}));
    EXPECT_EQ(LinesOf("\xFF\xFE"), LineList{});
  }
}

}  // namespace
}  // namespace vz
