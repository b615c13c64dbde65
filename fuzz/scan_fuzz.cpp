// SPDX-License-Identifier: MIT
// The whole scan of one file against a reference model: what the work file
// must hold and what the counters must say.
//
// Input: a flags byte (bit 0: restrict to the first 14 characters; bit 1:
// a frame is due at every question, so the deferred progress is drawn all
// along; bit 2: push the content towards the end of the reader's first
// block; for content that begins with a UTF-16 byte order mark, UTF-16
// filler after the mark), a byte choosing how far from that end, then the
// target as typed up to the first NUL byte, then the file's content.
//
// The model reads the content by the text-file rules (content that begins
// with a UTF-16 byte order mark as its UTF-8, each line cut before the
// character that does not fit in 80 bytes; the text ends at the first
// Ctrl-Z; a line ends at CR, CR LF or a lone LF; a last line without an end
// still counts), cuts each line to 80 bytes, splits the target at the first
// "&" and then the first "|", and keeps a line when the terms occur in its
// upper-cased copy (in its first 14 characters when restricted) as the term
// mode asks, or when it begins with the header mark. The work file must then be the header, the
// separator and the kept lines, as 81-byte records.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "results/results.h"
#include "search/query/query.h"
#include "search/scan/scan.h"
#include "tests/support/models.h"
#include "tests/support/rig.h"
#include "tests/support/utf16.h"
#include "tools/host/scripted_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string input = vz::fuzz::Scratch().Sub("in.txt");
  static const std::string work = vz::fuzz::Scratch().Sub(vz::kWorkFileName);
  // Enter for every key; frames as the input says.
  static vz::test::BasicRig<vz::ScriptedHost> rig;
  auto& [host, con, fs, s] = rig;
  if (size < 2) return 0;

  const bool restrict = data[0] & 1;
  host.frame_due = data[0] & 2;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  const size_t nul = rest.find('\0');
  const std::string typed(rest.substr(0, nul));
  std::string content;
  const std::string_view file = nul == std::string_view::npos ? "" : rest.substr(nul + 1);
  bool big = false;
  if ((data[0] & 4) && vz::test::HasUtf16Mark(file, big)) {
    // A UTF-16 file: its mark, UTF-16 filler, then the rest of the input.
    content = std::string(file.substr(0, 2)) +
              vz::test::Utf16Filler(vz::TextReader::kBufferSize - data[1] - 2, big);
    content.append(file.substr(2));
  } else if (data[0] & 4) {
    const size_t pad = vz::TextReader::kBufferSize - data[1];
    for (size_t n = 1; content.size() < pad; ++n) {
      content.append(n * 617 % 1999, n % 5 == 0 ? 'd' : 'p');
      content += (n % 3 == 0) ? "\r\n" : (n % 3 == 1 ? "\n" : "\r");
    }
    content.resize(pad);
    content.append(file);
  } else {
    content = file;
  }
  vz::fuzz::WriteWhole(input, content);

  const std::string target = vz::test::Upper(std::string_view(typed).substr(0, 80));
  s.Query.Target.Assign(target);
  vz::ParseTarget(s.Query);
  s.Query.RestrictAnswer = restrict ? 'Y' : 'N';
  s.Query.SearchPath = input;
  con.Window(1, 2, 80, 25);
  con.ClrScr();
  vz::ScanFiles(s);
  FUZZ_CHECK(!s.ScanFailed);

  const std::vector<std::string> lines =
      vz::test::TextLines(vz::test::ReaderText(content), vz::LineText::kMax);
  int64_t hits = 0;
  const std::string want =
      vz::test::ModelFileRecords("in.txt", lines, vz::test::SplitTarget(target), restrict, hits);
  FUZZ_CHECK(vz::fuzz::ReadWhole(work) == want);
  FUZZ_CHECK(s.Counts.DirCount == 1);
  FUZZ_CHECK(s.Counts.SkippedCount == 0);
  FUZZ_CHECK(s.Counts.TotalLines == static_cast<int64_t>(lines.size()));
  FUZZ_CHECK(s.Counts.HitCount == hits);
  const std::string summary =
      "1 Directories were scanned containing " + std::to_string(lines.size()) + " lines.";
  FUZZ_CHECK(con.RowBytes(3).substr(0, summary.size()) == summary);
  return 0;
}
