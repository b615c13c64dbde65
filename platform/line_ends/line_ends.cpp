// SPDX-License-Identifier: MIT
// Finding line ends (CR or LF) in a stretch of text, with vector compares:
// 16 bytes at a time with SSE2 (always there on x86-64), 32 with AVX2 where
// the processor has it (asked once), byte by byte elsewhere. The
// byte-by-byte loops are also the yardstick the vector loops are tested
// against. The line cursor finds the ends 64 bytes at a time as the bits of
// a mask, so each line of a stretch costs a look at the next bit rather
// than a search of its own.
#include "platform/line_ends/line_ends.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vz {
namespace {

namespace scalar {

const char* FirstImpl(const char* p, const char* end) {
  for (; p < end; ++p) {
    if (IsLineEnd(*p)) return p;
  }
  return end;
}

const char* LastImpl(const char* from, const char* end) {
  for (const char* p = end; p > from;) {
    if (IsLineEnd(*--p)) return p;
  }
  return nullptr;
}

uint64_t MaskImpl(const char* p) {
  uint64_t mask = 0;
  for (int i = 0; i < 64; ++i) {
    if (IsLineEnd(p[i])) mask |= uint64_t{1} << i;
  }
  return mask;
}

}  // namespace scalar

#define VZ_VECTOR_LOOPS "platform/line_ends/line_end_loops.inc"
#include "platform/line_ends/vector_sets.inc"

// The set this processor runs, asked once.
VectorSet Best() {
  static const VectorSet set = BestVectorSet();
  return set;
}

}  // namespace

VectorSet BestVectorSet() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") &&
      __builtin_cpu_supports("bmi2")) {
    return VectorSet::Avx512;
  }
  return __builtin_cpu_supports("avx2") ? VectorSet::Avx2 : VectorSet::Sse2;
#else
  return VectorSet::Scalar;
#endif
}

LineEnds::LineEnds(VectorSet set) : set_(set) {}

const char* LineEnds::First(const char* from, const char* end) const {
  VZ_VECTOR_CALL(set_, FirstImpl(from, end))
}

const char* LineEnds::Last(const char* from, const char* end) const {
  VZ_VECTOR_CALL(set_, LastImpl(from, end))
}

void LineCursor::Load() {
  if (end_ - base_ >= kChunk) {
    mask_ = [this]() -> uint64_t { VZ_VECTOR_CALL(Best(), MaskImpl(base_)) }();
    return;
  }
  mask_ = 0;
  for (ptrdiff_t i = 0; base_ + i < end_; ++i) {
    if (IsLineEnd(base_[i])) mask_ |= uint64_t{1} << i;
  }
}

}  // namespace vz
