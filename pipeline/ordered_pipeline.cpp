// SPDX-License-Identifier: MIT
// The ordered pipeline: see pipeline.h.
//
// Every job not yet committed has a slot, in key order, so the head is the
// first slot. A slot holds the job until a worker takes it, then the
// results the worker hands over until the committer takes them, then the
// job's end. A job for the committer alone stays in its slot, never queued
// for the workers, until it is the head. The lock is held only to move jobs
// and results between the slots and the threads, never while a job runs or
// a result is committed.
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
#include <bit>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <set>

#include "pipeline/pipeline.h"
#include "pipeline/pipeline_testing.h"

namespace vz {
namespace pipeline_detail {

// --- what a job sees ---

bool JobContext::Publish(std::unique_ptr<Result>& result) {
  return pipeline_ != nullptr && pipeline_->Publish(*this, result);
}

std::unique_ptr<Result> JobContext::Recycled() {
  return pipeline_ != nullptr ? pipeline_->Recycled() : nullptr;
}

void JobContext::Spawn(JobKey key, std::unique_ptr<Job> job, bool here) {
  if (pipeline_ != nullptr) pipeline_->Spawn(*this, key, std::move(job), here);
}

// --- the pipeline ---

class OrderedImpl final : public OrderedCore {
 public:
  // A worker's place to wait when the cap holds it, with what it waits for.
  struct Waiter {
    std::condition_variable Cv;
    bool Woken = false;
    bool Publishing = false;  // to hand over a result of job Key (else to take a job)
    JobKey Key;
  };
  // The workers to wake once the lock is let go, a bit each: noting one
  // takes no memory, so a pass cancelled for want of memory can still let
  // every held worker go.
  struct Wakes {
    uint64_t Who = 0;
    void Add(int i) { Who |= uint64_t{1} << i; }
  };
  static constexpr int kMostWorkers = 64;
  struct Slot {
    std::unique_ptr<Job> Waiting;              // the job, until it is taken
    std::deque<std::unique_ptr<Result>> Made;  // handed over, not yet committed
    size_t Bytes = 0;
    bool Taken = false, Finished = false;
    bool Here = false;  // for the committer alone
    JobEnd End;
  };

  OrderedImpl(const PipelineOptions& options, const PipelineShake* shake, WorkerMaker make)
      : cap_(std::max<size_t>(options.Cap, 1)),
        most_in_flight_(std::max<size_t>(options.MostInFlight, 1)),
        shake_(shake != nullptr ? shake->Shake : nullptr),
        held_hook_(shake != nullptr ? shake->Held : nullptr),
        make_worker_(std::move(make)) {}
  ~OrderedImpl() override {
    Cancel();
    pool_.Join();
  }
  void Start(int threads);

  int Workers() const override { return workers_; }
  void Submit(JobKey key, std::unique_ptr<Job> job) override;
  void Close() override;
  PassEnd Run(const std::function<Verdict(Turn&)>& commit, const std::function<Verdict()>& idle,
              std::chrono::milliseconds wait) override;
  void Cancel() override;
  size_t PeakWaiting() const override;
  void Recycle(std::unique_ptr<Result> result) override;
  bool Publish(const JobContext& c, std::unique_ptr<Result>& result) override;
  std::unique_ptr<Result> Recycled() override;
  void Spawn(const JobContext& c, JobKey key, std::unique_ptr<Job> job, bool here) override;

 private:
  void WorkerLoop(int index);
  bool Take(int index, JobKey& key, std::unique_ptr<Job>& job);
  void Finish(const JobKey& key, const JobEnd& end);
  void Fail(std::exception_ptr e);
  // Moves what the head has ready (its results, its end, and so on with
  // the heads after it) into `out`; false when there was nothing. The
  // workers that may go on with what this freed are added to `wakes`.
  bool TakeReadyLocked(std::deque<Turn>& out, Wakes& wakes);
  void DropRestOfGroupLocked(const JobKey& after, int64_t group, Wakes& wakes);
  void ReleaseLocked(size_t bytes) { waiting_ -= bytes; }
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
  // Runs the head job on the committer (no worker is left, or it is one
  // for the committer alone), its results committed as they come.
  void RunHeadHere(std::unique_lock<std::mutex>& lock);

  static constexpr size_t kJobCharge = 512;     // per job taken and not committed
  static constexpr size_t kResultCharge = 256;  // per result, beside its bytes
  static constexpr size_t kMostReady = 256, kReadyBytes = 1u << 20;  // taken at once

