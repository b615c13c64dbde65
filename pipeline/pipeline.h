// SPDX-License-Identifier: MIT
// Work on several threads, given back in the order of one thread.
//
// A command that reads or writes a lot (the scan, L and W) cuts its work into
// jobs, each with a key; the keys order the jobs as one thread would do them.
// Workers take jobs in that order and produce results; one committer (the
// command's own thread) is handed every result strictly in key order, job by
// job, and does with it what one thread would have done at that point, so the
// work file, the saved file, the counts and the screen are those of one
// thread. The committer never waits for more than the job at the head of the
// order, and waits with a deadline, so it can show frames and answer an
// ending signal while a worker is deep in a long job.
//
// Jobs come from the command (Submit), and a running job may add jobs that
// follow it (Spawn): a file found to be large gets its later pieces, which
// must come before the next file. The head is always the smallest key not
// yet committed; a job only ever adds keys greater than its own, and jobs
// are handed out smallest key first, so the head is always running or the
// next to be taken, and the order can never wait on itself.
//
// Memory is bounded: the bytes of the results waiting for their turn are
// counted, and a worker whose job is not the head waits, before taking a job
// or handing over a result, while they reach a cap. The head's own worker
// waits only while its own results reach the cap, which the committer is
// taking. Results the committer is done with go back to the workers to be
// filled again, so their buffers are not freed and faulted in afresh.
//
// The machine decides how many threads there are: the pool starts as many as
// the host lets it (none at all is fine), and with no worker the committer
// runs each job itself when it becomes the head, handing each result it
// makes straight to the commit: one code path for one thread and for many.
// A worker whose job throws (no memory left) fails the whole run at once;
// the command then does the work again with no workers.
//
// This header is the whole public API of the pipeline module: the thread
// count, the pool, the ordered pipeline and the unordered work queue.
#pragma once

