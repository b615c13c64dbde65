// SPDX-License-Identifier: MIT
// The hooks that shake the workers' scheduling, for the tests (and for the
// scan's entry for its tests, which passes them on).
#pragma once

#include <functional>

#include "pipeline/pipeline.h"

namespace vz {

struct PipelineShake {
  // Runs in the workers before each job taken and each result handed over
  // (in a work queue, before each job).
  std::function<void()> Shake;
};

}  // namespace vz
