// SPDX-License-Identifier: MIT
// Jobs done on many threads, results taken in the order of one thread.
//
// Fake jobs (files of several pieces, each publishing numbered chunks, some
// ending their file early) run on 1 to 16 workers that are delayed at
// random; the committer must see exactly the sequence one thread would
// make, never more results waiting than the cap allows (give or take what
// each worker holds in hand), and no deadlock even with a cap of one byte.
// Stopping in the middle leaves no worker behind. Workers take single jobs,
// or runs of files handed over together.
#include "search/ordered_work.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "search/worker_pool.h"

namespace vz {
namespace {

using Clock = std::chrono::steady_clock;

struct PiecePlan {
  int chunks = 0;
  size_t bytes = 0;  // records bytes per chunk
  bool ends_file = false;
};
struct FilePlan {
  FileStart::Kind how = FileStart::Opened;
  std::vector<PiecePlan> pieces;
};

std::vector<FilePlan> MakePlan(unsigned seed, int files) {
  std::mt19937 rng(seed);
  std::vector<FilePlan> plan(static_cast<size_t>(files));
  for (FilePlan& f : plan) {
    const unsigned r = rng() % 10;
    f.how = r == 0 ? FileStart::Skipped : r == 1 ? FileStart::Passed : FileStart::Opened;
    const int pieces = f.how == FileStart::Opened && rng() % 3 == 0 ? 2 + rng() % 6 : 1;
    for (int p = 0; p < pieces; ++p) {
      PiecePlan pp;
      if (f.how == FileStart::Opened) {
        pp.chunks = static_cast<int>(rng() % 5);
        pp.bytes = rng() % 3 == 0 ? 0 : rng() % 3000;
        pp.ends_file = rng() % 12 == 0;
      }
      f.pieces.push_back(pp);
    }
  }
  return plan;
}

std::string Event(char kind, const JobId& job, int64_t n = 0) {
  return std::string(1, kind) + std::to_string(job.File) + "." + std::to_string(job.Piece) + ":" +
         std::to_string(n);
}

// What one thread does: every file's start, its pieces' chunks and ends,
// up to a piece that ends the file.
std::vector<std::string> Serial(const std::vector<FilePlan>& plan) {
  std::vector<std::string> out;
  for (size_t f = 0; f < plan.size(); ++f) {
    const JobId first{static_cast<int64_t>(f), 0};
    out.push_back(Event('S', first, static_cast<int64_t>(plan[f].pieces.size())));
    for (size_t p = 0; p < plan[f].pieces.size(); ++p) {
      const JobId job{static_cast<int64_t>(f), static_cast<int64_t>(p)};
      for (int c = 0; c < plan[f].pieces[p].chunks; ++c) out.push_back(Event('C', job, c));
      out.push_back(Event('E', job));
      if (plan[f].pieces[p].ends_file) break;
    }
  }
  return out;
}

void Work(OrderedWork& work, const std::vector<FilePlan>& plan) {
  JobId job;
  while (work.Take(job)) {
    const FilePlan& f = plan[static_cast<size_t>(job.File)];
    if (job.Piece == 0) {
      work.Started(job, {f.how, static_cast<int64_t>(f.pieces.size()), 0, nullptr});
    }
    const PiecePlan& p = f.pieces[static_cast<size_t>(job.Piece)];
    bool wanted = true;
    for (int c = 0; c < p.chunks && wanted; ++c) {
      ResultChunk chunk;
      chunk.Lines = c;
      chunk.Records.assign(p.bytes, static_cast<uint8_t>(c));
      wanted = work.Publish(job, std::move(chunk));
    }
    work.Finish(job, {p.ends_file, false});
  }
}

// What a run's worker holds before it hands its files over.
constexpr size_t kRunHeld = 8192;

// The same in runs: a run's files are handed over together (a file of
// several pieces ends the run, giving the files after it back, and is
// published as it comes; so is the rest of a file whose chunks fill the
// run, and of every third file after its first chunk), the later pieces
// one by one.
void WorkInRuns(OrderedWork& work, const std::vector<FilePlan>& plan, int worker) {
  JobId job;
  int64_t count = 0;
  std::vector<FileResult> run;
  size_t held = 0;
  const auto hand_over = [&] {
    held = 0;
    return work.HandOver(run);
  };
  while (work.TakeRun(job, count, nullptr, worker)) {
    if (job.Piece > 0) {
      const PiecePlan& p =
          plan[static_cast<size_t>(job.File)].pieces[static_cast<size_t>(job.Piece)];
      bool wanted = true;
      for (int c = 0; c < p.chunks && wanted; ++c) {
        ResultChunk chunk;
        chunk.Lines = c;
        chunk.Records.assign(p.bytes, static_cast<uint8_t>(c));
        wanted = work.Publish(job, std::move(chunk));
      }
      work.Finish(job, {p.ends_file, false});
      continue;
    }
    bool going = true;
    for (int64_t file = job.File; file < job.File + count && going; ++file) {
      const FilePlan& f = plan[static_cast<size_t>(file)];
      const JobId first{file, 0};
      const PiecePlan& p = f.pieces[0];
      run.push_back(
          {first, {f.how, static_cast<int64_t>(f.pieces.size()), 0, nullptr}, {}, false, {}});
      bool in_run = f.pieces.size() == 1;
      if (!in_run) {
        going = hand_over();
        work.GiveBack(file + 1, job.File + count - file - 1);
        count = file + 1 - job.File;
      }
      for (int c = 0; c < p.chunks && going; ++c) {
        ResultChunk chunk;
        chunk.Lines = c;
        chunk.Records.assign(p.bytes, static_cast<uint8_t>(c));
        if (in_run) {
          held += chunk.Bytes();
          run.back().Chunks.push_back(std::move(chunk));
          if (held >= kRunHeld || file % 3 == 0) {
            going = hand_over();
            in_run = false;
          }
        } else {
          going = work.Publish(first, std::move(chunk));
        }
      }
      if (in_run) {
        run.back().Finished = true;
        run.back().End = {p.ends_file, false};
      } else if (going) {
        work.Finish(first, {p.ends_file, false});
      }
    }
    if (!going || !hand_over()) run.clear();
  }
}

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

std::vector<std::string> Commit(OrderedWork& work) {
  std::vector<std::string> out;
  for (;;) {
    JobId job;
    FileStart start;
    ResultChunk chunk;
    JobEnd end;
    switch (work.Next(Clock::now() + std::chrono::milliseconds(5), job, start, chunk, end)) {
      case OrderedWork::Turn::Start:
        out.push_back(Event('S', job, start.Pieces));
        break;
      case OrderedWork::Turn::Chunk:
        out.push_back(Event('C', job, chunk.Lines));
        EXPECT_TRUE(chunk.Records.empty() || chunk.Records.front() == chunk.Lines);
        break;
      case OrderedWork::Turn::End:
        out.push_back(Event('E', job));
        break;
      case OrderedWork::Turn::Wait:
        break;
      case OrderedWork::Turn::Done:
        return out;
    }
  }
}

TEST(OrderedWork, ResultsComeInTheOrderOfOneThreadWhateverTheScheduling) {
  for (const bool runs : {false, true}) {
    for (const int threads : {1, 2, 3, 8, 16}) {
      for (const size_t cap : {size_t{1}, size_t{4096}, size_t{1} << 20}) {
        for (unsigned seed = 1; seed <= 6; ++seed) {
          SCOPED_TRACE(std::string(runs ? "runs, " : "") + std::to_string(threads) +
                       " threads, cap " + std::to_string(cap) + ", seed " + std::to_string(seed));
          const std::vector<FilePlan> plan = MakePlan(seed, runs ? 400 : 40);
          OrderedWork work(static_cast<int64_t>(plan.size()), cap, threads);
          work.SetDelay(RandomDelay(seed));
          WorkerPool pool(threads, [&](int worker) {
            runs ? WorkInRuns(work, plan, worker) : Work(work, plan);
          });
          const std::vector<std::string> got = Commit(work);
          pool.Join();
          EXPECT_EQ(got, Serial(plan));
          // The head's own chunks up to the cap, the others' up to the cap,
          // and each worker one chunk (and its job's charge) past it, or
          // what its run holds and the charges of the run's jobs.
          const size_t chunk = 3000 + sizeof(ResultChunk);
          const size_t in_hand = runs ? kRunHeld + chunk + 64 * 512 : chunk + 512;
          EXPECT_LE(work.PeakWaiting(), 2 * cap + static_cast<size_t>(threads) * in_hand);
        }
      }
    }
  }
}

TEST(OrderedWork, NothingIsWaitingOnceAllIsCommitted) {
  // Every chunk and job charge taken back: a later scan would start from
  // nothing, and dropped pieces leave nothing behind.
  const std::vector<FilePlan> plan = MakePlan(11, 60);
  OrderedWork work(static_cast<int64_t>(plan.size()), 1 << 16);
  WorkerPool pool(8, [&](int) { Work(work, plan); });
  EXPECT_EQ(Commit(work), Serial(plan));
  pool.Join();
  EXPECT_EQ(work.Waiting(), 0u);
  EXPECT_GT(work.PeakWaiting(), 0u);
  JobId job;
  EXPECT_FALSE(work.Take(job));
}

TEST(OrderedWork, StopReleasesEveryWorker) {
  // A tiny cap holds every worker but the head's; the committer stops
  // after a few results and the pool must join.
  for (const int threads : {2, 8, 16}) {
    std::vector<FilePlan> plan(200);
    for (FilePlan& f : plan) f.pieces = {{50, 100, false}};
    OrderedWork work(static_cast<int64_t>(plan.size()), 1);
    WorkerPool pool(threads, [&](int) { Work(work, plan); });
    int seen = 0;
    while (seen < 20) {
      JobId job;
      FileStart start;
      ResultChunk chunk;
      JobEnd end;
      ASSERT_NE(work.Next(Clock::now() + std::chrono::seconds(10), job, start, chunk, end),
                OrderedWork::Turn::Done);
      ++seen;
    }
    work.Stop();
    EXPECT_TRUE(work.StopFlag()->load());
    pool.Join();
    JobId job;
    FileStart start;
    ResultChunk chunk;
    JobEnd end;
    EXPECT_EQ(work.Next(Clock::now(), job, start, chunk, end), OrderedWork::Turn::Done);
  }
}

}  // namespace
}  // namespace vz
