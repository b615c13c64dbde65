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
struct EarlyFile;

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
  // come to it as soon as they are made (scan_worker.cpp).
  bool Alone = false;
  // Taken by a worker for each open and close of a file (none: no gate).
  OpeningGate* Opening = nullptr;
};

class ScanWorker final : public ScanPipeline::Worker {
 public:
  explicit ScanWorker(const ScanPass& pass);
  ~ScanWorker() override;

  JobEnd Run(ScanPipeline::Context& context, ScanJob& job) override;

 private:
  class Sink;
  JobEnd RunFiles(const FilesJob& job, ScanPipeline::Context& c);
  JobEnd RunPiece(const PieceJob& job, ScanPipeline::Context& c);
  // Reads the file whole (no pieces), opened as a worker opens it; with no
  // descriptor for it even now, its result says it was left for later.
  JobEnd RunLater(const LaterJob& job, ScanPipeline::Context& c);
  // The system is asked to start reading the files of a run that came from
  // the disk rather than the cache, so many reads are in flight.
  void ReadAhead(int64_t from, int64_t to) const;
  // What file `file` gave when it was read while the directory was listed,
  // or null when it was not.
  const EarlyFile* ReadEarly(int64_t file) const;

  const ScanPass& pass_;
  LineScanner scanner_;
  TextReader in_;
  std::unique_ptr<Sink> sink_;
};

}  // namespace vz
