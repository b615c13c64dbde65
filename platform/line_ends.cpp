// SPDX-License-Identifier: MIT
// Finding line ends (CR or LF) in a stretch of text, with vector compares:
// 16 bytes at a time with SSE2 (always there on x86-64), 32 with AVX2 where
// the processor has it (asked once, when a finder is made), byte by byte
// elsewhere. The byte-by-byte loops are also the yardstick the vector loops
// are tested against. The line cursor finds the ends 64 bytes at a time as
// the bits of a mask, so each line of a stretch costs a look at the next
// bit rather than a search of its own.
#include <cstring>

#include "platform/files.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vz {
namespace {

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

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

}  // namespace scalar

#if defined(__x86_64__)

namespace sse2 {
#include "platform/vector_ops_sse2.inc"
// The loops, written in those operations.
#include "platform/line_end_loops.inc"
}  // namespace sse2

// Compiled for AVX2 whatever the build's own target; run only where the
// processor has it. (clang spells this differently.)
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,popcnt,bmi,lzcnt"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,popcnt,bmi,lzcnt")
#endif
namespace avx2 {
#include "platform/vector_ops_avx2.inc"
// The loops, written in those operations.
#include "platform/line_end_loops.inc"
}  // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif

}  // namespace

VectorSet BestVectorSet() {
#if defined(__x86_64__)
  return __builtin_cpu_supports("avx2") ? VectorSet::Avx2 : VectorSet::Sse2;
#else
  return VectorSet::Scalar;
#endif
}

LineEnds::LineEnds(VectorSet set) : set_(set) {}

// Each routine runs the loops of the set chosen.
#if defined(__x86_64__)
#define VZ_LOOPS(call)      \
  switch (set_) {           \
    case VectorSet::Avx2:   \
      return avx2::call;    \
    case VectorSet::Sse2:   \
      return sse2::call;    \
    case VectorSet::Scalar: \
      break;                \
  }                         \
  return scalar::call;
#else
#define VZ_LOOPS(call) return scalar::call;
#endif

const char* LineEnds::First(const char* from, const char* end) const {
  VZ_LOOPS(FirstImpl(from, end))
}

const char* LineEnds::Last(const char* from, const char* end) const {
  VZ_LOOPS(LastImpl(from, end))
}

#undef VZ_LOOPS

void LineCursor::Load() {
  mask_ = 0;
  ptrdiff_t i = 0;
#if defined(__SSE2__)
  if (end_ - base_ >= kChunk) {
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    for (; i < kChunk; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base_ + i));
      const auto bits = static_cast<uint32_t>(
          _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))));
      mask_ |= uint64_t{bits} << i;
    }
    return;
  }
#endif
  for (; i < kChunk && base_ + i < end_; ++i) {
    if (IsLineEnd(base_[i])) mask_ |= uint64_t{1} << i;
  }
}

}  // namespace vz
