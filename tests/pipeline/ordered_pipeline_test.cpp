// SPDX-License-Identifier: MIT
// Jobs done on many threads, results handed over in the order of one thread.
//
// Fake groups of parts (a file and its pieces: the first part adds the
// others as it starts, for any worker or for the committer, and a part may
// end its group early, dropping the parts after it) run on 0 to 16 workers
// delayed at random. The committer must see exactly the turns one thread
// would make, never much more waiting than the cap allows nor more jobs in
// flight than their count, and no deadlock even with a cap of one byte. An
// end at any point, by the commit or by the idle call, leaves no worker
// behind; a job that throws fails the run; a worker that cannot be made
// leaves its share to the others.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/pipeline.h"
#include "pipeline/pipeline_testing.h"

// Memory is refused to a thread from the moment it asks for none to be
// given (a worker that ran out): what the pipeline does on that thread
// afterwards must allocate nothing, since an exception leaving a worker's
// thread would end the program.
namespace {
thread_local bool t_refuse_memory = false;
}  // namespace

// Otherwise the allocation is the one this replacement stands in front of
// (the library's, or a sanitizer's), so every delete, which is not
// replaced, matches the new that made its memory.
void* operator new(std::size_t n) {
  if (t_refuse_memory) throw std::bad_alloc();
  using New = void* (*)(std::size_t);
  static const New next = [] {
    New f = nullptr;
    void* const found = dlsym(RTLD_NEXT, sizeof(std::size_t) == 8 ? "_Znwm" : "_Znwj");
    std::memcpy(&f, &found, sizeof f);
    return f;
  }();
  return next(n);
}

namespace vz {
namespace {

using std::chrono::milliseconds;

// A group: its parts, how many results each makes, and the part whose end
// ends the group (-1: none does).
struct Group {
  std::vector<int> Results;
  int EndsAt = -1;
};

std::vector<Group> MakePlan(unsigned seed, int groups) {
  std::mt19937 rng(seed);
  std::vector<Group> plan(static_cast<size_t>(groups));
  for (Group& g : plan) {
    const int parts = rng() % 4 == 0 ? 1 + static_cast<int>(rng() % 6) : 1;
    for (int p = 0; p < parts; ++p) g.Results.push_back(static_cast<int>(rng() % 5));
    if (parts > 1 && rng() % 3 == 0) g.EndsAt = static_cast<int>(rng() % parts);
  }
  return plan;
}

std::string Name(const JobKey& k) { return std::to_string(k.Group) + "." + std::to_string(k.Part); }

// What one thread does: each part's results, then its end, up to the part
// that ends the group.
std::vector<std::string> OneThread(const std::vector<Group>& plan) {
  std::vector<std::string> out;
  for (size_t g = 0; g < plan.size(); ++g) {
    for (size_t p = 0; p < plan[g].Results.size(); ++p) {
      const std::string key = Name({static_cast<int64_t>(g), static_cast<int64_t>(p)});
      for (int i = 0; i < plan[g].Results[p]; ++i) out.push_back(key + " #" + std::to_string(i));
      out.push_back(key + " end");
      if (plan[g].EndsAt == static_cast<int>(p)) break;
    }
  }
  return out;
}

struct PartJob {};

struct Made {
  std::string Text;
  size_t Size = 0;
  void Clear() { Text.clear(); }
  size_t Bytes() const { return Size; }
};

using Pipeline = OrderedPipeline<PartJob, Made>;

// Delays of a few random spins and yields, different on every thread.
std::function<void()> RandomDelay(unsigned seed) {
  return [seed] {
    thread_local std::mt19937 rng(seed ^ std::hash<std::thread::id>{}(std::this_thread::get_id()));
    const unsigned n = rng() % 64;
    for (unsigned i = 0; i < n; ++i) {
      if (rng() % 4 == 0) std::this_thread::yield();
    }
  };
}

// Hands over a part's results as the plan says (each of `bytes`), then ends
// the part, and with it the group where the plan ends it there.
JobEnd HandThePart(Pipeline::Context& c, const Group& g, size_t bytes) {
  for (int i = 0; i < g.Results[static_cast<size_t>(c.Key().Part)]; ++i) {
    Made& m = c.Result();
    // Every result comes empty, recycled or not.
    if (!m.Text.empty()) ADD_FAILURE() << "a result came filled: " << m.Text;
    m.Text = Name(c.Key()) + " #" + std::to_string(i);
    m.Size = bytes;
    if (!c.Hand()) return {};
  }
  JobEnd end;
  if (g.EndsAt == static_cast<int>(c.Key().Part)) end.EndsGroup = c.Key().Group;
  return end;
}

class PlanWorker : public Pipeline::Worker {
 public:
  PlanWorker(const std::vector<Group>& plan, size_t bytes) : plan_(plan), bytes_(bytes) {}
  JobEnd Run(Pipeline::Context& c, PartJob&) override {
    const Group& g = plan_[static_cast<size_t>(c.Key().Group)];
    if (c.Key().Part == 0) {
      for (size_t p = 1; p < g.Results.size(); ++p) {
        c.Spawn({c.Key().Group, static_cast<int64_t>(p)}, PartJob{});
      }
    }
    return HandThePart(c, g, bytes_);
  }

