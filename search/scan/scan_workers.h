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

#include "pipeline/pipeline.h"
#include "search/engine/engine.h"
#include "search/query/query.h"
#include "search/scan/ordered_work.h"
#include "search/scan/scan.h"

namespace vz {

class ChunkSink;
class EarlyScan;
class RunResults;

// Opens the listed file `name` for its first job into `in` and tells how it
// was found: passed over (the work file, by name or by identity among
// `skip`), skipped (it cannot be opened, or its first read fails), or
// opened, in pieces when larger than `piece_bytes` (the reader then limited
// to the first, and sharing its open file for the others).
FileStart OpenListed(const FileSystem& fs, const std::string& name, const std::vector<FileId>& skip,
                     int64_t piece_bytes, TextReader& in);
// The same for a file already open in `in` (not the work file by name).
FileStart StartOpened(const std::vector<FileId>& skip, int64_t piece_bytes, TextReader& in);

class ScanWorkers {
 public:
  // Starts `threads` workers on `names` (in the current directory of
  // `fs`, which must stay as it is), passing over the files of `skip`.
  // With `early`, a file it read while the listing was read (found by its
  // place in the directory's own order, `listed`) is taken from there.
  ScanWorkers(const FileSystem& fs, const std::vector<std::string>& names,
              const std::vector<FileId>& skip, const SearchTerms& terms, int threads,
              const ScanOptions& options, const EarlyScan* early = nullptr,
              const std::vector<uint32_t>* listed = nullptr);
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
  // Scans a run of `count` files from `first` on, handing their results
  // over together; false once the work was stopped.
  bool ScanRun(int64_t first, int64_t count, LineScanner& scanner, TextReader& in, ChunkSink& sink,
               RunResults& run);

  const FileSystem& fs_;
  const std::vector<std::string>& names_;
  const EarlyScan* const early_;
  const std::vector<uint32_t>* const listed_;
  const std::vector<FileId> skip_;
  const SearchTerms terms_;
  const int64_t piece_bytes_;
  OrderedWork work_;
  WorkerPool pool_;  // started last, once everything above is ready
};

}  // namespace vz
