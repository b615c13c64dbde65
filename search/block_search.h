// Searching a block of text lines as a whole, for the scan.
//
// The scan hands over a stretch of its read buffer that holds complete lines
// only and wants the few lines that may be kept: those where a term may
// occur and those that begin with the header mark. Rather than cutting every
// line out and judging it, these routines run over the whole stretch with
// vector compares (16 bytes at a time, or 32 where the processor has AVX2,
// chosen at run time): a term is looked for by two of its rarest bytes at
// their distance, either letter case at once, and the line ends passed on
// the way are counted in the same pass (CR, LF, and CR LF as one). Only
// around a position they report is a line cut out and judged exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vz {

// A term prepared for the block search: two probe bytes at offsets k1 and k2
// of the term, each compared after OR-ing its fold mask (0x20 for a letter,
// so that either case matches; 0 for any other byte).
struct Needle {
  std::string_view Term;  // upper case, as the dialogue leaves it
  uint32_t K1 = 0, K2 = 0;
  uint8_t B1 = 0, B2 = 0, F1 = 0, F2 = 0;
};

// Chooses the probes: the rarest byte of the term in ordinary text, then the
// rarest other one. The term must not be empty.
Needle MakeNeedle(std::string_view term);

// What the block search stops at: one or two needles, and lines beginning
// with the header mark 0xB0.
struct Triggers {
  Needle N[2];
  int Count = 0;          // needles in use, 0 to 2
  bool Headers = true;    // also stop at a header mark at a line start
  uint32_t MaxProbe = 0;  // the largest probe offset of the needles in use
};

// True when the needle's term occurs at q, ignoring letter case (a-z only),
// wholly before end.
bool OccursAt(const Needle& n, const char* q, const char* end);

// The instruction sets the loops are written for. Scalar runs anywhere;
// the others only on x86-64 processors that have them.
enum class VectorSet : uint8_t { Scalar, Sse2, Avx2 };

// The widest set this processor has.
VectorSet BestVectorSet();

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

  // The first CR or LF in [from, end), or end.
  const char* FindLineEnd(const char* from, const char* end) const;

  // The last CR or LF in [from, end), or nullptr.
  const char* FindLastLineEnd(const char* from, const char* end) const;

 private:
  VectorSet set_;
};

}  // namespace vz
