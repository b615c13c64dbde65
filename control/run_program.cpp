// SPDX-License-Identifier: MIT
// The program's life: start-up, the command loop, the exit sequence.
//
// The loop reads one whole key at a time. A key with a character is
// upper-cased (a-z only) into CommandKey and dispatched; of the keys without
// one, PgDn pages forward and PgUp back, and every other one is ignored, so a
// cursor or function key can never pass for a command letter. Each command
// runs to its end before the next key is read.
#include <cstdio>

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

}  // namespace

void Dispatch(State& s) {
  switch (s.CommandKey) {
    case 'S':
      AskSearchSpec(s);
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

  while (!s.Done) {
    char command = 0;
    if (!CommandOf(c.ReadKeyEvent(), command)) continue;
    s.CommandKey = command;
    Dispatch(s);
  }

  // Back to the start-up mode: the layout is gone, so a size change from
  // here on only resizes the grid.
  c.SetResizeHandler(nullptr);
  c.SetMode();
  // The work file is closed before it is deleted; neither can fail in a way
  // the user could act on at this point.
  CloseWorkFile(s);
  DeleteWorkFiles(s);

  const int rc = s.Fs.ReturnToStartDir();
  if (rc != DosOk) {
    char code[16];
    std::snprintf(code, sizeof code, "%03d", rc);
    runtime_error = "Runtime error " + std::string(code) + " at " + s.Start.StartDir + ".";
    return rc;
  }
  c.ClrScr();
  ShowClosingScreen(s);
  c.ReadKey();
  return 0;
}

}  // namespace vz
