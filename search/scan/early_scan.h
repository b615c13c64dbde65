// SPDX-License-Identifier: MIT
// Files read while the directory is still being listed; private to the
// search module.
//
// Listing a large directory takes long by itself (the system hands out its
// entries one block at a time, and they must all be in before the first in
// byte order is known). Meanwhile workers read the entries the listing has
// given so far, in the directory's own order, and keep what each file gave
// (how it opened, its counts, its kept lines as work records); the scan in
// order then takes those results in place of reading the file again. A
// file read early is read as the scan would read it, only sooner. Large
// files (read in pieces later) are left alone, and what is kept is capped:
// past the cap the rest is left to the scan in order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "pipeline/pipeline.h"
#include "search/query/query.h"
#include "search/scan/ordered_work.h"
#include "search/scan/scan.h"

namespace vz {

// What a file read early gave.
struct EarlyResult {
  bool Done = false;     // it was read early
  RunFile File;          // its records' offsets count from RecordsAt
  int64_t Size = 0;      // its size at the open
  size_t RecordsAt = 0;  // where its kept lines' records begin
};

class EarlyScan {
 public:
  // Starts workers (a few, at most `threads`) for the files of the current
  // directory of `fs` (which must stay as it is), passing over the files of
  // `skip`.
  EarlyScan(const FileSystem& fs, const std::vector<FileId>& skip, const SearchTerms& terms,
            int threads, const ScanOptions& options);
  // Stops and joins.
  ~EarlyScan();
  EarlyScan(const EarlyScan&) = delete;
  EarlyScan& operator=(const EarlyScan&) = delete;

  // The next name the listing gave (the listing's thread only).
  void Feed(const std::string& name);
  // The listing is over: no more files are begun, and those being read are
  // waited for. The results may be read from then on.
  void Finish();

  // The result of the listed-th name fed, or nullptr when it was not read.
  const EarlyResult* Result(uint32_t listed) const;
  // The records of a result.
  const uint8_t* Records(const EarlyResult& r) const { return records_.data() + r.RecordsAt; }

  // What is kept at most: the records of kept lines, and files.
  static constexpr size_t kMostRecordBytes = 16u << 20;
  static constexpr size_t kMostFiles = 1u << 18;

 private:
  void Run();
  void Hand();  // hands the names gathered so far to the workers

  const FileSystem& fs_;
  const std::vector<FileId> skip_;
  const SearchTerms terms_;
  const int64_t piece_bytes_;
  const std::function<void()> delay_;
  const bool read_all_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<bool> finished_ = false;
  std::vector<std::string> pending_;  // fed, not yet handed (the listing's thread's)
  std::deque<std::string> names_;     // every name handed (up to the cap)
  std::deque<EarlyResult> results_;   // one for each, in the same order
  size_t taken_ = 0;                  // names taken by the workers
  int reading_ = 0;                   // workers reading the names they took
  std::vector<uint8_t> records_;
  WorkerPool pool_;  // started last, once everything above is ready
};

}  // namespace vz
