// SPDX-License-Identifier: MIT
// The terminal's keyboard: raw bytes from standard input, waited for with
// ppoll, turned into PC keys by the KeyDecoder.
//
// curses' own key handling stays off; the bytes are decoded here. While the
// decoder holds the start of a sequence, only the short Esc delay is waited
// for the rest; when it passes, a lone ESC is the Esc key. Keys decoded and
// not yet asked for wait in order.
#pragma once

#include <signal.h>

#include <deque>
#include <optional>

#include "platform/keys/keys.h"

namespace vz {

class Keyboard {
 public:
  // The next key decoded and not yet handed out.
  std::optional<Key> Take();
  // Waits under the signal mask `mask` for the terminal's next bytes (for
  // the Esc delay at most while a sequence is pending) and decodes what
  // came; a signal ends the wait early. False when the terminal has gone:
  // end of input, or an error of the wait or the read.
  bool Wait(const sigset_t& mask);
  // True when standard input reports, without waiting, that the terminal
  // has gone.
  static bool HungUp();

 private:
  KeyDecoder decoder_;
  std::deque<Key> keys_;
};

}  // namespace vz
