// SPDX-License-Identifier: MIT
// UTF-16 test files: text made into a UTF-16 file's bytes, and what a
// reader must hand out for such bytes, worked out the plain way (a list of
// code points first, then the lines cut), apart from the reader's own
// block-by-block decoder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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
// What a reader hands out for the UTF-16 file `file` (its byte order mark
// first): its text in UTF-8 up to a Ctrl-Z, each unit that is no character
// and an odd last byte as U+FFFD, each line cut before the first character
// that does not fit whole in 80 bytes, the line ends kept.
std::string Utf16Text(std::string_view file);
// The lines of a text by the reading rules: a line ends at CR, CR LF or a
// lone LF, a last line without an end still counts; cut to 80 bytes.
std::vector<std::string> TextLines(std::string_view text);

}  // namespace vz::test
