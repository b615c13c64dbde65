// SPDX-License-Identifier: MIT
// UTF-16 test files: text made into a UTF-16 file's bytes, and filler for
// them. What a reader hands out for such bytes is ReaderText (models.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vz::test {

// The UTF-8 text `utf8` as UTF-16 units (characters beyond U+FFFF as
// surrogate pairs).
std::u16string Utf16Of(std::string_view utf8);
// The bytes of a UTF-16 file of `units`, big or little endian, beginning
// with the byte order mark unless `mark` is false.
std::string Utf16File(std::u16string_view units, bool big, bool mark = true);
// The same from UTF-8 text.
inline std::string Utf16FileOf(std::string_view utf8, bool big) {
  return Utf16File(Utf16Of(utf8), big);
}
// Whether `bytes` begin with a UTF-16 byte order mark; big endian in `big`.
bool HasUtf16Mark(std::string_view bytes, bool& big);
// Filler lines of UTF-16 text in the byte order `big`, `size` bytes long
// (no mark): ASCII and three-byte characters, lines of varying length, every
// line end.
std::string Utf16Filler(size_t size, bool big);

}  // namespace vz::test
