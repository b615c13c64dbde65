// SPDX-License-Identifier: MIT
// A fixed set of worker threads running one body each, joined on demand
// (and at the latest when the pool goes away), so no thread outlives the
// scan that started it.
#pragma once

#include <functional>
#include <thread>
#include <vector>

namespace vz {

class WorkerPool {
 public:
  WorkerPool() = default;
  // Starts `threads` threads, each running body(its index).
  WorkerPool(int threads, const std::function<void(int)>& body) { Start(threads, body); }
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts `threads` more threads, each running body(its index).
  void Start(int threads, const std::function<void(int)>& body);
  // Waits for every thread to return.
  void Join();

 private:
  std::vector<std::thread> threads_;
};

}  // namespace vz
