// SPDX-License-Identifier: MIT
// Load and save: the saved file's bytes, the round trip through W and L,
// what L makes of any text file, the screens, and every failure with what it
// leaves behind (the work file and its position, an earlier saved file).
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/results_rig.h"
#include "tests/support/utf16.h"

namespace vz::test {
namespace {

// Runs LoadResults and SaveResults in a real temporary directory, with the file path fed in as
// typed keys that end in a carriage return. Fill puts records in the work file, Run carries out
// one command, and the outcome is read back from the bytes on disk, the rows of the console window
// and the fields of the State. The failure tests take a snapshot of the directory listing, file
// contents and reading position first and compare it afterwards, so a stray temporary file or a
// moved position shows up. ExpectFailedSaveLosesNothing holds those checks for the two tests that
// run out of room.
std::vector<std::string> DirNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  // The directory iterator gives names in no set order, so they are sorted before two listings are
  // compared.
  std::sort(names.begin(), names.end());
  return names;
}

// Builds the expected work file by joining the fixed-size record of each text, so a comparison
// also catches wrong padding or a wrong length byte.
std::string Records(const std::vector<std::string>& texts) {
  std::string bytes;
  for (const std::string& t : texts) bytes += WorkRecordBytes(t);
  return bytes;
}

// What a scan of two files leaves.
const std::vector<std::string> kScanned = {
    "\xB0\xB1\xB2\xDB\xB2\xB1\xB0 Scanning Directory A.TXT \xB0\xB1\xB2\xDB\xB2\xB1\xB0",
    " ",
    "first hit",
    "",
    std::string(80, 'w'),
    "\xB0\xB1\xB2\xDB\xB2\xB1\xB0 Scanning Directory B.TXT \xB0\xB1\xB2\xDB\xB2\xB1\xB0",
    " ",
    std::string("odd \x01\x1B[31m\xFF\t\0 bytes", 17),
};

TEST(Save, WritesOneCrLfLinePerRecordAndEndsWithThePrompt) {
  ResultsRig r;
  r.Fill(kScanned);
  r.Run(SaveResults, "saved.txt\r");

  std::string want;
  for (const std::string& t : kScanned) want += t + "\r\n";
  EXPECT_EQ(r.dir.Read("saved.txt"), want);

  EXPECT_EQ(WindowRow(r.con, 1), "Enter file path for save: saved.txt");
  EXPECT_EQ(WindowRow(r.con, 6), "Processing record number 8");
  EXPECT_EQ(WindowRow(r.con, 7), "Command? >");
  // The prompt is 10 characters and one space follows it, which puts the cursor in column 12.
  EXPECT_EQ(r.con.WhereX(), 12);
  EXPECT_EQ(r.con.WhereY(), 7);
  EXPECT_EQ(r.st.RecordNo, 8);
  // The space after the count is written, then the line ends.
  EXPECT_EQ(r.con.At(27, r.con.WinTop() + 5).Ch, ' ');
  // The work file stands at its end: F shows an empty window.
  EXPECT_TRUE(r.st.Work.WorkFile.AtEnd());
  ShowPage(r.st);
  EXPECT_TRUE(WindowRows(r.con).empty());
}

TEST(Save, ReplacesAnEarlierFileAndKeepsItsPermissions) {
  ResultsRig r;
  const std::string target = r.dir.Write("saved.txt", "earlier content that is longer\r\n");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  r.Fill({"only"});
  r.Run(SaveResults, "saved.txt\r");
  EXPECT_EQ(r.dir.Read("saved.txt"), "only\r\n");
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions, which must be those of the
  // replaced file and not the defaults for a new one.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // With only these two names present, the save has left no temporary file beside its target.
  EXPECT_EQ(DirNames(r.dir.Path()), (std::vector<std::string>{kWorkFileName, "saved.txt"}));
}

TEST(Save, BeforeAnyResultWritesAnEmptyFile) {
  ResultsRig r;
  r.Run(SaveResults, "empty.txt\r");
  // Existence is checked apart from the contents, because comparing with an empty string need not
  // tell an empty file from a missing one.
  EXPECT_EQ(access(r.dir.Sub("empty.txt").c_str(), F_OK), 0);
  EXPECT_EQ(r.dir.Read("empty.txt"), "");
  EXPECT_EQ(WindowRow(r.con, 6), "Processing record number");
  EXPECT_EQ(WindowRow(r.con, 7), "Command? >");
  // Saving without a result must not create a work file as a side effect.
  EXPECT_TRUE(r.st.Work.WorkFilesMade.empty());
}

// The round trip can be exact because no record in kScanned holds a CR, LF or Ctrl-Z or is longer
// than 80 bytes; such a record would come back split or cut.
TEST(Save, ThenLoadGivesBackTheSameWorkFileByteForByte) {
  ResultsRig r;
  r.Fill(kScanned);
  const std::string work = r.WorkBytes();
  r.Run(SaveResults, "round.txt\r");
  const std::string saved = r.dir.Read("round.txt");

  r.Run(LoadResults, "round.txt\r");
  EXPECT_EQ(r.WorkBytes(), work);
  r.Run(SaveResults, "again.txt\r");
  EXPECT_EQ(r.dir.Read("again.txt"), saved);
}

TEST(Load, ShowsTheFirstPageWithoutTheSeparators) {
  ResultsRig r;
  std::string text;
  // Every third line starts with a blank, so the pager passes over it although it is loaded as a
  // record like the rest.
  for (int i = 1; i <= 40; ++i)
    text += (i % 3 == 0 ? " sep " : "line ") + std::to_string(i) + "\r\n";
  r.dir.Write("in.txt", text);
  r.Run(LoadResults, "in.txt\r");
  // The count takes in the separators: all 40 lines are records, whatever the page shows.
  EXPECT_EQ(r.st.RecordNo, 40);
  EXPECT_TRUE(r.st.Work.HaveResult);
  const auto rows = WindowRows(r.con);
  ASSERT_EQ(rows.size(), 23u);
  EXPECT_EQ(rows[0], "line 1");
  EXPECT_EQ(rows[2], "line 4");
  EXPECT_EQ(rows[22], "line 34");
  // The paging started afresh: B shows this first page again.
  PageBack(r.st);
  EXPECT_EQ(WindowRows(r.con), rows);
}

TEST(Load, TurnsEveryLineOfAnyTextFileIntoARecord) {
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::string> records;
  };
  const std::string long_line(100, 'z');
  // In the case with empty lines, CR LF ends "a", the next CR LF ends an empty line and the lone
  // LF ends another, so "b" is the fourth record.
  for (const Case& c : std::vector<Case>{
           {"empty file", "", {}},
           {"CR LF", "a\r\nb\r\n", {"a", "b"}},
           {"LF only", "a\nb\n", {"a", "b"}},
           {"CR only", "a\rb\r", {"a", "b"}},
           {"mixed, last line without end", "a\r\nb\nc\rd", {"a", "b", "c", "d"}},
           {"empty lines", "a\r\n\r\n\nb\r\n", {"a", "", "", "b"}},
           {"long line cut to 80", long_line + "\r\nnext\r\n", {std::string(80, 'z'), "next"}},
           {"Ctrl-Z ends the file",
            "a\r\nb\x1A"
            "c\r\n",
            {"a", "b"}},
       }) {
    SCOPED_TRACE(c.what);
    ResultsRig r;
    r.dir.Write("in.txt", c.file);
    r.Run(LoadResults, "in.txt\r");
    EXPECT_EQ(r.WorkBytes(), Records(c.records));
    EXPECT_EQ(r.st.RecordNo, static_cast<int64_t>(c.records.size()));
    // The work file must exist even when the loaded file gave no records.
    EXPECT_EQ(access(r.st.Work.WorkPath.c_str(), F_OK), 0);
  }
}

