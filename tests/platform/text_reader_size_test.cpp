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
