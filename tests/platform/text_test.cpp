// SPDX-License-Identifier: MIT
// UTF-8 sequences, the two conversions between code page 437 and UTF-8, and
// the form in which a line of a file is shown.
#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vz {
namespace {

TEST(Utf8, SequencesAtTheStartOfAText) {
  struct Case {
    std::string text;
    Utf8Char::Kind what;
    int len;
    char32_t cp;
  };
  const std::vector<Case> cases = {
      {"a", Utf8Char::Whole, 1, U'a'},
      {"\xC3\xA9x", Utf8Char::Whole, 2, U'\u00E9'},
      {"\xE2\x94\x80", Utf8Char::Whole, 3, U'\u2500'},
      {"\xF0\x9F\x98\x80", Utf8Char::Whole, 4, U'\U0001F600'},
      {"\xC3", Utf8Char::Cut, 1, 0},
      {"\xE2\x94", Utf8Char::Cut, 2, 0},
      {"\xF0\x9F\x98", Utf8Char::Cut, 3, 0},
      {"\x82", Utf8Char::Invalid, 1, 0},              // a continuation byte alone
      {"\xC0\xAF", Utf8Char::Invalid, 1, 0},          // overlong
      {"\xE0\x80\xAF", Utf8Char::Invalid, 1, 0},      // overlong
      {"\xED\xA0\x80", Utf8Char::Invalid, 1, 0},      // a surrogate
      {"\xF4\x90\x80\x80", Utf8Char::Invalid, 1, 0},  // beyond U+10FFFF
      {"\xC3x", Utf8Char::Invalid, 1, 0},             // cut short by another byte
      {"\xE0\x80", Utf8Char::Invalid, 1, 0},          // no sound sequence starts so
      {"\xFF", Utf8Char::Invalid, 1, 0},
  };
  for (const Case& c : cases) {
    const Utf8Char got = Utf8At(c.text);
    EXPECT_EQ(got.What, c.what) << c.text;
    EXPECT_EQ(got.Len, c.len) << c.text;
    if (c.what == Utf8Char::Whole) {
      EXPECT_EQ(got.Cp, c.cp) << c.text;
    }
  }
  EXPECT_TRUE(IsValidUtf8("caf\xC3\xA9 na\xC3\xAFve"));
  EXPECT_TRUE(IsValidUtf8(""));
  EXPECT_FALSE(IsValidUtf8("caf\x82"));
  EXPECT_FALSE(IsValidUtf8("caf\xC3"));
}

TEST(Utf8, EncodingEveryLengthDecodesBack) {
  for (char32_t cp : {U'A', U'\u00E9', U'\u07FF', U'\u0800', U'\u2591', U'\uFFFD', U'\U00010000',
                      U'\U0010FFFF'}) {
    std::string s;
    AppendUtf8(s, cp);
    const Utf8Char c = Utf8At(s);
    EXPECT_EQ(c.What, Utf8Char::Whole);
    EXPECT_EQ(c.Len, static_cast<int>(s.size()));
    EXPECT_EQ(c.Cp, cp);
  }
}

TEST(Utf8, Cp437BytesGoToTheHostAsTheirCharacters) {
  EXPECT_EQ(Utf8FromCp437("n\x82.txt"), "n\xC3\xA9.txt");
  EXPECT_EQ(Utf8FromCp437("M\x81LLER"), "M\xC3\xBCLLER");
  EXPECT_EQ(Utf8FromCp437("\xB0\xC4"), "\xE2\x96\x91\xE2\x94\x80");
  // Bytes below 128 stay, control bytes included.
  EXPECT_EQ(Utf8FromCp437(std::string("a\x01\x7F", 3)), std::string("a\x01\x7F", 3));
  // Every byte of 128 and above comes back from its UTF-8 form.
  for (int b = 0x80; b < 0x100; ++b) {
    const std::string one(1, static_cast<char>(b));
    EXPECT_EQ(Cp437FromUtf8(Utf8FromCp437(one)), one) << b;
  }
}

TEST(Utf8, HostNamesComeBackAsCp437) {
  struct Case {
    std::string host, cp437;
  };
  const std::vector<Case> cases = {
      {"\xC3\xA9.txt", "\x82.txt"},
      {"d\xC3\xA9", "d\x82"},
      {"\xE6\x97\xA5\xE6\x9C\xAC.txt", "??.txt"},  // characters code page 437 lacks
      {"\xE2\x98\xBA", "\x01"},                    // the glyph of 0x01
      {"\x82raw.txt", "\x82raw.txt"},              // not UTF-8: bytes kept
      {"\xC3\xA9\x82", "\x82\x82"},                // one sound sequence, one stray byte
      {"plain.txt", "plain.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(Cp437FromUtf8(c.host), c.cp437) << c.host;
}

TEST(DisplayForm, WhichLinesShowByCharacter) {
  // 80 bytes: 77 letters, an é, and the first byte of another é at the cut.
  const std::string cut_line = std::string(77, 'a') + "\xC3\xA9\xC3";
  const std::string cut_cells = std::string(77, 'a') + "\x82\xC3";
  const std::string only_cut = std::string(79, 'a') + "\xC3";  // no whole sequence
  const std::string short_cut = "abc\xC3";                     // ends early inside é
  const std::string box = "\xDA\xC4\xC4\xBF \xB3 \xC0\xC4\xD9 caf\x82";
  struct Case {
    std::string bytes;
    bool by_character;
    std::string cells;
  };
  const std::vector<Case> cases = {
      {"caf\xC3\xA9 na\xC3\xAFve", true, "caf\x82 na\x8Bve"},
      {"M\xC3\xBCller", true, "M\x81ller"},
      {"\xE2\x94\x8C\xE2\x94\x80\xE2\x94\x90", true, "\xDA\xC4\xBF"},
      {"\xE2\x80\xA2 item", true, "\x07 item"},        // a bullet's glyph is 0x07's
      {"\xE2\x82\xAC 5 \xE6\x97\xA5", true, "? 5 ?"},  // euro and a kanji: no glyph
      {cut_line, true, cut_cells},                     // the cut sequence keeps its byte
      {only_cut, false, only_cut},
      {short_cut, false, short_cut},                        // not at the cut: not UTF-8
      {"caf\x82 na\x8Bve", false, "caf\x82 na\x8Bve"},      // code page 437 accents
      {box, false, box},                                    // code page 437 box drawing
      {"\xC3\xA9 then \x82", false, "\xC3\xA9 then \x82"},  // invalid UTF-8: byte by byte
      {"plain ascii", false, "plain ascii"},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    const ShownText s = DisplayForm(c.bytes);
    EXPECT_EQ(s.ByCharacter, c.by_character) << c.bytes;
    EXPECT_EQ(s.Cells, c.cells) << c.bytes;
  }
  // A sequence cut at 80 bytes that was already unsound stays byte by byte.
  const std::string bad_cut = std::string(78, 'a') + "\xE0\x80";
  EXPECT_FALSE(DisplayForm(bad_cut).ByCharacter);
  // The cut is the caller's: a line of 20 bytes cut in the middle of é.
  EXPECT_TRUE(DisplayForm(std::string(5, 'a') + "\xC3\xA9" + "\xC3", 8).ByCharacter);
}

}  // namespace
}  // namespace vz
