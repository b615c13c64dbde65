// SPDX-License-Identifier: MIT
// UTF-8 sequences, and the conversions between code page 437 and UTF-8.
//
// Decoding is strict (no overlong forms, no surrogates, nothing past
// U+10FFFF), so a code page 437 text is almost never taken for UTF-8: its
// accented letters and box drawing are bytes of 128 and above that seldom
// follow each other in the patterns UTF-8 requires.
#include "platform/text/text.h"

namespace vz {

namespace {

inline bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

}  // namespace

Utf8Char Utf8At(std::string_view s) {
  const auto at = [&s](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t b0 = at(0);
  if (b0 < 0x80) return {Utf8Char::Whole, 1, b0};
  int len = 0;
  char32_t cp = 0;
  // The range the second byte must fall in, which rules out overlong forms,
  // surrogates and code points beyond U+10FFFF.
  uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {};
  }
  for (int i = 1; i < len; ++i) {
    if (static_cast<size_t>(i) >= s.size()) return {Utf8Char::Cut, i, 0};
    const uint8_t b = at(i);
    if (i == 1 ? (b < lo || b > hi) : !IsContinuation(b)) return {};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {Utf8Char::Whole, len, cp};
}

bool IsValidUtf8(std::string_view s) {
  while (!s.empty()) {
    const Utf8Char c = Utf8At(s);
    if (c.What != Utf8Char::Whole) return false;
    s.remove_prefix(c.Len);
  }
  return true;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool HasHighBytes(std::string_view text) {
  for (char c : text) {
    if (static_cast<uint8_t>(c) >= 0x80) return true;
  }
  return false;
}

std::string Utf8FromCp437(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 0x80) {
      out += c;
    } else {
      AppendUtf8(out, Cp437CodePoint(b));
    }
  }
  return out;
}

std::string Cp437FromUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Utf8Char c = Utf8At(text);
    if (c.What == Utf8Char::Whole && c.Len > 1) {
      const int b = Cp437FromCodePoint(c.Cp);
      out += b < 0 ? '?' : static_cast<char>(b);
      text.remove_prefix(c.Len);
    } else {
      out += text[0];
      text.remove_prefix(1);
    }
  }
  return out;
}

ShownText DisplayForm(std::string_view bytes, size_t cut) {
  ShownText shown;
  bool multi = false;
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const Utf8Char c = Utf8At(rest);
    if (c.What == Utf8Char::Invalid) break;
    // A sequence broken off by the cut is sound as far as it goes.
    if (c.What == Utf8Char::Cut && bytes.size() != cut) break;
    if (c.What == Utf8Char::Whole && c.Len > 1) multi = true;
    rest.remove_prefix(c.Len);
  }
  if (!rest.empty() || !multi) {
    shown.Cells.assign(bytes);
    return shown;
  }
  shown.ByCharacter = true;
  shown.Cells.reserve(bytes.size());
  rest = bytes;
  while (!rest.empty()) {
    const Utf8Char c = Utf8At(rest);
    if (c.What == Utf8Char::Whole && c.Len > 1) {
      const int b = Cp437FromCodePoint(c.Cp);
      shown.Cells += b < 0 ? '?' : static_cast<char>(b);
    } else {
      shown.Cells.append(rest.substr(0, c.Len));
    }
    rest.remove_prefix(c.Len);
  }
  return shown;
}

}  // namespace vz