 private:
  const std::vector<Group>& plan_;
  size_t bytes_;
};

struct Outcome {
  PassEnd How;
  std::vector<std::string> Seen;
  size_t Peak = 0;
  int Workers = 0;
};

// The groups of `plan` submitted to a pipeline of `o` whose workers
// `make` makes, shaken by `seed`, and every turn the committer sees.
Outcome RunPlan(const std::vector<Group>& plan, const PipelineOptions& o, unsigned seed,
                const Pipeline::WorkerMaker& make) {
  const PipelineShake shake{RandomDelay(seed)};
  Pipeline p(o, make, &shake);
  for (size_t g = 0; g < plan.size(); ++g) p.Submit({static_cast<int64_t>(g), 0}, PartJob{});
  p.Close();
  Outcome out;
  out.Workers = p.Workers();
  out.How = p.Run(
      [&](Pipeline::Turn& t) {
        out.Seen.push_back(t.IsEnd() ? Name(t.Key()) + " end" : t.Made().Text);
        return kGoOn;
      },
      [] { return kGoOn; }, milliseconds(5));
  out.Peak = p.PeakWaiting();
  return out;
}

Outcome RunPlan(const std::vector<Group>& plan, int threads, size_t cap, size_t bytes,
                unsigned seed) {
  PipelineOptions o;
  o.Threads = threads;
  o.Cap = cap;
  return RunPlan(plan, o, seed, [&] { return std::make_unique<PlanWorker>(plan, bytes); });
}

TEST(OrderedPipeline, TurnsComeInTheOrderOfOneThreadWhateverTheScheduling) {
  for (const int threads : {0, 1, 2, 3, 8, 16}) {
    for (const size_t cap : {size_t{1}, size_t{4096}, size_t{1} << 20}) {
      for (unsigned seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(std::to_string(threads) + " threads, cap " + std::to_string(cap) + ", seed " +
                     std::to_string(seed));
        const std::vector<Group> plan = MakePlan(seed, 120);
        const Outcome got = RunPlan(plan, threads, cap, 1000, seed);
        EXPECT_EQ(got.How, PassEnd::Whole);
        EXPECT_EQ(got.Workers, threads);
        EXPECT_EQ(got.Seen, OneThread(plan));
      }
    }
  }
}

TEST(OrderedPipeline, WhatWaitsStaysNearTheCap) {
  // The head may fill the cap with its own results while every other worker
  // fills it too: at most twice the cap, plus what each worker hands over
  // and its job's charge.
  const std::vector<Group> plan = MakePlan(7, 200);
  for (const int threads : {2, 8}) {
    const size_t cap = 64 * 1024, bytes = 4096;
    const Outcome got = RunPlan(plan, threads, cap, bytes, 7);
    EXPECT_EQ(got.Seen, OneThread(plan));
    EXPECT_LE(got.Peak, 2 * cap + static_cast<size_t>(threads) * (bytes + 1024));
    EXPECT_GT(got.Peak, 0u);
  }
}

TEST(OrderedPipeline, AStopAtAnyTurnLeavesNoWorkerBehind) {
  // The commit ends the pass at a turn (or the idle call does): Run returns
  // that end at once, and the pipeline's end joins every worker, held by the
  // cap or not.
  const std::vector<Group> plan = MakePlan(3, 60);
  const size_t turns = OneThread(plan).size();
  for (const int threads : {0, 1, 4, 16}) {
    for (const size_t stop_at : {size_t{0}, size_t{1}, size_t{17}, turns / 2, turns - 1}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, stop at " + std::to_string(stop_at));
      PipelineOptions o;
      o.Threads = threads;
      o.Cap = 1;
      const PipelineShake shake{RandomDelay(static_cast<unsigned>(stop_at))};
      const auto make_worker = [&] { return std::make_unique<PlanWorker>(plan, 100); };
      Pipeline p(o, make_worker, &shake);
      for (size_t g = 0; g < plan.size(); ++g) p.Submit({static_cast<int64_t>(g), 0}, PartJob{});
      p.Close();
      size_t seen = 0;
      EXPECT_EQ(p.Run(
                    [&](Pipeline::Turn&) {
                      return seen++ < stop_at ? kGoOn : Verdict(PassEnd::WriteFault);
                    },
                    [] { return kGoOn; }, milliseconds(5)),
                PassEnd::WriteFault);
      EXPECT_EQ(seen, stop_at + 1);
    }
  }
  // Nothing comes and the idle call ends the pass.
  PipelineOptions o;
  o.Threads = 2;
  Pipeline p(o, [&] { return std::make_unique<PlanWorker>(plan, 100); });
  int idles = 0;
  EXPECT_EQ(p.Run([](Pipeline::Turn&) { return kGoOn; },
                  [&] { return ++idles < 3 ? kGoOn : Verdict(PassEnd::Ending); }, milliseconds(1)),
            PassEnd::Ending);
  EXPECT_EQ(idles, 3);
}

// Spawns the later parts of every third group for the committer, and
// checks that each of them runs there.
class HereWorker : public Pipeline::Worker {
 public:
  HereWorker(const std::vector<Group>& plan, std::thread::id committer)
      : plan_(plan), committer_(committer) {}
  JobEnd Run(Pipeline::Context& c, PartJob&) override {
    const Group& g = plan_[static_cast<size_t>(c.Key().Group)];
    const bool here = c.Key().Group % 3 == 0;
    if (c.Key().Part == 0) {
      for (size_t p = 1; p < g.Results.size(); ++p) {
        const JobKey key{c.Key().Group, static_cast<int64_t>(p)};
        if (here) {
          c.SpawnHere(key, PartJob{});
        } else {
          c.Spawn(key, PartJob{});
        }
      }
    } else if (here) {
      EXPECT_TRUE(c.OnCommitter()) << Name(c.Key());
      EXPECT_EQ(std::this_thread::get_id(), committer_) << Name(c.Key());
    }
    return HandThePart(c, g, 0);
  }

