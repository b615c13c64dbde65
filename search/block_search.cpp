// The block search: probe choice, the scalar rules, and the vector loops
// for SSE2 (always there on x86-64) and AVX2 (used when the processor has
// it, asked once per call: a cheap test of a flag the runtime set at start).
// Elsewhere the same routines run byte by byte.
#include "search/block_search.h"

#include <algorithm>
#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vz {
namespace {

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

bool IsUpperLetter(uint8_t c) { return c >= 'A' && c <= 'Z'; }

// A rough rank of how often each byte turns up in text of the kind people
// search (prose, logs, code): higher is more frequent. Letters count both
// cases, since a probe matches either. Only the order matters.
constexpr std::array<uint8_t, 256> MakeFrequency() {
  std::array<uint8_t, 256> f{};
  for (int c = 0; c < 256; ++c) f[c] = c < 0x80 ? 20 : 8;  // other ASCII; bytes above
  f[0xB0] = 4;
  for (int c = 0; c < 32; ++c) f[c] = 2;
  f['\t'] = 60;
  f[' '] = 255;
  for (int c = '0'; c <= '9'; ++c) f[c] = 90;
  f['0'] = f['1'] = f['2'] = 110;
  // Letters from the most to the least frequent in English text.
  constexpr const char* kLetters = "etaoinsrhldcumfpgwybvkxjqz";
  for (int i = 0; kLetters[i] != '\0'; ++i) {
    const uint8_t rank = static_cast<uint8_t>(240 - 8 * i);
    f[static_cast<uint8_t>(kLetters[i])] = rank;
    f[static_cast<uint8_t>(kLetters[i] - 'a' + 'A')] = rank;
  }
  for (const char c : {'.', ',', '-', '_', '/', ':', '=', '(', ')', '"', '\''}) f[c] = 70;
  return f;
}
constexpr std::array<uint8_t, 256> kFrequency = MakeFrequency();

constexpr std::array<uint8_t, 256> MakeFold() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return t;
}
constexpr std::array<uint8_t, 256> kFold = MakeFold();

bool ProbesMatch(const Needle& n, const char* q, const char* end) {
  return end - q > static_cast<ptrdiff_t>(std::max(n.K1, n.K2)) &&
         (static_cast<uint8_t>(q[n.K1]) | n.F1) == n.B1 &&
         (static_cast<uint8_t>(q[n.K2]) | n.F2) == n.B2;
}

// The scalar form of what the vector loops test at one position.
bool TriggerAt(const Triggers& t, const char* region_start, const char* q, const char* end) {
  if (t.Headers && static_cast<uint8_t>(*q) == 0xB0 && (q == region_start || IsLineEnd(q[-1]))) {
    return true;
  }
  for (int i = 0; i < t.Count; ++i) {
    if (ProbesMatch(t.N[i], q, end)) return true;
  }
  return false;
}

#if defined(__x86_64__)

namespace sse2 {
using V = __m128i;
constexpr size_t kW = 16;
inline V Load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline V Splat(char c) { return _mm_set1_epi8(c); }
inline V Eq(V a, V b) { return _mm_cmpeq_epi8(a, b); }
inline V Or(V a, V b) { return _mm_or_si128(a, b); }
inline V And(V a, V b) { return _mm_and_si128(a, b); }
inline uint32_t Bits(V v) { return static_cast<uint32_t>(_mm_movemask_epi8(v)); }
#include "search/block_search_kernels.inc"
}  // namespace sse2

