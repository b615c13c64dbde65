// SPDX-License-Identifier: MIT
// The scripted host: the key-script language and the hooks around the
// console's four questions.
#include "tools/host/scripted_host.h"

#include <time.h>

#include <map>

namespace vz {
namespace {

// Named keys of the script language.
const std::map<std::string, Key, std::less<>>& NamedKeys() {
  // std::less<> in the type lets find take a string_view without building a string. Names match by
  // exact case.
  static const std::map<std::string, Key, std::less<>> keys = {
      {"Up", {0, KeyUp}},       {"Down", {0, KeyDown}}, {"Left", {0, KeyLeft}},
      {"Right", {0, KeyRight}}, {"Home", {0, KeyHome}}, {"End", {0, KeyEnd}},
      {"PgUp", {0, KeyPgUp}},   {"PgDn", {0, KeyPgDn}}, {"Ins", {0, KeyIns}},
      {"Del", {0, KeyDel}},     {"F1", {0, KeyF1}},     {"F2", {0, KeyF2}},
      {"F3", {0, KeyF3}},       {"F4", {0, KeyF4}},     {"F5", {0, KeyF5}},
      {"F6", {0, KeyF6}},       {"F7", {0, KeyF7}},     {"F8", {0, KeyF8}},
      {"F9", {0, KeyF9}},       {"F10", {0, KeyF10}},   {"Esc", {27, 0}},
      {"BS", {8, 0}},           {"Enter", {13, 0}},     {"Tab", {9, 0}},
      {"lt", {'<', 0}},
  };
  return keys;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses the name of a bracketed token; false when it names no key.
bool TokenKey(std::string_view name, Key& key) {
  const auto& keys = NamedKeys();
  if (auto it = keys.find(name); it != keys.end()) {
    key = it->second;
    return true;
  }
  // Exactly two digits are needed: "x1B" gives 1 * 16 + 11 = 27, the same key as Esc. A name that
  // fails leaves key untouched.
  if (name.size() == 3 && name[0] == 'x' && HexDigit(name[1]) >= 0 && HexDigit(name[2]) >= 0) {
    key = {static_cast<uint8_t>(HexDigit(name[1]) * 16 + HexDigit(name[2])), 0};
    return true;
  }
  return false;
}

}  // namespace

std::vector<Key> ParseKeys(std::string_view script,
                           const std::function<void(std::string_view)>& bad_token) {
  std::vector<Key> keys;
  size_t i = 0;
  while (i < script.size()) {
    const char c = script[i];
    if (c == '<') {
      const size_t close = script.find('>', i + 1);
      Key key;
      if (close != std::string_view::npos && TokenKey(script.substr(i + 1, close - i - 1), key)) {
        keys.push_back(key);
        i = close + 1;
        continue;
      }
      // Only the '<' is typed as it stands and parsing resumes right after it, so "<a<Up>" gives
      // '<', 'a' and the Up key, with one report.
      if (bad_token) bad_token(script.substr(i));
    }
    keys.push_back({static_cast<uint8_t>(c), 0});
    ++i;
  }
  return keys;
}

Key ScriptedHost::WaitKey(Console& con) {
  // Counted before on_wait runs, so the hook sees this wait's own number; PictureHost takes waits
  // - 1 as the keys handed out so far. The hook may also push keys, as the queue is looked at only
  // afterwards.
  ++waits;
  if (on_wait) on_wait(con);
  if (keys_.empty()) {
    ++keys_missing;
    return on_empty ? on_empty(con) : Key{13, 0};
  }
  const Key k = keys_.front();
  keys_.pop_front();
  return k;
}

bool ScriptedHost::FrameDue() {
  ++frame_checks;
  return on_frame ? on_frame() : frame_due;
}

void ScriptedHost::Present(const Console& con) {
  ++presents;
  if (on_present) on_present(con);
}

bool FrameClock::Due() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const int64_t now = int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
  if (now < next_frame_) return false;
  // Set from now, not from the missed deadline, so late calls build up no backlog: true at 0 ms
  // and again at 40 ms, then false at 70 ms, as the next frame is at 73 ms.
  next_frame_ = now + kFrameNs;
  return true;
}

}  // namespace vz