// A UTF-16 file loads as the UTF-8 of its lines (the mark dropped, each
// record cut before a character that does not fit), and its first page
// shows their characters; W then saves that UTF-8.
TEST(Load, AUtf16FileLoadsAsItsLinesInUtf8) {
  // This is U+FFFD in UTF-8, expected once for each lone surrogate and for an odd byte at the end.
  const std::string bad = "\xEF\xBF\xBD";
  std::string cjk;  // 27 characters of 3 bytes: 26 fit
  // The 27th character would end at byte 81, one past the record's 80, so the record keeps 78
  // bytes rather than part of a character.
  for (int i = 0; i < 27; ++i) cjk += "\u4e2d";
  std::string qs(26, '?');
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::string> records;
    std::vector<std::string> shown;  // one cell a character, "?" where code page 437 lacks it
  };
  for (const bool big : {false, true}) {
    // The table is built inside the loop because the file bytes of each case depend on the byte
    // order. The records and shown rows do not, so both orders must give the same result.
    for (const Case& c : std::vector<Case>{
             {"the mark alone", Utf16File(u"", big), {}, {}},
             {"CR LF",
              Utf16FileOf("caf\u00e9\r\nM\u00fcller\r\n", big),
              {"caf\u00e9", "M\u00fcller"},
              {"caf\u00e9", "M\u00fcller"}},
             {"LF, CR, no end", Utf16FileOf("a\nb\rc", big), {"a", "b", "c"}, {"a", "b", "c"}},
             {"a surrogate pair",
              Utf16FileOf("x \U0001F600 y\r\n", big),
              {"x \U0001F600 y"},
              {"x ? y"}},
             {"units that are no character",
              Utf16File(std::u16string{0xDC00, u'a', 0xD800, u'\n'}, big),
              {bad + "a" + bad},
              {"?a?"}},
             {"an odd last byte", Utf16FileOf("ab\r\n", big) + "x", {"ab", bad}, {"ab", "?"}},
             {"a long line",
              Utf16FileOf(cjk + "\r\nnext", big),
              {cjk.substr(0, 78), "next"},
              {qs, "next"}},
             {"Ctrl-Z", Utf16FileOf("one\r\n\x1atwo\r\n", big), {"one"}, {"one"}},
             {"box drawing",
              Utf16FileOf("\u2554\u2550\u2557\r\n", big),
              {"\u2554\u2550\u2557"},
              {"\u2554\u2550\u2557"}},
         }) {
      SCOPED_TRACE(std::string(c.what) + (big ? ", big endian" : ", little endian"));
      ResultsRig r;
      r.dir.Write("in.txt", c.file);
      r.Run(LoadResults, "in.txt\r");
      EXPECT_EQ(r.WorkBytes(), Records(c.records));
      EXPECT_EQ(r.st.RecordNo, static_cast<int64_t>(c.records.size()));
      // The shown rows are counted in characters, not bytes: the 78-byte record appears as 26
      // question marks.
      EXPECT_EQ(WindowRows(r.con), c.shown);
      r.Run(SaveResults, "out.txt\r");
      std::string saved;
      for (const std::string& rec : c.records) saved += rec + "\r\n";
      EXPECT_EQ(r.dir.Read("out.txt"), saved);
    }
  }
}

