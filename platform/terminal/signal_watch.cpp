// SPDX-License-Identifier: MIT
// The signal watch: handlers that set a flag, and the race-free wait.
//
// The handlers are installed without SA_RESTART, so a wait for a key wakes
// up when a signal comes. Every signal whose default action ends the
// process is an ending signal (SIGQUIT's would dump core; SIGXCPU comes
// from a CPU time limit, the real-time ones and SIGUSR1 from anyone who
// may signal us): left to that action, each would end the program with
// the terminal raw and the work files behind. The signals the program's
// own faults raise (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS,
// SIGABRT) keep their default action: the faulting instruction would only
// run again after a handler that returns.
#include "platform/terminal/signal_watch.h"

namespace vz {

namespace {

// Only ever set by the handlers; read and cleared by the watch.
volatile sig_atomic_t g_end_signal = 0;
volatile sig_atomic_t g_resized = 0;

void OnEndSignal(int sig) { g_end_signal = sig; }
void OnResize(int) { g_resized = 1; }

// The ending signals always watched.
constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
// The others that have a name of their own (the real-time ones are
// numbered, from SIGRTMIN to SIGRTMAX). One of these that the program was
// started with ignored stays ignored: it would not have ended it.
constexpr int kOtherEndSignals[] = {
    SIGUSR1,   SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

bool Ignored(int sig) {
  struct sigaction now = {};
  return sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

}  // namespace

void SignalWatch::Install() {
  g_end_signal = 0;
  g_resized = 0;
  sigemptyset(&ending_);
  for (int sig : kEndSignals) sigaddset(&ending_, sig);
  for (int sig : kOtherEndSignals) {
    if (!Ignored(sig)) sigaddset(&ending_, sig);
  }
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
    if (!Ignored(sig)) sigaddset(&ending_, sig);
  }
  struct sigaction sa = {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a wait for a key must wake up
  sa.sa_handler = OnEndSignal;
  for (int sig = 1; sig < kSignals; ++sig) {
    if (sigismember(&ending_, sig) == 1) sigaction(sig, &sa, &old_[sig]);
  }
  sa.sa_handler = OnResize;
  sigaction(SIGWINCH, &sa, &old_[SIGWINCH]);
  struct sigaction ign = {};
  sigemptyset(&ign.sa_mask);
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &old_[SIGPIPE]);
  sigaction(SIGXFSZ, &ign, &old_[SIGXFSZ]);
  installed_ = true;
}

void SignalWatch::Remove() {
  if (!installed_) return;
  for (int sig = 1; sig < kSignals; ++sig) {
    if (sigismember(&ending_, sig) == 1) sigaction(sig, &old_[sig], nullptr);
  }
  for (int sig : {SIGWINCH, SIGPIPE, SIGXFSZ}) sigaction(sig, &old_[sig], nullptr);
  installed_ = false;
}

int SignalWatch::EndSignal() const { return g_end_signal; }
bool SignalWatch::Resized() const { return g_resized != 0; }
void SignalWatch::ClearResize() { g_resized = 0; }

bool SignalWatch::WaitUnlessRaised(const std::function<void(const sigset_t& mask)>& wait) const {
  sigset_t block = ending_, unblocked;
  sigaddset(&block, SIGWINCH);
  sigprocmask(SIG_BLOCK, &block, &unblocked);
  const bool raised = g_end_signal != 0 || g_resized != 0;
  if (!raised) wait(unblocked);
  sigprocmask(SIG_SETMASK, &unblocked, nullptr);
  return !raised;
}

}  // namespace vz
