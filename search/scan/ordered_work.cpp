// SPDX-License-Identifier: MIT
// The order keeper of the scan on several threads: see ordered_work.h.
#include "search/scan/ordered_work.h"

#include <algorithm>

namespace vz {

OrderedWork::OrderedWork(int64_t files, size_t cap, int workers)
    : files_(files), cap_(cap), workers_(std::max(workers, 1)) {}

bool OrderedWork::Candidate(JobId& job) const {
  if (!queued_.empty()) {
    job = *queued_.begin();
    return true;
  }
  if (next_file_ < files_) {
    job = {next_file_, 0};
    return true;
  }
  return false;
}

void OrderedWork::Charge(size_t bytes) {
  waiting_ += bytes;
  peak_ = std::max(peak_, waiting_);
}

void OrderedWork::Release(size_t bytes) { waiting_ -= bytes; }

void OrderedWork::WaitAsWorker(std::unique_lock<std::mutex>& lock) {
  sleeping_.fetch_add(1, std::memory_order_relaxed);
  workers_cv_.wait(lock);
  sleeping_.fetch_sub(1, std::memory_order_relaxed);
}

void OrderedWork::NotifyWorkers() {
  // Called after the lock is let go: a worker that is about to wait has
  // counted itself while holding it, so it cannot be missed. Most of the
  // time none waits, and the call (a system call) is saved.
  if (sleeping_.load(std::memory_order_relaxed) > 0) workers_cv_.notify_all();
}

bool OrderedWork::TakeRun(JobId& job, int64_t& count, FileStart* file, int64_t most) {
  if (delay_) delay_();
  std::unique_lock lock(mu_);
  // Runs shrink towards the end of the listing, so the last files are
  // still spread over every worker.
  if (most <= 0) most = std::clamp<int64_t>((files_ - next_file_) / (workers_ * 4), 1, kMostInRun);
  return TakeLocked(lock, job, most, count, file);
}

bool OrderedWork::TakeLocked(std::unique_lock<std::mutex>& lock, JobId& job, int64_t most,
                             int64_t& count, FileStart* file) {
  for (;;) {
    if (stopped_) return false;
    JobId next;
    if (!Candidate(next)) {
      // Pieces may yet come from a file being opened; otherwise all is
      // handed out.
      if (opening_ == 0) return false;
      WaitAsWorker(lock);
      continue;
    }
    if (next != head_ && waiting_ >= cap_) {
      WaitAsWorker(lock);
      continue;
    }
    count = 1;
    if (!queued_.empty()) {
      // A later piece, or a file given back from a run.
      queued_.erase(queued_.begin());
      if (next.Piece == 0) {
        ++opening_;
      } else {
        slots_[next];
        if (file != nullptr) *file = files_seen_.at(next.File);
      }
    } else {
      count = std::min(most, files_ - next_file_);
      next_file_ += count;
      opening_ += static_cast<int>(count);
    }
    Charge(kJobCharge * static_cast<size_t>(count));
    job = next;
    return true;
  }
}

void OrderedWork::GiveBack(int64_t first, int64_t count) {
  {
    std::lock_guard lock(mu_);
    for (int64_t file = first; file < first + count; ++file) {
      Release(kJobCharge);
      --opening_;
      if (!stopped_) queued_.insert({file, 0});
    }
  }
  NotifyWorkers();
}

bool OrderedWork::HandOver(RunBatch& batch) {
  if (batch.Files.empty()) return true;
  if (delay_) delay_();
  std::unique_lock lock(mu_);
  const JobId first{batch.First, 0};
  while (!stopped_ && first != head_ && waiting_ >= cap_) WaitAsWorker(lock);
  if (stopped_) {
    batch = RunBatch{};
    return false;
  }
  const auto files = static_cast<int64_t>(batch.Files.size());
  opening_ -= static_cast<int>(files);
  if (!batch.LastFinished) {
    // The last file goes on on its own: its chunks, its end, its pieces.
    const int64_t last = batch.First + files - 1;
    files_seen_[last] = batch.LastStart;
    slots_[{last, 0}];
    for (int64_t p = 1; p < batch.LastStart.Pieces; ++p) queued_.insert({last, p});
  }
  Charge(batch.Bytes());
  const bool head = first == head_;
  batches_.emplace(batch.First, std::move(batch));
  lock.unlock();
  batch = RunBatch{};
  NotifyWorkers();
  if (head) committer_cv_.notify_one();
  return true;
}

bool OrderedWork::Publish(const JobId& job, ResultChunk&& chunk) {
  if (delay_) delay_();
  std::unique_lock lock(mu_);
  for (;;) {
    if (stopped_) return false;
    Slot& s = slots_.at(job);
    if (s.Dropped) return false;
    // The head waits only for the committer to take its own chunks; any
    // other job waits while the results waiting fill the cap.
    const bool full = job == head_ ? s.Bytes >= cap_ : waiting_ >= cap_;
    if (!full) {
      const size_t bytes = chunk.Bytes();
      s.Chunks.push_back(std::move(chunk));
      s.Bytes += bytes;
      Charge(bytes);
      break;
    }
    WaitAsWorker(lock);
  }
  const bool head = job == head_;
  lock.unlock();
  if (head) committer_cv_.notify_one();
  return true;
}

bool OrderedWork::FinishLocked(const JobId& job, const JobEnd& end) {
  const auto it = slots_.find(job);
  // A job whose hand-over a stop refused has no place: nothing waits for it.
  if (it == slots_.end()) return false;
  if (it->second.Dropped) {
    Release(kJobCharge);
    slots_.erase(it);
  } else {
    it->second.Finished = true;
    it->second.End = end;
  }
  return job == head_;
}

void OrderedWork::Finish(const JobId& job, const JobEnd& end) {
  bool head;
  {
    std::lock_guard lock(mu_);
    head = FinishLocked(job, end);
  }
  NotifyWorkers();
  if (head) committer_cv_.notify_one();
}

void OrderedWork::DropLaterPieces(const JobId& job) {
  const JobId after{job.File, job.Piece + 1}, next_file{job.File + 1, 0};
  queued_.erase(queued_.lower_bound(after), queued_.lower_bound(next_file));
  for (auto it = slots_.lower_bound(after); it != slots_.end() && it->first < next_file;) {
    Slot& s = it->second;
    s.Dropped = true;
    Release(s.Bytes);
    s.Bytes = 0;
    s.Chunks.clear();
    if (s.Finished) {
      // Finished before it was dropped: nothing will come for it any more.
      Release(kJobCharge);
      it = slots_.erase(it);
    } else {
      ++it;
    }
  }
}

bool OrderedWork::HeadReadyLocked() const {
  if (head_.Piece == 0 && batches_.count(head_.File) != 0) return true;
  const auto it = slots_.find(head_);
  return it != slots_.end() && it->second.Finished;
}

bool OrderedWork::StepLocked(Ready& r, bool& wake) {
  if (head_.File >= files_) return false;
  r.Job = head_;
  if (head_.Piece == 0) {
    const auto b = batches_.find(head_.File);
    if (b != batches_.end()) {
      r.Kind = Turn::Batch;
      r.Batch = std::move(b->second);
      batches_.erase(b);
      const size_t bytes = r.Batch.Bytes();
      const auto files = static_cast<int64_t>(r.Batch.Files.size());
      const int64_t finished = r.Batch.LastFinished ? files : files - 1;
      const bool drained = waiting_ >= cap_ / 2 && waiting_ - bytes < cap_ / 2;
      Release(bytes + kJobCharge * static_cast<size_t>(finished));
      head_ = {head_.File + finished, 0};
      // The worker of the next batch may be waiting to become the head.
      wake = wake || drained || !HeadReadyLocked();
      return true;
    }
  }
  const auto it = slots_.find(head_);
  if (it == slots_.end()) return false;
  Slot& s = it->second;
  if (!s.Chunks.empty()) {
    r.Kind = Turn::Chunk;
    r.Chunk = std::move(s.Chunks.front());
    s.Chunks.pop_front();
    const size_t bytes = r.Chunk.Bytes();
    // Workers held by the cap are woken once the results waiting fall to
    // half of it, not at every chunk (which would wake them all to find it
    // full again); the head's own worker whenever its chunks made it wait.
    // A new head is woken at its job's end.
    const bool head_held = s.Bytes >= cap_;
    const bool drained = waiting_ >= cap_ / 2 && waiting_ - bytes < cap_ / 2;
    s.Bytes -= bytes;
    Release(bytes);
    wake = wake || head_held || drained;
    return true;
  }
  if (!s.Finished) return false;
  r.Kind = Turn::End;
  r.End = s.End;
  Release(kJobCharge);
  slots_.erase(it);
  const auto fi = files_seen_.find(head_.File);
  if (r.End.EndsFile || r.End.ReadError || head_.Piece + 1 >= fi->second.Pieces) {
    DropLaterPieces(head_);
    files_seen_.erase(fi);
    head_ = {head_.File + 1, 0};
  } else {
    ++head_.Piece;
  }
  // Only the new head's worker can have been waiting for it to be the head
  // (to take it, or to hand over its results); once those are all in,
  // nobody is, and the workers held by the cap are left to the rule of the
  // chunks above. Waking them all at every file would have them fight for
  // the lock to find the cap still full.
  wake = wake || !HeadReadyLocked();
  return true;
}

OrderedWork::Turn OrderedWork::Next(std::chrono::steady_clock::time_point until, JobId& job,
                                    RunBatch& batch, ResultChunk& chunk, JobEnd& end) {
  if (stopped_) return Turn::Done;
  if (ready_.empty()) {
    // Everything the head has ready is taken at once (up to a bound), so a
    // run of small files costs the committer one lock round trip.
    std::unique_lock lock(mu_);
    bool wake = false;
    for (;;) {
      if (stopped_) return Turn::Done;
      size_t bytes = 0;
      Ready r;
      while (ready_.size() < kMostReady && bytes < kReadyBytes && StepLocked(r, wake)) {
        bytes += r.Bytes();
        ready_.push_back(std::move(r));
        r = Ready{};
      }
      if (!ready_.empty()) break;
      if (head_.File >= files_) return Turn::Done;
      if (committer_cv_.wait_until(lock, until) == std::cv_status::timeout) return Turn::Wait;
    }
    lock.unlock();
    if (wake) NotifyWorkers();
  }
  Ready& r = ready_.front();
  job = r.Job;
  const Turn kind = r.Kind;
  switch (kind) {
    case Turn::Batch:
      batch = std::move(r.Batch);
      break;
    case Turn::Chunk:
      chunk = std::move(r.Chunk);
      break;
    case Turn::End:
      end = r.End;
      break;
    default:
      break;
  }
  ready_.pop_front();
  return kind;
}

size_t OrderedWork::Waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

size_t OrderedWork::PeakWaiting() const {
  std::lock_guard lock(mu_);
  return peak_;
}

void OrderedWork::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    queued_.clear();
  }
  workers_cv_.notify_all();
  committer_cv_.notify_all();
}

}  // namespace vz
