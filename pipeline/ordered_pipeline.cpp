// SPDX-License-Identifier: MIT
// The ordered pipeline: see pipeline.h.
//
// Every job not yet committed has a slot, in key order, so the head is the
// first slot. A slot holds the job until a worker takes it, then the
// results the worker hands over until the committer takes them, then the
// job's end. The lock is held only to move jobs and results between the
// slots and the threads, never while a job runs or a result is committed.
//
// Waking costs a system call, and a worker woken to find nothing to do
// costs the committer the lock it fights for, so a worker is woken only
// when it can go on, and by name: a new job wakes one worker waiting for a
// job; the workers held by the cap wait in line, each on its own condition
// variable, and each result the committer takes lets the first of them go
// on while there is room; when the head moves on, the worker of the new
// head (held as one that was not the head) or one that would take it is
// woken; and the head's own worker when its own results had filled the
// cap. The committer is woken only by what the head does.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <set>

#include "pipeline/pipeline.h"

namespace vz {

// --- what a job sees ---

bool JobContext::Publish(std::unique_ptr<Result> result) {
  return pipeline_ != nullptr && pipeline_->PublishFrom(*this, std::move(result));
}

std::unique_ptr<Result> JobContext::Recycled() {
  return pipeline_ != nullptr ? pipeline_->RecycledFor() : nullptr;
}

void JobContext::Spawn(JobKey key, std::unique_ptr<Job> job) {
  if (pipeline_ != nullptr) pipeline_->SpawnFrom(*this, key, std::move(job));
}

// --- the pipeline ---

struct OrderedPipeline::Impl {
  // A worker's place to wait when the cap holds it, with what it waits for.
  struct Waiter {
    std::condition_variable Cv;
    bool Woken = false;
    bool Publishing = false;  // to hand over a result of job Key (else to take a job)
    JobKey Key;
  };
  // The workers to wake once the lock is let go.
  struct Wakes {
    std::vector<int> Who;
    void Add(int i) { Who.push_back(i); }
  };
  struct Slot {
    std::unique_ptr<Job> Waiting;              // the job, until it is taken
    std::deque<std::unique_ptr<Result>> Made;  // handed over, not yet committed
    size_t Bytes = 0;
    bool Taken = false, Finished = false;
    JobEnd End;
  };

  Impl(OrderedPipeline& p, const Options& options, WorkerMaker make)
      : self(p),
        cap_(std::max<size_t>(options.Cap, 1)),
        shake_(options.Shake),
        make_worker_(std::move(make)) {}

  void WorkerLoop(int index);
  bool Take(int index, JobKey& key, std::unique_ptr<Job>& job);
  bool PublishFrom(const JobContext& c, std::unique_ptr<Result> result);
  std::unique_ptr<Result> RecycledFor();
  void Recycle(std::unique_ptr<Result> result);
  void SpawnFrom(const JobContext& c, JobKey key, std::unique_ptr<Job> job);
  void Finish(const JobKey& key, const JobEnd& end);
  void Submit(JobKey key, std::unique_ptr<Job> job);
  void Close();
  void Stop();
  void Fail(std::exception_ptr e);
  size_t PeakWaiting() const;
  Outcome Run(const std::function<bool(Turn&)>& commit, const std::function<bool()>& idle,
              std::chrono::milliseconds wait);
  // Moves what the head has ready (its results, its end, and so on with
  // the heads after it) into `out`; false when there was nothing. `wake`
  // is set when workers may be waiting for what this freed.
  bool TakeReadyLocked(std::deque<Turn>& out, Wakes& wakes);
  void DropRestOfGroupLocked(const JobKey& after, int64_t group, Wakes& wakes);
  void ReleaseLocked(size_t bytes, Wakes& wakes);
  // A worker waits for a job to take (idle), or in line for room under the
  // cap (held).
  void WaitForJob(std::unique_lock<std::mutex>& lock);
  void WaitForRoom(std::unique_lock<std::mutex>& lock, int index, bool publishing, JobKey key);
  void WakeOneIdle();
  void WakeAllIdle();
  // Takes the held worker `at` of the line out of it, to be woken.
  void LetGoLocked(size_t at, Wakes& wakes);
  // The held worker waiting for what the new head needs: its own worker,
  // or, for a head not yet taken, one that waits to take a job.
  void LetHeadGoLocked(Wakes& wakes);
  void Wake(const Wakes& wakes);
  // Where there is room, the first worker in line goes on. Each worker that
  // goes on passes the room on so, once it has taken its share, to the next
  // in line: the committer wakes at most one for room each round, and the
  // workers wake one another, one by one, rather than all at once.
  void PassOnLocked(Wakes& wakes);
  // With no worker left: runs the head job on the committer, its results
  // committed as they come.
  void RunHeadHere(std::unique_lock<std::mutex>& lock);

