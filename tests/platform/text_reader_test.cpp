// SPDX-License-Identifier: MIT
// Text files read line by line: line ends, Ctrl-Z, long lines, block
// boundaries, block access, and what may be opened at all.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "platform/text/text.h"
#include "platform/text_files/text_files.h"
#include "tests/support/support.h"

namespace vz {
namespace {

using test::AsUnprivileged;

using test::TempDir;
constexpr size_t kBuf = TextReader::kBufferSize;

class TextReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(fs_.ChangeDir(td_.Path()), DosOk); }

  // Every line of the file, read the way the scan reads: test the end, then
  // read a line.
  std::vector<std::string> Lines(const std::string& name) {
    std::vector<std::string> lines;
    EXPECT_EQ(reader_.Open(fs_, name), DosOk) << name;
    LineText line;
    while (!reader_.Eof() && lines.size() < 100000) {
      EXPECT_EQ(reader_.ReadLine(line), DosOk);
      lines.emplace_back(line.View());
    }
    EXPECT_EQ(reader_.Error(), DosOk);
    reader_.Close();
    return lines;
  }
  std::vector<std::string> LinesOf(std::string_view bytes) {
    td_.Write("t.txt", bytes);
    return Lines("t.txt");
  }

  TempDir td_;
  FileSystem fs_;
  TextReader reader_;
};

using LineList = std::vector<std::string>;

struct LineCase {
  std::string bytes;
  LineList lines;
};

