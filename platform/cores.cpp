// SPDX-License-Identifier: MIT
// The processor cores the process may use: those of its affinity mask, so a
// run pinned to some cores (taskset, a container's share) counts only those.
#include <sched.h>

#include <algorithm>
#include <thread>

#include "platform/files.h"

namespace vz {

int UsableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace vz
