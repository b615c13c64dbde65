// SPDX-License-Identifier: MIT
// The processor cores the process may use: those of its affinity mask, so a
// run pinned to some cores (taskset, a container's share) counts only those;
// and the threads a command works with, chosen from them.
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "pipeline/pipeline.h"

namespace vz {

int UsableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

int WorkThreads(int requested) {
  constexpr int kMostThreads = 16;
  if (requested > 0) return requested;
  if (const char* env = std::getenv("VAZEZA_THREADS")) {
    char* end = nullptr;
    const long n = std::strtol(env, &end, 10);
    if (end != env && *end == '\0' && n > 0)
      return static_cast<int>(std::min<long>(n, kMostThreads));
  }
  return std::min(UsableCores(), kMostThreads);
}

}  // namespace vz
