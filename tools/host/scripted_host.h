// SPDX-License-Identifier: MIT
// The console host without a terminal, for everything that runs the
// program's procedures headless: the unit tests, the benchmark drivers, the
// picture maker and the fuzz targets.
//
// Keys come from a script: plain bytes are typed as they stand ("\r" is
// Enter); tokens in angle brackets name keys without a character or awkward
// ones: <Up> <Down> <Left> <Right> <Home> <End> <PgUp> <PgDn> <Ins> <Del>
// <F1>..<F10> <Esc> <BS> <Enter> <Tab> <lt> (a literal '<'), <xNN> (byte
// 0xNN). The host counts what the program asks of its view (waits, frame
// questions, presents, bells), and hooks let each user act at those points:
// watch the screen, resize it, answer the frame question by a clock.
//
// This header is the whole API of the host library.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/console.h"

namespace vz {

// Parses a key script (see above) into keys. A '<' that opens no known
// token is typed as it stands; `bad_token`, when given, gets the rest of
// the script from there.
std::vector<Key> ParseKeys(std::string_view script,
                           const std::function<void(std::string_view)>& bad_token = nullptr);

class ScriptedHost : public ConsoleHost {
 public:
  explicit ScriptedHost(std::string_view script = "") { Push(script); }

  // Queues the keys of a script, or of plain text (every byte one key).
  void Push(std::string_view script) {
    for (const Key& k : ParseKeys(script, on_bad_token)) keys_.push_back(k);
  }
  void Type(std::string_view text) {
    for (unsigned char c : text) keys_.push_back(Key{c, 0});
  }
  void PushKey(Key k) { keys_.push_back(k); }
  size_t Remaining() const { return keys_.size(); }

  // Runs on_wait, then hands out the next key; with the script spent,
  // counts the miss and hands out what on_empty says (Enter without it).
  Key WaitKey(Console& con) override;
  // Counts the question; on_frame's answer, or frame_due without it.
  bool FrameDue() override;
  void Present(const Console& con) override;
  void Bell() override { ++bells; }
  // end_signal, which a test sets to stand for a signal that came.
  int EndSignal() const override { return end_signal; }

  std::function<void(Console&)> on_wait;
  std::function<Key(Console&)> on_empty;
  std::function<bool()> on_frame;
  std::function<void(const Console&)> on_present;
  std::function<void(std::string_view)> on_bad_token;  // for later Push calls

  bool frame_due = false;
  int end_signal = 0;
  int64_t waits = 0;
  int64_t keys_missing = 0;
  int64_t frame_checks = 0;
  int64_t presents = 0;
  int64_t bells = 0;

 private:
  std::deque<Key> keys_;
};

// A frame clock as a terminal keeps it: true about 30 times a second on the
// monotonic clock.
class FrameClock {
 public:
  static constexpr int64_t kFrameNs = 33'000'000;
  bool Due();

 private:
  int64_t next_frame_ = 0;
};

}  // namespace vz
