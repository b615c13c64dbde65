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
// must come before the next file; a job may also add one that the committer
// runs itself in its turn (SpawnHere: a file no worker could open). The head
// is always the smallest key not yet committed; a job only ever adds keys
// greater than its own, and jobs are handed out smallest key first, so the
// head is always running or the next to be taken, and the order can never
// wait on itself.
//
// Memory is bounded: the bytes of the results waiting for their turn are
// counted, and a worker whose job is not the head waits, before taking a job
// or handing over a result, while they reach a cap; a worker also waits
// before taking a job while as many as allowed are taken and not committed.
// The head's own worker waits only while its own results reach the cap,
// which the committer is taking. Results the committer is done with go back
// to the workers to be filled again, so their buffers are not freed and
// faulted in afresh; a job never makes or clears one itself.
//
// The machine decides how many threads there are: the pool starts as many as
// the host lets it (none at all is fine), and with no worker the committer
// runs each job itself when it becomes the head, handing each result it
// makes straight to the commit: one code path for one thread and for many.
// A pass ends as a value (PassEnd): whole, as a commit or an idle call ended
// it, or Again when a worker's job threw (no memory left), which fails the
// whole pass at once; the command then does the work again with no workers.
//
// This header is the whole public API of the pipeline module: the thread
// count, the pool, the ordered pipeline, the writes behind its committer and
// the unordered work queue; pipeline_testing.h adds the hooks that shake the
// scheduling, for tests.
#pragma once

#include <atomic>
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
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

// --- jobs, results and how a pass ends ---

// A job's place in the order: jobs of one group (a file) come one after
// another by part, groups by number.
struct JobKey {
  int64_t Group = 0;
  int64_t Part = 0;
  auto operator<=>(const JobKey&) const = default;
};

// How a job ended.
struct JobEnd {
  // A group whose end the job found (the text of a file ended in this
  // part): the parts of that group after the job are dropped unseen. -1:
  // none.
  int64_t EndsGroup = -1;
};

// How a pass of jobs ended: every job committed, or the pass ended early
// for a reason a commit or an idle call gave, or a worker failed.
enum class PassEnd : uint8_t {
  Whole,       // every job committed
  Again,       // a worker failed (no memory, no descriptor): to be done again with none
  WriteFault,  // what the committer writes could not take a write
  ReadFault,   // something the jobs read could not be read
  Ending,      // the program is to end
};

// What a commit or an idle call answers: nothing, and the pass goes on; or
// the end of the pass it calls for.
using Verdict = std::optional<PassEnd>;
inline constexpr Verdict kGoOn = std::nullopt;

// Runs `pass` (a pass on the pipeline) on `workers` workers (0: the
// committer alone). A worker's job that runs out of memory ends a pass with
// workers as Again: their memory is free once they are gone, and the pass is
// to be done again with none. With none, the exception is the caller's.
template <class Pass>
PassEnd RunPass(int workers, Pass&& pass) {
  try {
    return pass(workers);
  } catch (const std::bad_alloc&) {
    if (workers == 0) throw;
    return PassEnd::Again;
  }
}

// How many workers a pipeline starts and how much it lets wait.
struct PipelineOptions {
  int Threads = 1;  // workers to start; 0: the committer does every job
  // The bytes of results waiting for their turn, about (none: no cap).
  size_t Cap = SIZE_MAX;
  // The jobs taken and not yet committed (or, dropped, still running), at
  // most; the head is always taken.
  size_t MostInFlight = SIZE_MAX;
};

// The hooks that shake the workers' scheduling, for tests
// (pipeline_testing.h).
struct PipelineShake;

