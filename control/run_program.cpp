// SPDX-License-Identifier: MIT
// The program's life: start-up, the command loop, the exit sequence.
//
// The loop reads one whole key at a time. A key with a character is
// upper-cased (a-z only) into CommandKey and dispatched; of the keys without
// one, PgDn pages forward and PgUp back, and every other one is ignored, so a
// cursor or function key can never pass for a command letter. Each command
// runs to its end before the next key is read.
//
// The loop also ends when the console is stopping (the host's end signal: a
// signal that ends the program, or a terminal that went away). Whatever ran
// then has returned of itself; the loop closes and deletes the work files,
// shows no closing screen, and returns 128 + the signal's number. A signal
// at the closing screen's key gives that status too.
#include <cstdio>
#include <new>
#include <string_view>

#include "control/control.h"
#include "results/results.h"
#include "search/query/query.h"
#include "search/scan/scan.h"

namespace vz {

namespace {

// The command a key stands for; false for a key that is no command at all.
bool CommandOf(Key k, char& command) {
  if (k.Char != 0) {
    command = UpperAscii(static_cast<char>(k.Char));
    return true;
  }
  switch (k.Code) {
    case KeyPgDn:
      command = 'F';
      return true;
    case KeyPgUp:
      command = 'B';
      return true;
    default:
      return false;
  }
}

// The end for a signal: the work files go; the terminal is its owner's to
// restore.
int EndBySignal(State& s) {
  CloseWorkFile(s);
  DeleteWorkFiles(s);
  return 128 + s.Con.EndSignal();
}

// What a command that found no memory for its work, even on one thread
// alone, says; the result in use stays as it was.
std::string_view NoMemoryMessage(char command) {
  switch (command) {
    case 'S':
      return "Not enough memory - reissue <S>pecify.";
    case 'L':
      return "Not enough memory - reissue <L>oad.";
    case 'W':
      return "Not enough memory - reissue <W>rite.";
    case 'F':
      return "Not enough memory - reissue <F>orward.";
    case 'B':
      return "Not enough memory - reissue <B>ack.";
    default:
      return "Not enough memory - reissue <H>elp.";
  }
}

void RunCommand(State& s) {
  switch (s.CommandKey) {
    case 'S':
      AskSearchSpec(s);
      // A dialogue cut short by the program's end asks for no scan.
      if (s.Con.Stopping()) break;
      ScanFiles(s);
      if (!s.ScanFailed) OpenWorkFileForReading(s);
      break;
    case 'B':
      PageBack(s);
      break;
    case 'F':
      ShowPage(s);
      break;
    case 'E':
      s.Done = true;
      break;
    case 'L':
      LoadResults(s);
      break;
    case 'W':
      SaveResults(s);
      break;
    case 'H':
      ShowHelp(s);
      break;
    default:
      break;  // not a command: nothing shown, the next key is read
  }
}

}  // namespace

void Dispatch(State& s) {
  // The commands say so themselves where their memory runs out in the
  // middle of their work; this is for what is left (a buffer made on the
  // way), so that no command ever ends the program.
  try {
    RunCommand(s);
  } catch (const std::bad_alloc&) {
    if (s.Con.WhereX() != 1) s.Con.WriteLn();
    ShowFailure(s.Con, NoMemoryMessage(s.CommandKey));
  }
}

std::string RuntimeErrorText(int code, const std::string& start_dir) {
  char number[16];
  std::snprintf(number, sizeof number, "%03d", code);
  return "Runtime error " + std::string(number) + " at " + start_dir + ".";
}

int RunProgram(State& s, std::string& runtime_error) {
  Console& c = s.Con;
  s.Start.StartDir = s.Fs.CurrentDir();
  s.Fs.HoldStartDir();
  s.Query.SearchPath.clear();
  DrawMenuBar(s);
  OpenWorkWindow(s);
  c.SetResizeHandler([&s] { FollowResize(s); });
  s.Done = false;
  s.Work.PagePos = 0;

  while (!s.Done && !c.Stopping()) {
    const Key key = c.ReadKeyEvent();
    // A key handed out once the program is to end is no command.
    if (c.Stopping()) break;
    char command = 0;
    if (!CommandOf(key, command)) continue;
    s.CommandKey = command;
    Dispatch(s);
  }

  // The layout is gone, so a size change from here on only resizes the
  // grid.
  c.SetResizeHandler(nullptr);
  if (c.Stopping()) return EndBySignal(s);
  // Back to the start-up mode.
  c.SetMode();
  // The work file is closed before it is deleted; neither can fail in a way
  // the user could act on at this point.
  CloseWorkFile(s);
  DeleteWorkFiles(s);

  const int rc = s.Fs.ReturnToStartDir();
  if (rc != DosOk) {
    runtime_error = RuntimeErrorText(rc, s.Start.StartDir);
    return rc;
  }
  c.ClrScr();
  ShowClosingScreen(s);
  c.ReadKey();
  return c.Stopping() ? 128 + c.EndSignal() : 0;
}

}  // namespace vz
