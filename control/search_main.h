// SPDX-License-Identifier: MIT
// The executable's run of the search from the command line (search_main.cpp,
// beside main.cpp): no terminal, a console that draws nothing.
#pragma once

#include "control/control.h"

namespace vz {

// Runs the search `line` asks for and returns the exit status; its messages
// go to standard error. A closed output pipe ends the process by SIGPIPE.
int SearchWithoutScreen(const CommandLine& line, const std::string& exe_dir);

}  // namespace vz
