// SPDX-License-Identifier: MIT
// Files read while the directory is still being listed: see early_scan.h.
//
// The listing's thread gathers names and hands them over 64 at a time; a
// worker takes up to 64 at once and reads them one by one into a sink that
// keeps the work records of their kept lines. Results are written through
// pointers into deques (whose elements never move) and read only once the
// workers are joined, so they need no lock; the shared record buffer does.
#include "search/scan/early_scan.h"

#include <algorithm>

#include "results/results.h"
#include "search/scan/scan_workers.h"

namespace vz {
namespace {

constexpr size_t kHandEvery = 64;
// A few workers: more slow the listing itself down (they open files of the
// very directory it reads) by more than they gain.
constexpr int kWorkers = 6;

// Keeps the kept lines of one file as work records.
class KeptRecords final : public LineSink {
 public:
  void Reset() {
    records.clear();
    kept_at = RunFile::kNoneKept;
    last_kept = false;
  }
  bool Keep(std::string_view text, int64_t, bool) override {
    kept_at = records.size();
    AppendRecordTo(records, text);
    return true;
  }
  void Progress(const ScanPoint& p) override { last_kept = p.LastWasKept; }

  std::vector<uint8_t> records;
  size_t kept_at = RunFile::kNoneKept;
  bool last_kept = false;
};

}  // namespace

EarlyScan::EarlyScan(const FileSystem& fs, const std::vector<FileId>& skip,
                     const SearchTerms& terms, int threads, const ScanOptions& options)
    : fs_(fs),
      skip_(skip),
      terms_(terms),
      piece_bytes_(options.PieceBytes > 0 ? options.PieceBytes : ScanWorkers::kPieceBytes),
      delay_(options.WorkerDelay),
      read_all_(options.ReadAllWhileListing) {
  pending_.reserve(kHandEvery);
  pool_.Start(std::min(threads, kWorkers), [this](int) { Run(); });
}

EarlyScan::~EarlyScan() { Finish(); }

void EarlyScan::Feed(const std::string& name) {
  pending_.push_back(name);
  if (pending_.size() == kHandEvery) Hand();
}

void EarlyScan::Hand() {
  {
    std::lock_guard lock(mu_);
    for (std::string& name : pending_) {
      if (names_.size() == kMostFiles) break;
      names_.push_back(std::move(name));
      results_.emplace_back();
    }
  }
  pending_.clear();
  cv_.notify_one();  // one run's worth: one worker
}

void EarlyScan::Finish() {
  if (read_all_) {
    Hand();
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return taken_ == names_.size() && reading_ == 0; });
  }
  {
    std::lock_guard lock(mu_);
    finished_ = true;
  }
  cv_.notify_all();
  pool_.Join();
}

const EarlyResult* EarlyScan::Result(uint32_t listed) const {
  return listed < results_.size() && results_[listed].Done ? &results_[listed] : nullptr;
}

void EarlyScan::Run() {
  LineScanner scanner(terms_);
  TextReader in;
  KeptRecords sink;
  std::vector<std::pair<const std::string*, EarlyResult*>> run;
  for (;;) {
    run.clear();
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return finished_ || taken_ < names_.size(); });
      if (finished_) return;
      const size_t n = std::min(names_.size() - taken_, kHandEvery);
      for (size_t i = taken_; i < taken_ + n; ++i) run.emplace_back(&names_[i], &results_[i]);
      taken_ += n;
      ++reading_;
    }
    for (const auto& [name, result] : run) {
      if (delay_) delay_();
      // The listing is over: the scan in order reads the rest.
      if (finished_.load(std::memory_order_relaxed)) break;
      // Opened as the plain name it is, in the directory: the listing is
      // still under way, so nothing may look at its state (as resolving a
      // name would). A name that does not open so is left to the scan in
      // order, which resolves it.
      FileStart start;
      if (*name == kWorkFileName) {
        start.How = FileStart::Passed;
      } else if (in.OpenHere(fs_, *name) != DosOk) {
        continue;
      } else if (in.Size() > piece_bytes_) {
        in.Close();  // large: read in pieces, in order, and not even begun here
        continue;
      } else {
        start = StartOpened(skip_, piece_bytes_, in);
      }
      EarlyResult& r = *result;
      r.File.How = start.How;
      r.Size = start.Size;
      if (start.How == FileStart::Opened) {
        sink.Reset();
        const FileScan scanned = scanner.ScanFile(in, sink);
        in.Close();
        r.File.Lines = scanned.Lines;
        r.File.Hits = scanned.Hits;
        r.File.ReadError = scanned.ReadError;
        r.File.LastKept = sink.last_kept;
        r.File.KeptAt = sink.kept_at;
        r.File.RecordsEnd = sink.records.size();
        if (!sink.records.empty()) {
          std::lock_guard lock(mu_);
          if (records_.size() + sink.records.size() > kMostRecordBytes) continue;  // not kept
          r.RecordsAt = records_.size();
          records_.insert(records_.end(), sink.records.begin(), sink.records.end());
        }
      }
      r.Done = true;
    }
    {
      std::lock_guard lock(mu_);
      --reading_;
    }
    cv_.notify_all();
  }
}

}  // namespace vz