namespace pipeline_detail {

// The pipeline without types, which the typed one below wraps: jobs and
// results are boxes of the user's types.
struct Job {
  virtual ~Job() = default;
};
struct Result {
  virtual ~Result() = default;
  size_t Bytes = 0;  // counted against the cap while it waits
};
template <class J>
struct JobBox final : Job {
  explicit JobBox(J&& v) : Value(std::move(v)) {}
  J Value;
};
template <class R>
struct ResultBox final : Result {
  R Value;
};

class OrderedCore;

// What a job sees while it runs, on a worker or on the committer (or in a
// work queue, where nothing is handed over: Publish refuses, and Spawn
// feeds the queue).
class JobContext {
 public:
  const JobKey& Key() const { return key_; }
  // Hands over `result`; on return it holds a result the committer is done
  // with, to be filled again, or null. False when it is not wanted any more.
  bool Publish(std::unique_ptr<Result>& result);
  // A result the committer is done with; null when there is none.
  std::unique_ptr<Result> Recycled();
  // Adds a job with a key greater than this job's own, for a worker or,
  // `here`, for the committer alone.
  void Spawn(JobKey key, std::unique_ptr<Job> job, bool here);
  const std::atomic<bool>* CancelFlag() const { return cancelled_; }
  bool Cancelled() const { return cancelled_->load(std::memory_order_relaxed); }
  bool OnCommitter() const { return on_committer_; }

 private:
  friend class OrderedImpl;
  friend class QueueImpl;
  JobContext(OrderedCore* p, JobKey key, bool on_committer, const std::atomic<bool>* cancelled)
      : pipeline_(p), key_(key), on_committer_(on_committer), cancelled_(cancelled) {}
  OrderedCore* pipeline_;
  JobKey key_;
  bool on_committer_;
  const std::atomic<bool>* cancelled_;
  int worker_ = -1;  // the worker running it
};

class Worker {
 public:
  virtual ~Worker() = default;
  virtual JobEnd Run(JobContext& context, Job& job) = 0;
};
using WorkerMaker = std::function<std::unique_ptr<Worker>()>;

struct Turn {
  JobKey Key;
  std::unique_ptr<Result> Made;  // null at the job's end; left set, it is reused
  JobEnd End;
};

class OrderedCore {
 public:
  static std::unique_ptr<OrderedCore> Make(const PipelineOptions& options,
                                           const PipelineShake* shake, WorkerMaker make_worker);
  // Cancels and joins the workers.
  virtual ~OrderedCore() = default;
  virtual int Workers() const = 0;
  virtual void Submit(JobKey key, std::unique_ptr<Job> job) = 0;
  virtual void Close() = 0;
  virtual PassEnd Run(const std::function<Verdict(Turn&)>& commit,
                      const std::function<Verdict()>& idle, std::chrono::milliseconds wait) = 0;
  virtual void Cancel() = 0;
  virtual size_t PeakWaiting() const = 0;
  virtual void Recycle(std::unique_ptr<Result> result) = 0;
  // For JobContext.
  virtual bool Publish(const JobContext& c, std::unique_ptr<Result>& result) = 0;
  virtual std::unique_ptr<Result> Recycled() = 0;
  virtual void Spawn(const JobContext& c, JobKey key, std::unique_ptr<Job> job, bool here) = 0;
};

class QueueCore {
 public:
  static std::unique_ptr<QueueCore> Make(int threads, const PipelineShake* shake,
                                         WorkerMaker make_worker);
  // Finishes.
  virtual ~QueueCore() = default;
  virtual int Workers() const = 0;
  virtual void Feed(std::unique_ptr<Job> job) = 0;
  virtual void Finish(bool all) = 0;
};

}  // namespace pipeline_detail

// A result taken out of its turn by the committer (to be kept until its
// records are written, say); given back with OrderedPipeline::Recycle.
template <class R>
class Held {
 public:
  Held() = default;
  // An empty result made outside any job.
  static Held Fresh() { return Held(std::make_unique<pipeline_detail::ResultBox<R>>()); }
  R& operator*() const { return box_->Value; }
  R* operator->() const { return &box_->Value; }
  explicit operator bool() const { return box_ != nullptr; }

 private:
  template <class, class>
  friend class OrderedPipeline;
  explicit Held(std::unique_ptr<pipeline_detail::ResultBox<R>> box) : box_(std::move(box)) {}
  std::unique_ptr<pipeline_detail::ResultBox<R>> box_;
};

// --- the ordered pipeline ---

// Jobs of type J give results of type R. R is default-constructible and
// has Clear() (empty again, its buffers kept: a result the committer is
// done with is filled again rather than freed) and Bytes() (what it holds,
// counted against the cap while it waits).
template <class J, class R>
class OrderedPipeline {
 public:
  class Context;
  // Does the jobs: one per worker thread, made on that thread (so whatever
  // it holds is allocated there), and one for the committer when it runs
  // jobs.
  class Worker {
   public:
    virtual ~Worker() = default;
    virtual JobEnd Run(Context& context, J& job) = 0;
  };
  using WorkerMaker = std::function<std::unique_ptr<Worker>()>;

