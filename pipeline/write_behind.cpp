// SPDX-License-Identifier: MIT
// The writes behind the committer: see pipeline.h.
//
// The line holds every write handed on and not yet taken back, oldest
// first, each numbered from the first ever handed on. One write is made at
// a time, by the line's thread or by the committer when it waits for the
// oldest and nothing is being made, so the writes reach the file in the
// order they were handed on; a run of them that follow one another goes
// out in one call. The lock is let go while a write is made.
#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "pipeline/pipeline.h"

namespace vz {

struct WriteBehind::Impl {
  struct Entry {
    int64_t At;
    Bytes Data;
    State Now;
  };

  explicit Impl(Writer w) : writer(std::move(w)) {}
  void Loop();
  // Makes the writes from `next` on that follow one another, the lock let
  // go meanwhile; marks what came of them.
  void MakeLocked(std::unique_lock<std::mutex>& lock);
  Entry& At(int64_t n) { return line[static_cast<size_t>(n - base)]; }

  // A call gathers at most this many writes and about this many bytes.
  static constexpr size_t kMostParts = 64;
  static constexpr size_t kMostBytes = 2u << 20;

  Writer writer;
  mutable std::mutex mu;
  std::condition_variable work_cv;  // the thread waits for writes
  std::condition_variable made_cv;  // the committer waits for one made
  std::deque<Entry> line;           // from the oldest not taken back
  int64_t base = 0;                 // the number of line.front()
  int64_t next = 0;                 // the first not begun
  size_t held = 0;
  bool busy = false;    // a write is being made
  bool failed = false;  // one failed: none more is made
  bool stopped = false;
  bool sleeping = false;
  WorkerPool pool;  // last: its thread goes first
};

void WriteBehind::Impl::MakeLocked(std::unique_lock<std::mutex>& lock) {
  const int64_t begin = next;
  const int64_t at = At(begin).At;
  // On the stack: the line's thread must never fail for want of memory.
  std::array<Bytes, kMostParts> parts;
  size_t n_parts = 0;
  size_t bytes = 0;
  int64_t end = begin;
  const int64_t last = base + static_cast<int64_t>(line.size());
  while (end < last && n_parts < kMostParts && (bytes == 0 || bytes < kMostBytes)) {
    const Entry& e = At(end);
    if (e.At != at + static_cast<int64_t>(bytes)) break;
    parts[n_parts++] = e.Data;
    bytes += e.Data.size();
    ++end;
  }
  next = end;
  busy = true;
  lock.unlock();
  size_t done = 0;
  const int error = writer(at, std::span<const Bytes>(parts.data(), n_parts), done);
  lock.lock();
  busy = false;
  size_t upto = 0;
  for (int64_t n = begin; n < end; ++n) {
    Entry& e = At(n);
    upto += e.Data.size();
    if (error == 0 || (!failed && upto <= done)) {
      e.Now = State::Written;
    } else {
      e.Now = failed ? State::NotMade : State::Failed;
      failed = true;
    }
  }
  if (failed) {
    // (Those handed on meanwhile too.)
    const int64_t now_last = base + static_cast<int64_t>(line.size());
    for (int64_t n = end; n < now_last; ++n) At(n).Now = State::NotMade;
    next = now_last;
  }
  made_cv.notify_all();
}

void WriteBehind::Impl::Loop() {
  std::unique_lock lock(mu);
  for (;;) {
    if (stopped) return;
    if (!busy && !failed && next < base + static_cast<int64_t>(line.size())) {
      MakeLocked(lock);
      continue;
    }
    sleeping = true;
    work_cv.wait(lock);
    sleeping = false;
  }
}

WriteBehind::WriteBehind(Writer writer) : impl_(std::make_unique<Impl>(std::move(writer))) {
  Impl& m = *impl_;
  m.pool.Start(1, [&m](int) { m.Loop(); });
}

WriteBehind::~WriteBehind() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopped = true;
  }
  impl_->work_cv.notify_all();
  impl_->pool.Join();
}

bool WriteBehind::Running() const { return impl_->pool.Size() > 0; }

void WriteBehind::Hand(int64_t at, Bytes bytes) {
  Impl& m = *impl_;
  bool wake;
  {
    std::lock_guard lock(m.mu);
    m.line.push_back({at, bytes, m.failed ? State::NotMade : State::Waiting});
    m.held += bytes.size();
    if (m.failed) m.next = m.base + static_cast<int64_t>(m.line.size());
    wake = m.sleeping && !m.failed;
  }
  if (wake) m.work_cv.notify_one();
}

WriteBehind::State WriteBehind::Oldest(bool wait) {
  Impl& m = *impl_;
  std::unique_lock lock(m.mu);
  if (m.line.empty()) return State::Waiting;
  while (wait && m.line.front().Now == State::Waiting) {
    // Nothing being made: the committer makes it rather than wait.
    if (!m.busy) {
      m.MakeLocked(lock);
    } else {
      m.made_cv.wait(lock);
    }
  }
  return m.line.front().Now;
}

void WriteBehind::TakeBack() {
  Impl& m = *impl_;
  std::lock_guard lock(m.mu);
  if (m.line.empty() || m.line.front().Now == State::Waiting) return;
  m.held -= m.line.front().Data.size();
  m.line.pop_front();
  ++m.base;
  m.next = std::max(m.next, m.base);
}

bool WriteBehind::Empty() const {
  std::lock_guard lock(impl_->mu);
  return impl_->line.empty();
}

size_t WriteBehind::Held() const {
  std::lock_guard lock(impl_->mu);
  return impl_->held;
}

}  // namespace vz
