// SPDX-License-Identifier: MIT
// The signal watch: handlers that set a flag, and the race-free wait.
//
// The handlers are installed without SA_RESTART, so a wait for a key wakes
// up when a signal comes. SIGQUIT is among the ending signals: its default
// action would dump core with the terminal left raw and the work files
// behind.
#include "platform/terminal/signal_watch.h"

namespace vz {

namespace {

// Only ever set by the handlers; read and cleared by the watch.
volatile sig_atomic_t g_end_signal = 0;
volatile sig_atomic_t g_resized = 0;

void OnEndSignal(int sig) { g_end_signal = sig; }
void OnResize(int) { g_resized = 1; }

}  // namespace

void SignalWatch::Install() {
  g_end_signal = 0;
  g_resized = 0;
  struct sigaction sa = {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a wait for a key must wake up
  sa.sa_handler = OnEndSignal;
  for (size_t i = 0; i < old_end_.size(); ++i) sigaction(kEndSignals[i], &sa, &old_end_[i]);
  sa.sa_handler = OnResize;
  sigaction(SIGWINCH, &sa, &old_winch_);
  struct sigaction ign = {};
  sigemptyset(&ign.sa_mask);
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &old_pipe_);
  sigaction(SIGXFSZ, &ign, &old_xfsz_);
  installed_ = true;
}

void SignalWatch::Remove() {
  if (!installed_) return;
  for (size_t i = 0; i < old_end_.size(); ++i) sigaction(kEndSignals[i], &old_end_[i], nullptr);
  sigaction(SIGWINCH, &old_winch_, nullptr);
  sigaction(SIGPIPE, &old_pipe_, nullptr);
  sigaction(SIGXFSZ, &old_xfsz_, nullptr);
  installed_ = false;
}

int SignalWatch::EndSignal() const { return g_end_signal; }
bool SignalWatch::Resized() const { return g_resized != 0; }
void SignalWatch::ClearResize() { g_resized = 0; }

bool SignalWatch::WaitUnlessRaised(const std::function<void(const sigset_t& mask)>& wait) const {
  sigset_t block, unblocked;
  sigemptyset(&block);
  for (int sig : kEndSignals) sigaddset(&block, sig);
  sigaddset(&block, SIGWINCH);
  sigprocmask(SIG_BLOCK, &block, &unblocked);
  const bool raised = g_end_signal != 0 || g_resized != 0;
  if (!raised) wait(unblocked);
  sigprocmask(SIG_SETMASK, &unblocked, nullptr);
  return !raised;
}

}  // namespace vz
