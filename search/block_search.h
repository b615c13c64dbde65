// SPDX-License-Identifier: MIT
// Searching a block of text lines as a whole, for the line scanner; private
// to the search module.
//
// The scanner hands over a stretch of its read buffer that holds complete
// lines only and wants the few lines that may be kept: those where a term
// may occur and those that begin with the header mark. Rather than cutting
// every line out and judging it, these routines run over the whole stretch
// with vector compares (16 bytes at a time, or 32 where the processor has
// AVX2, chosen at run time): a term is looked for by two of its rarest
// bytes at their distance, either letter case at once, and the line ends
// passed on the way are counted in the same pass (CR, LF, and CR LF as one).
// Only around a position they report is a line cut out and judged exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/files.h"
#include "search/search.h"

namespace vz {

// One byte of a term that the search compares: the byte at `Offset` of the
// term, OR-ed with `Fold` (0x20 for a letter, so that either case matches;
// 0 for any other byte), must equal `Byte` (the lower-case form).
struct Probe {
  uint32_t Offset = 0;
  uint8_t Byte = 0;
  uint8_t Fold = 0;
};

// A term (one form of it) prepared for the block search: its rarest byte
// and the rarest other one.
struct Needle {
  std::string_view Term;  // upper case, as the dialogue leaves it
  Probe Rarest, Other;
  uint32_t Reach() const { return Rarest.Offset > Other.Offset ? Rarest.Offset : Other.Offset; }
};

// Chooses the probes: the rarest byte of the term in ordinary text, then the
// rarest other one. The term must not be empty.
Needle MakeNeedle(std::string_view term);

// What the block search stops at: up to four needles (two terms, each in
// up to two forms), lines beginning with the header mark, and every Ctrl-Z
// (26), where the text of a file ends (so the reader need not look for one
// in a separate pass).
struct Triggers {
  static constexpr int kMaxNeedles = 4;
  Needle N[kMaxNeedles];
  int Count = 0;          // needles in use, 0 to kMaxNeedles
  bool Headers = true;    // also stop at a header mark at a line start
  uint32_t MaxProbe = 0;  // the largest probe offset of the needles in use
};

// True when the needle's term occurs at q, ignoring letter case (a-z only),
// wholly before end.
bool OccursAt(const Needle& n, const char* q, const char* end);

// How the scanner searches for the terms (made by PlanStops, beside
// MatchLine, where the rule of which lines are kept is written).
struct StopPlan {
  Triggers T;
  // Two terms that must both occur: the search looks for the one that
  // stops it less often, chosen between Both[0] and Both[1] (each term's
  // needles, one per form) as it goes.
  bool PickRarer = false;
  Needle Both[2][2];
  int BothCount[2] = {0, 0};
  // One term and no line end in it: a stop at the term's first occurrence
  // in a line that does not begin with the header mark decides the line on
  // its own (SingleTermHit); 0 otherwise.
  size_t SingleWidth = 0;

  // Makes the search stop at term `i` of Both (its forms).
  void UseBoth(int i) {
    T.Count = BothCount[i];
    T.MaxProbe = 0;
    for (int k = 0; k < T.Count; ++k) {
      T.N[k] = Both[i][k];
      T.MaxProbe = T.MaxProbe > T.N[k].Reach() ? T.MaxProbe : T.N[k].Reach();
    }
  }
};
StopPlan PlanStops(const SearchTerms& terms);

// What a stop decides with a plan's SingleWidth.
enum class StopVerdict { Hit, Skip, Judge };
// With a plan's SingleWidth: the line whose first occurrence of a form of
// the term (needle `needle` of the plan) begins `at` bytes into it. The same
// rule as MatchLine's: a hit when that form lies wholly within the first
// Width bytes. Else a skip for a term of one form; a term of two forms may
// still have its shorter form later in the line and inside, so MatchLine
// judges (Judge).
inline StopVerdict SingleTermHit(const StopPlan& plan, int needle, size_t at) {
  if (at + plan.T.N[needle].Term.size() <= plan.SingleWidth) return StopVerdict::Hit;
  return plan.T.Count == 1 ? StopVerdict::Skip : StopVerdict::Judge;
}

// The block search with the loops of one instruction set.
class BlockSearch {
 public:
  explicit BlockSearch(VectorSet set = BestVectorSet());

  // The first position q in [from, end) where a needle's probes match (a
  // term may begin at q) or a header mark begins a line, or end when there
  // is none; adds to `lines` the line ends in [from, q). begin is where the
  // stretch of lines begins: nothing before it is read, and a header mark
  // there begins a line. from may be any position of the stretch.
  const char* CountToTrigger(const Triggers& t, const char* begin, const char* from,
                             const char* end, int64_t& lines) const;

  // Probe matches of the needle in [from, end): a measure of how often a
  // term would stop the search, to pick the rarer of two.
  int64_t CountProbeHits(const Needle& n, const char* from, const char* end) const;

 private:
  VectorSet set_;
};

}  // namespace vz
