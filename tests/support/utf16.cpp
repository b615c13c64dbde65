// SPDX-License-Identifier: MIT
// UTF-16 test files: see utf16.h.
#include "tests/support/utf16.h"

#include "platform/text/text.h"

namespace vz::test {

std::u16string Utf16Of(std::string_view utf8) {
  std::u16string out;
  while (!utf8.empty()) {
    const Utf8Char c = Utf8At(utf8);
    // A byte that starts no whole character becomes one unit of the same value, so malformed input
    // still advances and loses nothing.
    const char32_t cp = c.What == Utf8Char::Whole ? c.Cp : static_cast<unsigned char>(utf8[0]);
    const int len = c.What == Utf8Char::Whole ? c.Len : 1;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 after the subtraction: the top bits 0x3D give 0xD83D, the low ten
      // 0x200 give 0xDE00.
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    utf8.remove_prefix(static_cast<size_t>(len));
  }
  return out;
}

std::string Utf16File(std::u16string_view units, bool big, bool mark) {
  std::string out;
  const auto put = [&out, big](char16_t u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += big ? hi : lo;
    out += big ? lo : hi;
  };
  if (mark) put(0xFEFF);
  for (const char16_t u : units) put(u);
  return out;
}

bool HasUtf16Mark(std::string_view bytes, bool& big) {
  if (bytes.size() < 2) return false;
  const auto a = static_cast<unsigned char>(bytes[0]), b = static_cast<unsigned char>(bytes[1]);
  // Set even when the result is false, but left untouched for fewer than two bytes.
  big = a == 0xFE;
  return (a == 0xFF && b == 0xFE) || (a == 0xFE && b == 0xFF);
}

std::string Utf16Filler(size_t size, bool big) {
  std::u16string units;
  for (size_t n = 1; 2 * units.size() < size; ++n) {
    // Lengths run 35, 70, 8 and so on, below 97.
    units.append(n * 617 % 97, n % 4 == 0 ? u'\u4e2d' : u'p');
    // Line ends cycle through LF, CR and CR LF.
    if (n % 3 != 1) units += u'\r';
    if (n % 3 != 2) units += u'\n';
  }
  std::string out = Utf16File(units, big, false);
  // The loop made at least `size` bytes, so this only cuts; an odd `size` ends in half a unit.
  out.resize(size);
  return out;
}

}  // namespace vz::test
