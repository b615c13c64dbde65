// SPDX-License-Identifier: MIT
// A rig for the tests of the scan: the scan run as S runs it after the
// dialogue, on the program's work window under the menu bar, with a host
// whose frame questions a test can watch or act on, and the hooks that
// shake the workers' scheduling. Header only: the scan's own test binary
// builds it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "results/results.h"
#include "search/query/query.h"
#include "search/scan/scan_testing.h"
#include "tests/support/support.h"

namespace vz::test {

// A host whose frame questions a test can watch or act on.
struct HookHost : ScriptedHost {
  HookHost() {
    on_frame = [this] {
      if (on_frame_check) on_frame_check();
      return frame_due;
    };
  }
  std::function<void()> on_frame_check;
};

struct ScanRig : BasicRig<HookHost> {
  ScanRig() { con.Window(1, 2, 80, 25); }
  ~ScanRig() {
    CloseWorkFile(st);
    DeleteWorkFiles(st);
  }
  // Runs a scan as S would after the dialogue: terms upper case, split,
  // window cleared.
  void Scan(const std::string& path, const std::string& target, char restrict = 'N') {
    st.Query.SearchPath = path;
    st.Query.Target.Assign(target);
    ParseTarget(st.Query);
    st.Query.RestrictAnswer = restrict;
    con.ClrScr();
    ScanFilesWith(st, options, hooks);
  }
  std::vector<std::string> Rows() const { return WindowRows(con); }
  std::string Row(int y) const { return WindowRow(con, y); }

  ScanOptions options;
  ScanTestHooks hooks;
};

}  // namespace vz::test