#include <atomic>
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace vz {

// --- how many threads ---

// The processor cores this process may run on (at least 1).
int UsableCores();
// The threads a command that works on several uses: `requested` when above
// 0, else VAZEZA_THREADS when it holds a whole number above 0, else the
// usable cores; at most 16 either way (more stop helping: the work is then
// bound by the memory's bandwidth and by the thread writing results).
int WorkThreads(int requested);

// --- the pool ---

// Worker threads running one body each, joined on demand and at the latest
// when the pool goes away, so no thread outlives the command that started
// it. Each thread gets a stack of its own fixed size, whatever the stack
// limit of the process says for the main thread, and gives its memory back
// once it is joined.
class WorkerPool {
 public:
  static constexpr size_t kStackBytes = 1 << 20;
  WorkerPool();
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts up to `threads` more threads, each running body(its index), and
  // returns how many started: the host may refuse any of them (too many
  // threads, no memory for a stack), and then fewer run.
  int Start(int threads, std::function<void(int)> body);
  // Waits for every thread to return.
  void Join();
  int Size() const { return static_cast<int>(threads_.size()); }

  struct Thread;  // one started thread (worker_pool.cpp)

 private:
  std::vector<std::unique_ptr<Thread>> threads_;
};

// --- jobs and results ---

// A job's place in the order: jobs of one group (a file) come one after
// another by part (its pieces), groups by number.
struct JobKey {
  int64_t Group = 0;
  int64_t Part = 0;
  auto operator<=>(const JobKey&) const = default;
};

// What a command hands out and gets back derives from these.
struct Job {
  virtual ~Job() = default;
};
struct Result {
  virtual ~Result() = default;
  // The bytes the result holds, counted against the cap while it waits.
  size_t Bytes = 0;
};

// How a job ended.
struct JobEnd {
  // A group whose end the job found (the text of a file ended in this
  // piece): the parts of that group after the job are dropped unseen. -1:
  // none.
  int64_t EndsGroup = -1;
};

class OrderedPipeline;

// What a job sees while it runs, on a worker or on the committer (or in a
// work queue, where nothing is handed over: Publish refuses, and Spawn
// feeds the queue).
class JobContext {
 public:
  const JobKey& Key() const { return key_; }
  // Hands over the job's next result. False when it is not wanted any more
  // (the work was stopped, or an earlier part ended the group): the job
  // then ends at once. May wait for room (see above).
  bool Publish(std::unique_ptr<Result> result);
  // A result the committer is done with, to be filled again; null when
  // there is none.
  std::unique_ptr<Result> Recycled();
  // Adds a job with a key greater than this job's own.
  void Spawn(JobKey key, std::unique_ptr<Job> job);
  // Set once the work is stopped: a reader that looks at it between blocks
  // can be abandoned at once.
  const std::atomic<bool>* StopFlag() const { return stop_; }
  bool Stopped() const { return stop_->load(std::memory_order_relaxed); }
  // The job runs on the committer (no worker took it): what it hands over
  // is committed before Publish returns.
  bool OnCommitter() const { return on_committer_; }

 private:
  friend class OrderedPipeline;
  friend class WorkQueue;
  JobContext(OrderedPipeline* p, JobKey key, bool on_committer, const std::atomic<bool>* stop)
      : pipeline_(p), key_(key), on_committer_(on_committer), stop_(stop) {}
  OrderedPipeline* pipeline_;
  JobKey key_;
  bool on_committer_;
  const std::atomic<bool>* stop_;
  int worker_ = -1;  // the worker running it
};

// Does the jobs: one per worker thread, made on that thread (so whatever it
// holds is allocated there), and one for the committer when it runs jobs.
class Worker {
 public:
  virtual ~Worker() = default;
  virtual JobEnd Run(JobContext& context, Job& job) = 0;
};
using WorkerMaker = std::function<std::unique_ptr<Worker>()>;

// What the committer is handed, in order: each result of a job, then its end.
struct Turn {
  JobKey Key;
  std::unique_ptr<Result> Made;  // null at the job's end; left set, it is reused
  JobEnd End;                    // at the job's end
  bool IsEnd() const { return Made == nullptr; }
};

// --- the ordered pipeline ---

class OrderedPipeline {
 public:
  struct Options {
    int Threads = 1;              // workers to start; 0: the committer does every job
    size_t Cap = 8u << 20;        // bytes of results waiting, about
    std::function<void()> Shake;  // runs in workers before each take and hand-over
  };
  OrderedPipeline(const Options& options, WorkerMaker make_worker);
  // Stops and joins the workers.
  ~OrderedPipeline();
  OrderedPipeline(const OrderedPipeline&) = delete;
  OrderedPipeline& operator=(const OrderedPipeline&) = delete;

  // The workers that started (fewer than asked when the host refused some).
  int Workers() const { return workers_; }

  // Adds a job (any thread; keys after every job committed so far).
  void Submit(JobKey key, std::unique_ptr<Job> job);
  // No more jobs will be submitted (jobs may still spawn jobs).
  void Close();

  enum class Outcome {
    Done,     // every job committed
    Refused,  // the commit or the idle call said stop
    Failed,   // a worker failed (its job threw): the work must be done again
  };
  // The committer: hands every result and end to `commit` in key order
  // (false from it stops everything), and calls `idle` whenever nothing
  // came for `wait` (false stops everything too). Runs until all is
  // committed, or it stops, or a worker fails.
  Outcome Run(const std::function<bool(Turn&)>& commit, const std::function<bool()>& idle,
              std::chrono::milliseconds wait);

  // Ends the work at once: nothing more is handed out or handed over, and
  // the stop flag is set. Safe from any thread at any time.
  void Stop();
  // The most bytes that ever waited (for tests and measurements).
  size_t PeakWaiting() const;
  // A result the committer took out of its turn and is done with now, to
  // be filled again by a worker (see JobContext::Recycled).
  void Recycle(std::unique_ptr<Result> result);

 private:
  friend class JobContext;
  struct Impl;  // the slots, the lock and the pool (ordered_pipeline.cpp)
  void WorkerLoop();
  bool PublishFrom(const JobContext& c, std::unique_ptr<Result> result);
  std::unique_ptr<Result> RecycledFor();
  void SpawnFrom(const JobContext& c, JobKey key, std::unique_ptr<Job> job);
  std::unique_ptr<Impl> impl_;
  int workers_ = 0;
};

// --- writes behind the committer ---

// Writes the committer hands on in its own order (the records it commits),
// made by a thread of their own in that order, one at a time, consecutive
// ones gathered into one call, so that the committer goes on with its turns
// meanwhile. The bytes of a write stay put until it is taken back. A write
// that fails ends the line: none handed on after it is made, so the file
// holds exactly what making them one after another on one thread leaves,
// and the committer can take the failed one and those after it up again
// itself. Without its thread (the host refused it) nothing is written
// behind: Running() is false and the committer writes for itself.
class WriteBehind {
 public:
  using Bytes = std::span<const uint8_t>;
  // Writes `parts`, one after another, from `at`; `done` counts the bytes
  // that reached their place, all of them unless it failed. 0 or the
  // writer's error.
  using Writer = std::function<int(int64_t at, std::span<const Bytes> parts, size_t& done)>;
  enum class State : uint8_t {
    Waiting,  // not made yet
    Written,  // all of it
    Failed,   // its write failed
    NotMade,  // an earlier one failed, or the line was stopped
  };
  explicit WriteBehind(Writer writer);
  // Stops: the write being made is finished, none more is begun.
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  bool Running() const;
  // Hands on `bytes` to be written at `at`, right after those handed on
  // before.
  void Hand(int64_t at, Bytes bytes);
  // The oldest write not yet taken back: its state now, or once it is made
  // when `wait`. (Waiting when there is none.)
  State Oldest(bool wait);
  // Takes the oldest write back once it is made (or will never be).
  void TakeBack();
  bool Empty() const;
  // The bytes handed on and not yet taken back.
  size_t Held() const;

  struct Impl;  // the line, the lock and the thread (write_behind.cpp)

 private:
  std::unique_ptr<Impl> impl_;
};

// --- the unordered work queue ---

// Jobs fed by one thread and run by a few workers in any order, each job
// keeping its own results: for work done ahead of the ordered pass (files
// read while their directory is still being listed), whose results are
// looked up later by the job's own record.
class WorkQueue {
 public:
  struct Options {
    int Threads = 1;
    std::function<void()> Shake;  // runs in workers before each job
  };
  WorkQueue(const Options& options, WorkerMaker make_worker);
  // Stops and joins.
  ~WorkQueue();
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  int Workers() const { return workers_; }
  // Adds a job; it runs when a worker is free.
  void Feed(std::unique_ptr<Job> job);
  // Stops handing out jobs; jobs running may see Stopped() and end early.
  // Waits for every running job to return. With `all`, every job fed is
  // run first (all of them to their end).
  void Finish(bool all = false);

 private:
  struct Impl;  // the jobs, the lock and the pool (ordered_pipeline.cpp)
  void WorkerLoop();
  std::unique_ptr<Impl> impl_;
  int workers_ = 0;
};

}  // namespace vz
