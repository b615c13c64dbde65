// SPDX-License-Identifier: MIT
// The unordered work queue: see pipeline.h.
//
// One lock guards the jobs fed and not yet taken; a worker waits only when
// none is there, so feeding a busy queue costs no wake-up.
#include <condition_variable>
#include <deque>
#include <mutex>

#include "pipeline/pipeline.h"
#include "pipeline/pipeline_testing.h"

namespace vz {
namespace pipeline_detail {

class QueueImpl final : public QueueCore {
 public:
  QueueImpl(const PipelineShake* shake, WorkerMaker make)
      : shake_(shake != nullptr ? shake->Shake : nullptr), make_worker_(std::move(make)) {}
  ~QueueImpl() override { Finish(false); }
  void Start(int threads) {
    if (threads > 0) workers_ = pool_.Start(threads, [this](int) { WorkerLoop(); });
  }

  int Workers() const override { return workers_; }
  void Feed(std::unique_ptr<Job> job) override;
  void Finish(bool all) override;

 private:
  void WorkerLoop();
  void RunJob(Worker& worker, Job& job);

  const std::function<void()> shake_;
  WorkerMaker make_worker_;
  int workers_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;       // workers wait for jobs
  std::condition_variable done_cv_;  // Finish waits for the last job to end
  std::atomic<bool> cancelled_ = false;
  std::deque<std::unique_ptr<Job>> jobs_;
  int running_ = 0;
  int idle_ = 0;     // workers waiting for a job
  WorkerPool pool_;  // last: its threads go first
};

std::unique_ptr<QueueCore> QueueCore::Make(int threads, const PipelineShake* shake,
                                           WorkerMaker make_worker) {
  auto q = std::make_unique<QueueImpl>(shake, std::move(make_worker));
  q->Start(threads);
  return q;
}

void QueueImpl::Feed(std::unique_ptr<Job> job) {
  {
    std::lock_guard lock(mu_);
    if (cancelled_) return;
    jobs_.push_back(std::move(job));
    // A worker waits only when no job was there: where one is still busy
    // or has jobs queued, no system call is spent on a wake-up.
    if (idle_ == 0) return;
  }
  cv_.notify_one();
}

void QueueImpl::RunJob(Worker& worker, Job& job) {
  if (shake_) shake_();
  JobContext context(nullptr, {}, false, &cancelled_);
  try {
    worker.Run(context, job);
  } catch (...) {
    // The job keeps no result; the work it stood for is done later in
    // order anyway.
  }
}

void QueueImpl::WorkerLoop() {
  std::unique_ptr<Worker> worker;
  try {
    worker = make_worker_();
  } catch (...) {
    return;  // no room for its buffers: the others do its share
  }
  for (;;) {
    std::unique_ptr<Job> job;
    {
      std::unique_lock lock(mu_);
      ++idle_;
      cv_.wait(lock, [this] { return cancelled_ || !jobs_.empty(); });
      --idle_;
      if (cancelled_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      ++running_;
    }
    RunJob(*worker, *job);
    job.reset();
    bool last;
    {
      std::lock_guard lock(mu_);
      last = --running_ == 0 && jobs_.empty();
    }
    if (last) done_cv_.notify_all();
  }
}

void QueueImpl::Finish(bool all) {
  if (all) {
    // Every job fed runs to its end; this thread takes its share too, so
    // the jobs run even where no worker could be started.
    std::unique_ptr<Worker> own;
    for (;;) {
      std::unique_ptr<Job> job;
      {
        std::unique_lock lock(mu_);
        if (jobs_.empty()) {
          done_cv_.wait(lock, [this] { return running_ == 0 || !jobs_.empty(); });
          if (jobs_.empty()) break;
        }
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      if (!own) own = make_worker_();
      RunJob(*own, *job);
    }
  }
  {
    std::lock_guard lock(mu_);
    cancelled_ = true;
    jobs_.clear();
  }
  cv_.notify_all();
  pool_.Join();
}

}  // namespace pipeline_detail
}  // namespace vz
