// SPDX-License-Identifier: MIT
// Jobs done on many threads, results taken in the order of one thread.
//
// Fake jobs (files of several pieces, each publishing numbered chunks, some
// ending their file early; files handed over in batches) run on 1 to 16 workers that are delayed at
// random; the committer must see exactly the sequence one thread would
// make, never more results waiting than the cap allows (give or take what
// each worker holds in hand), and no deadlock even with a cap of one byte.
// Stopping in the middle leaves no worker behind. Workers take single jobs,
// or runs of files handed over together.
#include "search/scan/ordered_work.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/pipeline.h"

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

std::string Started(int64_t file, FileStart::Kind how) {
  return "S" + std::to_string(file) + ":" + std::to_string(how);
}

// A job's results as the committer saw them in the end: its lines and its
// bytes, however they were cut into batches and chunks.
std::string Job(const JobId& job, int64_t lines, const std::string& bytes) {
  return "J" + std::to_string(job.File) + "." + std::to_string(job.Piece) + ":" +
         std::to_string(lines) + ":" + std::to_string(bytes.size()) + ":" +
         std::to_string(std::hash<std::string>{}(bytes));
}

// Chunk c of a piece: `bytes` bytes of c, covering c lines.
std::string ChunkBytes(const PiecePlan& p, int c) {
  return std::string(p.bytes, static_cast<char>(c));
}

// What one thread does: every file's start, its pieces' results, up to a
// piece that ends the file.
std::vector<std::string> Serial(const std::vector<FilePlan>& plan) {
  std::vector<std::string> out;
  for (size_t f = 0; f < plan.size(); ++f) {
    out.push_back(Started(static_cast<int64_t>(f), plan[f].how));
    if (plan[f].how != FileStart::Opened) continue;
    for (size_t p = 0; p < plan[f].pieces.size(); ++p) {
      const PiecePlan& piece = plan[f].pieces[p];
      std::string bytes;
      int64_t lines = 0;
      for (int c = 0; c < piece.chunks; ++c) {
        bytes += ChunkBytes(piece, c);
        lines += c;
      }
      out.push_back(Job({static_cast<int64_t>(f), static_cast<int64_t>(p)}, lines, bytes));
      if (piece.ends_file) break;
    }
  }
  return out;
}

FileStart StartOf(const FilePlan& f) {
  return {f.how, static_cast<int64_t>(f.pieces.size()), 0, nullptr};
}

// Publishes a piece's chunks, from chunk `from` on, and finishes it.
void PublishPiece(OrderedWork& work, const JobId& job, const PiecePlan& p, int from = 0) {
  bool wanted = true;
  for (int c = from; c < p.chunks && wanted; ++c) {
    ResultChunk chunk;
    chunk.Lines = c;
    const std::string bytes = ChunkBytes(p, c);
    chunk.Records.assign(bytes.begin(), bytes.end());
    wanted = work.Publish(job, std::move(chunk));
  }
  work.Finish(job, {p.ends_file, false});
}

// One job at a time: a file's start handed over alone (unfinished when it
// opened), its chunks published one by one.
void Work(OrderedWork& work, const std::vector<FilePlan>& plan) {
  JobId job;
  int64_t count = 0;
  while (work.TakeRun(job, count, nullptr, 1)) {
    const FilePlan& f = plan[static_cast<size_t>(job.File)];
    if (job.Piece == 0) {
      RunBatch batch;
      batch.First = job.File;
      batch.Files.push_back({f.how});
      if (f.how != FileStart::Opened) {
        work.HandOver(batch);
        continue;
      }
      batch.LastFinished = false;
      batch.LastStart = StartOf(f);
      if (!work.HandOver(batch)) continue;
    }
    PublishPiece(work, job, f.pieces[static_cast<size_t>(job.Piece)]);
  }
}

// What a run's worker holds before it hands its files over.
constexpr size_t kRunHeld = 8192;

