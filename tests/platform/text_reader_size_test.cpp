// SPDX-License-Identifier: MIT
// The text reader's end of file as the file's size at the open says it, and
// the identity of the file it opened.
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "platform/text/text.h"
#include "platform/text_files/text_files.h"
#include "tests/support/support.h"

namespace vz {
namespace {

std::vector<std::string> Lines(TextReader& in) {
  std::vector<std::string> lines;
  LineText line;
  while (!in.Eof()) {
    EXPECT_EQ(in.ReadLine(line), DosOk);
    lines.emplace_back(line.View());
  }
  return lines;
}

TEST(TextReaderSize, OnceTheSizeAtTheOpenIsReadTheFileIsRead) {
  test::TempDir td;
  FileSystem fs;
  ASSERT_EQ(fs.ChangeDir(td.Path()), DosOk);
  const std::string path = td.Write("log.txt", "one\r\ntwo\r\n");
  TextReader in;
  ASSERT_EQ(in.Open(fs, "log.txt"), DosOk);
  LineText line;
  ASSERT_EQ(in.ReadLine(line), DosOk);
  ASSERT_EQ(in.ReadLine(line), DosOk);
  // The file grows after all it held at the open was read: no read is
  // made to look for more (a small file costs one read in all).
  std::ofstream(path, std::ios::app) << "three\r\n";
  EXPECT_TRUE(in.Eof());
  // Opened again, the file's new size counts.
  ASSERT_EQ(in.Open(fs, "log.txt"), DosOk);
  EXPECT_EQ(Lines(in), (std::vector<std::string>{"one", "two", "three"}));
}

std::string ManyLines(const std::string& word, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += word + std::to_string(i) + "\r\n";
  return text;
}

TEST(TextReaderSize, AFileAppendedToWhileItIsReadEndsAtWhatItHeldWhenItsReadingBegan) {
  // Another process appends to the file at every block the reader reads:
  // the reader stops at the size the file had at the open, or, for a file
  // empty then, at what it held when its first block came. (Without that
  // bound it would read for as long as the appending went on; the hook
  // gives up after 64 blocks, so a reader that follows the growth still
  // ends here.)
  const struct {
    const char* name;
    std::string at_open;      // the file when it is opened
    std::string before_read;  // appended between the open and the first read
  } cases[] = {
      {"a few lines", ManyLines("line ", 3), ""},
      {"several blocks", ManyLines("a line of a longer file ", 40000), ""},
      {"empty at the open", "", ManyLines("came later ", 5)},
      {"empty at the open, blocks by the first read", "", ManyLines("came later ", 40000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir td;
    FileSystem fs;
    ASSERT_EQ(fs.ChangeDir(td.Path()), DosOk);
    const std::string path = td.Write("grows.txt", c.at_open);
    TextReader in;
    ASSERT_EQ(in.Open(fs, "grows.txt"), DosOk);
    std::ofstream(path, std::ios::app | std::ios::binary) << c.before_read;
    const std::string more = ManyLines("appended ", 20000);
    int blocks = 0;
    in.SetBlockHook([&] {
      if (++blocks <= 64) std::ofstream(path, std::ios::app | std::ios::binary) << more;
    });
    EXPECT_EQ(Lines(in), test::TextLines(c.at_open + c.before_read));
    EXPECT_EQ(in.Error(), DosOk);
    EXPECT_LT(blocks, 64);
  }
}

TEST(TextReaderSize, AFileThatTellsNoSizeIsReadAtMostTwoHundredFiftySixMebibytes) {
  // A process's page map tells no size and gives eight bytes for every page
  // of its address space: hundreds of gigabytes. It is read up to the
  // bound; the count gives up at twice that.
  FileSystem fs;
  TextReader in;
  if (in.Open(fs, "/proc/self/pagemap") != DosOk) GTEST_SKIP() << "no /proc/self/pagemap";
  ASSERT_EQ(in.Size(), 0);
  constexpr int64_t kBound = int64_t{256} << 20;
  int64_t read = 0;
  for (std::string_view block = in.Peek(); !block.empty() && read <= 2 * kBound;
       block = in.Peek()) {
    read += static_cast<int64_t>(block.size());
    in.Skip(block.size());
  }
  EXPECT_EQ(in.Error(), DosOk);
  EXPECT_EQ(read, kBound);
}

TEST(TextReaderSize, AFileThatTellsNoSizeIsReadToItsEnd) {
  // Files of /proc report a size of 0 and still have lines.
  FileSystem fs;
  TextReader in;
  ASSERT_EQ(in.Open(fs, "/proc/self/status"), DosOk);
  const std::vector<std::string> lines = Lines(in);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines[0].starts_with("Name:")) << lines[0];
}

TEST(TextReaderSize, TheOpenFileIsKnownByItsIdentity) {
  test::TempDir td;
  FileSystem fs;
  ASSERT_EQ(fs.ChangeDir(td.Path()), DosOk);
  const std::string path = td.Write("a.txt", "x\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  for (const std::string& name : {std::string("a.txt"), path, std::string("A.TXT")}) {
    TextReader in;
    ASSERT_EQ(in.Open(fs, name), DosOk) << name;
    EXPECT_EQ(in.Device(), st.st_dev) << name;
    EXPECT_EQ(in.Inode(), st.st_ino) << name;
  }
}

}  // namespace
}  // namespace vz