  static constexpr size_t kJobCharge = 512;     // per job taken and not committed
  static constexpr size_t kResultCharge = 256;  // per result, beside its bytes
  static constexpr size_t kMostReady = 256, kReadyBytes = 1u << 20;  // taken at once

  OrderedPipeline& self;
  const size_t cap_;
  const std::function<void()> shake_;
  WorkerMaker make_worker_;
  std::unique_ptr<Worker> own_worker_;                  // the committer's, made when first needed
  const std::function<bool(Turn&)>* commit_ = nullptr;  // during Run

  mutable std::mutex mu_;
  std::condition_variable jobs_cv_, committer_cv_;
  std::atomic<bool> stopped_ = false;
  std::atomic<int> idle_ = 0;                     // workers waiting on jobs_cv_
  std::vector<std::unique_ptr<Waiter>> waiters_;  // one for each worker
  std::deque<int> held_;                          // the workers the cap holds, in line
  std::map<JobKey, Slot> slots_;  // every job not yet committed, in order: the head first
  std::set<JobKey> queued_;       // of those, the ones not yet taken
  std::set<JobKey> dropped_;      // taken, then dropped with their group, still running
  std::vector<std::unique_ptr<Result>> recycled_;
  bool closed_ = false;
  int running_ = 0;  // jobs taken by workers and not finished
  int alive_ = 0;    // workers still taking jobs
  int workers_ = 0;
  size_t waiting_ = 0, peak_ = 0;
  std::exception_ptr failure_;
  WorkerPool pool_;  // last: its threads go first
};

OrderedPipeline::OrderedPipeline(const Options& options, WorkerMaker make_worker)
    : impl_(std::make_unique<Impl>(*this, options, std::move(make_worker))) {
  if (options.Threads > 0) {
    Impl& m = *impl_;
    for (int i = 0; i < options.Threads; ++i)
      m.waiters_.push_back(std::make_unique<Impl::Waiter>());
    // Counted alive before any can run, so none can find the count short.
    m.alive_ = options.Threads;
    workers_ = m.workers_ = m.pool_.Start(options.Threads, [&m](int i) { m.WorkerLoop(i); });
    std::lock_guard lock(m.mu_);
    m.alive_ -= options.Threads - workers_;
  }
}

OrderedPipeline::~OrderedPipeline() {
  impl_->Stop();
  impl_->pool_.Join();
}

void OrderedPipeline::Submit(JobKey key, std::unique_ptr<Job> job) {
  impl_->Submit(key, std::move(job));
}
void OrderedPipeline::Close() { impl_->Close(); }
void OrderedPipeline::Stop() { impl_->Stop(); }
size_t OrderedPipeline::PeakWaiting() const { return impl_->PeakWaiting(); }
void OrderedPipeline::Recycle(std::unique_ptr<Result> result) { impl_->Recycle(std::move(result)); }
OrderedPipeline::Outcome OrderedPipeline::Run(const std::function<bool(Turn&)>& commit,
                                              const std::function<bool()>& idle,
                                              std::chrono::milliseconds wait) {
  return impl_->Run(commit, idle, wait);
}
bool OrderedPipeline::PublishFrom(const JobContext& c, std::unique_ptr<Result> result) {
  return impl_->PublishFrom(c, std::move(result));
}
std::unique_ptr<Result> OrderedPipeline::RecycledFor() { return impl_->RecycledFor(); }
void OrderedPipeline::SpawnFrom(const JobContext& c, JobKey key, std::unique_ptr<Job> job) {
  impl_->SpawnFrom(c, key, std::move(job));
}

void OrderedPipeline::Impl::WorkerLoop(int index) {
  std::unique_ptr<Worker> worker;
  try {
    worker = make_worker_();
  } catch (...) {
    // No room for a worker's own buffers: the others (or the committer)
    // do its share.
  }
  JobKey key;
  std::unique_ptr<Job> job;
  while (worker && Take(index, key, job)) {
    JobContext context(&self, key, false, &stopped_);
    context.worker_ = index;
    JobEnd end;
    try {
      end = worker->Run(context, *job);
      job.reset();
    } catch (...) {
      // What the job handed over may be committed already, so it cannot be
      // done again elsewhere: the whole run fails.
      Fail(std::current_exception());
      break;
    }
    Finish(key, end);
  }
  {
    std::lock_guard lock(mu_);
    --alive_;
  }
  committer_cv_.notify_one();
}

void OrderedPipeline::Impl::Submit(JobKey key, std::unique_ptr<Job> job) {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    Slot& slot = slots_[key];
    slot.Waiting = std::move(job);
    queued_.insert(key);
  }
  WakeOneIdle();
  committer_cv_.notify_one();
}

