// SPDX-License-Identifier: MIT
// UTF-16 text turned into UTF-8: see utf16_decoder.h.
#include "platform/text_files/utf16_decoder.h"

#include "platform/line_ends/line_ends.h"
#include "platform/text/text.h"

namespace vz {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr size_t kLineKeeps = LineText::kMax;

constexpr bool IsHigh(uint16_t u) { return u >= 0xD800 && u < 0xDC00; }
constexpr bool IsLow(uint16_t u) { return u >= 0xDC00 && u < 0xE000; }

}  // namespace

Utf16Order Utf16MarkOf(std::string_view first) {
  if (first.size() < kUtf16MarkSize) return Utf16Order::None;
  const auto a = static_cast<uint8_t>(first[0]), b = static_cast<uint8_t>(first[1]);
  if (a == 0xFF && b == 0xFE) return Utf16Order::Little;
  if (a == 0xFE && b == 0xFF) return Utf16Order::Big;
  return Utf16Order::None;
}

void Utf16Decoder::Start(Utf16Order order) {
  *this = Utf16Decoder{};
  big_ = order == Utf16Order::Big;
}

size_t Utf16Decoder::Decode(std::string_view in, size_t& used, char* out, size_t room) {
  const auto* p = reinterpret_cast<const uint8_t*>(in.data());
  const uint8_t* const end = p + in.size();
  char* o = out;
  char* const full = out + room - kMostPerUnit;  // room for one more unit up to here
  const int lo = big_ ? 1 : 0;
  const auto unit_at = [lo](const uint8_t* q) {
    return static_cast<uint16_t>(q[lo] | q[1 - lo] << 8);
  };
  while (!ended_ && o <= full) {
    if (!odd_ && high_ == 0) {
      // The usual text, fast: ASCII that ends no line, written while the
      // line has room, passed over once it is cut.
      for (; end - p >= 2 && o <= full; p += 2) {
        const uint16_t u = unit_at(p);
        if (u >= 0x80 || u == '\r' || u == '\n' || u == kCtrlZ) break;
        if (line_ < kLineKeeps) {
          *o++ = static_cast<char>(u);
          ++line_;
        }
      }
      if (o > full) break;
    }
    uint8_t b[2];
    if (odd_) {
      if (p == end) break;
      b[0] = byte_;
      b[1] = *p++;
      odd_ = false;
    } else if (end - p >= 2) {
      b[0] = p[0];
      b[1] = p[1];
      p += 2;
    } else {
      if (p != end) {
        byte_ = *p++;
        odd_ = true;
      }
      break;
    }
    o = Take(unit_at(b), o);
  }
  used = static_cast<size_t>(p - reinterpret_cast<const uint8_t*>(in.data()));
  return static_cast<size_t>(o - out);
}

size_t Utf16Decoder::Finish(char* out) {
  char* o = out;
  if (high_ != 0 && !ended_) o = Put(kReplacement, o);
  if (odd_ && !ended_) o = Put(kReplacement, o);
  high_ = 0;
  odd_ = false;
  return static_cast<size_t>(o - out);
}

// One unit: a character, half of a pair, or a unit that is no character.
char* Utf16Decoder::Take(uint16_t unit, char* out) {
  if (high_ != 0) {
    const uint16_t high = high_;
    high_ = 0;
    if (IsLow(unit)) {
      return Put(0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (unit - 0xDC00), out);
    }
    out = Put(kReplacement, out);
  }
  if (IsHigh(unit)) {
    high_ = unit;
    return out;
  }
  return Put(IsLow(unit) ? kReplacement : unit, out);
}

// One character into the line: a line end always, any other character only
// while it fits whole in what the line keeps.
char* Utf16Decoder::Put(char32_t c, char* out) {
  if (c == '\r' || c == '\n') {
    *out++ = static_cast<char>(c);
    line_ = 0;
    return out;
  }
  if (c == static_cast<char32_t>(kCtrlZ)) {
    *out++ = kCtrlZ;
    ended_ = true;
    return out;
  }
  const size_t len = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  if (line_ + len > kLineKeeps) {
    line_ = kLineKeeps;  // the line is cut: nothing more of it is kept
    return out;
  }
  line_ += len;
  if (len == 1) {
    *out++ = static_cast<char>(c);
    return out;
  }
  static constexpr uint8_t kLead[5] = {0, 0, 0xC0, 0xE0, 0xF0};
  int shift = 6 * static_cast<int>(len - 1);
  *out++ = static_cast<char>(kLead[len] | (c >> shift));
  while (shift > 0) {
    shift -= 6;
    *out++ = static_cast<char>(0x80 | ((c >> shift) & 0x3F));
  }
  return out;
}

}  // namespace vz
