// SPDX-License-Identifier: MIT
// The keyboard: one ppoll on standard input, one read of what is there, and
// every byte fed to the decoder.
#include "platform/terminal/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace vz {

namespace {

constexpr long kEscDelayNs = 25'000'000;

bool Interrupted(int err) { return err == EINTR || err == EAGAIN; }

}  // namespace

std::optional<Key> Keyboard::Take() {
  if (keys_.empty()) return std::nullopt;
  const Key k = keys_.front();
  keys_.pop_front();
  return k;
}

bool Keyboard::Wait(const sigset_t& mask) {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  const timespec esc_delay{0, kEscDelayNs};
  const int r = ppoll(&p, 1, decoder_.Pending() ? &esc_delay : nullptr, &mask);
  if (r < 0) return Interrupted(errno);
  std::vector<Key> out;
  if (r == 0) {
    decoder_.EscTimeout(out);
  } else if (p.revents & POLLIN) {
    uint8_t buf[256];
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    // End of input or a read error: the terminal is gone.
    if (n == 0 || (n < 0 && !Interrupted(errno))) return false;
    for (ssize_t i = 0; i < n; ++i) decoder_.Feed(buf[i], out);
  } else if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
    return false;
  }
  keys_.insert(keys_.end(), out.begin(), out.end());
  return true;
}

bool Keyboard::HungUp() {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (poll(&p, 1, 0) < 0) return false;
  return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace vz
