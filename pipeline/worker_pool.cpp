// SPDX-License-Identifier: MIT
// The worker threads: see pipeline.h.
//
// Threads are made with an explicit stack size rather than the process's
// stack limit, which std::thread would give them: a small limit (ulimit -s)
// would leave them too little, a large one would reserve much address space
// for nothing. A thread the host refuses (too many threads, no memory for
// its stack) is simply not started.
#include <pthread.h>

#include <new>

#include "pipeline/pipeline.h"

namespace vz {

struct WorkerPool::Thread {
  pthread_t Id{};
  std::shared_ptr<const std::function<void(int)>> Body;
  int Index = 0;
};

namespace {

void* RunThread(void* arg) {
  auto* t = static_cast<WorkerPool::Thread*>(arg);
  (*t->Body)(t->Index);
  return nullptr;
}

}  // namespace

int WorkerPool::Start(int threads, std::function<void(int)> body) {
  if (threads <= 0) return 0;
  int started = 0;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return 0;
  pthread_attr_setstacksize(&attr, kStackBytes);
  try {
    auto shared = std::make_shared<const std::function<void(int)>>(std::move(body));
    threads_.reserve(threads_.size() + static_cast<size_t>(threads));
    for (int i = 0; i < threads; ++i) {
      auto t = std::make_unique<Thread>();
      t->Body = shared;
      t->Index = static_cast<int>(threads_.size());
      if (pthread_create(&t->Id, &attr, RunThread, t.get()) != 0) break;
      threads_.push_back(std::move(t));
      ++started;
    }
  } catch (const std::bad_alloc&) {
    // No memory for another thread's record: the ones started run.
  }
  pthread_attr_destroy(&attr);
  return started;
}

WorkerPool::WorkerPool() = default;

WorkerPool::~WorkerPool() { Join(); }

void WorkerPool::Join() {
  for (const std::unique_ptr<Thread>& t : threads_) pthread_join(t->Id, nullptr);
  threads_.clear();
}

}  // namespace vz