  const size_t cap_;
  const size_t most_in_flight_;
  const std::function<void()> shake_;
  const std::function<void()> held_hook_;
  WorkerMaker make_worker_;
  std::unique_ptr<Worker> own_worker_;  // the committer's, made when first needed
  const std::function<Verdict(Turn&)>* commit_ = nullptr;  // during Run
  Verdict verdict_;  // what ended the pass, given by a commit or an idle call

  mutable std::mutex mu_;
  std::condition_variable jobs_cv_, committer_cv_;
  std::atomic<bool> cancelled_ = false;
  std::atomic<int> idle_ = 0;                     // workers waiting on jobs_cv_
  std::vector<std::unique_ptr<Waiter>> waiters_;  // one for each worker
  std::vector<int> held_;  // the workers the cap holds, in line (room for all made at the start)
  std::map<JobKey, Slot> slots_;  // every job not yet committed, in order: the head first
  std::set<JobKey> queued_;       // of those, the ones not yet taken
  std::set<JobKey> dropped_;      // taken, then dropped with their group, still running
  std::vector<std::unique_ptr<Result>> recycled_;
  bool closed_ = false;
  int running_ = 0;       // jobs taken by workers and not finished
  size_t in_flight_ = 0;  // jobs taken and not yet committed, or dropped and running
  int alive_ = 0;         // workers still taking jobs
  int workers_ = 0;
  size_t waiting_ = 0, peak_ = 0;
  std::exception_ptr failure_;
  WorkerPool pool_;  // last: its threads go first
};

std::unique_ptr<OrderedCore> OrderedCore::Make(const PipelineOptions& options,
                                               const PipelineShake* shake,
                                               WorkerMaker make_worker) {
  auto p = std::make_unique<OrderedImpl>(options, shake, std::move(make_worker));
  p->Start(options.Threads);
  return p;
}

void OrderedImpl::Start(int threads) {
  if (threads <= 0) return;
  threads = std::min(threads, kMostWorkers);
  for (int i = 0; i < threads; ++i) waiters_.push_back(std::make_unique<Waiter>());
  held_.reserve(static_cast<size_t>(threads));
  // Counted alive before any can run, so none can find the count short.
  alive_ = threads;
  const int started = pool_.Start(threads, [this](int i) { WorkerLoop(i); });
  std::lock_guard lock(mu_);
  workers_ = started;
  alive_ -= threads - started;
}

void OrderedImpl::WorkerLoop(int index) {
  std::unique_ptr<Worker> worker;
  try {
    worker = make_worker_();
  } catch (...) {
    // No room for a worker's own buffers: the others (or the committer)
    // do its share.
  }
  JobKey key;
  std::unique_ptr<Job> job;
  try {
    while (worker && Take(index, key, job)) {
      JobContext context(this, key, false, &cancelled_);
      context.worker_ = index;
      const JobEnd end = worker->Run(context, *job);
      job.reset();
      Finish(key, end);
    }
  } catch (...) {
    // What the job handed over may be committed already, so it cannot be
    // done again elsewhere: the whole run fails. Nothing thrown may leave
    // the thread, which would end the program.
    Fail(std::current_exception());
  }
  {
    std::lock_guard lock(mu_);
    --alive_;
  }
  committer_cv_.notify_one();
}

void OrderedImpl::Submit(JobKey key, std::unique_ptr<Job> job) {
  {
    std::lock_guard lock(mu_);
    if (cancelled_) return;
    Slot& slot = slots_[key];
    slot.Waiting = std::move(job);
    queued_.insert(key);
  }
  WakeOneIdle();
  committer_cv_.notify_one();
}

void OrderedImpl::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  WakeAllIdle();
  committer_cv_.notify_one();
}

void OrderedImpl::Cancel() {
  Wakes wakes;
  {
    std::lock_guard lock(mu_);
    cancelled_ = true;
    while (!held_.empty()) LetGoLocked(0, wakes);
  }
  jobs_cv_.notify_all();
  Wake(wakes);
  committer_cv_.notify_all();
}

void OrderedImpl::Fail(std::exception_ptr e) {
  {
    std::lock_guard lock(mu_);
    if (!failure_) failure_ = std::move(e);
  }
  Cancel();
}

size_t OrderedImpl::PeakWaiting() const {
  std::lock_guard lock(mu_);
  return peak_;
}

void OrderedImpl::WaitForJob(std::unique_lock<std::mutex>& lock) {
  idle_.fetch_add(1, std::memory_order_relaxed);
  jobs_cv_.wait(lock);
  idle_.fetch_sub(1, std::memory_order_relaxed);
}

void OrderedImpl::WaitForRoom(std::unique_lock<std::mutex>& lock, int index, bool publishing,
                              JobKey key) {
  Waiter& w = *waiters_[static_cast<size_t>(index)];
  w.Woken = false;
  w.Publishing = publishing;
  w.Key = key;
  held_.push_back(index);
  if (held_hook_) held_hook_();
  w.Cv.wait(lock, [&w] { return w.Woken; });
}

// Called after the lock is let go: a worker about to wait has counted
// itself while holding it, so it cannot be missed; most of the time none
// waits, and the system call is saved.
void OrderedImpl::WakeOneIdle() {
  if (idle_.load(std::memory_order_relaxed) > 0) jobs_cv_.notify_one();
}

void OrderedImpl::WakeAllIdle() {
  if (idle_.load(std::memory_order_relaxed) > 0) jobs_cv_.notify_all();
}

void OrderedImpl::LetGoLocked(size_t at, Wakes& wakes) {
  const int i = held_[at];
  held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(at));
  waiters_[static_cast<size_t>(i)]->Woken = true;
  wakes.Add(i);
}

