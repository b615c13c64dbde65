// SPDX-License-Identifier: MIT
// Control: start-up, the screen layout, the command loop and the exit
// sequence.
//
// This header is the whole public API of the control module.
#pragma once

#include "state/state.h"

namespace vz {

// The program: start-up, the command loop until E or until the console is
// stopping, the exit sequence. Returns the exit status: 0, the DOS error
// code when the start directory cannot be restored (the message is then in
// `runtime_error`), or 128 + the host's end signal when the program was
// ended by one (the work files deleted, no closing screen).
int RunProgram(State& s, std::string& runtime_error);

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

}  // namespace vz
