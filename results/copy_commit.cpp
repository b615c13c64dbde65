// SPDX-License-Identifier: MIT
// The committer's side that L and W share: see copy_passes.h.
#include "results/copy_passes.h"

namespace vz {
namespace {

// When a frame is due: the count drawn and the screen presented; false when
// the program is to end.
bool OfferCountFrame(State& s) {
  if (s.Con.FrameDue()) {
    DrawCount(s);
    s.Con.Present();
  }
  return !s.Con.Stopping();
}

}  // namespace

void DrawCount(State& s) {
  if (s.RecordNo == 0) return;
  s.Con.GotoXY(26, 6);
  s.Con.WriteInt(s.RecordNo);
}

void CopyCommit::Copied(const uint8_t* records, int64_t taken) {
  before_ = s_.RecordNo;
  s_.RecordNo += taken;
  if (taken > 0) {
    s_.Work.Rec.Assign(RecordText(records + static_cast<size_t>(taken - 1) * kWorkRecordSize));
  }
}

Verdict CopyCommit::Next(bool block_read) {
  if (((before_ >> 10) != (s_.RecordNo >> 10) || block_read) && !OfferCountFrame(s_)) {
    return PassEnd::Ending;
  }
  return Going();
}

Verdict CopyCommit::Going() const { return s_.Con.Stopping() ? Verdict(PassEnd::Ending) : kGoOn; }

Verdict CopyCommit::Idle() const { return OfferCountFrame(s_) ? kGoOn : Verdict(PassEnd::Ending); }

}  // namespace vz