void OrderedImpl::LetHeadGoLocked(Wakes& wakes) {
  if (slots_.empty()) return;
  const JobKey head = slots_.begin()->first;
  const bool untaken = !slots_.begin()->second.Taken;
  for (size_t at = 0; at < held_.size(); ++at) {
    const Waiter& w = *waiters_[static_cast<size_t>(held_[at])];
    if (w.Publishing ? w.Key == head : untaken) return LetGoLocked(at, wakes);
  }
}

void OrderedImpl::Wake(const Wakes& wakes) {
  // The waiters are the pipeline's own, so they outlive every worker and
  // may be notified after the lock is let go.
  for (uint64_t who = wakes.Who; who != 0; who &= who - 1) {
    waiters_[static_cast<size_t>(std::countr_zero(who))]->Cv.notify_one();
  }
}

void OrderedImpl::PassOnLocked(Wakes& wakes) {
  if (waiting_ >= cap_) return;
  // A worker waiting to take a job needs room for one more in flight too.
  for (size_t at = 0; at < held_.size(); ++at) {
    if (waiters_[static_cast<size_t>(held_[at])]->Publishing || in_flight_ < most_in_flight_) {
      return LetGoLocked(at, wakes);
    }
  }
}

// --- workers ---

bool OrderedImpl::Take(int index, JobKey& key, std::unique_ptr<Job>& job) {
  if (shake_) shake_();
  std::unique_lock lock(mu_);
  for (;;) {
    if (cancelled_) return false;
    if (queued_.empty()) {
      // A running job may still add jobs; once none runs and none can come,
      // all is handed out.
      if (closed_ && running_ == 0) return false;
      WaitForJob(lock);
      continue;
    }
    const JobKey next = *queued_.begin();
    if (next != slots_.begin()->first && (waiting_ >= cap_ || in_flight_ >= most_in_flight_)) {
      WaitForRoom(lock, index, false, next);
      continue;
    }
    queued_.erase(queued_.begin());
    Slot& slot = slots_.at(next);
    slot.Taken = true;
    job = std::move(slot.Waiting);
    ++running_;
    ++in_flight_;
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

bool OrderedImpl::Publish(const JobContext& c, std::unique_ptr<Result>& result) {
  if (c.on_committer_) {
    // The job runs on the committer as the head, everything before it
    // committed: its results go straight to the commit, and one the commit
    // leaves in its turn is filled again at once.
    if (cancelled_) return false;
    Turn turn{c.key_, std::move(result), {}};
    const Verdict v = (*commit_)(turn);
    result = std::move(turn.Made);
    if (v) {
      verdict_ = v;
      Cancel();
      return false;
    }
    return true;
  }
  if (shake_) shake_();
  std::unique_lock lock(mu_);
  for (;;) {
    if (cancelled_ || dropped_.count(c.key_) != 0) return false;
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
  // A result the committer is done with comes back in the same hold.
  if (!recycled_.empty()) {
    result = std::move(recycled_.back());
    recycled_.pop_back();
  }
  Wakes wakes;
  PassOnLocked(wakes);
  lock.unlock();
  Wake(wakes);
  if (head) committer_cv_.notify_one();
  return true;
}

std::unique_ptr<Result> OrderedImpl::Recycled() {
  std::lock_guard lock(mu_);
  if (recycled_.empty()) return nullptr;
  std::unique_ptr<Result> r = std::move(recycled_.back());
  recycled_.pop_back();
  return r;
}

void OrderedImpl::Recycle(std::unique_ptr<Result> result) {
  std::lock_guard lock(mu_);
  // Enough for every worker to find one, not a hoard.
  if (recycled_.size() < static_cast<size_t>(2 * workers_ + 2)) {
    recycled_.push_back(std::move(result));
  }
}

void OrderedImpl::Spawn(const JobContext& c, JobKey key, std::unique_ptr<Job> job, bool here) {
  {
    std::lock_guard lock(mu_);
    // A job dropped or cancelled adds nothing; a key not after its own would
    // break the order.
    if (cancelled_ || dropped_.count(c.key_) != 0 || !(c.key_ < key)) return;
    Slot& slot = slots_[key];
    slot.Waiting = std::move(job);
    // The committer's own job waits to be the head; no worker sees it.
    slot.Here = here;
    if (here) return;
    queued_.insert(key);
  }
  WakeOneIdle();
}

void OrderedImpl::Finish(const JobKey& key, const JobEnd& end) {
  bool head = false, idle_end = false;
  Wakes wakes;
  {
    std::lock_guard lock(mu_);
    --running_;
    if (dropped_.erase(key) != 0) {
      // Dropped while it ran: it was in flight until now.
      ReleaseLocked(kJobCharge);
      --in_flight_;
      PassOnLocked(wakes);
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

void OrderedImpl::DropRestOfGroupLocked(const JobKey& after, int64_t group, Wakes& wakes) {
  const JobKey next_group{group + 1, 0};
  for (auto it = slots_.upper_bound(std::max(after, JobKey{group, 0}));
       it != slots_.end() && it->first < next_group;) {
    Slot& slot = it->second;
    for (const std::unique_ptr<Result>& r : slot.Made) ReleaseLocked(r->Bytes + kResultCharge);
    if (!slot.Taken) {
      queued_.erase(it->first);
    } else if (slot.Finished) {
      ReleaseLocked(kJobCharge);
      --in_flight_;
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

bool OrderedImpl::TakeReadyLocked(std::deque<Turn>& out, Wakes& wakes) {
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
      ReleaseLocked(b);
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
    --in_flight_;
    ReleaseLocked(kJobCharge);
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

void OrderedImpl::RunHeadHere(std::unique_lock<std::mutex>& lock) {
  const JobKey key = slots_.begin()->first;
  Slot& slot = slots_.begin()->second;
  queued_.erase(key);
  slot.Taken = true;
  ++in_flight_;
  std::unique_ptr<Job> job = std::move(slot.Waiting);
  lock.unlock();
  if (!own_worker_) own_worker_ = make_worker_();
  JobContext context(this, key, true, &cancelled_);
  const JobEnd end = own_worker_->Run(context, *job);
  job.reset();
  lock.lock();
  // Its results are committed already; its end is the next turn.
  if (const auto it = slots_.find(key); it != slots_.end()) {
    it->second.Finished = true;
    it->second.End = end;
  }
}

PassEnd OrderedImpl::Run(const std::function<Verdict(Turn&)>& commit,
                         const std::function<Verdict()>& idle, std::chrono::milliseconds wait) {
  struct Committing {
    const std::function<Verdict(Turn&)>*& At;
    ~Committing() { At = nullptr; }
  } committing{commit_};
  commit_ = &commit;
  std::deque<Turn> ready;
  for (;;) {
    Wakes wakes;
    {
      std::unique_lock lock(mu_);
      for (;;) {
        if (failure_) return PassEnd::Again;
        if (cancelled_) return verdict_.value_or(PassEnd::Ending);
        if (TakeReadyLocked(ready, wakes)) break;
        if (slots_.empty()) {
          if (closed_) return PassEnd::Whole;
        } else if (const Slot& head = slots_.begin()->second;
                   !head.Taken && (alive_ == 0 || head.Here)) {
          // No worker is left to take it, or it is the committer's own: the
          // committer does the job.
          RunHeadHere(lock);
          continue;
        }
        if (committer_cv_.wait_for(lock, wait) == std::cv_status::timeout) {
          lock.unlock();
          const Verdict v = idle();
          if (v) {
            Cancel();
            return *v;
          }
          lock.lock();
        }
      }
    }
    Wake(wakes);
    for (; !ready.empty(); ready.pop_front()) {
      Turn& turn = ready.front();
      if (const Verdict v = commit(turn)) {
        Cancel();
        return *v;
      }
      if (turn.Made) Recycle(std::move(turn.Made));
    }
  }
}

}  // namespace pipeline_detail

}  // namespace vz
