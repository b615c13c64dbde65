// SPDX-License-Identifier: MIT
// Bounded texts: a line or record text of at most 80 bytes.
#include <cstring>

#include "platform/text/text.h"

namespace vz {

void LineText::Assign(std::string_view s) {
  const size_t n = s.size() < static_cast<size_t>(kMax) ? s.size() : static_cast<size_t>(kMax);
  if (n > 0) std::memcpy(Text, s.data(), n);
  // The unused tail is kept zero so a record built from the whole field has
  // no stale bytes of an earlier, longer text.
  std::memset(Text + n, 0, kMax - n);
  Len = static_cast<uint8_t>(n);
}

}  // namespace vz
