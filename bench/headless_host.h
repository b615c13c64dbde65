// A console host with no terminal behind it, for the benchmark drivers.
//
// It behaves towards the program as the real terminal does while a command
// runs: FrameDue() turns true about 30 times a second on the monotonic clock,
// so a command draws its progress into the grid exactly as often as it would
// on a terminal; Present() shows nothing, so what is measured is the work of
// the command and its writes into the grid, not the painting. Keys come from
// a script (the text a user would type), Enter once it runs out.
#pragma once

#include <sys/resource.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string_view>

#include "platform/console.h"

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

class HeadlessHost : public ConsoleHost {
 public:
  static constexpr int64_t kFrameNs = 33'000'000;

  // Queues the keys of `text` (each byte one key with that character).
  void Type(std::string_view text) {
    for (unsigned char c : text) keys_.push_back(Key{c, 0});
  }

  Key WaitKey(Console&) override {
    ++waits;
    if (keys_.empty()) {
      ++keys_missing;
      return Key{13, 0};
    }
    Key k = keys_.front();
    keys_.pop_front();
    return k;
  }
  bool FrameDue() override {
    ++frame_checks;
    int64_t now = MonotonicNs();
    if (now < next_frame_) return false;
    next_frame_ = now + kFrameNs;
    return true;
  }
  void Present(const Console&) override { ++presents; }
  void Bell() override {}

  int64_t frame_checks = 0;
  int64_t presents = 0;
  int64_t waits = 0;
  int64_t keys_missing = 0;

 private:
  std::deque<Key> keys_;
  int64_t next_frame_ = 0;
};

// FNV-1a over a byte range, continued from `h`: a stable fingerprint for
// comparing work files and screens between builds.
inline uint64_t Fnv1a(std::string_view bytes, uint64_t h = 1469598103934665603ull) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace vz::bench
