// The worker threads of the scan: see worker_pool.h.
#include "search/worker_pool.h"

namespace vz {

WorkerPool::WorkerPool(int threads, const std::function<void(int)>& body) {
  threads_.reserve(static_cast<size_t>(threads));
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
