// SPDX-License-Identifier: MIT
// Files read while the directory is still being listed: see early_reads.h.
//
// The listing's thread gathers names and hands them to the work queue 256
// at a time, each job holding its names (gone with the job) and pointing at
// its place for the results it fills (deque elements never move, and the
// job is made before it is handed, so no worker ever looks at the deque
// itself). The results are read only once the workers are joined, so they
// need no lock; the cap on what is kept is one shared count.
#include "search/scan/early_reads.h"

#include <algorithm>
#include <new>
#include <utility>

#include "results/results.h"
#include "search/engine/engine.h"
#include "search/scan/segment_maker.h"

namespace vz {
namespace {

constexpr size_t kHandEvery = 256;
// A few workers: more slow the listing itself down (they open files of the
// very directory it reads) by more than they gain.
constexpr int kWorkers = 6;

}  // namespace

class EarlyReads::Reader final : public WorkQueue<EarlyJob>::Worker {
 public:
  explicit Reader(const EarlyReads& owner) : owner_(owner), scanner_(owner.terms_) {}

  void Run(WorkQueue<EarlyJob>::Context& context, EarlyJob& job) override {
    // The listing is over: the scan in order reads the rest, and a file
    // being read is left at its next block.
    in_.SetCancelFlag(context.CancelFlag());
    if (context.Cancelled()) return;
    std::vector<EarlyFile>& gave = *job.Files;
    gave.resize(job.Names.size());
    for (size_t i = 0; i < gave.size(); ++i) {
      if (context.Cancelled()) break;
      Read(job.Names[i], gave[i], context);
    }
  }

 private:
  void Read(const std::string& name, EarlyFile& e, const WorkQueue<EarlyJob>::Context& context) {
    const FileStart start =
        OpenListed(owner_.fs_, name, owner_.skip_, owner_.piece_bytes_, OpenFrom::Listing, in_);
    if (start.How == FileStart::Later) return;
    e.Size = start.Size;
    if (start.How == FileStart::Opened) {
      maker_.Begin(e.Gave, e.Records, 0);
      scanner_.ScanFile(in_, maker_);
      in_.Close();
      // A file left part way is read again in order.
      if (context.Cancelled()) return;
      // Past the cap, the file is left to the scan in order.
      const size_t before = owner_.kept_bytes_.fetch_add(e.Records.size());
      if (before + e.Records.size() > kMostRecordBytes) {
        e.Records = {};
        return;
      }
    }
    e.Gave.How = start.How;  // read early, and kept
  }

  const EarlyReads& owner_;
  LineScanner scanner_;
  SegmentMaker maker_;
  TextReader in_;
};

EarlyReads::EarlyReads(const FileSystem& fs, const std::vector<FileId>& skip,
                       const SearchTerms& terms, int threads, int64_t piece_bytes,
                       const std::function<void()>& shake)
    : fs_(fs),
      skip_(skip),
      terms_(terms),
      piece_bytes_(piece_bytes),
      shake_{shake},
      queue_(
          std::min(threads, kWorkers), [this] { return std::make_unique<Reader>(*this); },
          &shake_) {}

EarlyReads::~EarlyReads() { queue_.Finish(); }

void EarlyReads::Feed(const std::string& name) {
  if (full_) return;
  try {
    if (gathered_.empty()) gathered_.reserve(kHandEvery);
    gathered_.push_back(name);
    ++fed_;
    if (gathered_.size() == kHandEvery) Hand();
  } catch (const std::bad_alloc&) {
    // No room to read ahead: the scan in order reads the rest. (What a
    // job was made for is fed; what was not is never looked at.)
    full_ = true;
    return;
  }
  if (fed_ == kMostFiles) full_ = true;
}

void EarlyReads::Hand() {
  if (gathered_.empty()) return;
  jobs_.emplace_back();
  EarlyJob job{std::move(gathered_), &jobs_.back()};
  gathered_.clear();
  queue_.Feed(std::move(job));
}

void EarlyReads::Finish(bool all) {
  if (all) Hand();
  queue_.Finish(all);
}

const EarlyFile* EarlyReads::Gave(uint32_t listed) const {
  // Every job but the last holds kHandEvery names.
  const size_t job = listed / kHandEvery, at = listed % kHandEvery;
  if (job >= jobs_.size() || at >= jobs_[job].size()) return nullptr;
  const EarlyFile& e = jobs_[job][at];
  return e.Gave.LeftForLater() ? nullptr : &e;
}

}  // namespace vz
