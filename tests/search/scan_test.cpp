// SPDX-License-Identifier: MIT
// The scan of a directory into the work file, on real fixture directories.
//
// Each test builds a small directory, runs the scan on the program's screen
// (the work window under the menu bar) and checks the work file byte for
// byte, record by record, and the window rows the user sees afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "results/results.h"
#include "search/query/query.h"
#include "search/scan/scan_testing.h"
#include "tests/support/models.h"
#include "tests/support/scan_rig.h"
#include "tests/support/support.h"

namespace vz {
namespace {

using test::StatusRow;

using test::FileSizeLimit;

using test::kShade;
const std::string kHint = "Hit <F> to see lines returned by SEARCH";
const std::string kNoDir = "Drive, Path or File does not exist - reissue <S>pecify.";
const std::string kBadPath = "Bad file or path specification - reissue <S>pecify.";
const std::string kNoWorkFile = "Work file could not be created - reissue <S>pecify.";
const std::string kPrompt = "Command ? >";  // rows are compared with trailing blanks trimmed

using test::Header;
using test::HookHost;
using test::Records;
using test::ScanRig;

std::string Summary(int64_t dirs, int64_t lines) {
  return std::to_string(dirs) + " Directories were scanned containing " + std::to_string(lines) +
         " lines.";
}
std::string Hits(int64_t hits) { return std::to_string(hits) + " hits were found."; }

std::string Canonical(const std::string& path) { return std::filesystem::canonical(path).string(); }

std::string WorkFileIn(const test::TempDir& dir) { return dir.Sub(kWorkFileName); }

using Rows = std::vector<std::string>;

// ---------------------------------------------------------------------------
// What a scan writes and shows

TEST(ScanFiles, WritesHeaderSeparatorAndKeptLinesForEachFile) {
  test::TempDir dir;
  dir.Write("a.txt", "dos line\r\nother\r\nMS-Dos 5\r\n");
  dir.Write("b.txt", "nothing here\r\n");
  dir.Write("c.dat", "dos\r\n");
  ScanRig rig;
  rig.Scan(dir.Path() + "/*.txt", "DOS");

  EXPECT_FALSE(rig.st.ScanFailed);
  EXPECT_EQ(test::ReadFileBytes(WorkFileIn(dir)),
            Records({Header("a.txt"), " ", "dos line", "MS-Dos 5", Header("b.txt"), " "}));
  EXPECT_EQ(rig.Rows(), (Rows{StatusRow("b.txt", 2, 1), Summary(2, 4), Hits(2), "", "MS-Dos 5", "",
                              "", kHint}));
  EXPECT_EQ(rig.st.Counts.DirCount, 2);
  EXPECT_EQ(rig.st.Counts.TotalLines, 4);
  EXPECT_EQ(rig.st.Counts.HitCount, 2);
  EXPECT_EQ(rig.st.Counts.SkippedCount, 0);
  EXPECT_FALSE(rig.st.Work.WorkFile.IsOpen());  // closed; the command loop opens it for reading
  // The scanned directory stays current.
  EXPECT_EQ(rig.fs.CurrentDir(), Canonical(dir.Path()));
}

TEST(ScanFiles, AHeaderNamesTheFileAndIsCutToTheRecord) {
  test::TempDir dir;
  const std::string name = std::string(60, 'n') + ".txt";
  dir.Write(name, "dos\r\n");
  ScanRig rig;
  rig.Scan(dir.Path() + "/*.txt", "DOS");
  const std::string bytes = test::ReadFileBytes(WorkFileIn(dir));
  ASSERT_EQ(bytes.size(), 3 * kWorkRecordSize);
  // Length byte 80 and the first 80 bytes of the whole header text.
  EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 80);
  EXPECT_EQ(bytes.substr(1, 80), (kShade + " Scanning Directory " + name).substr(0, 80));
  EXPECT_EQ(bytes.substr(kWorkRecordSize), Records({" ", "dos"}));
}

TEST(ScanFiles, AFileWithoutLinesIsStillCountedAndLeavesTheLastLineNumber) {
  test::TempDir dir;
  dir.Write("a.txt", "one\r\ntwo\r\nthree\r\n");
  dir.Write("b.txt", "");
  ScanRig rig;
  rig.Scan(dir.Path() + "/*.txt", "TWO");
  EXPECT_EQ(test::ReadFileBytes(WorkFileIn(dir)),
            Records({Header("a.txt"), " ", "two", Header("b.txt"), " "}));
  EXPECT_EQ(rig.Rows(),
            (Rows{StatusRow("b.txt", 2, 3), Summary(2, 3), Hits(1), "", "two", "", "", kHint}));
}

TEST(ScanFiles, WhenNoFileHasALineOnlyTheLabelStands) {
  test::TempDir dir;
  dir.Write("a.txt", "");
  dir.Write("b.txt",
            "\x1a"
            "dos\r\n");  // ends before its first line
  ScanRig rig;
  rig.Scan(dir.Path() + "/*.txt", "DOS");
  EXPECT_EQ(rig.Rows(),
            (Rows{StatusRow("b.txt", 2, -1), Summary(2, 0), Hits(0), "", "", "", "", kHint}));
}

TEST(ScanFiles, HeaderLinesOfASavedResultPassThroughAndSeparatorsDoNot) {
  test::TempDir first;
  first.Write("a.txt", "dos line\r\nother\r\nMS-Dos 5\r\n");
  first.Write("b.txt", "nothing\r\n");
  test::TempDir second;
  // The result of a scan of `first`, as a saved text file.
  second.Write("saved.txt", Header("a.txt") + "\r\n \r\ndos line\r\nMS-Dos 5\r\n" +
                                Header("b.txt") + "\r\n \r\n");
  ScanRig rig;
  rig.Scan(second.Path() + "/*.txt", "DOS");
  EXPECT_EQ(test::ReadFileBytes(WorkFileIn(second)),
            Records({Header("saved.txt"), " ", Header("a.txt"), "dos line", "MS-Dos 5",
                     Header("b.txt")}));
  EXPECT_EQ(rig.st.Counts.TotalLines, 6);
  EXPECT_EQ(rig.st.Counts.HitCount, 2);  // headers pass through without counting

  // A header that holds the term is a hit like any other line.
  rig.Scan(second.Path() + "/*.txt", "SCANNING");
  EXPECT_EQ(rig.st.Counts.HitCount, 2);
  EXPECT_EQ(test::ReadFileBytes(WorkFileIn(second)),
            Records({Header("saved.txt"), " ", Header("a.txt"), Header("b.txt")}));
}

TEST(ScanFiles, TheRestrictionLimitsTheScanToTheFirst14Characters) {
  test::TempDir dir;
  dir.Write("a.txt",
            "readme.dos    x\r\n"
            "0123456789abcdos\r\n"
            "dos\r\n");
  ScanRig rig;
  rig.Scan(dir.Path() + "/*.txt", "DOS", 'Y');
  EXPECT_EQ(test::ReadFileBytes(WorkFileIn(dir)),
            Records({Header("a.txt"), " ", "readme.dos    x", "dos"}));
}

// ---------------------------------------------------------------------------
// Which entries are scanned

TEST(ScanFiles, HiddenFilesAreScannedAndSubdirectoriesAreNot) {
  test::TempDir dir;
  dir.Write(".hidden.txt", "dos\r\n");
  dir.Write("sub.txt/inner.txt", "dos\r\n");  // a directory named like the mask
  dir.Write("z.txt", "dos\r\n");
  ScanRig rig;
  rig.Scan(dir.Path() + "/*.txt", "DOS");
  EXPECT_EQ(test::ReadFileBytes(WorkFileIn(dir)),
            Records({Header(".hidden.txt"), " ", "dos", Header("z.txt"), " ", "dos"}));
  EXPECT_EQ(rig.st.Counts.DirCount, 2);
}

TEST(ScanFiles, EntriesThatCannotBeReadAsTextNeverBlockOrCount) {
  test::TempDir dir;
  dir.Write("real.dat", "dos\r\n");
  dir.Write("sub/x", "dos\r\n");
  ASSERT_EQ(mkfifo(dir.Sub("fifo.txt").c_str(), 0644), 0);
  ASSERT_EQ(symlink("missing", dir.Sub("broken.txt").c_str()), 0);
  ASSERT_EQ(symlink("loop.txt", dir.Sub("loop.txt").c_str()), 0);
  ASSERT_EQ(symlink("sub", dir.Sub("dirlink.txt").c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", dir.Sub("zero.txt").c_str()), 0);
  ASSERT_EQ(symlink("real.dat", dir.Sub("link.txt").c_str()), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = dir.Sub("sock.txt");
  ASSERT_LT(sock_path.size(), sizeof(addr.sun_path));
  std::strcpy(addr.sun_path, sock_path.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);

  ScanRig rig;
  rig.Scan(dir.Path() + "/*.txt", "DOS");
  close(sock);
  // Only the link to a regular file is read.
  EXPECT_EQ(test::ReadFileBytes(WorkFileIn(dir)), Records({Header("link.txt"), " ", "dos"}));
  EXPECT_EQ(rig.st.Counts.DirCount, 1);
  EXPECT_EQ(rig.st.Counts.SkippedCount, 0);
  EXPECT_EQ(rig.Row(4), "");
}

TEST(ScanFiles, TheWorkFileIsNeverReadUnderAnyName) {
  test::TempDir dir;
  dir.Write("a.txt", "dos\r\n");
  ScanRig rig;
  rig.Scan(dir.Path() + "/*.*", "DOS");
  const std::string first = test::ReadFileBytes(WorkFileIn(dir));
  EXPECT_EQ(first, Records({Header("a.txt"), " ", "dos"}));
  // The work file now stands in the directory, also under other names.
  ASSERT_EQ(symlink(kWorkFileName, dir.Sub("alias.txt").c_str()), 0);
  ASSERT_EQ(link(WorkFileIn(dir).c_str(), dir.Sub("hard.txt").c_str()), 0);
  rig.Scan(dir.Path() + "/*.*", "DOS");
  EXPECT_EQ(test::ReadFileBytes(WorkFileIn(dir)), first);
  EXPECT_EQ(rig.st.Counts.DirCount, 1);
  EXPECT_EQ(rig.st.Counts.SkippedCount, 0);
}

TEST(ScanFiles, AWorkFileMadeElsewhereIsNotReadEither) {
  test::TempDir dir;
  dir.Write("a.txt", "dos\r\n");
  // The directory cannot take the work file: it goes to a private directory.
  ASSERT_EQ(mkdir(dir.Sub(kWorkFileName).c_str(), 0755), 0);
  ScanRig rig;
  rig.Scan(dir.Path() + "/*.*", "DOS");
  ASSERT_FALSE(rig.st.ScanFailed);
  ASSERT_FALSE(rig.st.Work.WorkFilesMade.empty());
  const std::string work = rig.st.Work.WorkFilesMade.back();
  EXPECT_EQ(test::ReadFileBytes(work), Records({Header("a.txt"), " ", "dos"}));
  // A scan of the private directory itself skips the work file.
  const std::string private_dir = work.substr(0, work.rfind('/'));
  ASSERT_EQ(symlink(dir.Sub("a.txt").c_str(), (private_dir + "/b.txt").c_str()), 0);
  rig.Scan(private_dir + "/*.*", "DOS");
  unlink((private_dir + "/b.txt").c_str());
  EXPECT_FALSE(rig.st.ScanFailed);
  EXPECT_EQ(rig.st.Counts.DirCount, 1);
  EXPECT_EQ(test::ReadFileBytes(work), Records({Header("b.txt"), " ", "dos"}));
}

TEST(ScanFiles, EntriesComeInNameOrder) {
  test::TempDir dir;
  const int kFiles = 500;
  std::vector<std::string> names;  // in byte order: upper case sorts first
  names.push_back("B.txt");
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%04d.txt", i);
    names.push_back(name);
  }
  // Made in reverse, so the order of making is not the order of names.
  for (auto it = names.rbegin(); it != names.rend(); ++it) dir.Write(*it, "dos " + *it + "\r\n");
  ScanRig rig;
  rig.Scan(dir.Path() + "/*.TXT", "DOS");
  std::string expected;
  for (const std::string& n : names) expected += Records({Header(n), " ", "dos " + n});
  EXPECT_EQ(rig.st.Counts.DirCount, kFiles + 1);
  EXPECT_EQ(test::ReadFileBytes(WorkFileIn(dir)), expected);
}

// ---------------------------------------------------------------------------
// Where a scan looks

TEST(ScanFiles, ABareMaskScansTheCurrentDirectory) {
  test::TempDir dir;
  dir.Write("a.txt", "dos\r\n");
  for (const std::string path : {"*.txt", "C:*.txt", "c:*.TXT"}) {
    ScanRig rig;
    ASSERT_EQ(rig.fs.ChangeDir(dir.Path()), DosOk);
    rig.Scan(path, "DOS");
    EXPECT_FALSE(rig.st.ScanFailed) << path;
    EXPECT_EQ(rig.st.Counts.DirCount, 1) << path;
    EXPECT_EQ(rig.fs.CurrentDir(), Canonical(dir.Path())) << path;
  }
}

TEST(ScanFiles, ADosPathIsFoundIgnoringLetterCase) {
  test::TempDir dir;
  dir.Write("Sub Dir/notes.txt", "dos\r\n");
  std::string dos = "C:" + dir.Path() + "/SUB DIR/NOTES.*";
  for (char& c : dos) {
    if (c == '/') c = '\\';
  }
  ScanRig rig;
  rig.Scan(dos, "DOS");
  EXPECT_FALSE(rig.st.ScanFailed);
  EXPECT_EQ(rig.fs.CurrentDir(), Canonical(dir.Sub("Sub Dir")));
  EXPECT_EQ(test::ReadFileBytes(dir.Sub(std::string("Sub Dir/") + kWorkFileName)),
            Records({Header("notes.txt"), " ", "dos"}));
}

// Host names and lines in UTF-8: the path is typed in code page 437 ("\x82"
// is é), the header records the name in code page 437, and the status row and
// the kept line on row 5 show the characters.
TEST(ScanFiles, NamesAndLinesInUtf8ShowAsTheirCharacters) {
  test::TempDir dir;
  dir.Write("d\xC3\xA9/\xC3\xA9.txt", "M\xC3\xBCller caf\xC3\xA9\r\nother\r\n");
  dir.Write("d\xC3\xA9/plain.txt", "nothing\r\n");
  const auto glyphs = [](std::string_view cp437) {
    std::string out;
    for (unsigned char c : cp437) out += Cp437Glyph(c);
    return out;
  };
  ScanRig rig;
  rig.Scan("C:" + dir.Path() + "\\D\x82\\\x82*.TXT", "CAF");
  EXPECT_FALSE(rig.st.ScanFailed);
  EXPECT_EQ(rig.fs.CurrentDir(), Canonical(dir.Sub("d\xC3\xA9")));
  // The work file keeps the line's bytes as read.
  EXPECT_EQ(test::ReadFileBytes(dir.Sub(std::string("d\xC3\xA9/") + kWorkFileName)),
            Records({Header("\x82.txt"), " ", "M\xC3\xBCller caf\xC3\xA9"}));
  EXPECT_EQ(rig.Rows(), (Rows{glyphs(StatusRow("\x82.txt", 1, 2)), Summary(1, 2), Hits(1), "",
                              "M\xC3\xBCller caf\xC3\xA9", "", "", kHint}));
}

TEST(ScanFiles, RootsScanTheRootAndABareDriveKeepsTheCurrentDirectory) {
  test::TempDir dir;
  struct Case {
    std::string path;
    std::string dir_after;  // empty: the current directory stays
  };
  for (const Case& c :
       {Case{"\\*.no-such-vz", "/"}, Case{"/*.no-such-vz", "/"}, Case{"C:\\*.no-such-vz", "/"},
        Case{"c:/*.no-such-vz", "/"}, Case{"C:*.no-such-vz", ""}}) {
    ScanRig rig;
    ASSERT_EQ(rig.fs.ChangeDir(dir.Path()), DosOk);
    rig.Scan(c.path, "DOS");
    // Nothing matches there: the mask fails after the directory was entered.
    EXPECT_EQ(rig.Rows(), (Rows{"", kBadPath, kPrompt})) << c.path;
    EXPECT_EQ(rig.fs.CurrentDir(), c.dir_after.empty() ? Canonical(dir.Path()) : c.dir_after)
        << c.path;
  }
}

// ---------------------------------------------------------------------------
// Failures

TEST(ScanFiles, FailuresShowTheirMessageAtTheirRow) {
  test::TempDir dir;
  dir.Write("a.txt", "dos\r\n");
  dir.Write("d.txt/x", "dos\r\n");
  struct Case {
    std::string what;
    std::string path;
    Rows rows;
    bool enters_dir;
  };
  const std::vector<Case> cases = {
      {"missing directory", dir.Path() + "/nope/*.txt", {kNoDir, kPrompt}, false},
      {"a file as the directory", dir.Path() + "/a.txt/*.*", {kNoDir, kPrompt}, false},
      {"no entry matches", dir.Path() + "/*.zzz", {"", kBadPath, kPrompt}, true},
      {"only a directory matches", dir.Path() + "/d.*", {"", kBadPath, kPrompt}, true},
      {"a trailing separator", dir.Path() + "/", {"", kBadPath, kPrompt}, true},
      {"a trailing backslash", dir.Path() + "\\", {"", kBadPath, kPrompt}, true},
      {"an empty path", "", {"", kBadPath, kPrompt}, false},
  };
  for (const Case& c : cases) {
    ScanRig rig;
    const std::string start = rig.fs.CurrentDir();
    rig.Scan(c.path, "DOS");
    EXPECT_TRUE(rig.st.ScanFailed) << c.what;
    EXPECT_EQ(rig.Rows(), c.rows) << c.what;
    // The prompt leaves the cursor behind it.
    EXPECT_EQ(rig.con.WhereX(), 13) << c.what;
    EXPECT_EQ(rig.con.WhereY(), static_cast<int>(c.rows.size())) << c.what;
    EXPECT_EQ(rig.fs.CurrentDir(), c.enters_dir ? Canonical(dir.Path()) : start) << c.what;
    EXPECT_TRUE(rig.st.Work.WorkFilesMade.empty()) << c.what;
    EXPECT_FALSE(std::filesystem::exists(WorkFileIn(dir))) << c.what;
  }
}

// A successful scan opened for reading and read two records in, as the
// browser leaves it; returns the work file's bytes.
std::string ScanAndReadTwo(ScanRig& rig, const test::TempDir& dir) {
  rig.Scan(dir.Path() + "/*.txt", "DOS");
  EXPECT_FALSE(rig.st.ScanFailed);
  EXPECT_EQ(OpenWorkFileForReading(rig.st), DosOk);
  EXPECT_EQ(ReadRecord(rig.st), DosOk);
  EXPECT_EQ(ReadRecord(rig.st), DosOk);
  return test::ReadFileBytes(WorkFileIn(dir));
}

void ExpectResultUntouched(ScanRig& rig, const test::TempDir& dir, const std::string& bytes,
                           const std::string& what) {
  EXPECT_TRUE(rig.st.ScanFailed) << what;
  EXPECT_TRUE(rig.st.Work.WorkFile.IsOpen()) << what;
  EXPECT_EQ(rig.st.Work.WorkFile.Position(), 2) << what;
  EXPECT_EQ(test::ReadFileBytes(WorkFileIn(dir)), bytes) << what;
  ASSERT_EQ(ReadRecord(rig.st), DosOk) << what;
  EXPECT_EQ(rig.st.Work.Rec.View(), "dos 1") << what;
  ASSERT_EQ(rig.st.Work.WorkFile.Seek(2), DosOk);
}

TEST(ScanFiles, AScanThatCannotStartLeavesTheResultAndItsReadingPosition) {
  test::TempDir dir;
  dir.Write("a.txt", "dos 1\r\ndos 2\r\n");
  test::TempDir other;
  ScanRig rig;
  const std::string bytes = ScanAndReadTwo(rig, dir);

  rig.Scan(dir.Path() + "/missing/*.txt", "DOS");
  ExpectResultUntouched(rig, dir, bytes, "missing directory");
  rig.Scan(dir.Path() + "/*.zzz", "DOS");
  ExpectResultUntouched(rig, dir, bytes, "no match");
  rig.Scan(other.Path() + "/*.zzz", "DOS");
  ExpectResultUntouched(rig, dir, bytes, "no match elsewhere");
}

TEST(ScanFiles, AWorkFileThatCannotBeMadeLeavesTheResultAndItsReadingPosition) {
  test::TempDir dir;
  dir.Write("a.txt", "dos 1\r\ndos 2\r\n");
  test::TempDir blocked;  // neither it nor the private directory can take a work file
  blocked.Write("b.txt", "dos\r\n");
  ASSERT_EQ(mkdir(blocked.Sub(kWorkFileName).c_str(), 0755), 0);
  test::TempDir private_dir;
  ASSERT_EQ(mkdir(private_dir.Sub(kWorkFileName).c_str(), 0755), 0);
  ScanRig rig;
  const std::string bytes = ScanAndReadTwo(rig, dir);
  rig.st.Work.WorkTempDir = private_dir.Path();

  rig.Scan(blocked.Path() + "/*.txt", "DOS");
  EXPECT_EQ(rig.Rows(), (Rows{"", kNoWorkFile, kPrompt}));
  ExpectResultUntouched(rig, dir, bytes, "work file not made");
  EXPECT_TRUE(rig.st.Work.HaveResult);
  EXPECT_EQ(rig.fs.CurrentDir(), Canonical(blocked.Path()));
}

TEST(ScanFiles, AWorkFileThatFillsUpStopsTheScanWithAMessage) {
  struct Case {
    std::string what;
    int hits;
    rlim_t limit;
    bool stops_in_first;
  };
  // Fails while records stream out, and fails only when the last records
  // leave the buffer at the close.
  for (const Case& c :
       {Case{"mid-scan", 20000, 100000, true}, Case{"at the close", 10, 300, false}}) {
    test::TempDir dir;
    std::string lines;
    for (int i = 0; i < c.hits; ++i) lines += "dos " + std::to_string(i) + "\r\n";
    dir.Write("a.txt", lines);
    dir.Write("b.txt", lines);
    ScanRig rig;
    {
      FileSizeLimit limit(c.limit);
      ASSERT_TRUE(limit.Ok());
      rig.Scan(dir.Path() + "/*.txt", "DOS");
    }
    EXPECT_TRUE(rig.st.ScanFailed) << c.what;
    // Nothing more is read once a record could not be written.
    EXPECT_EQ(rig.st.Counts.DirCount, c.stops_in_first ? 1 : 2) << c.what;
    EXPECT_FALSE(rig.st.Work.WorkFile.IsOpen()) << c.what;
    EXPECT_EQ(rig.Row(2), kNoWorkFile) << c.what;
    EXPECT_EQ(rig.Row(3), kPrompt) << c.what;
    EXPECT_EQ(rig.Row(8), "") << c.what;  // no hint
    // The work file holds whole records only, none past the limit.
    const std::string bytes = test::ReadFileBytes(WorkFileIn(dir));
    EXPECT_EQ(bytes.size() % kWorkRecordSize, 0u) << c.what;
    EXPECT_LE(bytes.size(), c.limit) << c.what;
  }
}

// ---------------------------------------------------------------------------
// Line content

TEST(ScanFiles, LinesAreKeptAsTheirBytes) {
  struct Case {
    std::string what;
    std::string content;
    std::vector<std::string> kept;
    int64_t lines;
  };
  const std::vector<Case> cases = {
      {"nul bytes", std::string("a\0dos\0b\r\n\0\r\n", 12), {std::string("a\0dos\0b", 7)}, 2},
      {"ctrl-z mid-file",
       "dos 1\r\ndos 2\x1a"
       "dos 3\r\n",
       {"dos 1", "dos 2"},
       2},
      {"cr only", "dos a\rdos b\r", {"dos a", "dos b"}, 2},
      {"lf only", "dos a\ndos b", {"dos a", "dos b"}, 2},
      {"mixed ends, last line unended",
       "dos a\r\n\r\ndos b\ndos c",
       {"dos a", "dos b", "dos c"},
       4},
      {"lf then cr", "dos a\n\rdos b", {"dos a", "dos b"}, 3},
      {"long line cut to 80",
       "dos" + std::string(200, 'x') + "\r\nnext dos\r\n",
       {"dos" + std::string(77, 'x'), "next dos"},
       2},
      {"exactly 80", std::string(77, '-') + "dos\r\n", {std::string(77, '-') + "dos"}, 1},
      // (Not at the file's start, where FF FE is the mark of a UTF-16 file.)
      {"invalid utf-8 and escapes",
       "x\xff\xfe dos \x1b[31m\xc3\r\n\x1b]0;x\x07 dos\r\n",
       {"x\xff\xfe dos \x1b[31m\xc3", "\x1b]0;x\x07 dos"},
       2},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    dir.Write("f.txt", c.content);
    ScanRig rig;
    rig.Scan(dir.Path() + "/f.txt", "DOS");
    std::string expected = Records({Header("f.txt"), " "});
    for (const std::string& k : c.kept) expected += test::WorkRecordBytes(k);
    EXPECT_EQ(test::ReadFileBytes(WorkFileIn(dir)), expected) << c.what;
    EXPECT_EQ(rig.st.Counts.TotalLines, c.lines) << c.what;
    EXPECT_EQ(rig.st.Counts.HitCount, static_cast<int64_t>(c.kept.size())) << c.what;
  }
}

TEST(ScanFiles, AHugeLineKeepsItsFirst80Bytes) {
  test::TempDir dir;
  std::string content = "dos";
  content.append(8 << 20, 'x');
  content += "\r\nlast dos\r\n";
  dir.Write("big.txt", content);
  ScanRig rig;
  rig.Scan(dir.Path() + "/*.txt", "DOS");
  EXPECT_EQ(test::ReadFileBytes(WorkFileIn(dir)),
            Records({Header("big.txt"), " ", "dos" + std::string(77, 'x'), "last dos"}));
  EXPECT_EQ(rig.st.Counts.TotalLines, 2);
  EXPECT_EQ(rig.Row(5), "last dos");
}

TEST(ScanFiles, KeptBytesShowAsGlyphsOnRow5) {
  test::TempDir dir;
  dir.Write("f.txt", "x\xff\xfe dos \x1b[31m\r\n");
  ScanRig rig;
  rig.Scan(dir.Path() + "/*.txt", "DOS");
  // The grid holds the bytes; each shows as its glyph, the escape as an arrow.
  EXPECT_EQ(rig.con.RowBytes(6).substr(0, 13), "x\xff\xfe dos \x1b[31m");
  EXPECT_EQ(rig.Row(5), "x\u00a0\u25a0 dos \u2190[31m");
}

// ---------------------------------------------------------------------------
// Entries that change or fail while the scan runs

TEST(ScanFiles, AFileRemovedOrCutAfterTheListingIsHandled) {
  for (int threads : {1, 2, 8}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    test::TempDir dir;
    std::string many;
    for (int i = 0; i < 300; ++i) many += "line\r\n";
    dir.Write("a.txt", many + "dos a\r\n");
    dir.Write("b.txt", "dos b\r\n");  // removed once the scan runs
    dir.Write("c.txt", "dos c\r\n");  // emptied once the scan runs
    dir.Write("d.txt", "dos d\r\n");
    ScanRig rig;
    rig.options.Threads = threads;
    std::once_flag once;
    bool done = false;
    const auto change = [&] {
      std::call_once(once, [&] {
        done = true;
        unlink(dir.Sub("b.txt").c_str());
        EXPECT_EQ(truncate(dir.Sub("c.txt").c_str(), 0), 0);
      });
    };
    // After the listing: one thread asks for a frame while in a.txt; workers
    // take their first job only once the listing is done.
    if (threads == 1) {
      rig.host.on_frame_check = change;
    } else {
      rig.hooks.Shake = change;
    }
    rig.Scan(dir.Path() + "/*.txt", "DOS");
    ASSERT_TRUE(done) << "the scan never gave the files a chance to change";
    EXPECT_FALSE(rig.st.ScanFailed);
    EXPECT_EQ(test::ReadFileBytes(WorkFileIn(dir)),
              Records({Header("a.txt"), " ", "dos a", Header("c.txt"), " ", Header("d.txt"), " ",
                       "dos d"}));
    EXPECT_EQ(rig.st.Counts.DirCount, 3);
    EXPECT_EQ(rig.st.Counts.SkippedCount, 1);
    EXPECT_EQ(rig.Rows(), (Rows{StatusRow("d.txt", 3, 1), Summary(3, 302), Hits(2),
                                "1 Directories could not be read.", "dos d", "", "", kHint}));
  }
}

// A file that opens as a regular file but whose first read fails at once
// (reading /proc/self/mem at offset 0 does): no header, not counted as
// scanned, counted once as not read, whether it is reached through a link
// in the directory scanned or named as the path itself.
TEST(ScanFiles, AFileWhoseFirstReadFailsGetsNoHeaderAndCountsOnceAsUnread) {
  struct stat st;
  if (stat("/proc/self/mem", &st) != 0 || !S_ISREG(st.st_mode)) {
    GTEST_SKIP() << "no /proc/self/mem to fail a read with";
  }
  {
    SCOPED_TRACE("a link in the directory");
    test::TempDir dir;
    dir.Write("a.txt", "dos a\r\n");
    ASSERT_EQ(symlink("/proc/self/mem", dir.Sub("b.txt").c_str()), 0);
    dir.Write("c.txt", "dos c\r\n");
    ScanRig rig;
    rig.Scan(dir.Path() + "/*.txt", "DOS");
    EXPECT_FALSE(rig.st.ScanFailed);
    EXPECT_EQ(test::ReadFileBytes(WorkFileIn(dir)),
              Records({Header("a.txt"), " ", "dos a", Header("c.txt"), " ", "dos c"}));
    EXPECT_EQ(rig.st.Counts.DirCount, 2);
    EXPECT_EQ(rig.st.Counts.SkippedCount, 1);
    EXPECT_EQ(rig.Rows(), (Rows{StatusRow("c.txt", 2, 1), Summary(2, 2), Hits(2),
                                "1 Directories could not be read.", "dos c", "", "", kHint}));
  }
  {
    SCOPED_TRACE("the path itself");
    ScanRig rig;
    rig.Scan("/proc/self/mem", "DOS");
    EXPECT_FALSE(rig.st.ScanFailed);
    EXPECT_EQ(test::ReadFileBytes(rig.st.Work.WorkPath), "");
    EXPECT_EQ(rig.st.Counts.DirCount, 0);
    EXPECT_EQ(rig.st.Counts.SkippedCount, 1);
    EXPECT_EQ(rig.Row(2), Summary(0, 0));
    EXPECT_EQ(rig.Row(3), Hits(0));
    EXPECT_EQ(rig.Row(4), "1 Directories could not be read.");
  }
}

// ---------------------------------------------------------------------------
// The status row while the scan runs

TEST(ScanFiles, ALongNameLeavesNoStaleCharactersOnTheStatusRow) {
  test::TempDir dir;
  const std::string longest = std::string(70, 'a') + ".txt";  // wider than the room
  dir.Write(longest, "dos\r\n");
  dir.Write("b-rather-long-name.txt", "dos\r\n");
  dir.Write("c.txt", "dos\r\n");
  ScanRig rig;
  std::vector<std::string> status;
  rig.host.frame_due = true;
  // Each state the row passes through once: a frame offered while the
  // committer waits (a slow or loaded machine) shows the same state again.
  rig.host.on_present = [&](const Console& con) {
    const std::string row = test::WindowRow(con, 1);
    if (status.empty() || status.back() != row) status.push_back(row);
  };
  rig.Scan(dir.Path() + "/*.txt", "DOS");

  // The room before "Line:" holds 58 columns, the last of them a blank; a
  // longer name keeps its start.
  ASSERT_GE(status.size(), 3u);
  EXPECT_EQ(status[0], StatusRow(longest.substr(0, 38), 1, -1));
  EXPECT_EQ(status[1], StatusRow("b-rather-long-name.txt", 2, 1));
  EXPECT_EQ(status[2], StatusRow("c.txt", 3, 1));
  EXPECT_EQ(rig.Row(1), StatusRow("c.txt", 3, 1));
  EXPECT_EQ(rig.Row(2), Summary(3, 3));  // nothing of the status row wrapped here
  // The header keeps the whole name, cut only by the record.
  EXPECT_EQ(test::ReadFileBytes(WorkFileIn(dir)).substr(1, 80), Header(longest));
}

// The bytes of a name that would act on the screen show as "?" on the
// status row; in the header record, so do they and Ctrl-Z, which would end
// a saved result loaded again.
TEST(ScanFiles, ANameWithLineBreakingBytesStaysOnTheStatusRowAndInOneHeader) {
  {
    test::TempDir dir;
    dir.Write("a\nb\rc\x07\x08.txt", "dos\r\n");
    ScanRig rig;
    rig.Scan(dir.Path() + "/*.txt", "DOS");
    EXPECT_EQ(rig.Rows(), (Rows{StatusRow("a?b?c??.txt", 1, 1), Summary(1, 1), Hits(1), "", "dos",
                                "", "", kHint}));
    EXPECT_EQ(test::ReadFileBytes(WorkFileIn(dir)), Records({Header("a?b?c??.txt"), " ", "dos"}));
  }
  {
    test::TempDir dir;
    dir.Write("end\x1aname.txt", "dos\r\n");
    ScanRig rig;
    rig.Scan(dir.Path() + "/*.txt", "DOS");
    EXPECT_EQ(test::ReadFileBytes(WorkFileIn(dir)), Records({Header("end?name.txt"), " ", "dos"}));
  }
}

// Every control byte of a name (0-31 and 127) is "?" in its header, so a
// saved result shown by a terminal sends it no escape: the bytes as the
// host's name holds them, and the characters code page 437 keeps in those
// bytes (U+2190 is 27, U+263A is 1, U+2302 is 127).
TEST(ScanFiles, EveryControlByteOfANameIsAQuestionMarkInItsHeader) {
  const struct {
    const char* name;
    const char* shown;
  } cases[] = {
      {"esc\x1b[31mred.txt", "esc?[31mred.txt"},     {"osc\x1b]0;x\x07.txt", "osc?]0;x?.txt"},
      {"soh\x01tab\tus\x1f.txt", "soh?tab?us?.txt"}, {"del\x7fname.txt", "del?name.txt"},
      {"arrow\xE2\x86\x90.txt", "arrow?.txt"},       {"face\xE2\x98\xBA.txt", "face?.txt"},
      {"house\xE2\x8C\x82.txt", "house?.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    test::TempDir dir;
    dir.Write(c.name, "dos\r\n");
    ScanRig rig;
    rig.Scan(dir.Path() + "/*.txt", "DOS");
    EXPECT_EQ(test::ReadFileBytes(WorkFileIn(dir)), Records({Header(c.shown), " ", "dos"}));
  }
}

// A character of a host name that code page 437 shows with the glyph of a
// byte that acts (bell, backspace, line feed, carriage return: U+2022,
// U+25D8, U+25D9, U+266A) acts neither on the status row nor in the header,
// whatever form the name reaches the scan in.
TEST(ScanFiles, ANameCharacterStandingForAnActingByteNeverActs) {
  test::TempDir dir;
  for (const char* name :
       {"\xE2\x80\xA2.txt", "\xE2\x97\x98.txt", "\xE2\x97\x99.txt", "\xE2\x99\xAA.txt"}) {
    dir.Write(name, "dos\r\n");
  }
  ScanRig rig;
  std::vector<std::string> status;
  rig.host.frame_due = true;
  rig.host.on_present = [&](const Console& con) {
    std::string row;  // the cells' bytes, not their glyphs
    for (int x = con.WinLeft(); x <= con.WinRight(); ++x) {
      row += static_cast<char>(con.At(x, con.WinTop()).Ch);
    }
    status.push_back(row);
  };
  rig.Scan(dir.Path() + "/*.txt", "DOS");
  const auto acts = [](char c, bool in_record) {
    return c == 7 || c == 8 || c == 10 || c == 13 || (in_record && c == 26);
  };
  ASSERT_GE(status.size(), 4u);
  for (const std::string& row : status) {
    EXPECT_EQ(std::count_if(row.begin(), row.end(), [&](char c) { return acts(c, false); }), 0)
        << row;
    EXPECT_EQ(row.substr(58, 5), "Line:");
  }
  const std::string bytes = test::ReadFileBytes(WorkFileIn(dir));
  ASSERT_EQ(bytes.size(), 12 * kWorkRecordSize);
  for (size_t r = 0; r < 12; r += 3) {
    const std::string text = bytes.substr(r * kWorkRecordSize + 1, 80);
    EXPECT_EQ(text.find(" Scanning Directory "), 7u);
    EXPECT_EQ(std::count_if(text.begin(), text.end(), [&](char c) { return acts(c, true); }), 0);
  }
  EXPECT_EQ(rig.Row(2), Summary(4, 4));
}

// However long the name and the file's number, one blank stands between the
// file part of the status row and "Line:".
TEST(ScanFiles, ALongNameKeepsABlankBeforeTheLineLabel) {
  test::TempDir dir;
  std::vector<std::string> names;
  for (const size_t length : {37u, 38u, 39u, 64u}) {
    std::string name(length, 'L');
    name[0] = static_cast<char>('a' + names.size());  // the order of the scan
    names.push_back(name);
    dir.Write(names.back(), "dos\r\n");
  }
  ScanRig rig;
  std::vector<std::string> status;
  rig.host.frame_due = true;
  rig.host.on_present = [&](const Console& con) {  // each state once, as above
    const std::string row = test::WindowRow(con, 1);
    if (status.empty() || status.back() != row) status.push_back(row);
  };
  rig.Scan(dir.Path() + "/*", "DOS");
  ASSERT_GE(status.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i].size());
    const std::string& row = status[i];
    ASSERT_GE(row.size(), 63u);
    EXPECT_EQ(row.substr(58, 5), "Line:");
    EXPECT_EQ(row[57], ' ') << row;
    const std::string number = " Directory Number " + std::to_string(i + 1);
    const std::string shown = names[i].substr(0, 38);
    EXPECT_EQ(row.substr(0, shown.size() + number.size()), shown + number);
  }
}

TEST(ScanFiles, ANarrowWindowKeepsTheProgressInsideItsRows) {
  test::TempDir dir;
  const std::string wide = std::string(76, '-') + "dos!";  // 80 columns
  dir.Write("a.txt", wide + "\r\n");
  {
    // The monochrome inner window: 77 columns. The kept line shows its
    // start and leaves nothing on the row below.
    ScanRig rig;
    rig.con.Window(2, 2, 78, 21);
    rig.Scan(dir.Path() + "/*.txt", "DOS");
    EXPECT_EQ(rig.Rows(), (Rows{StatusRow("a.txt", 1, 1), Summary(1, 1), Hits(1), "",
                                wide.substr(0, 77), "", "", kHint}));
  }
  {
    // 60 columns: no room for the line counter, so it is not shown at all
    // rather than written wherever the cursor stands.
    ScanRig rig;
    rig.con.Window(1, 2, 60, 25);
    rig.Scan(dir.Path() + "/*.txt", "DOS");
    EXPECT_EQ(rig.Rows(), (Rows{"         a.txt Directory Number 1", Summary(1, 1), Hits(1), "",
                                wide.substr(0, 60), "", "", kHint}));
  }
}

TEST(ScanFiles, EveryFrameShowsAStateTheScanPassedThrough) {
  for (int threads : {1, 4}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    test::TempDir dir;
    std::string content;
    // Several read blocks: workers hand over their results as each is read.
    const int kLines = 120000;
    for (int i = 1; i <= kLines; ++i) {
      content += (i % 3 == 0 ? "dos " : "x ") + std::to_string(i) + "\r\n";
    }
    dir.Write("a.txt", content);
    ScanRig rig;
    rig.options.Threads = threads;
    rig.host.frame_due = true;
    struct Frame {
      std::string status, kept;
    };
    std::vector<Frame> frames;
    rig.host.on_present = [&](const Console& con) {
      frames.push_back({test::WindowRow(con, 1), test::WindowRow(con, 5)});
    };
    rig.Scan(dir.Path() + "/*.txt", "DOS");
    ASSERT_GE(frames.size(), 3u) << "the scan should show its progress while it runs";
    for (const Frame& f : frames) {
      ASSERT_TRUE(f.status.starts_with(StatusRow("a.txt", 1, -1))) << f.status;
      const std::string number = f.status.substr(58 + 5);
      const int64_t n = number.find_first_not_of(' ') == std::string::npos ? 0 : std::stoll(number);
      // The line kept last is the last multiple of 3 up to the line shown.
      const int64_t k = n / 3 * 3;
      EXPECT_EQ(f.kept, k == 0 ? "" : "dos " + std::to_string(k)) << f.status;
      if (n > 0) {
        EXPECT_EQ(f.status, StatusRow("a.txt", 1, n));
      }
    }
    EXPECT_EQ(rig.Row(1), StatusRow("a.txt", 1, kLines));
    EXPECT_EQ(rig.Row(5), "dos " + std::to_string(kLines / 3 * 3));
  }
}

}  // namespace
}  // namespace vz