  // What a job sees while it runs, on a worker or on the committer.
  class Context {
   public:
    const JobKey& Key() const { return c_.Key(); }
    // The result being filled: an empty one, filled before where there is
    // one, the same until it is handed over.
    R& Result() {
      if (!w_.Filling) {
        w_.Filling = Box(c_.Recycled());
        w_.Used = w_.Filling != nullptr;
        if (!w_.Filling) w_.Filling = std::make_unique<pipeline_detail::ResultBox<R>>();
      }
      if (w_.Used) {
        w_.Filling->Value.Clear();
        w_.Used = false;
      }
      return w_.Filling->Value;
    }
    // Hands over Result(); the next Result() is another. False when it is
    // not wanted any more (the work was cancelled, or an earlier part ended
    // the group): the job then ends at once. May wait for room under the
    // cap. On the committer, it is committed before this returns.
    bool Hand() {
      Result();
      w_.Filling->Bytes = w_.Filling->Value.Bytes();
      std::unique_ptr<pipeline_detail::Result> r = std::move(w_.Filling);
      const bool going = c_.Publish(r);
      w_.Filling = Box(std::move(r));
      w_.Used = true;
      return going;
    }
    // Adds a job with a key greater than this job's own, for any worker.
    void Spawn(JobKey key, J job) { c_.Spawn(key, Make(std::move(job)), false); }
    // Adds a job with a key greater than this job's own that the committer
    // runs itself, in order (with no worker running it): what it hands
    // over is committed as it is handed.
    void SpawnHere(JobKey key, J job) { c_.Spawn(key, Make(std::move(job)), true); }
    // Set once the work is cancelled: a reader that looks at it between
    // blocks can be abandoned at once.
    const std::atomic<bool>* CancelFlag() const { return c_.CancelFlag(); }
    bool Cancelled() const { return c_.Cancelled(); }
    // The job runs on the committer: what it hands over is committed
    // before Hand returns, and the committer sees nothing else meanwhile.
    bool OnCommitter() const { return c_.OnCommitter(); }

   private:
    friend class OrderedPipeline;
    struct Own {
      std::unique_ptr<pipeline_detail::ResultBox<R>> Filling;
      bool Used = false;  // filled before: cleared when next asked for
    };
    Context(pipeline_detail::JobContext& c, Own& w) : c_(c), w_(w) {}
    pipeline_detail::JobContext& c_;
    Own& w_;
  };

  // What the committer is handed, in order: each result of a job, then its
  // end.
  class Turn {
   public:
    const JobKey& Key() const { return t_.Key; }
    bool IsEnd() const { return end_; }
    const JobEnd& End() const { return t_.End; }
    // The result (not at the job's end, nor once kept).
    R& Made() const { return static_cast<pipeline_detail::ResultBox<R>&>(*t_.Made).Value; }
    // Takes the result out of its turn; without this it is filled again
    // once the turn is committed.
    Held<R> Keep() { return Held<R>(Box(std::move(t_.Made))); }

   private:
    friend class OrderedPipeline;
    explicit Turn(pipeline_detail::Turn& t) : t_(t), end_(t.Made == nullptr) {}
    pipeline_detail::Turn& t_;
    bool end_;
  };

  OrderedPipeline(const PipelineOptions& options, WorkerMaker make_worker,
                  const PipelineShake* shake = nullptr)
      : core_(pipeline_detail::OrderedCore::Make(options, shake, [make = std::move(make_worker)] {
          return std::unique_ptr<pipeline_detail::Worker>(std::make_unique<Adapter>(make()));
        })) {}

