// SPDX-License-Identifier: MIT
// The key decoder: terminal byte sequences to PC keys, fed one byte at a
// time as they arrive from the terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console/console.h"

namespace vz {
namespace {

// Feeds terminal byte strings to a KeyDecoder and compares the keys that come out with the
// expected ones. Expected keys are built with Ch, for a key carrying a character, and Sc, for one
// carrying only a code; Decode pushes the bytes through Feed one by one, and Show turns key lists
// into text that compares and prints readably. The decoder keeps its state between Feed calls, so
// each table row gets a fresh one and ends by checking that Pending is false. Other tests stop in
// the middle of a sequence, where Pending must be true, and call EscTimeout to play a terminal
// that has gone quiet.
Key Ch(uint8_t c) { return {c, 0}; }
// The zero in Char is what marks a key without a character; Show relies on it to pick Code.
Key Sc(uint8_t s) { return {0, s}; }

// Works on the caller's decoder, so an unfinished sequence stays open in d for more bytes or for
// EscTimeout. The result holds just the keys these bytes completed.
std::vector<Key> Decode(KeyDecoder& d, std::string_view bytes) {
  std::vector<Key> out;
  for (char c : bytes) d.Feed(static_cast<uint8_t>(c), out);
  return out;
}

// The decoder is gone on return, and an unfinished sequence with it, so this form suits whole
// sequences.
std::vector<Key> Decode(std::string_view bytes) {
  KeyDecoder d;
  return Decode(d, bytes);
}

// Ch('a') becomes "c97 " and Sc(0x23) becomes "s35 ". A non-zero Char decides, and Code is then
// left out of the text and so out of the comparison.
std::string Show(const std::vector<Key>& keys) {
  std::string s;
  for (const Key& k : keys) {
    s += k.Char != 0 ? 'c' : 's';
    s += std::to_string(k.Char != 0 ? k.Char : k.Code);
    s += ' ';
  }
  return s;
}

// An empty keys list means the bytes must be swallowed. bytes is a std::string so that a row can
// hold a NUL by giving its length, as in std::string("\0a", 2); built from a bare literal it would
// end at the NUL.
struct Case {
  const char* name;
  std::string bytes;
  std::vector<Key> keys;
};

TEST(KeyDecoder, SequencesBecomeKeys) {
  // Some literals are split because a hex escape takes in every hex digit after it: "\xac"
  // followed directly by a would be read as \xaca. Glyphs of code page 437 come in as their code,
  // U+263A as 1, except where that code is already a key: U+2190 would be 27 and act as Esc,
  // U+266A 13 as Enter, U+25D8 8 as backspace.
  const std::vector<Case> cases = {
      {"plain letter", "a", {Ch('a')}},
      {"enter", "\r", {Ch(13)}},
      {"line feed", "\n", {Ch(10)}},
      {"DEL is backspace", "\x7f", {Ch(8)}},
      {"ctrl-h is backspace", "\x08", {Ch(8)}},
      {"ctrl-c", "\x03", {Ch(3)}},
      {"csi up", "\x1b[A", {Sc(KeyUp)}},
      {"csi down", "\x1b[B", {Sc(KeyDown)}},
      {"csi right", "\x1b[C", {Sc(KeyRight)}},
      {"csi left", "\x1b[D", {Sc(KeyLeft)}},
      {"ss3 up", "\x1bOA", {Sc(KeyUp)}},
      {"ss3 left", "\x1bOD", {Sc(KeyLeft)}},
      {"ctrl up", "\x1b[1;5A", {Sc(KeyUp)}},
      {"shift left", "\x1b[1;2D", {Sc(KeyLeft)}},
      {"csi home", "\x1b[H", {Sc(KeyHome)}},
      {"csi end", "\x1b[F", {Sc(KeyEnd)}},
      {"ss3 home", "\x1bOH", {Sc(KeyHome)}},
      {"ss3 end", "\x1bOF", {Sc(KeyEnd)}},
      {"ctrl end", "\x1b[1;5F", {Sc(KeyEnd)}},
      {"tilde home 1", "\x1b[1~", {Sc(KeyHome)}},
      {"tilde home 7", "\x1b[7~", {Sc(KeyHome)}},
      {"tilde end 4", "\x1b[4~", {Sc(KeyEnd)}},
      {"tilde end 8", "\x1b[8~", {Sc(KeyEnd)}},
      {"insert", "\x1b[2~", {Sc(KeyIns)}},
      {"delete", "\x1b[3~", {Sc(KeyDel)}},
      {"ctrl delete", "\x1b[3;5~", {Sc(KeyDel)}},
      {"page up", "\x1b[5~", {Sc(KeyPgUp)}},
      {"page down", "\x1b[6~", {Sc(KeyPgDn)}},
      {"ss3 F1", "\x1bOP", {Sc(KeyF1)}},
      {"ss3 F4", "\x1bOS", {Sc(KeyF4)}},
      {"shift F1", "\x1b[1;2P", {Sc(KeyF1)}},
      {"tilde F1", "\x1b[11~", {Sc(KeyF1)}},
      {"tilde F5", "\x1b[15~", {Sc(KeyF5)}},
      {"tilde F6", "\x1b[17~", {Sc(KeyF6)}},
      {"tilde F8", "\x1b[19~", {Sc(KeyF8)}},
      {"ctrl F8", "\x1b[19;5~", {Sc(KeyF8)}},
      {"tilde F10", "\x1b[21~", {Sc(KeyF10)}},
      {"linux F1", "\x1b[[A", {Sc(KeyF1)}},
      {"linux F5", "\x1b[[E", {Sc(KeyF5)}},
      {"linux form ends at any byte", "\x1b[[Zx", {Ch('x')}},
      {"rxvt shift delete", "\x1b[3$", {Sc(KeyDel)}},
      {"rxvt ctrl page up", "\x1b[5^", {Sc(KeyPgUp)}},
      {"rxvt ctrl-shift end", "\x1b[8@", {Sc(KeyEnd)}},
      {"rxvt shift up", "\x1b[a", {Sc(KeyUp)}},
      {"rxvt ctrl left", "\x1bOd", {Sc(KeyLeft)}},
      {"keypad digit", "\x1bOp\x1bOy", {Ch('0'), Ch('9')}},
      {"keypad enter", "\x1bOM", {Ch(13)}},
      {"keypad minus", "\x1bOm", {Ch('-')}},
      {"ss3 with a modifier", "\x1bO5P", {Sc(KeyF1)}},
      {"control byte breaks an ss3 sequence", "\x1bO2\x03", {Ch(3)}},
      {"keys in a row", "a\x1b[Ab\x1b[6~c", {Ch('a'), Sc(KeyUp), Ch('b'), Sc(KeyPgDn), Ch('c')}},
      {"F12 swallowed", "\x1b[24~x", {Ch('x')}},
      {"private reply swallowed", "\x1b[?1;2cx", {Ch('x')}},
      {"focus in swallowed", "\x1b[Ix", {Ch('x')}},
      {"back tab swallowed", "\x1b[Z", {}},
      {"unknown ss3 swallowed", "\x1bOZx", {Ch('x')}},
      {"cursor up with a count is no key", "\x1b[2A", {}},
      {"bracketed paste", "\x1b[200~hi\x1b[201~", {Ch('h'), Ch('i')}},
      {"overlong sequence swallowed whole",
       "\x1b[" + std::string(100, '1') + ";" + std::string(50, '2') + "~z",
       {Ch('z')}},
      {"esc esc sequence is the sequence's key", "\x1b\x1b[A", {Sc(KeyUp)}},
      {"control byte breaks a sequence", "\x1b[1\x03", {Ch(3)}},
      {"nul is no key", std::string("\0a", 2), {Ch('a')}},
      {"utf8 e acute", "\xc3\xa9", {Ch(0x82)}},
      {"utf8 light shade", "\xe2\x96\x91", {Ch(0xB0)}},
      {"utf8 alpha", "\xce\xb1", {Ch(0xE0)}},
      {"utf8 no-break space", "\xc2\xa0", {Ch(0xFF)}},
      {"utf8 smiley glyph", "\xe2\x98\xba", {Ch(1)}},
      {"utf8 euro dropped",
       "\xe2\x82\xac"
       "a",
       {Ch('a')}},
      {"utf8 emoji dropped",
       "\xf0\x9f\x98\x80"
       "b",
       {Ch('b')}},
      {"utf8 glyph of esc dropped",
       "\xe2\x86\x90"
       "c",
       {Ch('c')}},
      {"utf8 glyph of enter dropped", "\xe2\x99\xaa", {}},
      {"utf8 glyph of backspace dropped", "\xe2\x97\x98", {}},
      {"utf8 cut short",
       "\xc3"
       "a",
       {Ch('a')}},
      {"utf8 cut by esc", "\xe2\x96\x1b[B", {Sc(KeyDown)}},
      {"stray continuation",
       "\x80\xbf"
       "d",
       {Ch('d')}},
      {"overlong encoding",
       "\xc0\xa9\xe0\x80\x80"
       "e",
       {Ch('e')}},
      {"surrogate",
       "\xed\xa0\x80"
       "f",
       {Ch('f')}},
  };
  for (const auto& c : cases) {
    KeyDecoder d;
    const std::vector<Key> got = Decode(d, c.bytes);
    EXPECT_EQ(Show(got), Show(c.keys)) << c.name;
    // For a row that expects no keys, such as "\x1b[Z", a decoder still waiting for more bytes
    // would give the same empty list; this check tells the two apart.
    EXPECT_FALSE(d.Pending()) << c.name;
  }
}

// ESC and a character in one burst are that character with Alt: a key
// without a character, named by the PC's Alt code of the key.
TEST(KeyDecoder, AltWithACharacterIsAKeyWithoutOne) {
  // The byte after ESC decides: [ or O opens a sequence, most others make an Alt key. After ESC
  // ESC the decoder has to wait for one more byte, since [ or O makes it a sequence key (PgDn
  // below), while x gives Alt-Esc first and then a plain x. Ctrl-X is 0x18, which is x (0x78) with
  // its upper three bits cleared, and still gives Alt-X.
  const std::vector<Case> cases = {
      {"alt-e",
       "\x1b"
       "e",
       {Sc(KeyAltE)}},
      {"alt-E is the same key",
       "\x1b"
       "E",
       {Sc(KeyAltE)}},
      {"alt-s", "\x1bs", {Sc(KeyAltS)}},
      {"alt-x", "\x1bx", {Sc(KeyAltX)}},
      {"alt-q", "\x1bq", {Sc(KeyAltQ)}},
      {"alt-h", "\x1bh", {Sc(0x23)}},
      {"alt-w", "\x1bw", {Sc(0x11)}},
      {"alt-l", "\x1bl", {Sc(0x26)}},
      {"alt-f",
       "\x1b"
       "f",
       {Sc(0x21)}},
      {"alt-b",
       "\x1b"
       "b",
       {Sc(0x30)}},
      {"alt-m", "\x1bm", {Sc(0x32)}},
      {"alt-1",
       "\x1b"
       "1",
       {Sc(KeyAlt1)}},
      {"alt-! is alt-1", "\x1b!", {Sc(KeyAlt1)}},
      {"alt-0",
       "\x1b"
       "0",
       {Sc(0x81)}},
      {"alt-=", "\x1b=", {Sc(0x83)}},
      {"alt-backslash", "\x1b\\", {Sc(0x2B)}},
      {"alt-/", "\x1b/", {Sc(0x35)}},
      {"alt-space", "\x1b ", {Sc(KeyAltSpace)}},
      {"alt-enter", "\x1b\r", {Sc(0x1C)}},
      {"alt-backspace", "\x1b\x7f", {Sc(0x0E)}},
      {"alt-tab", "\x1b\t", {Sc(0xA5)}},
      {"alt-ctrl-x is alt-x", "\x1b\x18", {Sc(KeyAltX)}},
      {"alt with a control byte of no key", "\x1b\x1c", {Sc(KeyAltOther)}},
      {"alt-e acute swallows the whole character",
       "\x1b\xc3\xa9"
       "a",
       {Sc(KeyAltOther), Ch('a')}},
      {"alt-euro", "\x1b\xe2\x82\xac", {Sc(KeyAltOther)}},
      {"alt with a cut character",
       "\x1b\xc3"
       "a",
       {Sc(KeyAltOther), Ch('a')}},
      {"alt with a stray byte",
       "\x1b\x80"
       "a",
       {Sc(KeyAltOther), Ch('a')}},
      {"esc nul is no key", std::string("\x1b\0a", 3), {Ch('a')}},
      {"alt keys in a row",
       "\x1b"
       "e\x1bs"
       "x",
       {Sc(KeyAltE), Sc(KeyAltS), Ch('x')}},
      {"alt-esc then a letter", "\x1b\x1bx", {Sc(KeyAltEsc), Ch('x')}},
      {"alt-esc then alt-x", "\x1b\x1b\x1bx", {Sc(KeyAltEsc), Sc(KeyAltX)}},
      {"alt on a tilde key", "\x1b\x1b[6~", {Sc(KeyPgDn)}},
      {"alt on an ss3 key", "\x1b\x1bOD", {Sc(KeyLeft)}},
      {"xterm alt modifier", "\x1b[1;3C", {Sc(KeyRight)}},
  };
  for (const auto& c : cases) {
    KeyDecoder d;
    const std::vector<Key> got = Decode(d, c.bytes);
    EXPECT_EQ(Show(got), Show(c.keys)) << c.name;
    EXPECT_FALSE(d.Pending()) << c.name;
  }
}

// A terminal whose Meta key sets the eighth bit sends bytes that are not
// UTF-8: they give no key, and what is typed after them stands alone; a
// typed character beyond ASCII (UTF-8) is still that character.
TEST(KeyDecoder, MetaBytesAreNeverCharacters) {
  // Meta-e is 0x65 + 0x80 = 0xE5, which in UTF-8 opens a three-byte character, so the decoder
  // waits. The x that follows is no continuation byte: the waiting lead is dropped and x must be
  // decoded from the start, not lost with it. 0xB1 is a continuation byte with no lead, and 0xF8
  // can't occur in UTF-8.
  const std::vector<Case> cases = {
      {"meta-e then x", "\xe5x", {Ch('x')}},
      {"meta-s then x", "\xf3x", {Ch('x')}},
      {"meta-x then x", "\xf8x", {Ch('x')}},
      {"meta-a then x", "\xe1x", {Ch('x')}},
      {"meta-1 then x", "\xb1x", {Ch('x')}},
      {"meta-e twice then x", "\xe5\xe5x", {Ch('x')}},
      {"typed e acute", "\xc3\xa9", {Ch(0x82)}},
      {"typed u umlaut after a meta key", "\xf5\xc3\xbc", {Ch(0x81)}},
  };
  for (const auto& c : cases) {
    KeyDecoder d;
    const std::vector<Key> got = Decode(d, c.bytes);
    EXPECT_EQ(Show(got), Show(c.keys)) << c.name;
    EXPECT_FALSE(d.Pending()) << c.name;
  }
  // A lone meta byte waits for the rest of a character that never comes,
  // then gives nothing.
  for (std::string lone : {"\xe5", "\xf3", "\xd8"}) {
    // The three bytes open characters of three, four and two bytes, so the timeout is tried on
    // each length.
    KeyDecoder d;
    std::vector<Key> out = Decode(d, lone);
    // The timeout appends to the same list, so a key given too early by Feed would fail the check
    // as well.
    d.EscTimeout(out);
    EXPECT_TRUE(out.empty()) << Show(out);
    EXPECT_FALSE(d.Pending());
  }
}

TEST(KeyDecoder, SplitSequencesYieldNothingUntilComplete) {
  for (std::string seq : {"\x1b[1;5A", "\x1b[21~", "\x1bOP", "\x1b[[C", "\xe2\x96\x91",
                          "\x1b\xe2\x96\x91", "\x1b\x1b[5~"}) {
    KeyDecoder d;
    std::vector<Key> out;
    // Stops one byte short of the end. Of the six bytes of "\x1b[1;5A", five must give nothing and
    // the sixth, fed after the loop, the one key.
    for (size_t i = 0; i + 1 < seq.size(); ++i) {
      d.Feed(static_cast<uint8_t>(seq[i]), out);
      // Decode(seq) runs on a decoder of its own here, so naming the sequence leaves d as it was.
      EXPECT_TRUE(out.empty()) << "after byte " << i << " of " << Show(Decode(seq));
      EXPECT_TRUE(d.Pending());
    }
    d.Feed(static_cast<uint8_t>(seq.back()), out);
    EXPECT_EQ(out.size(), 1u);
    EXPECT_FALSE(d.Pending());
  }
}

// ESC is both a key and the first byte of longer sequences, so the bytes alone can't settle it.
// The decoder holds it until the caller reports the delay through EscTimeout.
TEST(KeyDecoder, ALoneEscIsEscOnlyAfterTheDelay) {
  KeyDecoder d;
  std::vector<Key> out = Decode(d, "\x1b");
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(d.Pending());
  d.EscTimeout(out);
  EXPECT_EQ(Show(out), Show({Ch(27)}));
  EXPECT_FALSE(d.Pending());
  // ESC ESC with nothing after it is Alt-Esc, not two Esc keys.
  out = Decode(d, "\x1b\x1b");
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(d.Pending());
  d.EscTimeout(out);
  EXPECT_EQ(Show(out), Show({Sc(KeyAltEsc)}));
  // A second timeout has nothing left to give.
  out.clear();
  // The list is emptied first because EscTimeout appends; the Alt-Esc from before would otherwise
  // still be in it.
  d.EscTimeout(out);
  EXPECT_TRUE(out.empty());
}

// Once a byte has followed ESC into a sequence, the timeout gives neither Esc nor an Alt key. The
// A sent afterwards is a telling choice: it would turn a leftover "\x1b[" or "\x1bO" into KeyUp
// and "\x1b[[" into KeyF1.
TEST(KeyDecoder, TimeoutDropsAPartialSequence) {
  for (std::string partial :
       {"\x1b[", "\x1b[1;", "\x1bO", "\x1bO1", "\xe2\x96", "\x1b[[", "\x1b\xe2\x96"}) {
    KeyDecoder d;
    std::vector<Key> out = Decode(d, partial);
    d.EscTimeout(out);
    // Printing the length keeps raw ESC bytes out of the test's output.
    EXPECT_TRUE(out.empty()) << partial.size();
    EXPECT_FALSE(d.Pending());
    // What follows starts afresh.
    EXPECT_EQ(Show(Decode(d, "A")), Show({Ch('A')}));
  }
}

TEST(KeyDecoder, NothingIsPendingBetweenPlainKeys) {
  KeyDecoder d;
  EXPECT_FALSE(d.Pending());
  Decode(d, "abc");
  EXPECT_FALSE(d.Pending());
  std::vector<Key> out;
  // With nothing held back the timeout must add no key, so calling it after any silence can't
  // invent an Esc.
  d.EscTimeout(out);
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace vz