// The same in runs: a run's files are handed over together (a file of
// several pieces ends the run, giving the files after it back, and is
// published as it comes; so is the rest of a file whose bytes fill the
// run, and of every third file after its first chunk), the later pieces
// one by one.
void WorkInRuns(OrderedWork& work, const std::vector<FilePlan>& plan) {
  JobId job;
  int64_t count = 0;
  RunBatch run;
  size_t held = 0;
  const auto hand_over = [&](const FileStart* unfinished) {
    held = 0;
    if (unfinished != nullptr) {
      run.LastFinished = false;
      run.LastStart = *unfinished;
    }
    return work.HandOver(run);
  };
  while (work.TakeRun(job, count)) {
    if (job.Piece > 0) {
      PublishPiece(work, job,
                   plan[static_cast<size_t>(job.File)].pieces[static_cast<size_t>(job.Piece)]);
      continue;
    }
    bool going = true;
    for (int64_t file = job.File; file < job.File + count && going; ++file) {
      const FilePlan& f = plan[static_cast<size_t>(file)];
      const FileStart start = StartOf(f);
      if (run.Files.empty()) run.First = file;
      run.Files.push_back({f.how});
      run.Files.back().RecordsEnd = run.Records.size();
      if (f.how != FileStart::Opened) continue;
      const PiecePlan& p = f.pieces[0];
      if (f.pieces.size() > 1) {
        going = hand_over(&start);
        work.GiveBack(file + 1, job.File + count - file - 1);
        count = file + 1 - job.File;
        if (going) PublishPiece(work, {file, 0}, p);
        continue;
      }
      int c = 0;
      for (; c < p.chunks; ++c) {
        const std::string bytes = ChunkBytes(p, c);
        run.Records.insert(run.Records.end(), bytes.begin(), bytes.end());
        run.Files.back().Lines += c;
        run.Files.back().RecordsEnd = run.Records.size();
        held += bytes.size();
        if (held >= kRunHeld || file % 3 == 0) break;
      }
      if (c < p.chunks) {
        going = hand_over(&start);
        if (going) PublishPiece(work, {file, 0}, p, c + 1);
      }
    }
    if (!going || !hand_over(nullptr)) run = RunBatch{};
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
  std::string bytes;  // of the job going on on its own
  int64_t lines = 0;
  for (;;) {
    JobId job;
    RunBatch batch;
    ResultChunk chunk;
    JobEnd end;
    switch (work.Next(Clock::now() + std::chrono::milliseconds(5), job, batch, chunk, end)) {
      case OrderedWork::Turn::Batch: {
        EXPECT_EQ(job.File, batch.First);
        size_t begin = 0;
        for (size_t i = 0; i < batch.Files.size(); ++i) {
          const RunFile& f = batch.Files[i];
          const int64_t file = batch.First + static_cast<int64_t>(i);
          out.push_back(Started(file, f.How));
          const std::string mine(batch.Records.begin() + static_cast<ptrdiff_t>(begin),
                                 batch.Records.begin() + static_cast<ptrdiff_t>(f.RecordsEnd));
          begin = f.RecordsEnd;
          if (f.How != FileStart::Opened) continue;
          if (i + 1 == batch.Files.size() && !batch.LastFinished) {
            bytes = mine;
            lines = f.Lines;
          } else {
            out.push_back(Job({file, 0}, f.Lines, mine));
          }
        }
        break;
      }
      case OrderedWork::Turn::Chunk:
        bytes.append(chunk.Records.begin(), chunk.Records.end());
        lines += chunk.Lines;
        break;
      case OrderedWork::Turn::End:
        out.push_back(Job(job, lines, bytes));
        bytes.clear();
        lines = 0;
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
          WorkerPool pool(threads, [&](int) { runs ? WorkInRuns(work, plan) : Work(work, plan); });
          const std::vector<std::string> got = Commit(work);
          pool.Join();
          EXPECT_EQ(got, Serial(plan));
          // The head's own chunks up to the cap, the others' up to the cap,
          // and each worker one chunk (and its job's charge) past it, or
          // what its run holds and the charges of the run's jobs.
          const size_t chunk = 3000 + sizeof(ResultChunk);
          const size_t in_hand =
              runs ? kRunHeld + chunk + 64 * (512 + sizeof(RunFile)) + sizeof(RunBatch)
                   : chunk + 512 + sizeof(RunFile) + sizeof(RunBatch);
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
  int64_t count = 0;
  EXPECT_FALSE(work.TakeRun(job, count));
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
      RunBatch batch;
      ResultChunk chunk;
      JobEnd end;
      ASSERT_NE(work.Next(Clock::now() + std::chrono::seconds(10), job, batch, chunk, end),
                OrderedWork::Turn::Done);
      ++seen;
    }
    work.Stop();
    EXPECT_TRUE(work.StopFlag()->load());
    pool.Join();
    JobId job;
    RunBatch batch;
    ResultChunk chunk;
    JobEnd end;
    EXPECT_EQ(work.Next(Clock::now(), job, batch, chunk, end), OrderedWork::Turn::Done);
  }
}

TEST(OrderedWork, AFileWhoseHandOverAStopRefusedEndsQuietly) {
  // A run that fills up inside a file hands it over unfinished; when a stop
  // came first, the hand-over is refused and the worker still ends the
  // file as usual: its chunk and its end must find nothing to do.
  OrderedWork work(4, 1 << 20, 2);
  JobId job;
  int64_t count = 0;
  ASSERT_TRUE(work.TakeRun(job, count));
  ASSERT_EQ(job.File, 0);
  work.Stop();
  RunBatch batch;
  batch.First = job.File;
  batch.Files.push_back({FileStart::Opened});
  batch.LastFinished = false;
  batch.LastStart = {FileStart::Opened, 1, 0, nullptr};
  EXPECT_FALSE(work.HandOver(batch));
  ResultChunk chunk;
  chunk.Lines = 1;
  EXPECT_FALSE(work.Publish(job, std::move(chunk)));
  work.Finish(job, {false, false});
  RunBatch none;
  ResultChunk no_chunk;
  JobEnd end;
  EXPECT_EQ(work.Next(Clock::now(), job, none, no_chunk, end), OrderedWork::Turn::Done);
}

}  // namespace
}  // namespace vz
