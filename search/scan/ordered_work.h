// SPDX-License-Identifier: MIT
// The jobs of a scan on several threads, and their results in the order
// of one thread.
//
// A job is one file of the listing, or one piece of a large file. Workers
// take jobs in the scan's order (file by file, a file's pieces in order, the
// pieces of a file opened earlier before any later file); small files go in
// runs of consecutive files, whose starts, records and counts are handed
// over together as a batch, so a directory of many small files costs the
// committer one turn per run and not several per file. A job that goes on
// on its own (a later piece, or the last file of a batch that filled up)
// publishes a sequence of chunks. One committer takes it all strictly in
// that order: a batch, the chunks of the file it left unfinished, that
// job's end, the file's next piece, and so on. The committer never waits for
// more than the job at the head of the order, so it can show frames and
// answer signals while a worker is deep in a long line.
//
// Memory is bounded: the results waiting for their turn (and a small
// charge per job taken) are counted, and a worker whose job is not at the
// head waits, before taking a job or publishing a chunk, while they come to
// the cap. The head's worker is never held by the cap (only by its own
// chunks the committer has not taken yet, up to the cap again: so at most
// twice the cap waits, a chunk or a run's results (about 512 KiB) per
// worker, and what the committer took at once, at most 1 MiB), and jobs are
// handed out in order
// with the pieces of a file put in their place, so the head is always
// running or next to be taken: the wait cannot deadlock.
//
// Stop() ends everything at once: takes fail, publishing fails, and the
// flag that readers look at between blocks is set, so the workers can be
// joined within a block's read.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/text/text.h"
#include "platform/text_files/text_files.h"

namespace vz {

// A job's place in the scan's order.
struct JobId {
  int64_t File = 0;
  int64_t Piece = 0;
  auto operator<=>(const JobId&) const = default;
};

// What a job produced since its last chunk, in order.
struct ResultChunk {
  std::vector<uint8_t> Records;  // whole work records
  int64_t Lines = 0;             // lines passed, kept or not
  int64_t Hits = 0;
  bool HasKept = false;    // a line was kept in this chunk; Kept is the last
  bool LastKept = false;   // the chunk's last line was kept
  bool BlockRead = false;  // handed over as a block was read (maybe inside a line)
  LineText Kept;
  size_t Bytes() const { return Records.size() + sizeof(ResultChunk); }
};

// How a file's first job found the file.
struct FileStart {
  enum Kind : uint8_t { Opened, Skipped, Passed };  // Passed: the work file itself
  Kind How = Opened;
  int64_t Pieces = 1;
  int64_t Size = 0;  // the size the file had at the open
  SharedFile File;   // a file in pieces: the open file they all read
};

// How a job ended.
struct JobEnd {
  bool EndsFile = false;   // the text ended in it: later pieces hold nothing
  bool ReadError = false;  // the file could not be read to its end
};

// A file of a run, as its worker hands it over with the others.
struct RunFile {
  FileStart::Kind How = FileStart::Opened;
  int64_t Lines = 0;  // lines passed, kept or not
  int64_t Hits = 0;
  size_t RecordsEnd = 0;      // where its records (header first) end in the run's
  size_t KeptAt = kNoneKept;  // where the record of its line kept last begins
  bool LastKept = false;      // its last line was kept
  bool ReadError = false;     // it could not be read to its end
  static constexpr size_t kNoneKept = static_cast<size_t>(-1);
};

// Consecutive files from First on, handed over in one go with their work
// records (each opened file's header and separator, then its kept lines)
// in one buffer, so the committer writes them at once and keeps no book
// per file. Every file is finished but perhaps the last, whose chunks and
// end follow on their own (Publish, Finish).
struct RunBatch {
  int64_t First = 0;
  std::vector<RunFile> Files;
  std::vector<uint8_t> Records;
  bool LastFinished = true;
  FileStart LastStart;  // how the last file opened, when it is not finished
  size_t Bytes() const {
    return Records.size() + Files.size() * sizeof(RunFile) + sizeof(RunBatch);
  }
};

class OrderedWork {
 public:
  // `files` jobs in order, at most about `cap` bytes of results waiting,
  // `workers` taking them (runs are cut shorter towards the end so that
  // all the workers have some to the last).
  OrderedWork(int64_t files, size_t cap, int workers = 1);

