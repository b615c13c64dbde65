// SPDX-License-Identifier: MIT
// The header record of a scanned file; private to the scan module.
//
// One maker for every reader of a file, so its header is the same bytes
// whichever thread read it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "state/state.h"

namespace vz {

// The text of the header record of the file `name` (its listing's bytes):
// the shade, " Scanning Directory ", the name, a blank and the shade. Every
// control byte of the name (0-31 and 127) is written as "?", whatever
// character of the host's name it stands for: so a header is always one
// whole line of the page and of a saved file, never ends a saved result
// that is loaded again (Ctrl-Z), and sends no escape to a terminal that
// shows the saved file.
inline void MakeFileHeader(std::string& header, std::string_view name) {
  constexpr std::string_view kShade = "\xB0\xB1\xB2\xDB\xB2\xB1\xB0";
  static_assert(static_cast<uint8_t>(kShade[0]) == kHeaderMark);
  header.assign(kShade);
  header += " Scanning Directory ";
  for (const char c : name) {
    const auto byte = static_cast<uint8_t>(c);
    header += byte < 32 || byte == 127 ? '?' : c;
  }
  header += ' ';
  header += kShade;
}

// The record that follows every header.
constexpr std::string_view kFileSeparator = " ";

}  // namespace vz
