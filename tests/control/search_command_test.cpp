// SPDX-License-Identifier: MIT
// The search without the screen against S and W typed into their dialogues:
// the same saved bytes at one thread and at several, the status by the
// hits, each failure with its message and nothing left at the output, and
// the end by a signal in the middle of the scan.
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "control/control.h"
#include "results/results.h"
#include "tests/support/support.h"

namespace vz {
namespace {

// Sets the variable for the lifetime of one object. The destructor removes it instead of putting
// an earlier value back, so two of these must not overlap, and the object has to outlive each run
// that should see its thread count.
class ThreadsEnv {
 public:
  explicit ThreadsEnv(int n) { setenv("VAZEZA_THREADS", std::to_string(n).c_str(), 1); }
  ~ThreadsEnv() { unsetenv("VAZEZA_THREADS"); }
};

// The directory searched: code page 437 and UTF-8 lines, a saved result
// whose headers pass through, an empty file, long lines, CR LF and LF.
void MakeFiles(const test::TempDir& d) {
  d.Write("in/a.txt", "hello dos\r\nnothing here\r\nDOS and GAME\r\n");
  d.Write("in/b.TXT", "m\x81ller\nM\xc3\x9cller in UTF-8\ngame over\n");
  d.Write("in/c.txt", "");
  d.Write("in/saved.txt",
          "\xb0\xb1\xb2\xdb\xb2\xb1\xb0 Scanning Directory x.txt \xb0\xb1\xb2\xdb\xb2\xb1\xb0\r\n"
          " \r\nkept line\r\n");
  d.Write("in/long.txt", std::string(300, 'g') + "dos\n" + std::string(12, ' ') + "dos at 13\n");
  // Has the searched word but not the .txt extension, so the mask *.* takes it in and *.txt leaves
  // it out.
  d.Write("in/other.dat", "dos\n");
}

// S then W through their dialogues, as typed; the saved bytes.
std::string ThroughTheDialogues(const std::string& path, const std::string& target, bool restrict,
                                const std::string& out) {
  test::Rig rig;
  // Each answer ends with a carriage return. Without restrict the third answer is empty, so the
  // dialogue's default applies.
  rig.host.Type(path + "\r" + target + "\r" + (restrict ? "y" : "") + "\ry\r");
  rig.st.CommandKey = 'S';
  Dispatch(rig.st);
  rig.host.Type(out + "\r");
  rig.st.CommandKey = 'W';
  Dispatch(rig.st);
  // The work file is closed and then deleted, because a leftover in the searched directory would
  // be found by the later HoldsAWorkFile check and blamed on the other run.
  CloseWorkFile(rig.st);
  DeleteWorkFiles(rig.st);
  return test::ReadFileBytes(out);
}

// The caller supplies the rig, so it can set hooks and an end signal on the host before the search
// starts.
SearchEnd WithoutTheScreen(test::Rig& rig, const std::string& path, const std::string& target,
                           bool restrict, const std::string& out) {
  CommandLine line;
  line.What = CommandLine::Ask::Search;
  line.SearchPath = path;
  line.Target = target;
  line.Restrict = restrict;
  line.Output = out;
  return RunSearchCommand(rig.st, line);
}

// Looks at the directory's own entries only, by exact name. The directory must exist, since the
// iterator throws otherwise.
bool HoldsAWorkFile(const std::string& dir) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename() == kWorkFileName) return true;
  }
  return false;
}

struct Search {
  std::string mask, target;
  bool restrict;
  // Expected exit status: 0 when a line is found, 1 when none is.
  int status;
};

TEST(RunSearchCommand, SavesWhatSThenWSaveAtAnyThreadCount) {
  test::TempDir d;
  MakeFiles(d);
  const std::vector<Search> searches = {
      {"*.txt", "dos", false, 0},       {"*.*", "dos&game", false, 0},
      {"*.TXT", "m\x81ller", false, 0}, {"*.txt", "zebra|game", false, 0},
      {"*.txt", "dos", true, 0},        {"*.txt", "zebra", false, 1},
      {"*.txt", "x&", false, 1},        {"saved.txt", "absent", false, 1},
  };
  for (const int threads : {1, 4}) {
    // Covers both runs below, so the dialogues and the command work with the same thread count.
    const ThreadsEnv env(threads);
    for (const Search& c : searches) {
      SCOPED_TRACE(c.mask + " " + c.target + (c.restrict ? " restricted" : "") + " threads " +
                   std::to_string(threads));
      const std::string path = d.Sub("in") + "/" + c.mask;
      // Both outputs go beside the searched directory, not into it, so a result saved by one
      // search is never input to the next.
      const std::string want = ThroughTheDialogues(path, c.target, c.restrict, d.Sub("screen.txt"));
      // Two empty files would compare equal further down, so the dialogues must have saved
      // something, even for a search without hits.
      ASSERT_FALSE(want.empty());
      test::Rig rig;
      const SearchEnd end = WithoutTheScreen(rig, path, c.target, c.restrict, d.Sub("line.txt"));
      EXPECT_EQ(end.Status, c.status);
      EXPECT_EQ(end.Message, "");
      EXPECT_FALSE(end.OutputClosed);
      EXPECT_EQ(test::ReadFileBytes(d.Sub("line.txt")), want);
      EXPECT_FALSE(HoldsAWorkFile(d.Sub("in")));
    }
  }
}

