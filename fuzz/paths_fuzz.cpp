// SPDX-License-Identifier: MIT
// Path splitting, the host form of a DOS path, and wildcard masks.
//
// Input: the whole input is a path for the splitting and the host form; up
// to its first NUL byte it is also a mask, and the rest is a name to match.
//
// Splitting: the three parts put together give the path back; the
// directory part is empty or ends at a separator or colon, the name holds
// no separator and no dot, the extension is empty or starts with its dot.
// The host form has no backslash and loses at most the drive's two bytes.
// Masks: where both are short, MaskMatches agrees with a plain recursive
// matcher; long ones (many stars against long names) only have to finish,
// which the fuzzer's time limit bounds.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/files/files.h"

namespace {

char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool Glob(std::string_view m, std::string_view n) {
  if (m.empty()) return n.empty();
  if (m[0] == '*') {
    // Neighbouring stars mean what one star means.
    if (m.size() > 1 && m[1] == '*') return Glob(m.substr(1), n);
    for (size_t k = 0; k <= n.size(); ++k) {
      if (Glob(m.substr(1), n.substr(k))) return true;
    }
    return false;
  }
  if (n.empty()) return false;
  if (m[0] != '?' && Fold(m[0]) != Fold(n[0])) return false;
  return Glob(m.substr(1), n.substr(1));
}

bool ModelMask(std::string_view mask, std::string_view name) {
  if (Glob(mask, name)) return true;
  return mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*" &&
         Glob(mask.substr(0, mask.size() - 2), name);
}

bool IsSep(char c) { return c == '\\' || c == '/' || c == ':'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const vz::PathParts parts = vz::SplitPath(input);
  FUZZ_CHECK(parts.Dir + parts.Name + parts.Ext == input);
  FUZZ_CHECK(parts.Dir.empty() || IsSep(parts.Dir.back()));
  for (char c : parts.Name) FUZZ_CHECK(!IsSep(c) && c != '.');
  for (char c : parts.Ext) FUZZ_CHECK(!IsSep(c));
  FUZZ_CHECK(parts.Ext.empty() || parts.Ext[0] == '.');

  const std::string host = vz::HostForm(input);
  FUZZ_CHECK(host.find('\\') == std::string::npos);
  FUZZ_CHECK(host.size() == input.size() || host.size() + 2 == input.size());

  const size_t nul = input.find('\0');
  if (nul == std::string_view::npos) return 0;
  const std::string_view mask = input.substr(0, nul), name = input.substr(nul + 1);
  const bool got = vz::MaskMatches(mask, name);
  if (mask.size() <= 12 && name.size() <= 24) FUZZ_CHECK(got == ModelMask(mask, name));
  return 0;
}