  // The workers that started (fewer than asked when the host refused some).
  int Workers() const { return core_->Workers(); }
  // Adds a job (any thread; keys after every job committed so far).
  void Submit(JobKey key, J job) { core_->Submit(key, Make(std::move(job))); }
  // No more jobs will be submitted (jobs may still spawn jobs).
  void Close() { core_->Close(); }
  // The committer: hands every result and end to `commit` in key order,
  // and calls `idle` whenever nothing came for `wait`; either ends the
  // pass by giving its end. Runs until all is committed (Whole), or the
  // pass is ended so, or a worker failed (Again).
  PassEnd Run(const std::function<Verdict(Turn&)>& commit, const std::function<Verdict()>& idle,
              std::chrono::milliseconds wait) {
    return core_->Run(
        [&commit](pipeline_detail::Turn& t) {
          Turn turn(t);
          return commit(turn);
        },
        idle, wait);
  }
  // Ends the work at once: nothing more is handed out or handed over, and
  // the cancel flag is set. Safe from any thread at any time.
  void Cancel() { core_->Cancel(); }
  // The most bytes that ever waited (for tests and measurements).
  size_t PeakWaiting() const { return core_->PeakWaiting(); }
  // A result kept out of its turn, given back to be filled again.
  void Recycle(Held<R> result) { core_->Recycle(std::move(result.box_)); }

 private:
  static std::unique_ptr<pipeline_detail::ResultBox<R>> Box(
      std::unique_ptr<pipeline_detail::Result> r) {
    return std::unique_ptr<pipeline_detail::ResultBox<R>>(
        static_cast<pipeline_detail::ResultBox<R>*>(r.release()));
  }
  static std::unique_ptr<pipeline_detail::Job> Make(J&& job) {
    return std::make_unique<pipeline_detail::JobBox<J>>(std::move(job));
  }
  // The user's worker, with the result it is filling kept from job to job.
  class Adapter final : public pipeline_detail::Worker {
   public:
    explicit Adapter(std::unique_ptr<OrderedPipeline::Worker> w) : w_(std::move(w)) {}
    JobEnd Run(pipeline_detail::JobContext& c, pipeline_detail::Job& job) override {
      own_.Used = own_.Filling != nullptr;
      Context context(c, own_);
      return w_->Run(context, static_cast<pipeline_detail::JobBox<J>&>(job).Value);
    }

   private:
    std::unique_ptr<OrderedPipeline::Worker> w_;
    typename Context::Own own_;
  };

  std::unique_ptr<pipeline_detail::OrderedCore> core_;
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

// Jobs of type J fed by one thread and run by a few workers in any order,
// each job keeping its own results: for work done ahead of the ordered pass
// (files read while their directory is still being listed), whose results
// are looked up later by the job's own record.
template <class J>
class WorkQueue {
 public:
  // What a job sees while it runs.
  class Context {
   public:
    // Set once the queue is finished: a reader that looks at it between
    // blocks can be abandoned at once.
    const std::atomic<bool>* CancelFlag() const { return c_.CancelFlag(); }
    bool Cancelled() const { return c_.Cancelled(); }

   private:
    friend class WorkQueue;
    explicit Context(pipeline_detail::JobContext& c) : c_(c) {}
    pipeline_detail::JobContext& c_;
  };
  class Worker {
   public:
    virtual ~Worker() = default;
    virtual void Run(Context& context, J& job) = 0;
  };
  using WorkerMaker = std::function<std::unique_ptr<Worker>()>;

  WorkQueue(int threads, WorkerMaker make_worker, const PipelineShake* shake = nullptr)
      : core_(pipeline_detail::QueueCore::Make(threads, shake, [make = std::move(make_worker)] {
          return std::unique_ptr<pipeline_detail::Worker>(std::make_unique<Adapter>(make()));
        })) {}

  int Workers() const { return core_->Workers(); }
  // Adds a job; it runs when a worker is free.
  void Feed(J job) { core_->Feed(std::make_unique<pipeline_detail::JobBox<J>>(std::move(job))); }
  // Stops handing out jobs; jobs running see Cancelled() and may end early.
  // Waits for every running job to return. With `all`, every job fed is
  // run first (all of them to their end, this thread helping, so even with
  // no worker).
  void Finish(bool all = false) { core_->Finish(all); }

 private:
  class Adapter final : public pipeline_detail::Worker {
   public:
    explicit Adapter(std::unique_ptr<WorkQueue::Worker> w) : w_(std::move(w)) {}
    JobEnd Run(pipeline_detail::JobContext& c, pipeline_detail::Job& job) override {
      Context context(c);
      w_->Run(context, static_cast<pipeline_detail::JobBox<J>&>(job).Value);
      return {};
    }

   private:
    std::unique_ptr<WorkQueue::Worker> w_;
  };

  std::unique_ptr<pipeline_detail::QueueCore> core_;
};

}  // namespace vz
