// SPDX-License-Identifier: MIT
// The signals the terminal watches, and nothing more: the handlers only set
// one of two flags, which the terminal reads at its waits and frames.
//
// The ending signals (SIGTERM, SIGHUP, SIGINT, SIGQUIT and every other
// signal whose default action ends the process, but for those of the
// program's own faults) record their number; SIGWINCH records that the
// size changed. SIGPIPE and SIGXFSZ are ignored, so a broken pipe or a
// write past a file size limit fails as a write (which the command reports
// and recovers from) instead of killing the program with the terminal left
// raw and its work files behind. A signal handler can reach nothing but objects of static
// storage, so the flags are the process's own: one watch is installed at a
// time.
#pragma once

#include <signal.h>

#include <array>
#include <functional>

namespace vz {

class SignalWatch {
 public:
  // Installs the handlers (keeping the actions they replace) and clears
  // both flags. The terminal installs them before curses starts, so that
  // curses leaves these signals alone.
  void Install();
  // Puts the actions back as they were. Safe to call more than once.
  void Remove();

  // The ending signal that came last; 0 while none has.
  int EndSignal() const;
  // True once the size changed, until ClearResize.
  bool Resized() const;
  void ClearResize();

  // Calls wait(mask) with the watched signals blocked and both flags seen
  // clear, where mask is the signal mask to wait under (the watched signals
  // let in again), for a wait such as ppoll that swaps the mask atomically:
  // so a signal can never slip in between the look at the flags and the
  // wait and leave the wait asleep. False, without waiting, when a flag was
  // already set.
  bool WaitUnlessRaised(const std::function<void(const sigset_t& mask)>& wait) const;

 private:
  static constexpr int kSignals = NSIG;  // the signal numbers are below this
  sigset_t ending_{};                    // the ending signals, as installed
  // The actions replaced, by signal number.
  std::array<struct sigaction, kSignals> old_{};
  bool installed_ = false;
};

}  // namespace vz
