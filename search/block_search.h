// Searching a block of text lines as a whole, for the scan.
//
// The scan hands over a stretch of its read buffer that holds complete lines
// only and wants the few lines that may be kept: those where a term may
// occur and those that begin with the header mark. Rather than cutting every
// line out and judging it, these routines run over the whole stretch with
// vector compares (16 bytes at a time, or 32 where the processor has AVX2,
// chosen at run time): a term is looked for by two of its rarest bytes at
// their distance, either letter case at once; line ends are counted in bulk
// (CR, LF, and CR LF as one). Only around a position they report is a line
// cut out and judged exactly by the line matcher.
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

// The first position q in [from, end) where a needle's probes match (a term
// may begin at q) or a header mark begins a line; end when there is none.
// region_start is where the lines begin (a line start at or before from);
// nothing before it is read.
const char* FindTrigger(const Triggers& t, const char* region_start, const char* from,
                        const char* end);

// True when the needle's term occurs at q, ignoring letter case (a-z only),
// wholly before end.
bool OccursAt(const Needle& n, const char* q, const char* end);

// Probe matches of the needle in [from, end): a measure of how often a term
// would stop the search, to pick the rarer of two.
int64_t CountProbeHits(const Needle& n, const char* from, const char* end);

// Line ends in [from, to): every CR, every LF not right after a CR.
// from must not stand between the CR and LF of a pair.
int64_t CountLineEnds(const char* from, const char* to);

// The first CR or LF in [from, end), or end.
const char* FindLineEnd(const char* from, const char* end);

// The last CR or LF in [from, end), or nullptr.
const char* FindLastLineEnd(const char* from, const char* end);

}  // namespace vz