void OrderedPipeline::Impl::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  WakeAllIdle();
  committer_cv_.notify_one();
}

void OrderedPipeline::Impl::Stop() {
  Wakes wakes;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    while (!held_.empty()) LetGoLocked(0, wakes);
  }
  jobs_cv_.notify_all();
  Wake(wakes);
  committer_cv_.notify_all();
}

void OrderedPipeline::Impl::Fail(std::exception_ptr e) {
  {
    std::lock_guard lock(mu_);
    if (!failure_) failure_ = std::move(e);
  }
  Stop();
}

size_t OrderedPipeline::Impl::PeakWaiting() const {
  std::lock_guard lock(mu_);
  return peak_;
}

void OrderedPipeline::Impl::WaitForJob(std::unique_lock<std::mutex>& lock) {
  idle_.fetch_add(1, std::memory_order_relaxed);
  jobs_cv_.wait(lock);
  idle_.fetch_sub(1, std::memory_order_relaxed);
}

void OrderedPipeline::Impl::WaitForRoom(std::unique_lock<std::mutex>& lock, int index,
                                        bool publishing, JobKey key) {
  Waiter& w = *waiters_[static_cast<size_t>(index)];
  w.Woken = false;
  w.Publishing = publishing;
  w.Key = key;
  held_.push_back(index);
  w.Cv.wait(lock, [&w] { return w.Woken; });
}

// Called after the lock is let go: a worker about to wait has counted
// itself while holding it, so it cannot be missed; most of the time none
// waits, and the system call is saved.
void OrderedPipeline::Impl::WakeOneIdle() {
  if (idle_.load(std::memory_order_relaxed) > 0) jobs_cv_.notify_one();
}

void OrderedPipeline::Impl::WakeAllIdle() {
  if (idle_.load(std::memory_order_relaxed) > 0) jobs_cv_.notify_all();
}

void OrderedPipeline::Impl::LetGoLocked(size_t at, Wakes& wakes) {
  const int i = held_[at];
  held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(at));
  waiters_[static_cast<size_t>(i)]->Woken = true;
  wakes.Add(i);
}

void OrderedPipeline::Impl::LetHeadGoLocked(Wakes& wakes) {
  if (slots_.empty()) return;
  const JobKey head = slots_.begin()->first;
  const bool untaken = !slots_.begin()->second.Taken;
  for (size_t at = 0; at < held_.size(); ++at) {
    const Waiter& w = *waiters_[static_cast<size_t>(held_[at])];
    if (w.Publishing ? w.Key == head : untaken) return LetGoLocked(at, wakes);
  }
}

void OrderedPipeline::Impl::Wake(const Wakes& wakes) {
  // The waiters are the pipeline's own, so they outlive every worker and
  // may be notified after the lock is let go.
  for (const int i : wakes.Who) waiters_[static_cast<size_t>(i)]->Cv.notify_one();
}

void OrderedPipeline::Impl::ReleaseLocked(size_t bytes, Wakes&) { waiting_ -= bytes; }

void OrderedPipeline::Impl::PassOnLocked(Wakes& wakes) {
  if (waiting_ < cap_ && !held_.empty()) LetGoLocked(0, wakes);
}

// --- workers ---