#pragma GCC push_options
#pragma GCC target("avx2,popcnt,bmi,lzcnt")
namespace avx2 {
using V = __m256i;
constexpr size_t kW = 32;
inline V Load(const char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline V Splat(char c) { return _mm256_set1_epi8(c); }
inline V Eq(V a, V b) { return _mm256_cmpeq_epi8(a, b); }
inline V Or(V a, V b) { return _mm256_or_si256(a, b); }
inline V And(V a, V b) { return _mm256_and_si256(a, b); }
inline uint32_t Bits(V v) { return static_cast<uint32_t>(_mm256_movemask_epi8(v)); }
#include "search/block_search_kernels.inc"
}  // namespace avx2
#pragma GCC pop_options

#else  // no vector loops: byte by byte

namespace scalar {

const char* FindTriggerImpl(const Triggers& t, const char* region_start, const char* from,
                            const char* end) {
  for (const char* q = from; q < end; ++q) {
    if (TriggerAt(t, region_start, q, end)) return q;
  }
  return end;
}

int64_t CountProbeHitsImpl(const Needle& n, const char* from, const char* end) {
  int64_t hits = 0;
  for (const char* q = from; q < end; ++q) hits += ProbesMatch(n, q, end);
  return hits;
}

int64_t CountLineEndsImpl(const char* p, const char* end) {
  int64_t n = 0;
  bool after_cr = false;
  for (; p < end; ++p) {
    if (*p == '\r') {
      ++n;
      after_cr = true;
    } else {
      if (*p == '\n' && !after_cr) ++n;
      after_cr = false;
    }
  }
  return n;
}

const char* FindLineEndImpl(const char* p, const char* end) {
  for (; p < end; ++p) {
    if (IsLineEnd(*p)) return p;
  }
  return end;
}

const char* FindLastLineEndImpl(const char* from, const char* end) {
  for (const char* p = end; p > from;) {
    if (IsLineEnd(*--p)) return p;
  }
  return nullptr;
}

}  // namespace scalar

#endif

}  // namespace

Needle MakeNeedle(std::string_view term) {
  Needle n;
  n.Term = term;
  if (term.empty()) return n;
  const auto rank = [&](size_t i) { return kFrequency[static_cast<uint8_t>(term[i])]; };
  size_t k1 = 0;
  for (size_t i = 1; i < term.size(); ++i) {
    if (rank(i) < rank(k1)) k1 = i;
  }
  // The second probe: the rarest byte of another value where there is one
  // (two probes of the same letter say little more than one), else the
  // first probe again.
  const auto fold = [&](size_t i) { return kFold[static_cast<uint8_t>(term[i])]; };
  size_t k2 = k1;
  for (size_t i = 0; i < term.size(); ++i) {
    if (i == k1) continue;
    const bool same = fold(i) == fold(k1);
    const bool best_same = k2 == k1 || fold(k2) == fold(k1);
    if (k2 == k1 || (best_same && !same) || (same == best_same && rank(i) < rank(k2))) k2 = i;
  }
  const auto probe = [&](size_t k, uint8_t& b, uint8_t& f) {
    const uint8_t c = static_cast<uint8_t>(term[k]);
    f = IsUpperLetter(c) ? 0x20 : 0;
    b = static_cast<uint8_t>(c | f);
  };
  n.K1 = static_cast<uint32_t>(k1);
  n.K2 = static_cast<uint32_t>(k2);
  probe(k1, n.B1, n.F1);
  probe(k2, n.B2, n.F2);
  return n;
}

bool OccursAt(const Needle& n, const char* q, const char* end) {
  if (end - q < static_cast<ptrdiff_t>(n.Term.size())) return false;
  for (size_t i = 0; i < n.Term.size(); ++i) {
    if (kFold[static_cast<uint8_t>(q[i])] != static_cast<uint8_t>(n.Term[i])) return false;
  }
  return true;
}

// The vector loops of the widest instruction set the processor has.
#if defined(__x86_64__)
#define VZ_BEST(call) (__builtin_cpu_supports("avx2") ? avx2::call : sse2::call)
#else
#define VZ_BEST(call) (scalar::call)
#endif

const char* FindTrigger(const Triggers& t, const char* region_start, const char* from,
                        const char* end) {
  return VZ_BEST(FindTriggerImpl(t, region_start, from, end));
}

int64_t CountProbeHits(const Needle& n, const char* from, const char* end) {
  return VZ_BEST(CountProbeHitsImpl(n, from, end));
}

int64_t CountLineEnds(const char* from, const char* to) {
  return VZ_BEST(CountLineEndsImpl(from, to));
}

const char* FindLineEnd(const char* from, const char* end) {
  return VZ_BEST(FindLineEndImpl(from, end));
}

const char* FindLastLineEnd(const char* from, const char* end) {
  return VZ_BEST(FindLastLineEndImpl(from, end));
}

#undef VZ_BEST

}  // namespace vz
