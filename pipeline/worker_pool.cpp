// SPDX-License-Identifier: MIT
// The worker threads: see pipeline.h.
//
// Threads are made with an explicit stack size rather than the process's
// stack limit, which std::thread would give them: a small limit (ulimit -s)
// would leave them too little, a large one would reserve much address space
// for nothing. A thread the host refuses (too many threads, no memory for
// its stack) is simply not started.
//
// The pool maps each thread's stack itself (a guard page below it) and
// unmaps it once the thread is joined. Stacks the C library made would be
// kept mapped for later threads, and where the address space is limited
// that would leave a command that goes on with fewer threads (or none)
// without the memory the joined ones held.
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>

#include "pipeline/pipeline.h"

namespace vz {

struct WorkerPool::Thread {
  pthread_t Id{};
  std::shared_ptr<const std::function<void(int)>> Body;
  int Index = 0;
  void* Stack = MAP_FAILED;  // the mapping: a guard page, then the stack
  size_t Mapped = 0;
  ~Thread() {
    if (Stack != MAP_FAILED) munmap(Stack, Mapped);
  }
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
  const auto guard = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  int started = 0;
  try {
    auto shared = std::make_shared<const std::function<void(int)>>(std::move(body));
    threads_.reserve(threads_.size() + static_cast<size_t>(threads));
    for (int i = 0; i < threads; ++i) {
      auto t = std::make_unique<Thread>();
      t->Body = shared;
      t->Index = static_cast<int>(threads_.size());
      t->Mapped = guard + kStackBytes;
      t->Stack = mmap(nullptr, t->Mapped, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
      if (t->Stack == MAP_FAILED || mprotect(t->Stack, guard, PROT_NONE) != 0) break;
      pthread_attr_t attr;
      if (pthread_attr_init(&attr) != 0) break;
      pthread_attr_setstack(&attr, static_cast<char*>(t->Stack) + guard, kStackBytes);
      const int made = pthread_create(&t->Id, &attr, RunThread, t.get());
      pthread_attr_destroy(&attr);
      if (made != 0) break;
      threads_.push_back(std::move(t));
      ++started;
    }
  } catch (const std::bad_alloc&) {
    // No memory for another thread's record: the ones started run.
  }
  return started;
}

WorkerPool::WorkerPool() = default;

WorkerPool::~WorkerPool() { Join(); }

void WorkerPool::Join() {
  for (const std::unique_ptr<Thread>& t : threads_) pthread_join(t->Id, nullptr);
  threads_.clear();
}

}  // namespace vz