 private:
  const std::vector<Group>& plan_;
  const std::thread::id committer_;
};

TEST(OrderedPipeline, JobsSpawnedForTheCommitterRunThereInTheirTurn) {
  for (const int threads : {0, 1, 4, 16}) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(std::to_string(threads) + " threads, seed " + std::to_string(seed));
      const std::vector<Group> plan = MakePlan(seed + 20, 90);
      PipelineOptions o;
      o.Threads = threads;
      o.Cap = 4096;
      const std::thread::id committer = std::this_thread::get_id();
      const Outcome got =
          RunPlan(plan, o, seed, [&] { return std::make_unique<HereWorker>(plan, committer); });
      EXPECT_EQ(got.How, PassEnd::Whole);
      EXPECT_EQ(got.Seen, OneThread(plan));
    }
  }
}

// Counts the jobs running at once.
class CountingWorker : public PlanWorker {
 public:
  CountingWorker(const std::vector<Group>& plan, std::atomic<int>& running, std::atomic<int>& most)
      : PlanWorker(plan, 100), running_(running), most_(most) {}
  JobEnd Run(Pipeline::Context& c, PartJob& job) override {
    const int now = running_.fetch_add(1) + 1;
    for (int m = most_.load(); now > m && !most_.compare_exchange_weak(m, now);) {
    }
    const JobEnd end = PlanWorker::Run(c, job);
    running_.fetch_sub(1);
    return end;
  }

 private:
  std::atomic<int>& running_;
  std::atomic<int>& most_;
};

