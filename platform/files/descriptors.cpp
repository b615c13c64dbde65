// SPDX-License-Identifier: MIT
// How many descriptors this process may still open.
//
// A new descriptor takes the lowest free number, and none at or above the
// soft limit on open files is given out, so what may still be opened is the
// numbers below that limit less those of the descriptors open there. Those
// are counted from /proc/self/fd, one directory listing whatever the limit;
// where that cannot be listed (no /proc, or no descriptor left to list it
// with) each descriptor number below the limit is asked about instead, up
// to a bound that keeps the question cheap.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "platform/files/files.h"

namespace vz {

namespace {

// Descriptor numbers asked about one by one at most.
constexpr int64_t kProbeBound = 1 << 16;

// The descriptors open now below `below`, from /proc; -1 when it cannot be
// listed. The descriptor of the listing itself is not counted.
int64_t CountFromProc(int64_t below) {
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  const int own = dirfd(d);
  int64_t n = 0;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const int64_t fd = std::strtoll(e->d_name, nullptr, 10);
    if (fd < below && fd != own) ++n;
  }
  closedir(d);
  return n;
}

int64_t CountByProbing(int64_t below) {
  int64_t n = 0;
  for (int64_t fd = 0; fd < below; ++fd) {
    if (fcntl(static_cast<int>(fd), F_GETFD) != -1) ++n;
  }
  return n;
}

}  // namespace

int FreeDescriptors() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  const int64_t limit = lim.rlim_cur == RLIM_INFINITY
                            ? INT_MAX
                            : static_cast<int64_t>(std::min<rlim_t>(lim.rlim_cur, INT_MAX));
  int64_t open = CountFromProc(limit);
  if (open < 0) open = CountByProbing(std::min(limit, kProbeBound));
  return static_cast<int>(std::max<int64_t>(0, limit - open));
}

}  // namespace vz
