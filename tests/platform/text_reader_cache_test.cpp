// SPDX-License-Identifier: MIT
// The text reader tells where a file's first block came from (the system's
// cache or the disk), and reads the same bytes whichever it was.
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "platform/text_files/text_files.h"
#include "tests/support/support.h"

namespace vz {

// So a failed comparison names the source.
void PrintTo(BlockSource s, std::ostream* os) {
  *os << (s == BlockSource::Cache ? "Cache" : s == BlockSource::Disk ? "Disk" : "Unknown");
}

namespace {

// Whether the system answers a read of `path` asked of its cache alone:
// a one-byte read of a file just read (so in the cache).
bool SystemTells(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char byte;
  iovec v{&byte, 1};
  const ssize_t n = preadv2(fd, &v, 1, 0, RWF_NOWAIT);
  close(fd);
  return n >= 0 || errno == EAGAIN;
}

// Drops the file's pages from the cache, then with `first_page` reads its
// first page back alone (no read ahead), so that the cache holds that page
// and nothing after it.
void Uncache(const std::string& path, bool first_page) {
  test::DropFromCache(path);
  if (!first_page) return;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  char page[4096];
  EXPECT_EQ(pread(fd, page, sizeof page, 0), static_cast<ssize_t>(sizeof page));
  close(fd);
}

// Every byte the reader hands out, block by block; the first block's size
// in `first`.
std::string ReadAll(TextReader& in, size_t& first) {
  std::string bytes;
  first = in.Peek().size();
  for (std::string_view b = in.Peek(); !b.empty(); b = in.Peek()) {
    bytes.append(b);
    in.Skip(b.size());
  }
  return bytes;
}

TEST(TextReaderCache, TellsWhetherTheFirstBlockCameFromTheCacheAndReadsTheSameBytes) {
  test::TempDir td;
  FileSystem fs;
  ASSERT_EQ(fs.ChangeDir(td.Path()), DosOk);
  std::string text;
  for (int i = 0; text.size() < 3 * TextReader::kBufferSize; ++i) {
    text += "line " + std::to_string(i) + " of a file longer than a block\r\n";
  }
  const std::string path = td.Write("long.txt", text);
  const bool tells = SystemTells(path);
  const struct {
    const char* name;
    bool drop, first_page;
  } cases[] = {
      {"just written and read", false, false},
      {"dropped from the cache", true, false},
      {"its first page alone in the cache", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.drop) Uncache(path, c.first_page);
    // What the cache holds is told by the system's page map; where the
    // file's pages cannot be dropped (a file system in memory), they are
    // all still there.
    const bool cached = test::AllCached(path, TextReader::kBufferSize);
    TextReader in;
    ASSERT_EQ(in.Open(fs, "long.txt"), DosOk);
    EXPECT_EQ(in.FirstBlockFrom(), BlockSource::Unknown);  // nothing read yet
    size_t first = 0;
    EXPECT_EQ(ReadAll(in, first), text);
    // The first block is a whole block whatever the cache held of it.
    EXPECT_EQ(first, TextReader::kBufferSize);
    const BlockSource want =
        !tells ? BlockSource::Unknown : (cached ? BlockSource::Cache : BlockSource::Disk);
    EXPECT_EQ(in.FirstBlockFrom(), want);
    in.Close();
    EXPECT_EQ(in.FirstBlockFrom(), BlockSource::Unknown);
  }
}

TEST(TextReaderCache, AFileSystemThatCannotTellIsReadAsAnyOtherAndOthersStillTell) {
  // The system's files under /proc do not answer a read asked of the cache
  // alone (on every kernel so far); then the reader reads them plainly.
  // The same reader then still asks a file of another file system.
  const std::string proc = "/proc/version";
  std::ifstream whole(proc, std::ios::binary);
  const std::string expected((std::istreambuf_iterator<char>(whole)),
                             std::istreambuf_iterator<char>());
  ASSERT_FALSE(expected.empty());
  FileSystem fs;
  TextReader in;
  ASSERT_EQ(in.Open(fs, proc), DosOk);
  size_t first = 0;
  EXPECT_EQ(ReadAll(in, first), expected);
  EXPECT_EQ(in.FirstBlockFrom(), SystemTells(proc) ? BlockSource::Cache : BlockSource::Unknown);

  test::TempDir td;
  ASSERT_EQ(fs.ChangeDir(td.Path()), DosOk);
  const std::string path = td.Write("short.txt", "one\r\ntwo\r\n");
  ASSERT_EQ(in.Open(fs, "short.txt"), DosOk);
  EXPECT_EQ(ReadAll(in, first), "one\r\ntwo\r\n");
  EXPECT_EQ(in.FirstBlockFrom(), SystemTells(path) ? BlockSource::Cache : BlockSource::Unknown);
}

}  // namespace
}  // namespace vz
