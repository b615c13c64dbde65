// SPDX-License-Identifier: MIT
// The work file written behind its committer: see results.h.
//
// Every result put behind is held, with the state of the work file before
// its records were placed, until its write is made. Writes are made in
// order and none after a failed one (WriteBehind), so when the oldest
// failed, giving its place back leaves the work file as it was before that
// result, for the committer to take up again (results.h).
#include "results/results.h"

namespace vz {
namespace {

// The bytes of records waiting to be written, about: the committer waits
// for the oldest beyond this.
constexpr size_t kMostHeld = 4u << 20;

}  // namespace

RecordsLine::RecordsLine(RecordFile& file, bool on) : file_(file) {
  if (!on) return;
  line_ = std::make_unique<WriteBehind>(
      [&file](int64_t at, std::span<const WriteBehind::Bytes> parts, size_t& done) {
        return file.WriteAt(at / static_cast<int64_t>(file.RecordSize()), parts, done);
      });
  // No thread, nothing behind.
  if (!line_->Running()) line_.reset();
}

RecordsLine::~RecordsLine() = default;

bool RecordsLine::Takes() const { return line_ && !failed_ && file_.CanPlace(); }

RecordFile::Placed RecordsLine::Hand(const uint8_t* records, int64_t n) {
  const RecordFile::Placed place = file_.Place(n);
  const size_t bytes = static_cast<size_t>(n) * file_.RecordSize();
  line_->Hand(place.First() * static_cast<int64_t>(file_.RecordSize()),
              WriteBehind::Bytes(records, bytes));
  return place;
}

WriteBehind::State RecordsLine::Oldest(bool wait) {
  return line_->Oldest(wait || line_->Held() > kMostHeld);
}

void RecordsLine::TakeBack() { line_->TakeBack(); }

void RecordsLine::Stop() { line_.reset(); }

void RecordsLine::Fail(const RecordFile::Placed& place) {
  failed_ = true;
  file_.Unplace(place);
}

}  // namespace vz