TEST(OrderedPipeline, JobsInFlightStayWithinTheirCount) {
  // Jobs taken and not yet committed (a job dropped with its group counts
  // until it ends) are at most the count, but for the head, which is always
  // taken (a part spawned before jobs already taken): so never more than
  // one beyond it run at once.
  const std::vector<Group> plan = MakePlan(9, 150);
  for (const size_t most : {size_t{1}, size_t{2}, size_t{5}}) {
    SCOPED_TRACE("at most " + std::to_string(most));
    std::atomic<int> running{0}, peak{0};
    PipelineOptions o;
    o.Threads = 8;
    o.MostInFlight = most;
    const Outcome got = RunPlan(plan, o, static_cast<unsigned>(most), [&] {
      return std::make_unique<CountingWorker>(plan, running, peak);
    });
    EXPECT_EQ(got.How, PassEnd::Whole);
    EXPECT_EQ(got.Seen, OneThread(plan));
    EXPECT_LE(peak.load(), static_cast<int>(most) + 1);
    EXPECT_GE(peak.load(), 1);
  }
}

// A worker whose job throws after handing over some of its results.
class ThrowingWorker : public Pipeline::Worker {
 public:
  explicit ThrowingWorker(int64_t bad) : bad_(bad) {}
  JobEnd Run(Pipeline::Context& c, PartJob&) override {
    c.Result().Text = Name(c.Key());
    c.Hand();
    if (c.Key().Group == bad_) throw std::bad_alloc();
    return {};
  }

 private:
  int64_t bad_;
};

TEST(OrderedPipeline, AJobThatThrowsFailsTheRunOnAWorkerAndReachesTheCommitterOnIt) {
  for (const int threads : {1, 3, 8}) {
    PipelineOptions o;
    o.Threads = threads;
    Pipeline p(o, [] { return std::make_unique<ThrowingWorker>(40); });
    for (int64_t g = 0; g < 100; ++g) p.Submit({g, 0}, PartJob{});
    p.Close();
    std::vector<int64_t> ends;
    EXPECT_EQ(p.Run(
                  [&](Pipeline::Turn& t) {
                    if (t.IsEnd()) ends.push_back(t.Key().Group);
                    return kGoOn;
                  },
                  [] { return kGoOn; }, milliseconds(5)),
              PassEnd::Again);
    // Never a turn of the failed job's end, nor of any after it.
    for (const int64_t g : ends) EXPECT_LT(g, 40);
  }
  // With no worker the committer runs the job itself: the exception is its.
  PipelineOptions o;
  o.Threads = 0;
  Pipeline p(o, [] { return std::make_unique<ThrowingWorker>(2); });
  for (int64_t g = 0; g < 5; ++g) p.Submit({g, 0}, PartJob{});
  p.Close();
  EXPECT_THROW(p.Run([](Pipeline::Turn&) { return kGoOn; }, [] { return kGoOn; }, milliseconds(5)),
               std::bad_alloc);
}

// The head's job waits until the other worker is held by the cap, then runs
// out of memory; the other one hands over results until the cap holds it.
class OutOfMemoryWorker : public Pipeline::Worker {
 public:
  explicit OutOfMemoryWorker(const std::atomic<bool>& held) : held_(held) {}
  JobEnd Run(Pipeline::Context& c, PartJob&) override {
    if (c.Key().Group == 0) {
      while (!held_.load()) std::this_thread::yield();
      t_refuse_memory = true;
      throw std::bad_alloc();
    }
    while (!c.Cancelled()) {
      c.Result().Size = 100;
      if (!c.Hand()) break;
    }
    return {};
  }

 private:
  const std::atomic<bool>& held_;
};

TEST(OrderedPipeline, AWorkerOutOfMemoryLetsTheHeldOnesGoWithoutAllocating) {
  std::atomic<bool> held{false};
  PipelineShake shake;
  shake.Held = [&held] { held = true; };
  PipelineOptions o;
  o.Threads = 2;
  o.Cap = 1;
  const auto make_worker = [&held] { return std::make_unique<OutOfMemoryWorker>(held); };
  Pipeline p(o, make_worker, &shake);
  ASSERT_EQ(p.Workers(), 2);
  p.Submit({0, 0}, PartJob{});
  p.Submit({1, 0}, PartJob{});
  p.Close();
  EXPECT_EQ(p.Run([](Pipeline::Turn&) { return kGoOn; }, [] { return kGoOn; }, milliseconds(5)),
            PassEnd::Again);
  EXPECT_TRUE(held.load());
}