bool OrderedPipeline::Impl::Take(int index, JobKey& key, std::unique_ptr<Job>& job) {
  if (shake_) shake_();
  std::unique_lock lock(mu_);
  for (;;) {
    if (stopped_) return false;
    if (queued_.empty()) {
      // A running job may still add jobs; once none runs and none can come,
      // all is handed out.
      if (closed_ && running_ == 0) return false;
      WaitForJob(lock);
      continue;
    }
    const JobKey next = *queued_.begin();
    if (next != slots_.begin()->first && waiting_ >= cap_) {
      WaitForRoom(lock, index, false, next);
      continue;
    }
    queued_.erase(queued_.begin());
    Slot& slot = slots_.at(next);
    slot.Taken = true;
    job = std::move(slot.Waiting);
    ++running_;
    waiting_ += kJobCharge;
    peak_ = std::max(peak_, waiting_);
    key = next;
    Wakes wakes;
    PassOnLocked(wakes);
    lock.unlock();
    Wake(wakes);
    return true;
  }
}

bool OrderedPipeline::Impl::PublishFrom(const JobContext& c, std::unique_ptr<Result> result) {
  if (c.on_committer_) {
    // The job runs on the committer as the head, everything before it
    // committed: its results go straight to the commit.
    if (stopped_) return false;
    Turn turn{c.key_, std::move(result), {}};
    if (!(*commit_)(turn)) {
      Stop();
      return false;
    }
    if (turn.Made) Recycle(std::move(turn.Made));
    return true;
  }
  if (shake_) shake_();
  std::unique_lock lock(mu_);
  for (;;) {
    if (stopped_ || dropped_.count(c.key_) != 0) return false;
    const Slot& slot = slots_.at(c.key_);
    // The head waits only for the committer to take its own results; any
    // other job waits while the results waiting fill the cap.
    const bool head = slots_.begin()->first == c.key_;
    if (!(head ? slot.Bytes >= cap_ : waiting_ >= cap_)) break;
    WaitForRoom(lock, c.worker_, true, c.key_);
  }
  Slot& slot = slots_.at(c.key_);
  const size_t bytes = result->Bytes + kResultCharge;
  slot.Made.push_back(std::move(result));
  slot.Bytes += bytes;
  waiting_ += bytes;
  peak_ = std::max(peak_, waiting_);
  const bool head = slots_.begin()->first == c.key_;
  Wakes wakes;
  PassOnLocked(wakes);
  lock.unlock();
  Wake(wakes);
  if (head) committer_cv_.notify_one();
  return true;
}

std::unique_ptr<Result> OrderedPipeline::Impl::RecycledFor() {
  std::lock_guard lock(mu_);
  if (recycled_.empty()) return nullptr;
  std::unique_ptr<Result> r = std::move(recycled_.back());
  recycled_.pop_back();
  return r;
}

void OrderedPipeline::Impl::Recycle(std::unique_ptr<Result> result) {
  std::lock_guard lock(mu_);
  // Enough for every worker to find one, not a hoard.
  if (recycled_.size() < static_cast<size_t>(2 * workers_ + 2)) {
    recycled_.push_back(std::move(result));
  }
}

void OrderedPipeline::Impl::SpawnFrom(const JobContext& c, JobKey key, std::unique_ptr<Job> job) {
  {
    std::lock_guard lock(mu_);
    // A job dropped or stopped adds nothing; a key not after its own would
    // break the order.
    if (stopped_ || dropped_.count(c.key_) != 0 || !(c.key_ < key)) return;
    Slot& slot = slots_[key];
    slot.Waiting = std::move(job);
    queued_.insert(key);
  }
  WakeOneIdle();
}

void OrderedPipeline::Impl::Finish(const JobKey& key, const JobEnd& end) {
  bool head = false, idle_end = false;
  Wakes wakes;
  {
    std::lock_guard lock(mu_);
    --running_;
    if (dropped_.erase(key) != 0) {
      ReleaseLocked(kJobCharge, wakes);
    } else {
      Slot& slot = slots_.at(key);
      slot.Finished = true;
      slot.End = end;
      head = slots_.begin()->first == key;
    }
    // Workers waiting for jobs end once none can come.
    if (closed_ && running_ == 0 && queued_.empty()) idle_end = true;
  }
  Wake(wakes);
  if (idle_end) WakeAllIdle();
  if (head) committer_cv_.notify_one();
}

// --- the committer ---

