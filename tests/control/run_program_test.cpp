// SPDX-License-Identifier: MIT
// The program's life through scripted keys: which keys reach the command
// dispatch and which change nothing at all, the exit sequence with its
// closing screen, the return to the start directory and its failure, a
// resize while the command loop waits, and the end by a signal the host
// reports.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>

#include "control/control.h"
#include "tests/support/support.h"

namespace vz {
namespace {

constexpr std::string_view kReturnLine =
    "                          ...... Hit any key to return to DOS";
constexpr Key kCtrlF8{0, 0x65};

// The scripted host that, at every wait, first runs the hook set for that
// wait (if any) and then records what the program shows
// and holds, so a test can compare the state before and after each key.
struct WatchingHost : test::ScriptedHost {
  struct Seen {
    std::string screen;  // whole dump: characters, attributes, cursor
    char command;
    bool done;
    int64_t page_pos;
    std::string search_path;
    int left, top, right, bottom;
    uint8_t attr;
  };

  WatchingHost() {
    on_wait = [this](Console& con) {
      const size_t n = seen.size();
      if (auto it = hooks.find(n); it != hooks.end()) it->second(con);
      seen.push_back({test::DumpScreen(con), st->CommandKey, st->Done, st->Work.PagePos,
                      st->Query.SearchPath, con.WinLeft(), con.WinTop(), con.WinRight(),
                      con.WinBottom(), con.Attr()});
    };
    on_empty = [this](Console&) {
      ADD_FAILURE() << "the key script ran out at wait " << seen.size() - 1;
      return Key{'E', 0};  // ends the loop, and answers the closing screen
    };
  }

  State* st = nullptr;
  std::vector<Seen> seen;
  std::map<size_t, std::function<void(Console&)>> hooks;
};

struct Program {
  explicit Program(int cols = 80, int rows = 25, bool colour = true)
      : con(cols, rows, colour, &host), st(con, fs) {
    host.st = &st;
  }
  int Run() { return RunProgram(st, err); }

