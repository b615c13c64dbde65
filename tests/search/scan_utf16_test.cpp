// SPDX-License-Identifier: MIT
// The scan of UTF-16 text files: their lines found, kept and shown as UTF-8,
// in a directory beside UTF-8 and code page 437 files, with the same work
// file, counts and screen at every thread count and piece size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "results/results.h"
#include "search/query/query.h"
#include "tests/support/models.h"
#include "tests/support/scan_rig.h"
#include "tests/support/support.h"
#include "tests/support/utf16.h"

namespace vz {
namespace {

using test::Glyphs;
using test::Header;
using test::Records;
using test::ScanRig;
using test::StatusRow;
using test::Utf16File;
using test::Utf16FileOf;
using test::Utf16Of;
using Rows = std::vector<std::string>;

const std::string kBad = "\xEF\xBF\xBD";  // U+FFFD
constexpr size_t kBlock = TextReader::kBufferSize;

// The mixed directory, and the records a scan for "müller" (typed in code
// page 437, "m\x81ller") must leave for it.
struct Mixed {
  Mixed() {
    const std::string x73(73, 'x');
    // Several read blocks and larger than every piece: the term ends at
    // byte 80 (kept), or its last character would not fit (not kept: the
    // line is cut before it).
    std::string big;
    for (int i = 0; big.size() < 3 * kBlock; ++i) {
      big += i % 500 == 7   ? x73 + "M\u00fcller\r\n"
             : i % 500 == 9 ? x73 + "xM\u00fcller\r\n"
                            : "line " + std::to_string(i) + " \u4e2d\u6587\r\n";
    }
    files = {
        {"a_le.txt", Utf16FileOf("Herr M\u00fcller\r\nein caf\u00e9\r\nplain\r\n", false)},
        {"b_be.txt", Utf16FileOf("M\u00fcller\nsmile \U0001F600 m\u00fcller\n", true)},
        {"c_utf8.txt", "Herr M\u00fcller\r\n"},
        {"d_dos.txt", "Herr M\x81ller\r\n\xDA\xC4\xBF\r\n"},
        {"e_mark.txt", "\xFF\xFE"},
        {"f_odd.txt", Utf16FileOf("m\u00fcller\r\n", false) + "x"},
        {"g_lone.txt", Utf16File(std::u16string{0xD800} + Utf16Of("m\u00fcller"), true)},
        {"h_big.txt", Utf16FileOf(big, false)},
    };
    records = {Header("a_le.txt"),
               " ",
               "Herr M\u00fcller",
               Header("b_be.txt"),
               " ",
               "M\u00fcller",
               "smile \U0001F600 m\u00fcller",
               Header("c_utf8.txt"),
               " ",
               "Herr M\u00fcller",
               Header("d_dos.txt"),
               " ",
               "Herr M\x81ller",
               Header("e_mark.txt"),
               " ",
               Header("f_odd.txt"),
               " ",
               "m\u00fcller",
               Header("g_lone.txt"),
               " ",
               kBad + "m\u00fcller",
               Header("h_big.txt"),
               " "};
    int64_t n = 0;
    for (size_t at = 0; at < big.size(); at = big.find('\n', at) + 1) {
      if (big.compare(at, 73, x73) == 0 && big.compare(at + 73, 2, "M\xC3") == 0) {
        records.push_back(x73 + "M\u00fcller");
      }
      ++n;
    }
    big_lines = n;
    lines = 3 + 2 + 1 + 2 + 0 + 2 + 1 + big_lines;
    hits = static_cast<int64_t>(records.size()) - 2 * static_cast<int64_t>(files.size());
  }
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> records;
  int64_t big_lines = 0, lines = 0, hits = 0;
};

TEST(ScanUtf16, FoundKeptAndShownBesideUtf8AndCodePage437FilesAtEveryThreadCount) {
  const Mixed m;
  test::TempDir dir;
  for (const auto& [name, bytes] : m.files) dir.Write(name, bytes);
  ASSERT_GT(m.big_lines, 10000);
  ASSERT_GT(m.hits, 7 + 10);
  struct Run {
    int threads;
    int64_t piece;
  };
  for (const Run run : {Run{1, 0}, Run{2, 4096}, Run{4, 4099}, Run{8, 65537}, Run{16, 0}}) {
    SCOPED_TRACE("threads " + std::to_string(run.threads) + ", pieces of " +
                 std::to_string(run.piece));
    ScanRig rig;
    rig.options.Threads = run.threads;
    rig.options.PieceBytes = run.piece;
    rig.Scan(dir.Path() + "/*.txt", "M\x81LLER");
    ASSERT_FALSE(rig.st.ScanFailed);
    CloseWorkFile(rig.st);
    EXPECT_EQ(test::ReadFileBytes(dir.Sub(kWorkFileName)), Records(m.records));
    EXPECT_EQ(rig.st.Counts.DirCount, 8);
    EXPECT_EQ(rig.st.Counts.TotalLines, m.lines);
    EXPECT_EQ(rig.st.Counts.HitCount, m.hits);
    // The line kept last shows as its characters on row 5.
    EXPECT_EQ(rig.Rows(),
              (Rows{StatusRow("h_big.txt", 8, m.big_lines),
                    "8 Directories were scanned containing " + std::to_string(m.lines) + " lines.",
                    std::to_string(m.hits) + " hits were found.", "", m.records.back(), "", "",
                    "Hit <F> to see lines returned by SEARCH"}));
  }
}

// A line kept from a UTF-16 file shows on row 5 character by character,
// one cell each, "?" for a character code page 437 lacks.
TEST(ScanUtf16, TheKeptLineShowsItsCharacters) {
  test::TempDir dir;
  dir.Write("u.txt", Utf16FileOf("\u2554\u2550 caf\u00e9 \u20ac5 \U0001F600\r\n", true));
  ScanRig rig;
  rig.Scan(dir.Path() + "/u.txt", "CAF");
  ASSERT_FALSE(rig.st.ScanFailed);
  EXPECT_EQ(rig.Row(5), Glyphs("\xC9\xCD caf\x82 ?5 ?"));
}

}  // namespace
}  // namespace vz
