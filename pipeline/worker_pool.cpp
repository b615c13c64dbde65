// SPDX-License-Identifier: MIT
// The worker threads of the scan: see pipeline.h.
#include "pipeline/pipeline.h"

namespace vz {

void WorkerPool::Start(int threads, const std::function<void(int)>& body) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back(body, i);
}

WorkerPool::~WorkerPool() { Join(); }

void WorkerPool::Join() {
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

}  // namespace vz
