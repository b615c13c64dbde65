// SPDX-License-Identifier: MIT
// The worker pool's threads: each runs its body with its own index, and the
// memory of their stacks is given back once they are joined, so a command
// that goes on with fewer threads (or none) after many were refused memory
// has all of it again.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "pipeline/pipeline.h"
#include "tests/support/support.h"

namespace vz {
namespace {

TEST(WorkerPool, EveryThreadRunsItsIndexAndItsStackGoesWhenJoined) {
  constexpr int kThreads = 16;
  const size_t before = test::MappedBytes();
  for (int round = 0; round < 3; ++round) {
    std::vector<std::atomic<int>> ran(kThreads);
    WorkerPool pool;
    ASSERT_EQ(pool.Start(kThreads, [&ran](int i) { ran[static_cast<size_t>(i)] += 1; }), kThreads);
    pool.Join();
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(ran[static_cast<size_t>(i)].load(), 1) << i;
    // Sixteen stacks of 1 MiB kept would show as 16 MiB more; a little
    // more is the threads' own bookkeeping. (A sanitizer maps memory of
    // its own for every thread.)
    if (!test::kShadowMemory) {
      EXPECT_LT(test::MappedBytes(), before + (2u << 20)) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace vz
