// SPDX-License-Identifier: MIT
// The line reader against a reference model of the text-file rules.
//
// Input: the first byte chooses the layout, the rest is file content. With
// the high bit set, the content is pushed towards the end of the reader's
// first block by filler lines, so that line ends, CR LF pairs and Ctrl-Z
// bytes fall on a block boundary (the low seven bits pick the distance).
// The file is read twice, once line by line and once by blocks (Peek and
// Skip in uneven steps), with one reader reused across inputs as the scan
// reuses it across files.
//
// Input that begins with a UTF-16 byte order mark after the layout byte is
// a UTF-16 file; with the high bit set, UTF-16 filler lines follow its mark.
// It is read a third time by a reader limited to a first piece, which a
// UTF-16 file does not have.
//
// The model: a file that begins with a UTF-16 byte order mark is its text
// in UTF-8, each line cut before the character that does not fit in 80
// bytes (ReaderText). The text ends at the first Ctrl-Z or the
// physical end; a line ends at CR (a LF right after it belongs to that end)
// or at a lone LF; a last line without a line end is still a line. Each
// line as read is its first 80 bytes.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/files/files.h"
#include "platform/text/text.h"
#include "platform/text_files/text_files.h"
#include "tests/support/models.h"
#include "tests/support/utf16.h"

namespace {

std::string Content(const uint8_t* data, size_t size) {
  if (size == 0) return {};
  std::string content;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  bool big = false;
  if ((data[0] & 0x80) && vz::test::HasUtf16Mark(rest, big)) {
    // UTF-16 filler after the input's mark, then the rest of the input.
    const size_t pad = vz::TextReader::kBufferSize - (data[0] & 0x7F);
    content = std::string(rest.substr(0, 2)) + vz::test::Utf16Filler(pad - 2, big);
    content.append(rest.substr(2));
    return content;
  }
  if (data[0] & 0x80) {
    const size_t pad = vz::TextReader::kBufferSize - (data[0] & 0x7F);
    // Filler lines of varying length, so the padding itself has line ends.
    size_t n = 1;
    while (content.size() < pad) {
      content.append(n * 617 % 1999, 'p');
      content += (n % 3 == 0) ? "\r\n" : (n % 3 == 1 ? "\n" : "\r");
      ++n;
    }
    content.resize(pad);
  }
  content.append(rest);
  return content;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = vz::fuzz::Scratch().Sub("input.txt");
  static vz::FileSystem fs;
  static vz::TextReader reader;

  const std::string content = Content(data, size);
  vz::fuzz::WriteWhole(path, content);
  const std::string model = vz::test::ReaderText(content);
  const std::vector<std::string> want = vz::test::TextLines(model, std::string::npos);

  // Line by line.
  FUZZ_CHECK(reader.Open(fs, path) == vz::DosOk);
  vz::LineText line;
  size_t count = 0;
  while (!reader.Eof()) {
    FUZZ_CHECK(reader.ReadLine(line) == vz::DosOk);
    FUZZ_CHECK(line.Len <= vz::LineText::kMax);
    FUZZ_CHECK(count < want.size());
    const std::string_view expect = std::string_view(want[count]).substr(0, vz::LineText::kMax);
    FUZZ_CHECK(line.View() == expect);
    ++count;
  }
  FUZZ_CHECK(count == want.size());
  FUZZ_CHECK(reader.Error() == vz::DosOk);
  reader.Close();

  // By blocks: every byte before the first Ctrl-Z, in order, exactly once.
  const std::string_view text =
      std::string_view(model).substr(0, std::min(model.find('\x1a'), model.size()));
  FUZZ_CHECK(reader.Open(fs, path) == vz::DosOk);
  size_t at = 0;
  uint32_t step = static_cast<uint32_t>(size) * 2654435761u + 1;
  for (;;) {
    const std::string_view block = reader.Peek();
    if (block.empty()) break;
    FUZZ_CHECK(at + block.size() <= text.size());
    FUZZ_CHECK(block == text.substr(at, block.size()));
    step = step * 1103515245u + 12345u;
    const size_t n = 1 + (step >> 8) % block.size();
    reader.Skip(n);
    at += n;
  }
  FUZZ_CHECK(at == text.size());
  FUZZ_CHECK(reader.Eof());
  reader.Close();

  // A UTF-16 file has no pieces: a reader limited to a first piece (of an
  // odd size, so its blocks end inside units) still reads all of it.
  bool big = false;
  if (vz::test::HasUtf16Mark(content, big)) {
    FUZZ_CHECK(reader.Open(fs, path) == vz::DosOk);
    FUZZ_CHECK(reader.BeginsUtf16());
    reader.LimitTo(3 + 2 * static_cast<int64_t>(size % 2000));
    count = 0;
    while (!reader.Eof()) {
      FUZZ_CHECK(reader.ReadLine(line) == vz::DosOk);
      FUZZ_CHECK(count < want.size() && line.View() == want[count]);
      ++count;
    }
    FUZZ_CHECK(count == want.size());
    reader.Close();
  }
  return 0;
}
