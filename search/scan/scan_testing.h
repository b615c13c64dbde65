// SPDX-License-Identifier: MIT
// The scan with the hooks its tests use to shake the workers' scheduling;
// for the tests of the scan module only.
#pragma once

#include <functional>

#include "search/scan/scan.h"

namespace vz {

struct ScanTestHooks {
  // Runs in the workers before each job taken and each result handed over.
  std::function<void()> Shake;
  // Every file the listing gives is read while it is listed, not only those
  // the workers reach before it ends, so every result can come from there.
  bool ReadAllWhileListing = false;
};

void ScanFilesWith(State& s, const ScanOptions& options, const ScanTestHooks& hooks);

}  // namespace vz
