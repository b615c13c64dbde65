// SPDX-License-Identifier: MIT
// Control: start-up, the screen layout, the command loop, help and the
// exit sequence.
//
// This header is the whole public API of the control module.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "state/state.h"

namespace vz {

// The program: start-up, the command loop until E or until the console is
// stopping, the exit sequence. Returns the exit status: 0, the DOS error
// code when the start directory cannot be restored (the message is then in
// `runtime_error`), or 128 + the host's end signal when the program was
// ended by one (the work files deleted, no closing screen).
int RunProgram(State& s, std::string& runtime_error);

// "Runtime error NNN at DIR.": the start directory could not be restored.
std::string RuntimeErrorText(int code, const std::string& start_dir);

// Acts on one command key (already upper-cased into s.CommandKey). S scans
// only when its dialogue was answered, not cut short by the console
// stopping.
void Dispatch(State& s);

// The screen layout.
void DrawMenuBar(State& s);
void OpenWorkWindow(State& s);
void ShowClosingScreen(State& s);
// The console changed size (its resize handler): draws the bar again, gives
// the work window the new area keeping what fits, and updates ScreenWidth
// and ScreenHeight. The cursor keeps its place on the screen where it can.
void FollowResize(State& s);

// Help (H): the help file in the cleared window.
void ShowHelp(State& s);

// --- the command line ---

// What the arguments ask for.
struct CommandLine {
  enum class Ask : uint8_t { FullScreen, Help, Version, Search, Refused };
  Ask What = Ask::FullScreen;
  std::string Refusal;  // Refused: the line for standard error, after "vazeza: "
  // Search: the answers to S and W as typed (code page 437).
  std::string SearchPath;
  std::string Target;
  bool Restrict = false;
  std::string Output;  // empty: the standard output
};
// The arguments after the program's name.
CommandLine ParseCommandLine(std::span<const std::string_view> args);

// How the search from the command line ended.
struct SearchEnd {
  // 0 a line was kept (a hit), 1 none was, 2 an error, 128 + N ended by
  // signal N.
  int Status = 0;
  std::string Message;        // the error's own text, for standard error
  bool OutputClosed = false;  // the standard output is a pipe no one reads any more
  std::string Notice;         // what the scan could not read, for standard error
};
// The search without the screen: S with the answers of `line` (a Search),
// then W to its output. The work file is made and deleted as S and E do;
// the console draws nothing anyone sees.
SearchEnd RunSearchCommand(State& s, const CommandLine& line);

}  // namespace vz