void OrderedPipeline::Impl::DropRestOfGroupLocked(const JobKey& after, int64_t group,
                                                  Wakes& wakes) {
  const JobKey next_group{group + 1, 0};
  for (auto it = slots_.upper_bound(std::max(after, JobKey{group, 0}));
       it != slots_.end() && it->first < next_group;) {
    Slot& slot = it->second;
    for (const std::unique_ptr<Result>& r : slot.Made)
      ReleaseLocked(r->Bytes + kResultCharge, wakes);
    if (!slot.Taken) {
      queued_.erase(it->first);
    } else if (slot.Finished) {
      ReleaseLocked(kJobCharge, wakes);
    } else {
      // Its worker finds out at its next hand-over, or now, should it be
      // held in line to make one.
      dropped_.insert(it->first);
      for (size_t at = 0; at < held_.size(); ++at) {
        const Waiter& w = *waiters_[static_cast<size_t>(held_[at])];
        if (w.Publishing && w.Key == it->first) {
          LetGoLocked(at, wakes);
          break;
        }
      }
    }
    it = slots_.erase(it);
  }
}

bool OrderedPipeline::Impl::TakeReadyLocked(std::deque<Turn>& out, Wakes& wakes) {
  size_t bytes = 0;
  while (out.size() < kMostReady && bytes < kReadyBytes && !slots_.empty()) {
    const auto head = slots_.begin();
    Slot& slot = head->second;
    if (!slot.Made.empty()) {
      std::unique_ptr<Result> r = std::move(slot.Made.front());
      slot.Made.pop_front();
      const size_t b = r->Bytes + kResultCharge;
      const bool held = slot.Bytes >= cap_;
      slot.Bytes -= b;
      ReleaseLocked(b, wakes);
      if (held) LetHeadGoLocked(wakes);  // the head's own worker
      bytes += b;
      out.push_back(Turn{head->first, std::move(r), {}});
      continue;
    }
    if (!slot.Finished) break;
    out.push_back(Turn{head->first, nullptr, slot.End});
    const JobKey key = head->first;
    const int64_t ends_group = slot.End.EndsGroup;
    slots_.erase(head);
    ReleaseLocked(kJobCharge, wakes);
    if (ends_group >= 0) DropRestOfGroupLocked(key, ends_group, wakes);
    // A new head: its worker may wait as one that was not the head, or a
    // worker may wait to take it.
    LetHeadGoLocked(wakes);
  }
  // (Only what this took makes room: when it takes nothing, no one is to
  // be woken, and the committer may wait or return at once.)
  if (out.empty()) return false;
  PassOnLocked(wakes);
  return true;
}

void OrderedPipeline::Impl::RunHeadHere(std::unique_lock<std::mutex>& lock) {
  const JobKey key = slots_.begin()->first;
  Slot& slot = slots_.begin()->second;
  queued_.erase(key);
  slot.Taken = true;
  std::unique_ptr<Job> job = std::move(slot.Waiting);
  lock.unlock();
  if (!own_worker_) own_worker_ = make_worker_();
  JobContext context(&self, key, true, &stopped_);
  const JobEnd end = own_worker_->Run(context, *job);
  job.reset();
  lock.lock();
  // Its results are committed already; its end is the next turn.
  if (const auto it = slots_.find(key); it != slots_.end()) {
    it->second.Finished = true;
    it->second.End = end;
  }
}

OrderedPipeline::Outcome OrderedPipeline::Impl::Run(const std::function<bool(Turn&)>& commit,
                                                    const std::function<bool()>& idle,
                                                    std::chrono::milliseconds wait) {
  struct Committing {
    const std::function<bool(Turn&)>*& At;
    ~Committing() { At = nullptr; }
  } committing{commit_};
  commit_ = &commit;
  std::deque<Turn> ready;
  for (;;) {
    Wakes wakes;
    {
      std::unique_lock lock(mu_);
      for (;;) {
        if (failure_) return Outcome::Failed;
        if (stopped_) return Outcome::Refused;
        if (TakeReadyLocked(ready, wakes)) break;
        if (slots_.empty()) {
          if (closed_) return Outcome::Done;
        } else if (alive_ == 0 && !slots_.begin()->second.Taken) {
          // No worker is left to take it: the committer does the job.
          RunHeadHere(lock);
          continue;
        }
        if (committer_cv_.wait_for(lock, wait) == std::cv_status::timeout) {
          lock.unlock();
          const bool going = idle();
          lock.lock();
          if (!going) {
            lock.unlock();
            Stop();
            return Outcome::Refused;
          }
        }
      }
    }
    Wake(wakes);
    for (; !ready.empty(); ready.pop_front()) {
      Turn& turn = ready.front();
      if (!commit(turn)) {
        Stop();
        return Outcome::Refused;
      }
      if (turn.Made) Recycle(std::move(turn.Made));
    }
  }
}

