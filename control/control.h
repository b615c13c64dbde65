// SPDX-License-Identifier: MIT
// Control: start-up, the screen layout, the command loop and the exit
// sequence.
//
// This header is the whole public API of the control module.
#pragma once

#include "state/state.h"

namespace vz {

// The program: start-up, the command loop until E, the exit sequence.
// Returns the exit status (0, or the DOS error code when the start
// directory cannot be restored; the message is then in `runtime_error`).
int RunProgram(State& s, std::string& runtime_error);

// Acts on one command key (already upper-cased into s.CommandKey).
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