struct Failure {
  std::string path, output, message;
};

TEST(RunSearchCommand, AFailureIsTheProgramsMessageAndLeavesNothingAtTheOutput) {
  test::TempDir d;
  MakeFiles(d);
  // The first three cases fail over the search path, the last three over the output: a missing
  // directory, a directory as the target, and the work file's own name.
  const std::vector<Failure> failures = {
      {d.Sub("none") + "/*.*", d.Sub("out.txt"),
       "Drive, Path or File does not exist - reissue <S>pecify."},
      {d.Sub("in") + "/*.xyz", d.Sub("out.txt"),
       "Bad file or path specification - reissue <S>pecify."},
      {d.Sub("in") + "/", d.Sub("out.txt"), "Bad file or path specification - reissue <S>pecify."},
      {d.Sub("in") + "/*.txt", d.Sub("missing") + "/out.txt",
       "File could not be written - reissue <W>rite."},
      {d.Sub("in") + "/*.txt", d.Sub("in"), "File could not be written - reissue <W>rite."},
      {d.Sub("in") + "/*.txt", d.Sub("in") + "/" + kWorkFileName,
       "File is the work file - reissue <W>rite."},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.path + " > " + f.output);
    test::Rig rig;
    const SearchEnd end = WithoutTheScreen(rig, f.path, "dos", false, f.output);
    EXPECT_EQ(end.Status, 2);
    EXPECT_EQ(end.Message, f.message);
    EXPECT_FALSE(std::filesystem::exists(d.Sub("out.txt")));
    EXPECT_FALSE(std::filesystem::exists(d.Sub("missing")));
    EXPECT_FALSE(HoldsAWorkFile(d.Sub("in")));
  }
  // Only the new file and the directory's own entries: no temporary file.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(d.Sub("in"))) {
    left.push_back(e.path().filename());
  }
  // MakeFiles puts six files here; one leftover from any of the cases above would make it seven.
  EXPECT_EQ(left.size(), 6u);
}

TEST(RunSearchCommand, AnEarlierFileStaysWholeWhenTheSearchFails) {
  test::TempDir d;
  MakeFiles(d);
  // The search path is what fails here, while the output is a writable file with content, so the
  // bytes show whether it was touched too early.
  d.Write("out.txt", "earlier\r\n");
  test::Rig rig;
  const SearchEnd end =
      WithoutTheScreen(rig, d.Sub("none") + "/*.*", "dos", false, d.Sub("out.txt"));
  EXPECT_EQ(end.Status, 2);
  EXPECT_EQ(d.Read("out.txt"), "earlier\r\n");
}

TEST(RunSearchCommand, ASignalInTheScanEndsItWithNoWorkFileAndNoOutput) {
  test::TempDir d;
  // Eight files of 20000 matching lines, 20 bytes each, come to 3.2 MB, meant to keep the scan
  // going until the third frame.
  std::string many;
  for (int i = 0; i < 20000; ++i) many += "line with dos in it\n";
  for (int f = 0; f < 8; ++f) d.Write("in/f" + std::to_string(f) + ".txt", many);
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    const ThreadsEnv env(threads);
    test::Rig rig;
    int frames = 0;
    bool saw_work_file = false;
    rig.host.on_frame = [&] {
      // The counter keeps rising, so this runs once. The work file is looked for at the moment the
      // signal is set, which proves the scan had begun; with fewer than three frames the flag
      // stays false and the test fails.
      if (++frames == 3) {
        saw_work_file = HoldsAWorkFile(d.Sub("in"));
        rig.host.end_signal = SIGTERM;
      }
      return false;
    };
    const SearchEnd end =
        WithoutTheScreen(rig, d.Sub("in") + "/*.txt", "dos", false, d.Sub("out.txt"));
    EXPECT_TRUE(saw_work_file) << "the signal came after the scan";
    // For SIGTERM, number 15, this is 143. The message stays empty because an end by signal is not
    // reported as a failed search.
    EXPECT_EQ(end.Status, 128 + SIGTERM);
    EXPECT_EQ(end.Message, "");
    EXPECT_FALSE(std::filesystem::exists(d.Sub("out.txt")));
    EXPECT_FALSE(HoldsAWorkFile(d.Sub("in")));
  }
}

}  // namespace
}  // namespace vz