// --- the unordered work queue ---

struct WorkQueue::Impl {
  Impl(const Options& options, WorkerMaker make)
      : shake_(options.Shake), make_worker_(std::move(make)) {}
  void RunJob(Worker& worker, Job& job);

  const std::function<void()> shake_;
  WorkerMaker make_worker_;
  std::mutex mu_;
  std::condition_variable cv_;       // workers wait for jobs
  std::condition_variable done_cv_;  // Finish waits for the last job to end
  std::atomic<bool> stopped_ = false;
  std::deque<std::unique_ptr<Job>> jobs_;
  int running_ = 0;
  int idle_ = 0;     // workers waiting for a job
  WorkerPool pool_;  // last: its threads go first
};

WorkQueue::WorkQueue(const Options& options, WorkerMaker make_worker)
    : impl_(std::make_unique<Impl>(options, std::move(make_worker))) {
  if (options.Threads > 0) {
    workers_ = impl_->pool_.Start(options.Threads, [this](int) { WorkerLoop(); });
  }
}

WorkQueue::~WorkQueue() { Finish(); }

void WorkQueue::Feed(std::unique_ptr<Job> job) {
  Impl& m = *impl_;
  {
    std::lock_guard lock(m.mu_);
    if (m.stopped_) return;
    m.jobs_.push_back(std::move(job));
    // A worker waits only when no job was there: where one is still busy
    // or has jobs queued, no system call is spent on a wake-up.
    if (m.idle_ == 0) return;
  }
  m.cv_.notify_one();
}

void WorkQueue::Impl::RunJob(Worker& worker, Job& job) {
  if (shake_) shake_();
  JobContext context(nullptr, {}, false, &stopped_);
  try {
    worker.Run(context, job);
  } catch (...) {
    // The job keeps no result; the work it stood for is done later in
    // order anyway.
  }
}

void WorkQueue::WorkerLoop() {
  Impl& m = *impl_;
  std::unique_ptr<Worker> worker;
  try {
    worker = m.make_worker_();
  } catch (...) {
    return;  // no room for its buffers: the others do its share
  }
  for (;;) {
    std::unique_ptr<Job> job;
    {
      std::unique_lock lock(m.mu_);
      ++m.idle_;
      m.cv_.wait(lock, [&m] { return m.stopped_ || !m.jobs_.empty(); });
      --m.idle_;
      if (m.stopped_) return;
      job = std::move(m.jobs_.front());
      m.jobs_.pop_front();
      ++m.running_;
    }
    m.RunJob(*worker, *job);
    job.reset();
    bool last;
    {
      std::lock_guard lock(m.mu_);
      last = --m.running_ == 0 && m.jobs_.empty();
    }
    if (last) m.done_cv_.notify_all();
  }
}

void WorkQueue::Finish(bool all) {
  Impl& m = *impl_;
  if (all) {
    // Every job fed runs to its end; this thread takes its share too, so
    // the jobs run even where no worker could be started.
    std::unique_ptr<Worker> own;
    for (;;) {
      std::unique_ptr<Job> job;
      {
        std::unique_lock lock(m.mu_);
        if (m.jobs_.empty()) {
          m.done_cv_.wait(lock, [&m] { return m.running_ == 0 || !m.jobs_.empty(); });
          if (m.jobs_.empty()) break;
        }
        job = std::move(m.jobs_.front());
        m.jobs_.pop_front();
      }
      if (!own) own = m.make_worker_();
      m.RunJob(*own, *job);
    }
  }
  {
    std::lock_guard lock(m.mu_);
    m.stopped_ = true;
    m.jobs_.clear();
  }
  m.cv_.notify_all();
  m.pool_.Join();
}

}  // namespace vz
