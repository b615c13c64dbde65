// SPDX-License-Identifier: MIT
// UTF-16 test files: see utf16.h.
#include "tests/support/utf16.h"

#include <algorithm>

#include "platform/text/text.h"

namespace vz::test {

std::u16string Utf16Of(std::string_view utf8) {
  std::u16string out;
  while (!utf8.empty()) {
    const Utf8Char c = Utf8At(utf8);
    const char32_t cp = c.What == Utf8Char::Whole ? c.Cp : static_cast<unsigned char>(utf8[0]);
    const int len = c.What == Utf8Char::Whole ? c.Len : 1;
    if (cp >= 0x10000) {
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

std::string Utf16Text(std::string_view file) {
  const bool big = static_cast<unsigned char>(file[0]) == 0xFE;
  file.remove_prefix(2);
  // The code points.
  std::u32string cps;
  const size_t units = file.size() / 2;
  const auto unit = [&](size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(file[2 * i]);
    const auto b = static_cast<unsigned char>(file[2 * i + 1]);
    return big ? (a << 8 | b) : (b << 8 | a);
  };
  for (size_t i = 0; i < units; ++i) {
    const char32_t u = unit(i);
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units && unit(i + 1) >= 0xDC00 &&
        unit(i + 1) < 0xE000) {
      cps += 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      ++i;
    } else {
      cps += (u >= 0xD800 && u < 0xE000) ? 0xFFFD : u;
    }
  }
  if (file.size() % 2 != 0) cps += 0xFFFD;
  if (const size_t z = cps.find(U'\x1a'); z != std::u32string::npos) cps.resize(z);
  // The lines, each cut.
  std::string out, line;
  bool cut = false;
  for (const char32_t c : cps) {
    if (c == '\r' || c == '\n') {
      out += line;
      out += static_cast<char>(c);
      line.clear();
      cut = false;
      continue;
    }
    std::string enc;
    AppendUtf8(enc, c);
    if (cut || line.size() + enc.size() > 80) {
      cut = true;
    } else {
      line += enc;
    }
  }
  return out + line;
}

std::vector<std::string> TextLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < text.size()) {
    const size_t end = std::min(text.find_first_of("\r\n", i), text.size());
    lines.emplace_back(text.substr(i, std::min<size_t>(end - i, 80)));
    if (end == text.size()) break;
    i = end + 1;
    if (text[end] == '\r' && i < text.size() && text[i] == '\n') ++i;
  }
  return lines;
}

}  // namespace vz::test
