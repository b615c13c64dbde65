// SPDX-License-Identifier: MIT
// The program's procedures set up without a terminal, for the unit tests,
// the fuzz targets and the benchmark drivers alike (no test framework): a
// console on a scripted host (tools/host), a file system and the state
// record, and the host that keeps a terminal's frame clock.
#pragma once

#include "platform/console/console.h"
#include "platform/files/files.h"
#include "state/state.h"
#include "tools/host/scripted_host.h"

namespace vz::test {

// Everything a procedure needs: the host, the console on it, a file system
// and the state record. The state's StartDir is the file system's current
// directory at construction.
template <typename Host>
struct BasicRig {
  explicit BasicRig(int cols = 80, int rows = 25, bool colour = true)
      : con(cols, rows, colour, &host), st(con, fs) {
    st.Start.StartDir = fs.CurrentDir();
  }
  Host host;
  Console con;
  FileSystem fs;
  State st;
};

// The scripted host behaving towards the program as the real terminal does
// while a command runs: FrameDue() turns true about 30 times a second on the
// monotonic clock, so a command draws its progress into the grid exactly as
// often as it would on a terminal; Present() shows nothing. Keys are the
// text a user would type (Type), Enter once it runs out.
struct HeadlessHost : ScriptedHost {
  HeadlessHost() {
    on_frame = [this] { return clock.Due(); };
  }
  FrameClock clock;
};

}  // namespace vz::test