TEST(Load, AnEmptyFileGivesAnEmptyFirstPage) {
  ResultsRig r;
  r.dir.Write("empty.txt", "");
  r.Run(LoadResults, "empty.txt\r");
  EXPECT_TRUE(WindowRows(r.con).empty());
  EXPECT_EQ(r.WorkBytes(), "");
  // Paging on past an empty result must leave the window empty as well.
  ShowPage(r.st);
  EXPECT_TRUE(WindowRows(r.con).empty());
}

// Every refused L and W: the message under the typed path, the prompt, and
// the result in use exactly as it was, reading position included.
TEST(LoadSave, RefusalsLeaveTheResultAsItWas) {
  struct Case {
    void (*command)(State&);
    std::string typed;
    std::string message;
  };
  const std::string not_found = "File not found - reissue <L>oad.";
  const std::string not_written = "File could not be written - reissue <W>rite.";
  // Each case runs on a rig of its own, so one refused command cannot affect the next. The "link"
  // case has a different name from the work file but leads to it, so comparing names alone would
  // not refuse it.
  for (const Case& c : std::vector<Case>{
           {LoadResults, "", not_found},
           {LoadResults, "missing.txt", not_found},
           {LoadResults, "sub", not_found},
           {LoadResults, "fifo", not_found},
           {LoadResults, kWorkFileName, "File is the work file - reissue <L>oad."},
           {LoadResults, "r_#ev$2.w$k", "File is the work file - reissue <L>oad."},
           {SaveResults, "", not_written},
           {SaveResults, "sub", not_written},
           {SaveResults, "fifo", not_written},
           {SaveResults, "nodir/out.txt", not_written},
           {SaveResults, kWorkFileName, "File is the work file - reissue <W>rite."},
           {SaveResults, "link", "File is the work file - reissue <W>rite."},
       }) {
    SCOPED_TRACE((c.command == LoadResults ? "L " : "W ") + c.typed);
    ResultsRig r;
    ASSERT_EQ(mkdir(r.dir.Sub("sub").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(r.dir.Sub("fifo").c_str(), 0644), 0);
    std::vector<std::string> hits{"\xB0 header", " "};
    for (int i = 1; i <= 50; ++i) hits.push_back("hit " + std::to_string(i));
    r.Fill(hits);
    // The link is made after Fill, so WorkPath already names the work file in use.
    ASSERT_EQ(symlink(r.st.Work.WorkPath.c_str(), r.dir.Sub("link").c_str()), 0);
    // One page is shown first so that the reading position is away from the start; a command that
    // rewound the file would otherwise go unnoticed.
    ShowPage(r.st);
    const std::string work = r.WorkBytes();
    const int64_t pos = r.st.Work.WorkFile.Position();
    const auto names = DirNames(r.dir.Path());

    r.Run(c.command, c.typed + "\r");
    EXPECT_EQ(WindowRow(r.con, 2), c.message);
    EXPECT_EQ(WindowRow(r.con, 3), "Command ? >");
    // This prompt has a space before its question mark, so it is 11 characters plus one space, and
    // the cursor stands one column further than after a successful save.
    EXPECT_EQ(r.con.WhereX(), 13);
    EXPECT_EQ(r.con.WhereY(), 3);
    EXPECT_EQ(r.WorkBytes(), work);
    EXPECT_EQ(r.st.Work.WorkFile.Position(), pos);
    // A save that writes a new file and renames it over the target would turn the FIFO into a
    // regular file.
    EXPECT_TRUE(IsFifo(r.dir.Sub("fifo")));
    EXPECT_EQ(DirNames(r.dir.Path()), names);
    ShowPage(r.st);  // the paging goes on where it was
    // The first page held the header and hits 1 to 22 in its 23 rows, the separator being passed
    // over, so the next page starts with hit 23.
    EXPECT_EQ(WindowRow(r.con, 1), "hit 23");
  }
}

TEST(Load, AWorkFileThatCannotBeMadeIsReportedAndTheOldOneKept) {
  ResultsRig r;
  r.Fill({"old 1", "old 2"});
  // One record is read so that the position is 1 and not 0, which lets the later check tell a kept
  // position from a fresh one.
  ASSERT_EQ(ReadRecord(r.st), DosOk);
  const std::string work = r.WorkBytes();
  const std::string source = r.dir.Write("in.txt", "new\r\n");

  // A directory that refuses new files, for root as well: a read-only mount.
  const std::string ro = r.dir.Sub("ro");
  ScopedTmpfs tmpfs(ro, "size=16k", MS_RDONLY);
  if (!tmpfs.Mounted()) {
    // Root ignores permission bits, so without the mount the test can go on only as an ordinary
    // user, for whom mode 0555 refuses new files.
    if (geteuid() == 0) GTEST_SKIP() << "cannot mount a read-only tmpfs here";
    ASSERT_EQ(chmod(ro.c_str(), 0555), 0);
  }
  ASSERT_EQ(r.fs.ChangeDir(ro), DosOk);
  r.st.Work.WorkTempDir = ro;  // the private directory refuses too

  // The source is typed with its full path because the current directory is now the read-only one.
  r.Run(LoadResults, source + "\r");
  EXPECT_EQ(WindowRow(r.con, 2), "Work file could not be created - reissue <L>oad.");
  EXPECT_EQ(WindowRow(r.con, 3), "Command ? >");
  EXPECT_EQ(r.WorkBytes(), work);
  EXPECT_EQ(r.st.Work.WorkFile.Position(), 1);
  // The failure comes with the source file already named, so the load must not leave it open.
  EXPECT_FALSE(r.st.AuxIn.IsOpen());
  r.st.Work.WorkTempDir.clear();
}

// W that runs out of room half way: the earlier file of that name survives
// whole, no half-written file is left, and the work file keeps its place.
void ExpectFailedSaveLosesNothing(ResultsRig& r, const std::string& target) {
  // The target needs a slash in it, since everything before the last one is taken as the directory
  // to list.
  const std::string dir = target.substr(0, target.rfind('/'));
  const auto names = DirNames(dir);
  const std::string earlier = ReadFileBytes(target);
  const int64_t pos = r.st.Work.WorkFile.Position();
  r.Run(SaveResults, target + "\r");
  const auto rows = WindowRows(r.con);
  // The rows are indexed below, so a shorter window ends the helper here; ASSERT returns only from
  // this function, not from the calling test.
  ASSERT_GE(rows.size(), 8u);
  // Only the start of the row is compared, because the count reached depends on where the writing
  // failed. The rows count from 0 here, while WindowRow counts from 1.
  EXPECT_EQ(rows[5].rfind("Processing record number ", 0), 0u) << rows[5];
  EXPECT_EQ(rows[6], "File could not be written - reissue <W>rite.");
  EXPECT_EQ(rows[7], "Command ? >");
  EXPECT_EQ(ReadFileBytes(target), earlier);
  EXPECT_EQ(DirNames(dir), names);
  EXPECT_EQ(r.st.Work.WorkFile.Position(), pos);
}

// At 82 bytes a line, 64 KiB is used up within the 800th record, so both limits strike well before
// the end.
std::vector<std::string> BigResult() {
  return std::vector<std::string>(3000, std::string(80, 'q'));  // 246 000 bytes saved
}

TEST(Save, AFullDiskLosesNothing) {
  ResultsRig r;
  const std::string mnt = r.dir.Sub("small");
  ScopedTmpfs tmpfs(mnt, "size=64k");
  if (!tmpfs.Mounted()) {
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  }
  const std::string target = mnt + "/saved.txt";
  // This writes the same file that target names. It comes after the mount, which would otherwise
  // hide it.
  r.dir.Write("small/saved.txt", "the earlier result\r\n");
  r.Fill(BigResult());
  ShowPage(r.st);
  ExpectFailedSaveLosesNothing(r, target);
}

// The same with a file size limit, which needs no mount: in a child process,
// so the limit binds nothing else.
TEST(Save, AFileSizeLimitLosesNothing) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int failures = 0;
    {
      ResultsRig r;
      const std::string target = r.dir.Write("saved.txt", "the earlier result\r\n");
      r.Fill(BigResult());
      ShowPage(r.st);
      // By default this signal ends the process; ignored, it lets the write past the limit fail
      // with an error the save can report.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit lim{64 * 1024, RLIM_INFINITY};
      // The limit is set only after Fill, because the work file itself is larger than 64 KiB and
      // could not be written under it.
      setrlimit(RLIMIT_FSIZE, &lim);
      ExpectFailedSaveLosesNothing(r, target);
      // Failures recorded in the child stay in its own memory, so the exit status carries them to
      // the parent.
      failures = ::testing::Test::HasFailure() ? 1 : 0;
    }
    // Leaving with _exit keeps the child from running the remaining tests or the parent's exit
    // handlers a second time.
    _exit(failures);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by a signal";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the child's failures above";
}

