// SPDX-License-Identifier: MIT
// A term holding a line end (Ctrl-J can be typed into the target) never
// occurs in a line, since every line stops at its line end. The scan must
// keep nothing for it, count the lines as they are, and still judge the
// other term of an "|" and the header lines as ever.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "results/results.h"
#include "search/query/query.h"
#include "search/scan/scan.h"
#include "tests/support/support.h"

namespace vz {
namespace {

TEST(ScanTerms, ATermHoldingALineEndNeverOccursAndLinesCountAsTheyAre) {
  struct Case {
    std::string target;  // as the dialogue leaves it: upper case
    std::vector<std::string> kept;
  };
  const std::string header = "\xB0 header line";
  const std::string content = "ab\r\ndc\nab\rDc\n\r\nx\n" + header + "\r\n";
  for (const Case& c : std::vector<Case>{
           {"\nD", {header}},
           {"B\r\nD", {header}},
           {"\rD", {header}},
           {"\n", {header}},
           {"AB&\nD", {header}},
           {"\nD&AB", {header}},
           {"\nD|AB", {"ab", "ab", header}},
           {"AB|\n", {"ab", "ab", header}},
       }) {
    SCOPED_TRACE(c.target);
    test::TempDir dir;
    dir.Write("f.txt", content);
    test::ScriptedHost host;
    Console con(80, 25, true, &host);
    con.Window(1, 2, 80, 25);
    FileSystem fs;
    State st(con, fs);
    st.Query.SearchPath = dir.Path() + "/f.txt";
    st.Query.Target.Assign(c.target);
    ParseTarget(st.Query);
    st.Query.RestrictAnswer = 'N';
    ScanFiles(st);

    EXPECT_FALSE(st.ScanFailed);
    EXPECT_EQ(st.Counts.TotalLines, 7);
    EXPECT_EQ(st.Counts.HitCount, static_cast<int64_t>(c.kept.size()) - 1);
    std::string want = test::WorkRecordBytes(test::Header("f.txt")) + test::WorkRecordBytes(" ");
    for (const std::string& k : c.kept) want += test::WorkRecordBytes(k);
    EXPECT_EQ(test::ReadFileBytes(dir.Sub(kWorkFileName)), want);
    EXPECT_EQ(test::WindowRow(con, 2), "1 Directories were scanned containing 7 lines.");
    CloseWorkFile(st);
    DeleteWorkFiles(st);
  }
}

}  // namespace
}  // namespace vz
