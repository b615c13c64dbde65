// SPDX-License-Identifier: MIT
// The worker of the scan; private to the scan module.
//
// Each worker (and the committer, when it does the jobs itself) has its own
// line scanner and reader and turns the jobs of one pass into results: the
// files of a run opened by the one rule for a listed file, their headers
// and kept lines as finished work records, a large file's later pieces
// queued behind it, the files read while the directory was listed taken as
// they were read. A worker knows neither the state record nor the screen;
// the committer does.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/pipeline.h"
#include "platform/files/files.h"
#include "platform/text_files/text_files.h"
#include "search/engine/engine.h"
#include "search/query/query.h"
#include "search/scan/scan_results.h"

namespace vz {

class EarlyReads;

// What every job of one pass reads from; it stays as it is while the pass
// runs.
struct ScanPass {
  const FileSystem& Fs;  // its current directory is the one scanned
  const std::vector<std::string>& Names;
  const std::vector<FileId>& Skip;  // the work files, passed over
  const SearchTerms& Terms;
  int64_t PieceBytes = 0;
  // The files read while the directory was listed, found by their place in
  // the directory's own order (Listed).
  const EarlyReads* Early = nullptr;
  const std::vector<uint32_t>* Listed = nullptr;
  // No worker runs: the committer does every job, and each file's results
  // come to it as soon as they are made, as they would on one thread.
  bool Alone = false;
};

// Where a worker's results go: to the pipeline, or (for a file the
// committer reads itself) straight to the commit.
class ResultOut {
 public:
  virtual ~ResultOut() = default;
  // An empty result, one filled before where there is one.
  virtual std::unique_ptr<ScanResult> Fresh() = 0;
  // False once the results are not wanted: the job ends at once.
  virtual bool Hand(std::unique_ptr<ScanResult> result) = 0;
  virtual const std::atomic<bool>* StopFlag() const = 0;
  // The results go straight to the commit: the committer sees nothing
  // else while the job runs, so it is handed every block read and answers
  // the program's end from there.
  virtual bool ToCommitter() const = 0;
  // A later job (a piece, the rest of a run); only jobs on the pipeline add
  // them.
  virtual void Spawn(JobKey key, std::unique_ptr<Job> job) = 0;
};

class ScanWorker final : public Worker {
 public:
  explicit ScanWorker(const ScanPass& pass);
  ~ScanWorker() override;

  JobEnd Run(JobContext& context, Job& job) override;
  // Reads the listed file `file` whole (no pieces) into results handed to
  // `out`, block by block; NoDescriptor (with nothing handed) when it is
  // left for later again.
  enum class Whole : uint8_t { Done, Refused, NoDescriptor };
  Whole ScanWhole(int64_t file, ResultOut& out);

 private:
  class Sink;
  JobEnd RunFiles(const FilesJob& job, ResultOut& out);
  JobEnd RunPiece(const PieceJob& job, ResultOut& out);
  // The system is asked to start reading the files of a run that came from
  // the disk rather than the cache, so many reads are in flight.
  void ReadAhead(int64_t from, int64_t to) const;

  const ScanPass& pass_;
  LineScanner scanner_;
  TextReader in_;
  std::unique_ptr<Sink> sink_;
};

}  // namespace vz
