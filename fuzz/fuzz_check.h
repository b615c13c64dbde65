// SPDX-License-Identifier: MIT
// Shared by the fuzz targets: a check that aborts with a message (libFuzzer
// then keeps the input as a crash), and the test kit's scratch directory
// and whole files (tests/support) with their failures made checks. The
// reference models the targets check against are the kit's (models.h).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/support/files.h"

#define FUZZ_CHECK(cond)                                                            \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

namespace vz::fuzz {

// A private directory in memory where possible (/dev/shm), else under the
// temporary directory; removed with its files when the process ends.
inline const vz::test::ScratchDir& Scratch() {
  static const vz::test::ScratchDir dir("vz-fuzz", true);
  FUZZ_CHECK(dir.Ok());
  return dir;
}

// Writes `bytes` to `path`, replacing what was there.
inline void WriteWhole(const std::string& path, std::string_view bytes) {
  FUZZ_CHECK(vz::test::WriteFileBytes(path, bytes));
}

inline std::string ReadWhole(const std::string& path) {
  std::string bytes;
  FUZZ_CHECK(vz::test::ReadFileBytes(path, bytes));
  return bytes;
}

}  // namespace vz::fuzz