  WatchingHost host;
  Console con;
  FileSystem fs;
  State st;
  std::string err;
};

TEST(CommandLoop, KeysThatAreNoCommandChangeNothing) {
  Program p;
  const std::vector<Key> ignored = {
      {'1', 0},   {'9', 0}, {13, 0},    {3, 0},      {26, 0},      {28, 0},      {27, 0},
      {' ', 0},   {'?', 0}, {'#', 0},   {'x', 0},    {'Z', 0},     {'a', 0},     {0, KeyDel},
      {0, KeyUp}, kCtrlF8,  {0, KeyF1}, {0, KeyIns}, {0, KeyDown}, {0, KeyHome}, {0, KeyEnd},
  };
  for (const Key& k : ignored) p.host.PushKey(k);
  p.host.Push("e ");

  EXPECT_EQ(p.Run(), 0);
  ASSERT_EQ(p.host.seen.size(), ignored.size() + 2) << "a key was not read as one command";
  const WatchingHost::Seen& first = p.host.seen[0];
  char last_command = 0;
  for (size_t i = 0; i < ignored.size(); ++i) {
    const WatchingHost::Seen& after = p.host.seen[i + 1];
    const Key k = ignored[i];
    SCOPED_TRACE("after key " + std::to_string(i) + " (char " + std::to_string(k.Char) + ", scan " +
                 std::to_string(k.Code) + ")");
    EXPECT_EQ(after.screen, first.screen);
    EXPECT_FALSE(after.done);
    EXPECT_EQ(after.page_pos, 0);
    EXPECT_EQ(after.search_path, "");
    EXPECT_EQ(after.left, first.left);
    EXPECT_EQ(after.top, first.top);
    EXPECT_EQ(after.right, first.right);
    EXPECT_EQ(after.bottom, first.bottom);
    EXPECT_EQ(after.attr, first.attr);
    // A character is the last command key even when it is none; a key
    // without one leaves the last command key alone.
    if (k.Char != 0)
      last_command = static_cast<char>(k.Char >= 'a' && k.Char <= 'z' ? k.Char - 32 : k.Char);
    EXPECT_EQ(after.command, last_command);
  }
  EXPECT_EQ(test::ScreenRow(p.con, 4), kReturnLine);
}

TEST(CommandLoop, PageKeysAndLowerCaseLettersReachTheirCommands) {
  Program p;
  // PgDn then Up: Up must not pass for 'H'; PgUp then Delete: Delete must not
  // pass for 'S'.
  for (const Key k : {Key{0, KeyPgDn}, Key{0, KeyUp}, Key{0, KeyPgUp}, Key{0, KeyDel}}) {
    p.host.PushKey(k);
  }
  p.host.Push("fbFB");
  p.host.Push("e ");
  EXPECT_EQ(p.Run(), 0);
  ASSERT_EQ(p.host.seen.size(), 10u);
  const std::string want = "FFBBFBFB";
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(p.host.seen[i + 1].command, want[i]) << "after key " << i;
    EXPECT_FALSE(p.host.seen[i + 1].done);
  }
}

class EndKey : public ::testing::TestWithParam<char> {};

TEST_P(EndKey, EndsWithTheClosingScreenAfterOneKey) {
  Program p;
  p.host.PushKey({static_cast<uint8_t>(GetParam()), 0});
  p.host.PushKey({0, KeyF1});
  EXPECT_EQ(p.Run(), 0);
  EXPECT_EQ(p.err, "");
  // One wait for the command, one for the closing screen's key.
  ASSERT_EQ(p.host.seen.size(), 2u);
  EXPECT_TRUE(p.host.Remaining() == 0);
  EXPECT_TRUE(p.st.Done);
  // The start-up mode is back: the whole screen is the window, and the
  // closing screen stands on a cleared screen.
  EXPECT_EQ(p.con.WinLeft(), 1);
  EXPECT_EQ(p.con.WinTop(), 1);
  EXPECT_EQ(p.con.WinRight(), 80);
  EXPECT_EQ(p.con.WinBottom(), 25);
  EXPECT_EQ(p.host.seen[1].screen, test::DumpScreen(p.con));
  EXPECT_EQ(test::ScreenRow(p.con, 4), kReturnLine);
  for (int y = 5; y <= 25; ++y) EXPECT_EQ(test::ScreenRow(p.con, y), "") << y;
  for (int x = 1; x <= 80; ++x) EXPECT_EQ(p.con.At(x, 25).Attr, kStartupAttr) << x;
}

INSTANTIATE_TEST_SUITE_P(CommandLoop, EndKey, ::testing::Values('E', 'e'), [](const auto& info) {
  return std::string(info.param == 'E' ? "upper" : "lower");
});

TEST(ExitSequence, ReturnsToTheStartDirectory) {
  test::TempDir tmp;
  ASSERT_EQ(mkdir(tmp.Sub("start").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(tmp.Sub("elsewhere").c_str(), 0755), 0);
  Program p;
  ASSERT_EQ(p.fs.ChangeDir(tmp.Sub("start")), DosOk);
  const std::string start = p.fs.CurrentDir();
  // A command moved to another directory (as a scan does).
  p.host.hooks[0] = [&](Console&) { ASSERT_EQ(p.fs.ChangeDir(tmp.Sub("elsewhere")), DosOk); };
  p.host.Push("e ");
  EXPECT_EQ(p.Run(), 0);
  EXPECT_EQ(p.st.Start.StartDir, start);
  EXPECT_EQ(p.fs.CurrentDir(), start);
  EXPECT_EQ(test::ScreenRow(p.con, 4), kReturnLine);
}

TEST(ExitSequence, ReturnsToAStartDirectoryDeeperThanAnyPathTheHostTakes) {
  test::DeepTree tree;
  Program p;
  ASSERT_EQ(p.fs.ChangeDir(tree.Bottom()), DosOk);
  p.host.hooks[0] = [&](Console&) { ASSERT_EQ(p.fs.ChangeDir(tree.Top()), DosOk); };
  p.host.Push("e ");
  EXPECT_EQ(p.Run(), 0);
  EXPECT_EQ(p.err, "");
  EXPECT_EQ(p.fs.CurrentDir(), tree.Bottom());
  struct stat here, bottom;
  ASSERT_EQ(fstat(p.fs.DirFd(), &here), 0);
  ASSERT_EQ(fstat(tree.BottomFd(), &bottom), 0);
  EXPECT_EQ(here.st_ino, bottom.st_ino);
  EXPECT_EQ(test::ScreenRow(p.con, 4), kReturnLine);
}

TEST(ExitSequence, StartDirectoryGoneEndsWithRuntimeError) {
  test::TempDir tmp;
  ASSERT_EQ(mkdir(tmp.Sub("start").c_str(), 0755), 0);
  Program p;
  ASSERT_EQ(p.fs.ChangeDir(tmp.Sub("start")), DosOk);
  p.host.hooks[0] = [&](Console&) { ASSERT_EQ(rmdir(tmp.Sub("start").c_str()), 0); };
  p.host.Push("E");
  EXPECT_EQ(p.Run(), 3);
  EXPECT_EQ(p.err, "Runtime error 003 at " + p.st.Start.StartDir + ".");
  EXPECT_NE(p.st.Start.StartDir.find("start"), std::string::npos);
  // No closing screen and no wait for its key.
  EXPECT_EQ(p.host.seen.size(), 1u);
  for (int y = 1; y <= 25; ++y) EXPECT_EQ(test::ScreenRow(p.con, y), "") << y;
}

TEST(CommandLoop, ResizeWhileWaitingRedrawsTheLayout) {
  Program p;
  p.host.hooks[1] = [](Console& con) { con.Resize(100, 40); };
  p.host.Push("12e ");
  EXPECT_EQ(p.Run(), 0);
  ASSERT_EQ(p.host.seen.size(), 4u);
  const WatchingHost::Seen& resized = p.host.seen[1];
  EXPECT_EQ(resized.left, 1);
  EXPECT_EQ(resized.top, 2);
  EXPECT_EQ(resized.right, 100);
  EXPECT_EQ(resized.bottom, 40);
  EXPECT_EQ(resized.attr, 0x1F);
  EXPECT_NE(resized.screen.find("|    Specify Search    Back    Forward    End     Load   Write "
                                "Help              " +
                                std::string(20, ' ') + "|"),
            std::string::npos);
  // A key after the resize changes nothing more.
  EXPECT_EQ(p.host.seen[2].screen, resized.screen);
  EXPECT_EQ(p.st.ScreenWidth, 100);
  EXPECT_EQ(p.st.ScreenHeight, 40);
  // The closing screen comes on the new size.
  EXPECT_EQ(p.con.Cols(), 100);
  EXPECT_EQ(test::ScreenRow(p.con, 4), kReturnLine);
}

// The program is to end (the host's end signal) at a wait for a key: no
// key is acted on from there, the dialogue asks nothing more and no scan
// follows it; the work files are closed and deleted, no closing screen is
// drawn, and the status is 128 + the signal's number. At the closing
// screen's key the status is the same.
TEST(EndSignal, EndsTheProgramAtTheWaitWithTheSignalsStatus) {
  test::TempDir tmp;
  tmp.Write("a.txt", "dos one\r\ndos two\r\n");
  const std::string path = tmp.Path() + "/*.txt\r";
  const std::string search = "S" + path + "dos\r\ry\r";
  const size_t searched = test::ParseKeys(search).size();
  struct Case {
    const char* name;
    std::string keys;
    size_t end_at;  // the wait the signal comes at
    int sig;
    bool scanned, closing_screen;
  };
  const Case cases[] = {
      {"a key of the command loop", search + "F", searched, SIGTERM, true, false},
      {"an answer of the dialogue", search, 1 + test::ParseKeys(path).size(), SIGINT, false, false},
      {"the closing screen's key", search + "E ", searched + 1, SIGHUP, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program p;
    p.host.Push(c.keys);
    p.host.hooks[c.end_at] = [&](Console&) { p.host.end_signal = c.sig; };
    EXPECT_EQ(p.Run(), 128 + c.sig);
    EXPECT_EQ(p.err, "");
    // No wait after the one the signal came at, and nothing drawn since.
    ASSERT_EQ(p.host.seen.size(), c.end_at + 1);
    EXPECT_EQ(p.host.seen.back().screen, test::DumpScreen(p.con));
    EXPECT_EQ(test::ScreenRow(p.con, 4) == kReturnLine, c.closing_screen);
    EXPECT_EQ(!p.st.Work.WorkFilesMade.empty(), c.scanned);
    // Every work file is gone: the directory holds its text file alone.
    EXPECT_FALSE(p.st.Work.WorkFile.IsOpen());
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(tmp.Path()))
      left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"a.txt"});
  }
}

}  // namespace
}  // namespace vz