TEST_F(TextReaderTest, LineEndsAndTheEndOfTheText) {
  const std::string x80(80, 'x');
  const LineCase cases[] = {
      {"", {}},
      {"abc", {"abc"}},  // a last line without an end is still a line
      {"abc\r\n", {"abc"}},
      {"a\r\n\r\n", {"a", ""}},
      {"a\rb\rc\r", {"a", "b", "c"}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
      {"\r\n", {""}},
      {"\n\r", {"", ""}},  // CR after LF is a line end of its own
      {"\r\r\n\n", {"", "", ""}},
      {"ab\x1a"
       "cd\r\nef",
       {"ab"}},  // Ctrl-Z ends the text
      {"\x1a"
       "abc",
       {}},
      {"ab\r\n\x1a", {"ab"}},
      {"ab\r\x1a\n", {"ab"}},
      {std::string("a\0b\r\n\0", 6), {std::string("a\0b", 3), std::string(1, '\0')}},
      {x80 + "\r\n" + x80 + "y\r\nnext", {x80, x80, "next"}},
      {std::string(300, 'z') + "\nafter", {std::string(80, 'z'), "after"}},
      {"\xB0\xB1\xDB\r\n", {"\xB0\xB1\xDB"}},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(LinesOf(c.bytes), c.lines) << testing::PrintToString(c.bytes);
  }
}

TEST_F(TextReaderTest, LineEndsAcrossTheBlockBoundary) {
  const std::string fill(kBuf - 1, 'x');  // the next byte is the block's last
  const std::string x80(80, 'x');
  const LineCase cases[] = {
      {fill + "\r\nnext\r\n", {x80, "next"}},  // CR last in the block, LF first in the next
      {fill + "\r\rnext", {x80, "", "next"}},
      {fill + "\r", {x80}},  // the file ends with the block
      {fill + "\n", {x80}},
      {fill + "a", {x80}},
      {fill + "a\r\n", {x80}},
      {fill + "\x1a"
              "more",
       {x80}},
      {fill + "a\x1a"
              "more",
       {x80}},  // Ctrl-Z first in the next block
      {"ab\r\n" + std::string(kBuf - 4, 'y') + "\r\nzz", {"ab", std::string(80, 'y'), "zz"}},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(LinesOf(c.bytes), c.lines) << "block boundary case of " << c.bytes.size();
  }
}

TEST_F(TextReaderTest, LongLineIsCutWithoutHoldingIt) {
  // A line over several blocks, then more lines.
  std::string bytes(3 * kBuf + 17, 'q');
  bytes += "\r\nsecond\r\n";
  EXPECT_EQ(LinesOf(bytes), (LineList{std::string(80, 'q'), "second"}));

  // A sparse file: 64 MiB of zero bytes in one line, then a last line.
  const std::string path = td_.Sub("sparse.dat");
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const off_t big = 64 << 20;
  ASSERT_EQ(ftruncate(fd, big), 0);
  ASSERT_EQ(pwrite(fd, "\r\nlast", 6, big), 6);
  close(fd);
  EXPECT_EQ(Lines("sparse.dat"), (LineList{std::string(80, '\0'), "last"}));
}

TEST_F(TextReaderTest, EndIsKnownRightAfterTheLastLine) {
  td_.Write("t.txt", "one\r\ntwo\r\n");
  ASSERT_EQ(reader_.Open(fs_, "t.txt"), DosOk);
  LineText line;
  EXPECT_FALSE(reader_.Eof());
  EXPECT_EQ(reader_.ReadLine(line), DosOk);
  EXPECT_EQ(line.View(), "one");
  EXPECT_FALSE(reader_.Eof());
  EXPECT_EQ(reader_.ReadLine(line), DosOk);
  EXPECT_EQ(line.View(), "two");
  EXPECT_TRUE(reader_.Eof());
  // Reading on at the end gives empty lines and no error.
  EXPECT_EQ(reader_.ReadLine(line), DosOk);
  EXPECT_TRUE(line.Empty());
  EXPECT_TRUE(reader_.Eof());
  reader_.Close();
  EXPECT_FALSE(reader_.IsOpen());
  EXPECT_TRUE(reader_.Eof());
  EXPECT_EQ(reader_.ReadLine(line), DosFileNotOpen);
}

TEST_F(TextReaderTest, OneBufferServesEveryFile) {
  td_.Write("a.txt", "first");
  td_.Write("b.txt", "second");
  ASSERT_EQ(reader_.Open(fs_, "a.txt"), DosOk);
  const char* block = reader_.Peek().data();
  ASSERT_EQ(reader_.Open(fs_, "b.txt"), DosOk);  // an open reader is closed first
  const std::string_view view = reader_.Peek();
  EXPECT_EQ(view, "second");
  EXPECT_EQ(view.data(), block);
}

TEST_F(TextReaderTest, PeekAndSkipGiveTheTextBlockByBlock) {
  std::string bytes;
  for (int i = 0; bytes.size() < 2 * kBuf + 1000; ++i)
    bytes += "line " + std::to_string(i) + "\r\n";
  const std::string text = bytes;
  bytes +=
      "\x1a"
      "never seen";
  td_.Write("t.txt", bytes);
  ASSERT_EQ(reader_.Open(fs_, "t.txt"), DosOk);
  std::string got;
  int blocks = 0;
  for (std::string_view v = reader_.Peek(); !v.empty(); v = reader_.Peek()) {
    EXPECT_LE(v.size(), kBuf);
    got.append(v.substr(0, 100));  // part, then the rest: Skip counts
    reader_.Skip(100);
    const std::string_view rest = reader_.Peek();
    got.append(rest);
    reader_.Skip(rest.size());
    ++blocks;
  }
  EXPECT_EQ(got, text);
  EXPECT_GE(blocks, 3);
  EXPECT_TRUE(reader_.Eof());
}

// A reader whose caller finds the Ctrl-Z itself still never hands out a
// byte past one through ReadLine, Eof and Peek: read that way, every file
// gives the lines of the reader that searches each block as it reads it,
// whether the Ctrl-Z stands at a line start, inside a line, between CR and
// LF, at a block edge or in a line longer than a block.
TEST_F(TextReaderTest, ACallerThatFindsCtrlZStillGetsNoTextPastIt) {
  std::mt19937 rng(26);
  const std::vector<size_t> near = {0, 1, kBuf - 2, kBuf - 1, kBuf, kBuf + 1, 2 * kBuf - 1};
  for (int round = 0; round < 60; ++round) {
    std::string bytes;
    const size_t size = 3 * kBuf + rng() % 1000;
    while (bytes.size() < size) {
      const unsigned r = rng() % 40;
      bytes += r == 0 ? std::string(kBuf + rng() % 100, 'L') : std::string(rng() % 90, 'a');
      bytes += rng() % 2 ? "\r\n" : (rng() % 2 ? "\n" : "\r");
    }
    const size_t at = round < 28 ? near[round % near.size()] + round / 7 : rng() % bytes.size();
    if (at < bytes.size()) bytes[at] = 26;
    if (round % 5 == 0 && at + 1 < bytes.size()) bytes[at + 1] = 26;  // two in a row
    const LineList want = LinesOf(bytes);

    for (const bool peek_first : {false, true}) {
      SCOPED_TRACE("round " + std::to_string(round) + (peek_first ? ", peeked" : ""));
      ASSERT_EQ(reader_.Open(fs_, "t.txt"), DosOk);
      reader_.SetCallerFindsCtrlZ(true);
      if (peek_first) {
        const std::string_view first = reader_.Peek();
        EXPECT_EQ(first.find('\x1A'), std::string_view::npos);
      }
      LineList got;
      LineText line;
      while (!reader_.Eof() && got.size() < 100000) {
        EXPECT_EQ(reader_.ReadLine(line), DosOk);
        got.emplace_back(line.View());
      }
      reader_.SetCallerFindsCtrlZ(false);
      reader_.Close();
      EXPECT_EQ(got, want);
    }
  }
}

TEST_F(TextReaderTest, PathsResolveAgainstTheCurrentDirectoryIgnoringCase) {
  td_.Write("Sub/Data.Txt", "inside\r\n");
  ASSERT_EQ(fs_.ChangeDir("SUB"), DosOk);
  EXPECT_EQ(Lines("DATA.TXT"), (LineList{"inside"}));
  ASSERT_EQ(fs_.ChangeDir(".."), DosOk);
  EXPECT_EQ(Lines("sub\\data.txt"), (LineList{"inside"}));

  // OpenHere opens a plain ASCII name as it is in the current directory,
  // and nothing it would have to resolve.
  ASSERT_EQ(fs_.ChangeDir("SUB"), DosOk);
  td_.Write("Sub/\xC3\xA9.txt", "accent\r\n");
  EXPECT_EQ(reader_.OpenHere(fs_, "Data.Txt"), DosOk);
  reader_.Close();
  for (const char* other : {"DATA.TXT", "..\\Sub\\Data.Txt", "\x82.txt", "none.txt"}) {
    EXPECT_EQ(reader_.OpenHere(fs_, other), DosFileNotFound) << other;
    EXPECT_FALSE(reader_.IsOpen());
    EXPECT_EQ(reader_.Open(fs_, other),
              std::string_view(other) == "none.txt" ? DosFileNotFound : DosOk)
        << other;
    reader_.Close();
  }
}

TEST_F(TextReaderTest, OpenRefusesWhatIsNotARegularFileWithoutBlocking) {
  td_.Write("real.txt", "x");
  ASSERT_EQ(mkfifo(td_.Sub("fifo").c_str(), 0644), 0);  // no writer: a plain open would hang
  ASSERT_EQ(mkdir(td_.Sub("dir").c_str(), 0755), 0);
  ASSERT_EQ(symlink("/dev/null", td_.Sub("devlink").c_str()), 0);
  ASSERT_EQ(symlink("fifo", td_.Sub("fifolink").c_str()), 0);
  ASSERT_EQ(symlink("real.txt", td_.Sub("reallink").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", td_.Sub("dangling").c_str()), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = td_.Sub("sock");
  sock_path.copy(addr.sun_path, sizeof(addr.sun_path) - 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);

  const struct {
    const char* path;
    int error;
  } cases[] = {
      {"fifo", DosAccessDenied},
      {"fifolink", DosAccessDenied},
      {"dir", DosAccessDenied},
      {"devlink", DosAccessDenied},
      {"/dev/null", DosAccessDenied},
      {"sock", DosAccessDenied},
      {"missing.txt", DosFileNotFound},
      {"dangling", DosFileNotFound},
      {"nodir\\x.txt", DosPathNotFound},
      {"real.txt\\x", DosPathNotFound},
      {"", DosFileNotFound},
      {"C:", DosFileNotFound},
      {"reallink", DosOk},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reader_.Open(fs_, c.path), c.error) << c.path;
    EXPECT_EQ(reader_.IsOpen(), c.error == DosOk) << c.path;
    reader_.Close();
  }
  close(sock);
}

TEST_F(TextReaderTest, UnreadableFileIsAccessDenied) {
  td_.Write("secret.txt", "x");
  ASSERT_EQ(chmod(td_.Path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(td_.Sub("secret.txt").c_str(), 0), 0);
  FileSystem& fs = fs_;
  EXPECT_EQ(AsUnprivileged([&] {
              TextReader r;
              return r.Open(fs, "SECRET.TXT");
            }),
            DosAccessDenied);
}

}  // namespace
}  // namespace vz
