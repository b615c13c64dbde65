// SPDX-License-Identifier: MIT
// What the benchmark drivers measure (time, processor time, peak memory)
// and the fingerprints of work files and screens they print. Their host,
// the scripted host with a terminal's frame clock, is the test kit's
// HeadlessHost (tests/support/rig.h): it draws progress into the grid as
// often as a terminal would and shows nothing, so what is measured is the
// work of the command and its writes into the grid, not the painting.
#pragma once

#include <sys/resource.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/console.h"

namespace vz::bench {

inline int64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// Processor time of this process so far, in user and in system mode (s).
struct CpuTime {
  double User = 0, System = 0;
};
inline CpuTime CpuTimeNow() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return {ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6,
          ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6};
}

// Peak resident set of this process in KiB, as getrusage reports it. Linux
// carries this figure across exec, so a process started by a large parent
// (a script interpreter that forked it) reports at least the parent's size.
inline long MaxRssKiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// Peak resident set of this program's own memory in KiB (the high-water
// mark of its address space, which exec starts afresh); getrusage's figure
// where the kernel does not say.
inline long PeakRssKiB() {
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f) != nullptr)
      if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    std::fclose(f);
    if (kib >= 0) return kib;
  }
  return MaxRssKiB();
}

// FNV-1a over a byte range, continued from `h`: a stable fingerprint for
// comparing work files and screens between builds.
inline uint64_t Fnv1a(std::string_view bytes, uint64_t h = 1469598103934665603ull) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// The fingerprint of a whole file (0 when it cannot be opened).
inline uint64_t HashFile(const std::string& path) {
  uint64_t h = Fnv1a("");
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return 0;
  std::vector<char> buf(1 << 20);
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) h = Fnv1a({buf.data(), n}, h);
  std::fclose(f);
  return h;
}

// The fingerprint of the screen: every cell's character and attribute, row
// by row, then the cursor's column and row.
inline uint64_t HashScreen(const Console& con) {
  uint64_t h = Fnv1a("");
  for (int y = 1; y <= con.Rows(); ++y)
    for (int x = 1; x <= con.Cols(); ++x) {
      const Cell& c = con.At(x, y);
      const char cell[2] = {static_cast<char>(c.Ch), static_cast<char>(c.Attr)};
      h = Fnv1a({cell, 2}, h);
    }
  const char cursor[2] = {static_cast<char>(con.CursorCol()), static_cast<char>(con.CursorRow())};
  return Fnv1a({cursor, 2}, h);
}

}  // namespace vz::bench