  // --- workers ---
  // The next job: a later piece of a file in pieces (with its file's start
  // in `file`, when given), or a run of `count` files' first jobs from
  // `job.File` on, all taken at once; false once there is none (or the
  // work was stopped). `most` bounds the run (0: the run's own rule; runs
  // shrink towards the end of the listing).
  bool TakeRun(JobId& job, int64_t& count, FileStart* file = nullptr, int64_t most = 0);
  // Hands over what a run's files did, in order, in one go (the files of a
  // run may come in several batches, each going on from the last). A last
  // file left unfinished goes on with Publish and Finish; a file in pieces
  // is always such a last file, handed over before its first piece is read,
  // so its later pieces can be taken. Waits for room as a job that is not
  // at the head does, unless the batch's first file is the head. False
  // when stopped. Empties `batch`.
  bool HandOver(RunBatch& batch);
  // Gives the files [first, first + count) of a run back untouched, to be
  // taken one by one after the pieces queued before them: a run ends at a
  // file in pieces, whose later pieces must be taken before the files after
  // it, or the head could wait for a worker busy further on.
  void GiveBack(int64_t first, int64_t count);
  // Hands over a chunk; may wait for room. False when the job's result is
  // no longer wanted (stopped, or dropped after an earlier piece ended the
  // file): the worker then finishes the job at once.
  bool Publish(const JobId& job, ResultChunk&& chunk);
  // The job is done (nothing, for a job whose hand-over a stop refused).
  void Finish(const JobId& job, const JobEnd& end);

  // --- the committer ---
  enum class Turn { Batch, Chunk, End, Wait, Done };
  // What comes next in order: a batch of files from the head on (`batch`;
  // its first file in `job`), a chunk of the head job (`chunk`), the head
  // job's end (`end`, with the job in `job`), nothing before `until`
  // (Wait), or the end of all jobs (Done).
  Turn Next(std::chrono::steady_clock::time_point until, JobId& job, RunBatch& batch,
            ResultChunk& chunk, JobEnd& end);

  // Ends the work: see above. Safe from the committer at any time.
  void Stop();
  const std::atomic<bool>* StopFlag() const { return &stopped_; }

  // Test hook: runs in a worker before each take and each publish, outside
  // any lock, to shake the scheduling.
  void SetDelay(std::function<void()> delay) { delay_ = std::move(delay); }

  // The bytes waiting now, and the most that ever were.
  size_t Waiting() const;
  size_t PeakWaiting() const;

 private:
  struct Slot {
    std::deque<ResultChunk> Chunks;  // published, not yet committed
    size_t Bytes = 0;
    bool Finished = false;
    bool Dropped = false;
    JobEnd End;
  };
  // What the committer took from the head and has not returned yet.
  struct Ready {
    Turn Kind = Turn::Wait;
    JobId Job;
    RunBatch Batch;
    ResultChunk Chunk;
    JobEnd End;
    size_t Bytes() const { return Kind == Turn::Batch ? Batch.Bytes() : Chunk.Bytes(); }
  };
  // Takes the head's next turn into `r` when it is ready; `wake` set when
  // workers are to be woken for it.
  bool StepLocked(Ready& r, bool& wake);
  // Whether the head's results are all in: nobody waits to become the head.
  bool HeadReadyLocked() const;
  bool Candidate(JobId& job) const;
  bool TakeLocked(std::unique_lock<std::mutex>& lock, JobId& job, int64_t most, int64_t& count,
                  FileStart* file);
  bool FinishLocked(const JobId& job, const JobEnd& end);
  void DropLaterPieces(const JobId& job);
  void Charge(size_t bytes);
  void Release(size_t bytes);
  void WaitAsWorker(std::unique_lock<std::mutex>& lock);
  void NotifyWorkers();

  static constexpr size_t kJobCharge = 512;
  static constexpr int64_t kMostInRun = 64;
  static constexpr size_t kMostReady = 256, kReadyBytes = 1u << 20;

  const int64_t files_;
  const size_t cap_;
  const int64_t workers_;
  mutable std::mutex mu_;
  std::condition_variable workers_cv_, committer_cv_;
  std::atomic<bool> stopped_ = false;
  int64_t next_file_ = 0;
  int opening_ = 0;         // first jobs taken whose file is not yet started
  std::set<JobId> queued_;  // pieces (and files given back) waiting to be taken, in order
  // The batches handed over, by their first file; the jobs that go on on
  // their own (the unfinished last file of a batch, every later piece),
  // and the starts of the files among them.
  std::map<int64_t, RunBatch> batches_;
  std::map<JobId, Slot> slots_;
  std::map<int64_t, FileStart> files_seen_;
  JobId head_;
  size_t waiting_ = 0, peak_ = 0;
  std::atomic<int> sleeping_ = 0;  // workers waiting on workers_cv_
  std::function<void()> delay_;
  std::deque<Ready> ready_;  // the committer's alone
};

}  // namespace vz
