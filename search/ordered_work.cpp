// SPDX-License-Identifier: MIT
// The order keeper of the scan on several threads: see ordered_work.h.
#include "search/ordered_work.h"

#include <algorithm>

namespace vz {

OrderedWork::OrderedWork(int64_t files, size_t cap) : files_(files), cap_(cap) {}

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

bool OrderedWork::Take(JobId& job) {
  if (delay_) delay_();
  std::unique_lock lock(mu_);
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
    if (next.Piece == 0) {
      ++next_file_;
      ++opening_;
    } else {
      queued_.erase(queued_.begin());
    }
    slots_[next];
    Charge(kJobCharge);
    job = next;
    return true;
  }
}

void OrderedWork::Started(const JobId& job, const FileStart& start) {
  bool head;
  {
    std::lock_guard lock(mu_);
    head = job.File == head_.File;
    File& f = files_seen_[job.File];
    f.Started = true;
    f.Start = start;
    for (int64_t p = 1; p < start.Pieces && !stopped_; ++p) queued_.insert({job.File, p});
    --opening_;
  }
  NotifyWorkers();
  // The committer waits for the head job alone.
  if (head) committer_cv_.notify_one();
}

bool OrderedWork::Publish(const JobId& job, ResultChunk&& chunk) {
  if (delay_) delay_();
  std::unique_lock lock(mu_);
  for (;;) {
    Slot& s = slots_.at(job);
    if (stopped_ || s.Dropped) return false;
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

void OrderedWork::Finish(const JobId& job, const JobEnd& end) {
  bool head;
  {
    std::lock_guard lock(mu_);
    head = job == head_;
    const auto it = slots_.find(job);
    if (it->second.Dropped) {
      Release(kJobCharge);
      slots_.erase(it);
    } else {
      it->second.Finished = true;
      it->second.End = end;
    }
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

OrderedWork::Turn OrderedWork::Next(std::chrono::steady_clock::time_point until, JobId& job,
                                    FileStart& start, ResultChunk& chunk, JobEnd& end) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (stopped_ || head_.File >= files_) return Turn::Done;
    job = head_;
    const auto fi = files_seen_.find(head_.File);
    if (fi != files_seen_.end() && fi->second.Started) {
      File& f = fi->second;
      if (!f.Reported) {
        f.Reported = true;
        start = f.Start;
        return Turn::Start;
      }
      const auto it = slots_.find(head_);
      if (it != slots_.end()) {
        Slot& s = it->second;
        if (!s.Chunks.empty()) {
          chunk = std::move(s.Chunks.front());
          s.Chunks.pop_front();
          const size_t bytes = chunk.Bytes();
          // Workers held by the cap are woken once the results waiting
          // fall to half of it, not at every chunk (which would wake them
          // all to find it full again); the head's own worker whenever its
          // chunks made it wait. A new head is woken at its job's end.
          const bool head_held = s.Bytes >= cap_;
          const bool drained = waiting_ >= cap_ / 2 && waiting_ - bytes < cap_ / 2;
          s.Bytes -= bytes;
          Release(bytes);
          lock.unlock();
          if (head_held || drained) NotifyWorkers();
          return Turn::Chunk;
        }
        if (s.Finished) {
          end = s.End;
          Release(kJobCharge);
          slots_.erase(it);
          if (end.EndsFile || end.ReadError || head_.Piece + 1 >= f.Start.Pieces) {
            DropLaterPieces(head_);
            files_seen_.erase(fi);
            head_ = {head_.File + 1, 0};
          } else {
            ++head_.Piece;
          }
          lock.unlock();
          NotifyWorkers();
          return Turn::End;
        }
      }
    }
    if (committer_cv_.wait_until(lock, until) == std::cv_status::timeout) return Turn::Wait;
  }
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
