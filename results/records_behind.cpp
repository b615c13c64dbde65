// SPDX-License-Identifier: MIT
// The work file written behind its committer: see results.h.
//
// Every result put behind is held, with the state of the work file before
// its records were placed, until its write is made. Writes are made in the
// order they were handed on and none after a failed one (WriteBehind), so
// when the oldest failed, the work file is exactly as one thread leaves it
// up to that result: its place is given back and the committer commits it
// and every later one itself, its WriteRecords meeting the failure again.
#include "results/results.h"

namespace vz {
namespace {

// The bytes of records waiting to be written, about: the committer waits
// for the oldest beyond this.
constexpr size_t kMostHeld = 4u << 20;

}  // namespace

RecordsBehind::RecordsBehind(RecordFile& file, UntypedPipeline& pipeline, Calls calls, bool on)
    : file_(file), pipeline_(pipeline), calls_(std::move(calls)) {
  if (!on) return;
  line_ = std::make_unique<WriteBehind>(
      [&file](int64_t at, std::span<const WriteBehind::Bytes> parts, size_t& done) {
        return file.WriteAt(at / static_cast<int64_t>(file.RecordSize()), parts, done);
      });
  // No thread, nothing behind.
  if (!line_->Running()) line_.reset();
}

RecordsBehind::~RecordsBehind() = default;

bool RecordsBehind::Takes() const { return line_ && !failed_ && file_.CanPlace(); }

bool RecordsBehind::Put(std::unique_ptr<Result> result, const uint8_t* records, int64_t n) {
  const RecordFile::Placed place = file_.Place(n);
  const size_t bytes = static_cast<size_t>(n) * file_.RecordSize();
  line_->Hand(place.First() * static_cast<int64_t>(file_.RecordSize()),
              WriteBehind::Bytes(records, bytes));
  held_.push_back({std::move(result), place});
  return Reap(false);
}

bool RecordsBehind::Reap(bool all) {
  while (!held_.empty()) {
    const WriteBehind::State now = line_->Oldest(all || line_->Held() > kMostHeld);
    if (now == WriteBehind::State::Waiting) return true;
    if (now != WriteBehind::State::Written) return TakeUpAgain();
    line_->TakeBack();
    std::unique_ptr<Result> r = std::move(held_.front().Made);
    held_.pop_front();
    const bool going = calls_.Written(*r);
    pipeline_.Recycle(std::move(r));
    if (!going) return false;
  }
  return true;
}

bool RecordsBehind::TakeUpAgain() {
  // Nothing more is written behind; the work file goes back to where the
  // failed records were placed.
  failed_ = true;
  file_.Unplace(held_.front().Place);
  while (!held_.empty()) {
    line_->Oldest(true);
    line_->TakeBack();
    std::unique_ptr<Result> r = std::move(held_.front().Made);
    held_.pop_front();
    const bool going = calls_.Again(*r);
    pipeline_.Recycle(std::move(r));
    if (!going) {
      held_.clear();  // the pass stops: the rest is never written
      return false;
    }
  }
  return true;
}

}  // namespace vz
