// SPDX-License-Identifier: MIT
// Text in code page 437 and in UTF-8.
//
// The program holds every text as code page 437 bytes (the grid's cells, the
// typed target, the names it shows); the host speaks UTF-8 (its file names,
// today's text files). One table, code page 437's 256 glyphs, links the two:
// the renderer shows each byte as its glyph, a typed character becomes the
// byte whose glyph it is, a host name becomes the bytes of its characters,
// and a line of a UTF-8 file is shown character by character. A line of text
// is held as a LineText: at most 80 bytes, longer values cut.
//
// This header is the whole public API of the text module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vz {

// A length-prefixed text of single bytes (code page 437) with at most kMax
// of them. Storing a longer value keeps its first kMax bytes.
struct LineText {
  static constexpr int kMax = 80;
  uint8_t Len = 0;
  char Text[kMax] = {};

  void Assign(std::string_view s);
  std::string_view View() const { return {Text, Len}; }
  bool Empty() const { return Len == 0; }
};

// The one case rule of the program: a-z upper-cased, every other byte as
// it is (no locale is consulted).
constexpr char UpperAscii(char c) {
  return static_cast<char>(static_cast<uint8_t>(c - 'a') < 26 ? c - ('a' - 'A') : c);
}

// ---------------------------------------------------------------------------
// Code page 437

// UTF-8 text of the glyph that byte b shows as (0x00 as a blank, 0x01 as
// U+263A, 0x1B as U+2190, 0x7F as U+2302, 0xB0 as U+2591, ...). Every byte has a
// printable glyph, so file content can never reach a terminal as a control
// sequence.
std::string_view Cp437Glyph(uint8_t b);
// The Unicode code point of the glyph of byte b.
char32_t Cp437CodePoint(uint8_t b);
// The code page 437 byte whose glyph is code point cp; -1 when there is none.
// ASCII 0x20-0x7E map to themselves.
int Cp437FromCodePoint(char32_t cp);

// ---------------------------------------------------------------------------
// UTF-8

// One UTF-8 sequence at the start of a text. Whole: Len bytes (1-4) encode
// Cp. Cut: the text ends inside a sequence whose bytes so far are sound
// (Len of them). Invalid: the first byte begins no sound sequence (a stray
// continuation byte, an overlong form, a surrogate, beyond U+10FFFF).
struct Utf8Char {
  enum Kind : uint8_t { Whole, Cut, Invalid };
  Kind What = Invalid;
  int Len = 1;
  char32_t Cp = 0;
};
// The sequence at the start of s (s not empty).
Utf8Char Utf8At(std::string_view s);
// True when every byte of s belongs to a whole, sound sequence.
bool IsValidUtf8(std::string_view s);
// Appends the UTF-8 encoding of cp (at most U+10FFFF).
void AppendUtf8(std::string& out, char32_t cp);

// Code page 437 bytes in UTF-8 with every byte of 128 and above turned into
// its character ("\x82" "é" becomes C3 A9); bytes below 128 stay as they are.
std::string Utf8FromCp437(std::string_view bytes);
// The other way: each whole sequence of two or more bytes becomes the code
// page 437 byte of its character, or "?" when code page 437 lacks it; every
// other byte (ASCII, and bytes that are not sound UTF-8) stays as it is.
std::string Cp437FromUtf8(std::string_view text);
// True when text holds a byte of 128 and above.
bool HasHighBytes(std::string_view text);

// ---------------------------------------------------------------------------
// Showing a line of a file

// The cells a line's bytes take on screen. A line that is sound UTF-8 and
// holds at least one sequence of two or more bytes shows character by
// character (ByCharacter): each character as its code page 437 byte, or one
// "?" where code page 437 lacks it, and an incomplete sequence at the end of
// a line of `cut` bytes (the line was cut there) as its bytes. Every other
// line shows byte by byte: Cells is the line itself.
struct ShownText {
  std::string Cells;
  bool ByCharacter = false;
};
ShownText DisplayForm(std::string_view bytes, size_t cut = 80);

}  // namespace vz