TEST(Save, ToAFifoNeverBlocks) {
  ResultsRig r;
  r.Fill({"x"});
  const std::string fifo = r.dir.Sub("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  r.Run(SaveResults, "pipe\r");  // would hang here if the FIFO were opened
  EXPECT_EQ(WindowRow(r.con, 2), "File could not be written - reissue <W>rite.");
  // The path must still be a FIFO, so the save has neither written to it nor put a regular file in
  // its place.
  EXPECT_TRUE(IsFifo(fifo));
}

TEST(LoadSave, ProgressDrawnOnFramesEndsOnTheExactCount) {
  ResultsRig r;
  // With a frame due the whole time, progress is drawn during the work, and the last count must
  // still be the full 5000.
  r.host.frame_due = true;
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "line\r\n";
  r.dir.Write("in.txt", text);
  r.Run(LoadResults, "in.txt\r");
  EXPECT_GT(r.host.presents, 0);
  r.Run(SaveResults, "out.txt\r");
  EXPECT_EQ(WindowRow(r.con, 6), "Processing record number 5000");
  // The source already ends its lines with CR LF and none is too long, so loading and saving must
  // give back the same bytes.
  EXPECT_EQ(r.dir.Read("out.txt"), text);
}

}  // namespace
}  // namespace vz::test
