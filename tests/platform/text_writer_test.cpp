// SPDX-License-Identifier: MIT
// Text files written line by line: the CR LF format, plain creation, and
// the safe replacement that never harms an earlier file when writing fails.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/files/files.h"
#include "platform/text_files/text_files.h"
#include "tests/support/support.h"

namespace vz {
namespace {

using test::AsUnprivileged;
using test::FileSizeLimit;

using test::TempDir;

// Drives TextWriter against real files and compares the bytes, names and modes left on disk with
// those expected. Fixture tests share one writer and a FileSystem whose current directory is a
// fresh temporary one, so bare names land there; the two TextWriterLines tests build their own. A
// writer goes through Create or CreateReplacing, then WriteLine or WriteLines, then Close. Written
// lines wait in a buffer of 256 KiB, so a full disk or a size limit shows up at a flush or at the
// Close, not at the line that caused it. Several tests size their output around that number.
class TextWriterTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test goes on with names resolved
  // against some other directory.
  void SetUp() override { ASSERT_EQ(fs_.ChangeDir(td_.Path()), DosOk); }
  // Hidden files are kept in the list, which is how tests notice a replacement's new file left
  // behind. Sorting is needed because readdir gives no fixed order. A directory that cannot be
  // opened gives an empty list.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(td_.Path().c_str())) {
      while (const dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
      }
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Uses lstat, so a link is judged by itself and not by what it points to. A missing name gives
  // 0.
  mode_t Mode(const std::string& name) const {
    struct stat st;
    return lstat(td_.Sub(name).c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }

  // Members are destroyed in reverse order: the writer goes first, while the directory it may
  // still hold a file in exists.
  TempDir td_;
  FileSystem fs_;
  TextWriter w_;
};

TEST_F(TextWriterTest, EveryLineEndsWithCrLf) {
  // The 39 bytes here outlast the 17 written below, so a file that was opened but not emptied
  // would show a leftover tail.
  td_.Write("out.txt", "an earlier, longer content that must go");
  ASSERT_EQ(w_.Create(fs_, "OUT.TXT"), DosOk);  // found ignoring case, emptied
  EXPECT_TRUE(w_.IsOpen());
  EXPECT_EQ(w_.WriteLine("first"), DosOk);
  EXPECT_EQ(w_.WriteLine(""), DosOk);
  EXPECT_EQ(w_.WriteLine(" "), DosOk);
  EXPECT_EQ(w_.WriteLine(std::string("\xB0\0\x1a", 3)), DosOk);  // bytes as they are
  EXPECT_EQ(w_.Close(), DosOk);
  EXPECT_FALSE(w_.IsOpen());
  // The length is given because the literal holds a zero byte: 7 + 2 + 3 + 5 = 17 for the four
  // lines with their ends.
  EXPECT_EQ(td_.Read("out.txt"), std::string("first\r\n\r\n \r\n\xB0\0\x1a\r\n", 17));
  EXPECT_EQ(w_.Close(), DosFileNotOpen);
  EXPECT_EQ(w_.WriteLine("x"), DosFileNotOpen);
}

TEST_F(TextWriterTest, OutputLargerThanTheBufferArrivesWhole) {
  std::string want;
  ASSERT_EQ(w_.CreateReplacing(fs_, "big.txt"), DosOk);
  // Lengths run from 0 to 96 in turn, so line ends fall at shifting places relative to the end of
  // the buffer. The total is 1,998,902 bytes, more than seven buffers.
  for (int i = 0; i < 40000; ++i) {
    std::string line(i % 97, static_cast<char>('a' + i % 26));
    ASSERT_EQ(w_.WriteLine(line), DosOk);
    want += line;
    want += "\r\n";
  }
  EXPECT_EQ(w_.Close(), DosOk);
  // Guards the test itself: were the output to fit in one buffer, no flush between lines would be
  // tried.
  EXPECT_GT(want.size(), 256u * 1024u);
  EXPECT_EQ(td_.Read("big.txt"), want);
  EXPECT_EQ(Names(), (std::vector<std::string>{"big.txt"}));
}

TEST_F(TextWriterTest, CreateRefusesWhatCannotTakeText) {
  // Opening a FIFO for writing normally blocks until a reader comes, so a writer that did not
  // refuse it could hang here instead of failing.
  ASSERT_EQ(mkfifo(td_.Sub("fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(td_.Sub("dir").c_str(), 0755), 0);
  // Two kinds of refusal: something that exists but is no regular file is access denied, while a
  // path that leads to no file name or through a missing directory is path not found. Both ways of
  // creating must agree on the code.
  const struct {
    const char* path;
    int error;
  } cases[] = {
      {"fifo", DosAccessDenied},         {"dir", DosAccessDenied}, {"/dev/null", DosAccessDenied},
      {"nodir\\x.txt", DosPathNotFound}, {"", DosPathNotFound},    {"C:", DosPathNotFound},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(w_.Create(fs_, c.path), c.error) << c.path;
    EXPECT_FALSE(w_.IsOpen());
    EXPECT_EQ(w_.CreateReplacing(fs_, c.path), c.error) << c.path;
    EXPECT_FALSE(w_.IsOpen());
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"dir", "fifo"}));
}

TEST_F(TextWriterTest, ReplacementTakesTheNameOnlyAtTheClose) {
  td_.Write("result.txt", "old\r\n");
  // Mode 0640 differs from the 0644 a new file gets under a umask of 022, so a mode carried over
  // can be told from a default one.
  ASSERT_EQ(chmod(td_.Sub("result.txt").c_str(), 0640), 0);
  ASSERT_EQ(w_.CreateReplacing(fs_, "RESULT.TXT"), DosOk);
  ASSERT_EQ(w_.WriteLine("new"), DosOk);
  // Until the close the old file stands; the new one is a hidden file beside it.
  EXPECT_EQ(td_.Read("result.txt"), "old\r\n");
  const std::vector<std::string> during = Names();
  ASSERT_EQ(during.size(), 2u);
  // A prefix test: the rest of the hidden name is left open. It sorts first because a dot comes
  // before letters, and it follows the spelling on disk, not the capitals passed in.
  EXPECT_EQ(during[0].rfind(".result.txt.", 0), 0u) << during[0];
  ASSERT_EQ(w_.Close(), DosOk);
  EXPECT_EQ(td_.Read("result.txt"), "new\r\n");
  EXPECT_EQ(Mode("result.txt"), 0640u);  // the permissions stay
  EXPECT_EQ(Names(), (std::vector<std::string>{"result.txt"}));
}

TEST_F(TextWriterTest, ReplacementOfANewNameTakesTheUsualPermissions) {
  // The mask belongs to the whole process, so it is pinned for a known result, 0666 without 022
  // being 0644, and put back after the Close.
  const mode_t mask = umask(022);
  ASSERT_EQ(w_.CreateReplacing(fs_, "fresh.txt"), DosOk);
  EXPECT_EQ(w_.WriteLine("x"), DosOk);
  EXPECT_EQ(w_.Close(), DosOk);
  umask(mask);
  EXPECT_EQ(td_.Read("fresh.txt"), "x\r\n");
  EXPECT_EQ(Mode("fresh.txt"), 0644u);
}

TEST_F(TextWriterTest, ReplacementFollowsALinkToTheFileItNames) {
  td_.Write("real/data.txt", "old");
  ASSERT_EQ(symlink("real/data.txt", td_.Sub("link.txt").c_str()), 0);
  ASSERT_EQ(symlink("link.txt", td_.Sub("link2.txt").c_str()), 0);
  ASSERT_EQ(w_.CreateReplacing(fs_, "link2.txt"), DosOk);
  ASSERT_EQ(w_.WriteLine("through the links"), DosOk);
  ASSERT_EQ(w_.Close(), DosOk);
  EXPECT_EQ(td_.Read("real/data.txt"), "through the links\r\n");
  struct stat st;
  ASSERT_EQ(lstat(td_.Sub("link.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));  // the links still stand
  ASSERT_EQ(lstat(td_.Sub("link2.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // The hidden new file was made beside the real file, and is gone.
  EXPECT_EQ(test::ReadFileBytes(td_.Sub("real/data.txt")), "through the links\r\n");
  // Counts raw entries, hidden ones included, since Names() looks at the top directory and would
  // miss a leftover here.
  DIR* d = opendir(td_.Sub("real").c_str());
  ASSERT_NE(d, nullptr);
  int entries = 0;
  while (readdir(d) != nullptr) ++entries;
  closedir(d);
  EXPECT_EQ(entries, 3);  // ".", ".." and data.txt
}

TEST_F(TextWriterTest, ReplacementRefusesATargetThatIsNotARegularFile) {
  ASSERT_EQ(mkdir(td_.Sub("dir.txt").c_str(), 0755), 0);
  td_.Write("dir.txt/inside", "kept");
  ASSERT_EQ(mkfifo(td_.Sub("fifo.txt").c_str(), 0644), 0);
  // The link shows that the kind of file is judged at the end of the link, not at the link.
  ASSERT_EQ(symlink("fifo.txt", td_.Sub("tofifo.txt").c_str()), 0);
  ASSERT_EQ(symlink("loop2", td_.Sub("loop1").c_str()), 0);
  ASSERT_EQ(symlink("loop1", td_.Sub("loop2").c_str()), 0);
  // A loop of links leads to no file: a path that cannot be followed.
  const std::pair<const char*, int> cases[] = {{"dir.txt", DosAccessDenied},
                                               {"fifo.txt", DosAccessDenied},
                                               {"tofifo.txt", DosAccessDenied},
                                               {"loop1", DosPathNotFound}};
  for (const auto& [target, code] : cases) {
    EXPECT_EQ(w_.CreateReplacing(fs_, target), code) << target;
    EXPECT_FALSE(w_.IsOpen());
  }
  EXPECT_EQ(td_.Read("dir.txt/inside"), "kept");
  EXPECT_EQ(Names(),
            (std::vector<std::string>{"dir.txt", "fifo.txt", "loop1", "loop2", "tofifo.txt"}));
}

TEST_F(TextWriterTest, ReplacementOfAReadOnlyFileIsRefused) {
  td_.Write("ro.txt", "keep");
  // The directory is open to all, so the refusal can come from the file's own mode alone. Without
  // that check, another user could make a new file here and rename it over the read-only one.
  ASSERT_EQ(chmod(td_.Path().c_str(), 0777), 0);
  ASSERT_EQ(chmod(td_.Sub("ro.txt").c_str(), 0444), 0);
  FileSystem& fs = fs_;
  EXPECT_EQ(AsUnprivileged([&] {
              TextWriter w;
              return w.CreateReplacing(fs, "ro.txt");
            }),
            DosAccessDenied);
  EXPECT_EQ(td_.Read("ro.txt"), "keep");
}

TEST_F(TextWriterTest, DirectoryThatCannotTakeTheFileIsAccessDenied) {
  td_.Write("shut/old.txt", "keep");
  ASSERT_EQ(chmod(td_.Path().c_str(), 0755), 0);
  // Mode 0555 lets others list and enter the directory but not add or rename entries. The parent's
  // 0755 lets them reach it at all.
  ASSERT_EQ(chmod(td_.Sub("shut").c_str(), 0555), 0);
  FileSystem& fs = fs_;
  EXPECT_EQ(AsUnprivileged([&] {
              TextWriter w;
              return w.Create(fs, "shut\\new.txt");
            }),
            DosAccessDenied);
  EXPECT_EQ(AsUnprivileged([&] {
              TextWriter w;
              return w.CreateReplacing(fs, "shut\\new.txt");
            }),
            DosAccessDenied);
  // The old file could be written in place, but a safe replacement needs a
  // new file beside it, and the directory takes none.
  ASSERT_EQ(chmod(td_.Sub("shut/old.txt").c_str(), 0666), 0);
  EXPECT_EQ(AsUnprivileged([&] {
              TextWriter w;
              return w.CreateReplacing(fs, "shut\\old.txt");
            }),
            DosAccessDenied);
  EXPECT_EQ(td_.Read("shut/old.txt"), "keep");
  // Without write permission back on the directory, an owner other than root could not remove
  // old.txt from it.
  chmod(td_.Sub("shut").c_str(), 0755);
}

TEST_F(TextWriterTest, AnUnfinishedReplacementIsAbandoned) {
  td_.Write("keep.txt", "earlier");
  {
    TextWriter w;
    ASSERT_EQ(w.CreateReplacing(fs_, "keep.txt"), DosOk);
    ASSERT_EQ(w.WriteLine("half"), DosOk);
  }  // gone without Close
  EXPECT_EQ(td_.Read("keep.txt"), "earlier");
  EXPECT_EQ(Names(), (std::vector<std::string>{"keep.txt"}));
  // A new Create on an open replacement abandons it the same way.
  ASSERT_EQ(w_.CreateReplacing(fs_, "keep.txt"), DosOk);
  // The plain file appears under its name at once, while the replacement's hidden file must vanish
  // without touching keep.txt.
  ASSERT_EQ(w_.Create(fs_, "other.txt"), DosOk);
  EXPECT_EQ(w_.Close(), DosOk);
  EXPECT_EQ(td_.Read("keep.txt"), "earlier");
  EXPECT_EQ(Names(), (std::vector<std::string>{"keep.txt", "other.txt"}));
}

TEST_F(TextWriterTest, FailedReplacementLeavesTheEarlierFileWhole) {
  const std::string earlier(5000, 'e');
  td_.Write("saved.txt", earlier);
  ASSERT_EQ(w_.CreateReplacing(fs_, "saved.txt"), DosOk);
  {
    FileSizeLimit limit(1000);
    ASSERT_TRUE(limit.Ok());
    // 100 lines of 32 bytes make 3200, past the limit of 1000 but far below the buffer. So every
    // line is accepted and the failure first appears when the Close flushes.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(w_.WriteLine(std::string(30, 'n')), DosOk);
    EXPECT_EQ(w_.Close(), DosWriteFault);
  }
  EXPECT_EQ(td_.Read("saved.txt"), earlier);
  EXPECT_EQ(Names(), (std::vector<std::string>{"saved.txt"}));
}

TEST_F(TextWriterTest, WriteErrorIsReportedByLaterLinesAndTheClose) {
  ASSERT_EQ(w_.Create(fs_, "plain.txt"), DosOk);
  FileSizeLimit limit(1000);
  ASSERT_TRUE(limit.Ok());
  const std::string line(1000, 'p');
  int first_error = DosOk, at = -1;
  // With its end a line takes 1002 bytes, so 262 of them pass the buffer's 262,144. The bound of
  // 600 leaves ample room for the error to come.
  for (int i = 0; i < 600 && first_error == DosOk; ++i) {
    first_error = w_.WriteLine(line);
    at = i;
  }
  EXPECT_EQ(first_error, DosWriteFault);  // once the buffer had to go out
  EXPECT_GT(at, 0);
  // This short line would fit in a buffer, yet it is refused: the error sticks to the writer until
  // the Close, which reports it again.
  EXPECT_EQ(w_.WriteLine("more"), DosWriteFault);
  EXPECT_EQ(w_.Close(), DosWriteFault);
}

// Lines handed over in groups of every shape (one, a few, many buffers'
// worth, a group ending just where the buffer fills) reach the file as the
// same lines written one by one do, on a disk with room and on ones that
// fill up part way: the same error at the same line, the same bytes left.
TEST(TextWriterLines, WriteLinesWritesWhatWriteLineWritesEvenOnAFullDisk) {
  // The fixed seed gives the same lines on every run, so a failure can be repeated.
  std::mt19937 rng(11);
  std::vector<std::string> lines(40000);  // about 1.7 MB with their ends
  for (std::string& line : lines) {
    line.resize(rng() % 81);
    // Any byte may occur, CR, LF and zero included, so line ends cannot be found by searching the
    // text.
    for (char& c : line) c = static_cast<char>(rng() % 256);
  }
  // The first seven groups take 30,207 lines, so the last is cut to the 9,793 that remain. At
  // about 42 bytes a line, 13,000 lines span two buffers.
  const std::vector<size_t> groups = {1, 2, 5000, 13000, 3197, 7, 9000, lines.size()};
  for (const char* room : {"size=8m", "size=1m", "size=700k"}) {
    SCOPED_TRACE(room);
    test::TempDir td;
    const std::string disk = td.Sub("disk");
    test::ScopedTmpfs tmpfs(disk, room);
    if (!tmpfs.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
    FileSystem fs;
    ASSERT_EQ(fs.ChangeDir(disk), DosOk);
    // One by one.
    TextWriter one;
    ASSERT_EQ(one.Create(fs, "one.txt"), DosOk);
    int64_t calls = 0;
    int one_error = DosOk;
    while (calls < static_cast<int64_t>(lines.size()) && one_error == DosOk) {
      // The count goes up before the result is known, so it includes the line that failed, just as
      // `taken` does below.
      one_error = one.WriteLine(lines[static_cast<size_t>(calls++)]);
    }
    const int one_close = one.Close();
    const std::string one_bytes = test::ReadFileBytes(disk + "/one.txt");
    // Frees the space, so that the second file meets the same room as the first and fills the disk
    // at the same byte.
    ASSERT_EQ(unlink((disk + "/one.txt").c_str()), 0);
    // In groups.
    TextWriter many;
    ASSERT_EQ(many.Create(fs, "many.txt"), DosOk);
    size_t next = 0;
    int64_t taken_all = 0;
    int many_error = DosOk;
    for (size_t g = 0; next < lines.size() && many_error == DosOk; ++g) {
      const size_t n = std::min(groups[g % groups.size()], lines.size() - next);
      std::string text;
      std::vector<uint32_t> ends;
      for (size_t i = next; i < next + n; ++i) {
        text += lines[i] + "\r\n";
        // An end is the offset just past a line's CR LF, counted from the start of this group:
        // "a\r\nb\r\n" has ends 3 and 6.
        ends.push_back(static_cast<uint32_t>(text.size()));
      }
      int64_t taken = 0;
      many_error = many.WriteLines(text, ends, taken);
      if (many_error == DosOk) {
        EXPECT_EQ(taken, static_cast<int64_t>(n));
      } else {
        // Equality is allowed on failure, as the failing line is counted and may be the last of
        // its group.
        EXPECT_LE(taken, static_cast<int64_t>(n));
      }
      taken_all += taken;
      next += n;
    }
    EXPECT_EQ(many_error, one_error);
    EXPECT_EQ(taken_all, calls) << "the failure met at another line";
    EXPECT_EQ(many.Close(), one_close);
    const std::string many_bytes = test::ReadFileBytes(disk + "/many.txt");
    EXPECT_EQ(many_bytes.size(), one_bytes.size());
    // Compared as a truth value so that a mismatch does not print more than a megabyte of raw
    // bytes.
    EXPECT_TRUE(many_bytes == one_bytes) << "the files differ";
    if (std::string(room) == "size=8m") {
      EXPECT_EQ(one_error, DosOk);
    } else {
      EXPECT_NE(one_error, DosOk) << "the disk never filled up";
    }
  }
}

TEST(TextWriterLines, AFailedFlushStopsAtTheLineThatFilledTheBufferAndLaterLinesAtOnce) {
  TextWriter closed;
  // Starts at a value no call gives, so the checks show that it was set even when the call is
  // refused.
  int64_t taken = -1;
  const std::vector<uint32_t> ends = {3, 6};
  EXPECT_EQ(closed.WriteLines("a\r\nb\r\n", ends, taken), DosFileNotOpen);
  EXPECT_EQ(taken, 1);
  // With no line to refuse, even a closed writer reports success.
  EXPECT_EQ(closed.WriteLines("", {}, taken), DosOk);
  EXPECT_EQ(taken, 0);

  test::TempDir td;
  FileSystem fs;
  ASSERT_EQ(fs.ChangeDir(td.Path()), DosOk);
  TextWriter w;
  ASSERT_EQ(w.Create(fs, "plain.txt"), DosOk);
  // The limit is set after the Create, so that the flush is what fails.
  FileSizeLimit limit(1000);
  ASSERT_TRUE(limit.Ok());
  // Lines of 1 KiB: the 256th takes the buffer to its 256 KiB exactly, and
  // the flush after it fails.
  std::string text;
  std::vector<uint32_t> big;
  for (int i = 0; i < 600; ++i) {
    text += std::string(1022, 'p') + "\r\n";
    big.push_back(static_cast<uint32_t>(text.size()));
  }
  EXPECT_EQ(w.WriteLines(text, big, taken), DosWriteFault);
  // The line whose flush failed is counted, and the other 344 are not tried.
  EXPECT_EQ(taken, 256);
  EXPECT_EQ(w.WriteLines("a\r\nb\r\n", ends, taken), DosWriteFault);
  // The failed writer refuses the first line and stops, as a loop of WriteLine calls would after
  // one call.
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(w.Close(), DosWriteFault);
}

}  // namespace
}  // namespace vz
