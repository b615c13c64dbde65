// SPDX-License-Identifier: MIT
// The console host without a screen: the signal watch, and nothing drawn.
#include "platform/terminal/signal_watch.h"
#include "platform/terminal/terminal.h"

namespace vz {

QuietHost::QuietHost() : signals_(std::make_unique<SignalWatch>()) { signals_->Install(); }

QuietHost::~QuietHost() { signals_->Remove(); }

Key QuietHost::WaitKey(Console&) {
  FrameDue();
  return Key{0, 0};
}

bool QuietHost::FrameDue() {
  // The first ending signal seen stays.
  if (end_signal_ == 0) end_signal_ = signals_->EndSignal();
  return end_signal_ != 0;
}

void QuietHost::Present(const Console&) {}

void QuietHost::Bell() {}

}  // namespace vz
