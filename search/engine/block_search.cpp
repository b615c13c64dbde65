// SPDX-License-Identifier: MIT
// The block search: probe choice, the scalar rules, and the vector loops
// for SSE2 and AVX2, compiled and chosen as the line-ends module compiles
// and chooses its own (vector_sets.inc). Elsewhere the same routines run
// byte by byte, and those byte-by-byte routines are also the yardstick the
// vector loops are tested against.
#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>

#include "search/engine/engine.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// The steps of the vector loops, inlined into the loop they are steps of.
#define VZ_INLINE inline __attribute__((always_inline))

namespace vz {
namespace {

bool IsUpperLetter(uint8_t c) { return c >= 'A' && c <= 'Z'; }

constexpr char kMark = static_cast<char>(kHeaderMark);

// A rough rank of how often each byte turns up in text of the kind people
// search (prose, logs, code): higher is more frequent. Letters count both
// cases, since a probe matches either. Only the order matters.
constexpr std::array<uint8_t, 256> MakeFrequency() {
  std::array<uint8_t, 256> f{};
  for (int c = 0; c < 256; ++c) f[c] = c < 0x80 ? 20 : 8;  // other ASCII; bytes above
  f[kHeaderMark] = 4;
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
  for (int c = 0; c < 256; ++c) t[c] = static_cast<uint8_t>(UpperAscii(static_cast<char>(c)));
  return t;
}
constexpr std::array<uint8_t, 256> kFold = MakeFold();

bool ProbesMatch(const Needle& n, const char* q, const char* end) {
  return end - q > static_cast<ptrdiff_t>(n.Reach()) &&
         (static_cast<uint8_t>(q[n.Rarest.Offset]) | n.Rarest.Fold) == n.Rarest.Byte &&
         (static_cast<uint8_t>(q[n.Other.Offset]) | n.Other.Fold) == n.Other.Byte;
}

// The scalar form of what the vector loops test at one position.
bool TriggerAt(const Triggers& t, const char* begin, const char* q, const char* end) {
  if (*q == kCtrlZ) return true;
  if (t.Headers && *q == kMark && (q == begin || IsLineEnd(q[-1]))) {
    return true;
  }
  for (int i = 0; i < t.Count; ++i) {
    if (ProbesMatch(t.N[i], q, end)) return true;
  }
  return false;
}

// Byte by byte: where there are no vector loops, and as their yardstick.
namespace scalar {

const char* CountToTriggerImpl(const Triggers& t, const Stretch& s, const char* from,
                               int64_t& lines) {
  const char* const begin = s.Begin;
  const char* const end = s.End;
  bool cr_before = from != begin && from[-1] == '\r';
  const char* q = from;
  for (; q < end; ++q) {
    if (TriggerAt(t, begin, q, end)) break;
    if (*q == '\r' || (*q == '\n' && !cr_before)) ++lines;
    cr_before = *q == '\r';
  }
  return q;
}

LineBounds LineAroundImpl(const char* line_start, const char* q, const char* end) {
  const char* start = q;
  while (start > line_start && !IsLineEnd(start[-1])) --start;
  const char* line_end = q;
  while (line_end < end && !IsLineEnd(*line_end) && *line_end != kCtrlZ) ++line_end;
  return {start, line_end};
}

void FoldImpl(const char* from, const char* end, char* to) {
  for (; from < end; ++from, ++to) *to = static_cast<char>(*from | 0x20);
}

int64_t CountProbeHitsImpl(const Needle& n, const char* from, const char* end) {
  int64_t hits = 0;
  for (const char* q = from; q < end; ++q) hits += ProbesMatch(n, q, end);
  return hits;
}

}  // namespace scalar

#define VZ_VECTOR_LOOPS "search/engine/block_search_kernels.inc"
#define VZ_AVX512_LOOPS "search/engine/block_search_avx512.inc"
#include "platform/line_ends/vector_sets.inc"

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
  const auto probe = [&](size_t k) {
    const uint8_t c = static_cast<uint8_t>(term[k]);
    const uint8_t fold = IsUpperLetter(c) ? 0x20 : 0;
    return Probe{static_cast<uint32_t>(k), static_cast<uint8_t>(c | fold), fold};
  };
  n.Rarest = probe(k1);
  n.Other = probe(k2);
  return n;
}

bool OccursAt(const Needle& n, const char* q, const char* end) {
  if (end - q < static_cast<ptrdiff_t>(n.Term.size())) return false;
  for (size_t i = 0; i < n.Term.size(); ++i) {
    if (kFold[static_cast<uint8_t>(q[i])] != static_cast<uint8_t>(n.Term[i])) return false;
  }
  return true;
}

BlockSearch::BlockSearch(VectorSet set) : set_(set) {}

bool Triggers::ReadsFoldedCopy() const {
  bool letters = false, others = false;
  for (int i = 0; i < Count; ++i) {
    for (const Probe& p : {N[i].Rarest, N[i].Other}) (p.Fold != 0 ? letters : others) = true;
  }
  return letters && (others || Count > 2);
}

bool BlockSearch::ReadsFoldedCopy(const Triggers& t) const {
  return set_ != VectorSet::Avx512 && t.ReadsFoldedCopy();
}

void BlockSearch::FoldCopy(const char* from, const char* end,
                           char* to) const {VZ_VECTOR_CALL(set_, FoldImpl(from, end, to))}

LineBounds BlockSearch::LineAround(const char* line_start, const char* q, const char* end) const {
  VZ_VECTOR_CALL(set_, LineAroundImpl(line_start, q, end))
}

const char* BlockSearch::CountToTrigger(const Triggers& t, const Stretch& s, const char* from,
                                        int64_t& lines) const {
    VZ_AVX512_CALL(set_, CountToTriggerImpl(t, s, from, lines))}

int64_t BlockSearch::CountProbeHits(const Needle& n, const char* from, const char* end) const {
  VZ_VECTOR_CALL(set_, CountProbeHitsImpl(n, from, end))
}

}  // namespace vz
