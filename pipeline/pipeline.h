// SPDX-License-Identifier: MIT
// Work on several threads: how many a command uses, and the pool of worker
// threads that run it.
//
// This header is the whole public API of the pipeline module.
#pragma once

#include <functional>
#include <thread>
#include <vector>

namespace vz {

// The processor cores this process may run on (at least 1).
int UsableCores();
// The threads a command that works on several uses: `requested` when above
// 0, else VAZEZA_THREADS when it holds a whole number above 0 (at most
// 1024), else the usable cores, at most 16 (more stop helping: the work is
// then bound by the memory's bandwidth and by the thread writing results).
int WorkThreads(int requested);

// A fixed set of worker threads running one body each, joined on demand
// (and at the latest when the pool goes away), so no thread outlives the
// command that started it.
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
