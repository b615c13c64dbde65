// SPDX-License-Identifier: MIT
// Files read while the directory is still being listed; private to the scan
// module.
//
// Listing a large directory takes long by itself (the system hands out its
// entries one block at a time, and they must all be in before the first in
// byte order is known). Meanwhile a few workers read the entries the
// listing has given so far, in the directory's own order, and keep what
// each file gave (how it opened, its counts, its kept lines as work
// records); the scan in order then takes those results in place of reading
// the file again. A file read early is read by the one rule for a listed
// file, only sooner. Large files (read in pieces later) are not begun, and
// what is kept is capped: past the cap the rest is left to the scan in
// order. Memory goes only to the files workers come to: a name is held
// until its job is done, and a job's results are made when it begins, so
// the entries the listing gives faster than they are read cost little
// more than their names.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "pipeline/pipeline.h"
#include "pipeline/pipeline_testing.h"
#include "platform/files/files.h"
#include "search/query/query.h"
#include "search/scan/listed_file.h"
#include "search/scan/scan_results.h"

namespace vz {

// What a file read early gave: its segment, as a job of the pass would
// have made it, and its kept lines' records, which the job takes after the
// file's header and separator. Until the file is read early and kept, its
// segment says it is left for later (to the pass).
struct EarlyFile {
  Segment Gave{.How = FileStart::Later};  // RecordsEnd and KeptAt count in Records
  std::vector<uint8_t> Records;
  int64_t Size = 0;  // its size at the open
};

class EarlyReads {
 public:
  // Starts the workers (a few, at most `threads`) for the files of the
  // current directory of `fs` (which must stay as it is), passing over the
  // files of `skip`.
  EarlyReads(const FileSystem& fs, const std::vector<FileId>& skip, const SearchTerms& terms,
             int threads, int64_t piece_bytes, const std::function<void()>& shake);
  ~EarlyReads();
  EarlyReads(const EarlyReads&) = delete;
  EarlyReads& operator=(const EarlyReads&) = delete;

  // The next name the listing gave (the listing's thread only).
  void Feed(const std::string& name);
  // The listing is over: no more files are begun, and those being read are
  // waited for (with `all`, every file fed is read first). The results may
  // be read from then on.
  void Finish(bool all);
  // What the listed-th name fed gave, or nullptr when it was not read.
  const EarlyFile* Gave(uint32_t listed) const;

  // What is kept at most: the records of kept lines, and files.
  static constexpr size_t kMostRecordBytes = 16u << 20;
  static constexpr size_t kMostFiles = 1u << 18;

 private:
  class Reader;
  // The files of a job: the names of consecutive files fed, and where what
  // each gave goes, one for each name in order, made by the worker that
  // begins the job (empty until then).
  struct EarlyJob {
    std::vector<std::string> Names;
    std::vector<EarlyFile>* Files = nullptr;
  };
  void Hand();  // hands the names gathered so far to the workers

  const FileSystem& fs_;
  const std::vector<FileId> skip_;
  const SearchTerms terms_;
  const int64_t piece_bytes_;
  std::vector<std::string> gathered_;          // names fed and not yet handed
  std::deque<std::vector<EarlyFile>> jobs_;    // each job's results, in the order fed
  size_t fed_ = 0;                             // names fed (up to the cap)
  bool full_ = false;                          // no more are taken
  mutable std::atomic<size_t> kept_bytes_{0};  // records kept, by all workers
  const PipelineShake shake_;
  WorkQueue<EarlyJob> queue_;  // last: its threads go first
};

}  // namespace vz
