// SPDX-License-Identifier: MIT
// Help: found in the start directory, found as the copy shipped with the
// program, or missing (three lines at the cursor); the shipped help text
// itself fits the smallest screen and tells what the keys do.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "control/control.h"
#include "tests/support/results_rig.h"

namespace vz::test {
namespace {

TEST(Help, PrintsTheFileFromTheStartDirectoryWhereverTheScanWent) {
  ResultsRig r;
  TempDir start, scanned;
  start.Write(kHelpFileName, "first\r\n" + std::string(85, 'h') + "\r\n\r\nlast\r\n");
  r.st.Start.StartDir = start.Path();
  ASSERT_EQ(r.fs.ChangeDir(scanned.Path()), DosOk);
  r.Fill({"a", "b", "c"});
  ASSERT_EQ(ReadRecord(r.st), DosOk);
  r.con.Write("something on the screen");

  ShowHelp(r.st);
  // A line is cut to 80; a line of 80 on an 80-column window fills its row
  // and its line end leaves one empty row.
  EXPECT_EQ(WindowRows(r.con),
            (std::vector<std::string>{"first", std::string(80, 'h'), "", "", "last"}));
  EXPECT_EQ(r.con.WhereY(), 6);
  EXPECT_EQ(r.st.HelpPath, start.Sub(kHelpFileName));
  EXPECT_EQ(r.fs.CurrentDir(), scanned.Path());
  EXPECT_EQ(r.st.Work.WorkFile.Position(), 1);
  EXPECT_FALSE(r.st.AuxIn.IsOpen());
}

TEST(Help, FallsBackToTheShippedCopyInOrder) {
  // Each case puts help files in some of the places; the first place in the
  // order start directory, executable's directory, share directory beside
  // it, data directory wins.
  enum Place { Start, Exe, Share, Data };
  struct Case {
    std::vector<Place> present;
    Place shown;
  };
  for (const Case& c : std::vector<Case>{
           {{Start, Exe, Share, Data}, Start},
           {{Exe, Share, Data}, Exe},
           {{Share, Data}, Share},
           {{Data}, Data},
       }) {
    SCOPED_TRACE(static_cast<int>(c.shown));
    ResultsRig r;
    TempDir start, prefix, data;
    r.st.Start.StartDir = start.Path();
    r.st.Start.ExeDir = prefix.Sub("bin");
    r.st.Start.DataDir = data.Path();
    ASSERT_EQ(mkdir(r.st.Start.ExeDir.c_str(), 0755), 0);
    const std::string where[] = {start.Sub(kHelpFileName), prefix.Sub("bin/VAZEZA.HLP"),
                                 prefix.Sub("share/vazeza/VAZEZA.HLP"), data.Sub(kHelpFileName)};
    for (Place p : c.present) {
      std::filesystem::create_directories(std::filesystem::path(where[p]).parent_path());
      std::ofstream(where[p], std::ios::binary) << "help from place " << p << "\r\n";
    }
    ShowHelp(r.st);
    EXPECT_EQ(WindowRows(r.con),
              std::vector<std::string>{"help from place " + std::to_string(c.shown)});
  }
}

TEST(Help, MissingSaysWhereItMustBeAtTheCursor) {
  ResultsRig r;
  TempDir empty;
  r.st.Start.StartDir = empty.Path();
  r.st.Start.ExeDir = empty.Path();
  r.st.Start.DataDir = empty.Path();
  // H pressed after a failed search: the prompt stands on row 2.
  r.con.WriteLn("Bad file or path specification - reissue <S>pecify.");
  r.con.Write("Command ? > ");
  ShowHelp(r.st);
  EXPECT_EQ(WindowRows(r.con), (std::vector<std::string>{
                                   "Bad file or path specification - reissue <S>pecify.",
                                   "Command ? > Help file could not be found.",
                                   "It must be in the directory that you were in when you",
                                   "started Vazeza - correct and reissue <H>elp",
                                   "Command ? >",
                               }));
  EXPECT_EQ(r.con.WhereX(), 13);
  EXPECT_EQ(r.con.WhereY(), 5);
}

TEST(Help, TheShippedTextFitsAnEightyByTwentyFourScreen) {
  const std::string path = std::string(VAZEZA_SOURCE_DIR) + "/data/VAZEZA.HLP";
  const std::string text = ReadFileBytes(path);
  ASSERT_FALSE(text.empty()) << path;
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "last line without CR LF";
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  EXPECT_LE(lines.size(), 22u);
  for (const std::string& l : lines) {
    EXPECT_LE(l.size(), 79u) << l;
    for (unsigned char ch : l) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << "in: " << l;
  }

  // Shown on 80 x 24 nothing scrolls out of view.
  ResultsRig r(80, 24, true);
  r.st.Start.StartDir = r.dir.Path();
  r.st.Start.ExeDir = std::string(VAZEZA_SOURCE_DIR) + "/data";
  ShowHelp(r.st);
  EXPECT_EQ(WindowRow(r.con, 1), lines.front());
  EXPECT_EQ(WindowRows(r.con).size(), lines.size());
}

// The help text ends with no prompt and the next key is read as a command,
// where a key that is not one does nothing: so the text must not ask for "a
// key", and it names each command key by the word of the menu bar.
TEST(Help, TheShippedTextNamesEveryCommandAndAsksForNoKey) {
  const std::string text = ReadFileBytes(std::string(VAZEZA_SOURCE_DIR) + "/data/VAZEZA.HLP");
  ASSERT_FALSE(text.empty());
  std::string lower;
  for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  for (const char* asks : {"press a key", "press any key", "hit a key", "hit any key"}) {
    EXPECT_EQ(lower.find(asks), std::string::npos) << asks;
  }
  for (const char* line_start :
       {"\n S  Specify Search", "\n F  Forward (or PgDn)", "\n B  Back (or PgUp)", "\n W  Write",
        "\n L  Load", "\n H  Help", "\n E  End"}) {
    EXPECT_NE(text.find(line_start), std::string::npos) << line_start + 1;
  }
  EXPECT_NE(lower.find("any other key does nothing"), std::string::npos);
}

}  // namespace
}  // namespace vz::test
