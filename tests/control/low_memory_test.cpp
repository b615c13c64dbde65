// SPDX-License-Identifier: MIT
// Commands short of memory: each one, run where the address space has room
// for no more buffers (the limit set in a child process just above what it
// uses), ends with its own "Not enough memory" message and the prompt; the
// memory running out never escapes the command to end the program, nothing
// is left beside a target, and the result in use stays.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "control/control.h"
#include "tests/support/support.h"

namespace vz {
namespace {

// What a child found, as bits of its exit status.
enum Found {
  kThrew = 1,          // the memory running out escaped the command
  kNoMessage = 2,      // the command's message is not on the screen
  kLeftSomething = 4,  // a file beside the target, or the target itself
  kResultLost = 8,     // the result in use is gone
};

// Runs `fn` in a child whose address space may not grow and whose heap
// keeps free only `room` bytes, in pieces of 1 KiB: room for what a command
// makes on the way, none for a buffer. Its bits, or -1 when the child did
// not end by itself.
int WithLittleRoom(size_t room, const std::function<int()>& fn) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    constexpr size_t kPiece = 1024;
    std::vector<void*> eaten;
    eaten.reserve(size_t{1} << 20);
    const rlimit lim{test::MappedBytes(), RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(64);
    while (eaten.size() < eaten.capacity()) {
      void* p = std::malloc(kPiece);
      if (p == nullptr) break;
      eaten.push_back(p);
    }
    if (eaten.size() == eaten.capacity()) _exit(65);
    for (size_t freed = 0; freed < room && !eaten.empty(); freed += kPiece) {
      std::free(eaten.back());
      eaten.pop_back();
    }
    int found = 0;
    try {
      found = fn();
    } catch (...) {
      found = kThrew;
    }
    _exit(found);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(LowMemory, EveryCommandSaysSoAndKeepsTheResultInUse) {
  if (test::kShadowMemory) GTEST_SKIP() << "a sanitizer's shadow memory fills the address space";
  test::TempDir dir;
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "a line with dos in it " + std::to_string(i) + "\r\n";
  dir.Write("a.txt", text);
  const std::string target = dir.Sub("out.txt");
  dir.Write("out.txt", "earlier\r\n");

  dir.Write("VAZEZA.HLP", "The help.\r\n");
  test::Rig r;
  r.st.Start.StartDir = dir.Path();
  r.con.Window(1, 2, 80, 25);
  r.host.Push(dir.Path() + "/*.txt\rdos\r\ry\r");
  r.st.CommandKey = 'S';
  Dispatch(r.st);
  ASSERT_FALSE(r.st.ScanFailed);
  ASSERT_TRUE(r.st.Work.HaveResult);
  const int64_t records = r.st.Work.WorkFile.Count();

  const struct {
    char command;
    std::string keys;
    std::string message;
  } cases[] = {
      {'S', "y\rdos\r\ry\r", "Not enough memory - reissue <S>pecify."},
      {'L', dir.Sub("a.txt") + "\r", "Not enough memory - reissue <L>oad."},
      {'W', target + "\r", "Not enough memory - reissue <W>rite."},
      {'F', "", "Not enough memory - reissue <F>orward."},
      {'H', "", "Not enough memory - reissue <H>elp."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, c.command));
    const int found = WithLittleRoom(64 << 10, [&] {
      r.host.Push(c.keys);
      r.con.ClrScr();
      r.st.CommandKey = c.command;
      Dispatch(r.st);
      int bits = 0;
      bool shown = false;
      for (const std::string& row : test::WindowRows(r.con)) {
        if (row.find(c.message) != std::string::npos) shown = true;
      }
      if (!shown) bits |= kNoMessage;
      for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
        const std::string name = e.path().filename();
        if (name != "a.txt" && name != "out.txt" && name != "VAZEZA.HLP" && name != kWorkFileName) {
          bits |= kLeftSomething;
        }
      }
      if (test::ReadFileBytes(target) != "earlier\r\n") bits |= kLeftSomething;
      if (!r.st.Work.HaveResult || r.st.Work.WorkFile.Count() != records) bits |= kResultLost;
      return bits;
    });
    EXPECT_EQ(found, 0) << "1 threw, 2 no message, 4 a file left or changed, 8 the result lost"
                        << " (64, 65: no limit could be set)";
  }
}

}  // namespace
}  // namespace vz
