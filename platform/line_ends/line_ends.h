// SPDX-License-Identifier: MIT
// Line ends in a stretch of text, found with vector compares.
//
// A line of a text file ends at CR, at CR LF (one end), or at a lone LF; a
// Ctrl-Z (26) ends the text itself. The loops that find them are written
// once for any vector width and compiled for each instruction set the
// processor may have (SSE2, always there on x86-64, and AVX2, chosen at run
// time), byte by byte elsewhere; the block search of the scan is written in
// the same vector operations and dispatched the same way.
//
// This header is the whole public API of the line-ends module.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vz {

// The byte that ends the text of a file (Ctrl-Z).
constexpr char kCtrlZ = 26;
constexpr bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
// Past the line end at `line_end` (a CR, a LF, or the CR of a CR LF pair, which
// is one line end) in a stretch that ends at `end`.
inline const char* PastLineEnd(const char* line_end, const char* end) {
  return line_end + (*line_end == '\r' && line_end + 1 != end && line_end[1] == '\n' ? 2 : 1);
}

// The instruction sets the vector loops are written for. Scalar runs
// anywhere; the others only on x86-64 processors that have them (Avx512:
// AVX-512 BW and VBMI, with BMI2).
enum class VectorSet : uint8_t { Scalar, Sse2, Avx2, Avx512 };
// The widest set this processor has.
VectorSet BestVectorSet();

// Finds CR and LF bytes in a stretch with the loops of one instruction set.
class LineEnds {
 public:
  explicit LineEnds(VectorSet set = BestVectorSet());
  // The first CR or LF in [from, end), or end.
  const char* First(const char* from, const char* end) const;
  // The last CR or LF in [from, end), or nullptr.
  const char* Last(const char* from, const char* end) const;

 private:
  VectorSet set_;
};

// The lines of a stretch one after another, for readers that take every
// line: the line ends are found 64 bytes at a time as the bits of a mask.
class LineCursor {
 public:
  LineCursor(const char* begin, const char* end) : base_(begin), end_(end) { Load(); }

  // The first CR or LF at or after `from`, or the stretch's end.
  const char* Next(const char* from) {
    if (from - base_ >= kChunk) {
      base_ = from;  // past the bits at hand (after a long line)
      Load();
    }
    for (;;) {
      const uint64_t m = mask_ & (~uint64_t{0} << (from - base_));
      if (m != 0) return base_ + __builtin_ctzll(m);
      if (end_ - base_ <= kChunk) return end_;
      base_ += kChunk;
      from = base_;
      Load();
    }
  }

 private:
  static constexpr ptrdiff_t kChunk = 64;
  void Load();

  const char* base_;  // the first byte the mask stands for
  const char* end_;
  uint64_t mask_ = 0;  // bit i: a CR or LF at base_ + i
};

}  // namespace vz
