// SPDX-License-Identifier: MIT
// A replacing save of a private file never lets another user read what is
// being written: the new file beside the target has the target's mode from
// its first byte to its rename, checked as another user at points all
// through a large save.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/files/files.h"
#include "platform/text_files/text_files.h"
#include "tests/support/support.h"

namespace vz {
namespace {

using test::TempDir;

// As another user: how many entries of `dir` it could open for reading
// (0 when none), or 100 when it found fewer than `at_least` entries.
int OthersOpen(const std::string& dir, size_t at_least) {
  return test::AsUnprivileged([&] {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return 101;
    std::vector<std::string> names;
    while (const dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    if (names.size() < at_least) return 100;
    int opened = 0;
    for (const std::string& n : names) {
      const int fd = open((dir + "/" + n).c_str(), O_RDONLY | O_NONBLOCK);
      if (fd >= 0) {
        ++opened;
        close(fd);
      }
    }
    return opened;
  });
}

TEST(TextWriterPrivacy, AReplacedPrivateFileIsNeverReadableByOthersDuringTheSave) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir td;
  ASSERT_EQ(chmod(td.Path().c_str(), 0755), 0);
  const std::string target = td.Write("private.txt", "old secret\r\n");
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  const mode_t old_mask = umask(0);  // the widest umask: only the code keeps others out
  FileSystem fs;
  ASSERT_EQ(fs.ChangeDir(td.Path()), DosOk);
  TextWriter w;
  ASSERT_EQ(w.CreateReplacing(fs, "private.txt"), DosOk);
  const int before = OthersOpen(td.Path(), 2);
  if (before < 0) {
    umask(old_mask);
    GTEST_SKIP() << "cannot run a child as another user here";
  }
  EXPECT_EQ(before, 0) << "just made";
  const std::string line(70, 's');
  for (int part = 1; part <= 4; ++part) {
    for (int i = 0; i < 20000; ++i) ASSERT_EQ(w.WriteLine(line), DosOk);
    EXPECT_EQ(OthersOpen(td.Path(), 2), 0) << "after part " << part << " of the lines";
  }
  ASSERT_EQ(w.Close(), DosOk);
  umask(old_mask);
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 4 * 20000 * 72);
  EXPECT_EQ(OthersOpen(td.Path(), 1), 0) << "after the rename";
  // The check is sound: a file open to all is opened.
  const std::string open_to_all = td.Write("public.txt", "x");
  ASSERT_EQ(chmod(open_to_all.c_str(), 0644), 0);
  EXPECT_EQ(OthersOpen(td.Path(), 2), 1);
}

}  // namespace
}  // namespace vz