TEST(OrderedPipeline, WorkersThatCannotBeMadeLeaveTheirShareToTheOthers) {
  // Only some threads manage to make their worker (or none, and the
  // committer makes its own): the run is still whole and in order.
  const std::vector<Group> plan = MakePlan(11, 80);
  for (const int makeable : {0, 1, 3}) {
    std::atomic<int> made{0};
    PipelineOptions o;
    o.Threads = 6;
    o.Cap = 4096;
    Pipeline p(o, [&]() -> std::unique_ptr<Pipeline::Worker> {
      // The six threads ask first; the committer only once none is left.
      const int n = made.fetch_add(1);
      if (n < 6 && n >= makeable) throw std::bad_alloc();
      return std::make_unique<PlanWorker>(plan, 100);
    });
    for (size_t g = 0; g < plan.size(); ++g) p.Submit({static_cast<int64_t>(g), 0}, PartJob{});
    p.Close();
    std::vector<std::string> seen;
    EXPECT_EQ(p.Run(
                  [&](Pipeline::Turn& t) {
                    seen.push_back(t.IsEnd() ? Name(t.Key()) + " end" : t.Made().Text);
                    return kGoOn;
                  },
                  [] { return kGoOn; }, milliseconds(5)),
              PassEnd::Whole);
    EXPECT_EQ(seen, OneThread(plan)) << makeable << " workers made";
  }
}

TEST(OrderedPipeline, ResultsTheCommitterKeepsAreFilledAgain) {
  // A commit that leaves the result in its turn gives it back to the jobs.
  // With the committer doing the jobs, one result in flight at a time, the
  // same one serves every turn.
  const std::vector<Group> plan = MakePlan(5, 50);
  PipelineOptions o;
  o.Threads = 0;
  Pipeline p(o, [&] { return std::make_unique<PlanWorker>(plan, 10); });
  for (size_t g = 0; g < plan.size(); ++g) p.Submit({static_cast<int64_t>(g), 0}, PartJob{});
  p.Close();
  std::vector<const Made*> seen;
  EXPECT_EQ(p.Run(
                [&](Pipeline::Turn& t) {
                  if (!t.IsEnd()) seen.push_back(&t.Made());
                  return kGoOn;
                },
                [] { return kGoOn; }, milliseconds(5)),
            PassEnd::Whole);
  std::sort(seen.begin(), seen.end());
  const size_t distinct = static_cast<size_t>(std::unique(seen.begin(), seen.end()) - seen.begin());
  EXPECT_GT(seen.size(), 20u);
  EXPECT_EQ(distinct, 1u) << "results were not reused";
}

// --- the unordered work queue ---

struct Mark {
  std::atomic<int>* Done = nullptr;
};
using Queue = WorkQueue<Mark>;

class MarkWorker : public Queue::Worker {
 public:
  void Run(Queue::Context& c, Mark& job) override {
    if (!c.Cancelled()) job.Done->fetch_add(1);
  }
};

TEST(WorkQueue, FinishingWithAllRunsEveryJobEvenWithNoWorker) {
  for (const int threads : {0, 1, 6}) {
    std::atomic<int> done{0};
    const PipelineShake shake{RandomDelay(1)};
    const auto make_worker = [] { return std::make_unique<MarkWorker>(); };
    Queue q(threads, make_worker, &shake);
    for (int i = 0; i < 500; ++i) q.Feed(Mark{&done});
    q.Finish(true);
    EXPECT_EQ(done.load(), 500) << threads << " threads";
    // Fed after the end: never run.
    q.Feed(Mark{&done});
    EXPECT_EQ(done.load(), 500);
  }
}

// Holds its job until the queue is finished, so the test knows which jobs
// were taken when Finish was called.
class HoldingWorker : public Queue::Worker {
 public:
  explicit HoldingWorker(std::atomic<int>* taken) : taken_(taken) {}
  void Run(Queue::Context& c, Mark&) override {
    taken_->fetch_add(1);
    while (!c.Cancelled()) std::this_thread::yield();
  }

 private:
  std::atomic<int>* taken_;
};

TEST(WorkQueue, FinishingEarlyStopsTakingJobs) {
  constexpr int kWorkers = 2;
  std::atomic<int> taken{0};
  {
    Queue q(kWorkers, [&] { return std::make_unique<HoldingWorker>(&taken); });
    ASSERT_EQ(q.Workers(), kWorkers);
    for (int i = 0; i < 1000; ++i) q.Feed(Mark{});
    // Each worker holds one job; the other jobs wait in the queue.
    while (taken.load() < kWorkers) std::this_thread::yield();
    q.Finish();
    // The held jobs saw the stop and returned; none of the waiting ones was taken.
    EXPECT_EQ(taken.load(), kWorkers);
  }
  EXPECT_EQ(taken.load(), kWorkers);
}

}  // namespace
}  // namespace vz
