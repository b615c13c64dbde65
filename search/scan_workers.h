// SPDX-License-Identifier: MIT
// The workers of a scan on several threads; private to the search module.
//
// Each worker has its own line scanner and reader and takes jobs from the
// ordered work: a file of the listing (opened, and split into pieces when
// it is large) or a later piece of a large file. What a job keeps goes out
// as finished work records (a run's files with their headers, in one batch;
// a piece in chunks) with the lines they cover, so the committer only
// writes records and counts. A worker knows neither the
// state record nor the screen; the committer (the directory scan) does.
#pragma once

#include <string>
#include <vector>

#include "search/ordered_work.h"
#include "search/search.h"
#include "search/worker_pool.h"

namespace vz {

class ChunkSink;
class RunResults;

class ScanWorkers {
 public:
  // Starts `threads` workers on `names` (in the current directory of
  // `fs`, which must stay as it is), passing over the files of `skip`.
  ScanWorkers(const FileSystem& fs, const std::vector<std::string>& names,
              const std::vector<FileId>& skip, const SearchTerms& terms, int threads,
              const ScanOptions& options);
  // Stops and joins.
  ~ScanWorkers();
  ScanWorkers(const ScanWorkers&) = delete;
  ScanWorkers& operator=(const ScanWorkers&) = delete;

  OrderedWork& Work() { return work_; }
  // Stops every worker and waits for them all; safe to call again.
  void Stop();

  // The bytes of results waiting for their turn are held at about this.
  static constexpr size_t kWaitingCap = 8u << 20;
  // Files larger than this are read in pieces of it.
  static constexpr int64_t kPieceBytes = 4 << 20;

 private:
  void Run();
  // Opens the file's first job's reader; how the file was found.
  FileStart OpenFirst(int64_t file, TextReader& in);
  // Scans a run of `count` files from `first` on, handing their results
  // over together; false once the work was stopped.
  bool ScanRun(int64_t first, int64_t count, LineScanner& scanner, TextReader& in, ChunkSink& sink,
               RunResults& run);

  const FileSystem& fs_;
  const std::vector<std::string>& names_;
  const std::vector<FileId> skip_;
  const SearchTerms terms_;
  const int64_t piece_bytes_;
  OrderedWork work_;
  WorkerPool pool_;  // started last, once everything above is ready
};

}  // namespace vz
