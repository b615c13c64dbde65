// SPDX-License-Identifier: MIT
// The search engine: the block search that runs over a stretch of complete
// lines with vector compares, and the line scanner that judges one file's
// lines with it and reports the kept ones to a sink.
//
// The block search and the line scanner know neither the screen nor the
// state record: a scanner is given the terms, reads one file and reports
// what it keeps to a sink.
//
// The scanner hands over a stretch of its read buffer that holds complete
// lines only and wants the few lines that may be kept: those where a term
// may occur and those that begin with the header mark. Rather than cutting
// every line out and judging it, the block search runs over the whole
// stretch with vector compares (16 bytes at a time, 32 where the processor
// has AVX2, 64 where it has AVX-512, chosen at run time): a term is looked
// for by two of its rarest bytes at their distance, either letter case at
// once, and the line ends passed on the way are counted in the same pass
// (CR, LF, and CR LF as one). Only around a position it reports is a line
// cut out and judged exactly.
//
// This header is the whole public API of the engine module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/line_ends/line_ends.h"
#include "platform/text_files/text_files.h"
#include "search/query/query.h"

namespace vz {

// --- the block search ---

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
  // True when the 16- and 32-byte vector loops read a folded copy of the
  // stretch (Stretch::Folded) for the letter probes: with three or four
  // needles, or when some probe of one or two needles is no letter.
  bool ReadsFoldedCopy() const;
};

// A stretch of complete lines as the block search reads it: the text, and
// when the search asks for it (BlockSearch::ReadsFoldedCopy) its folded copy
// (BlockSearch::FoldCopy: every byte with bit 5 set), where a letter probe
// matches either case with one compare, however many probes read it. The
// search reads the copy at the same offsets as the text; without it, it
// goes byte by byte.
struct Stretch {
  const char* Begin = nullptr;
  const char* End = nullptr;
  const char* Folded = nullptr;  // the copy of [Begin, End), or nullptr
};

// True when the needle's term occurs at q, ignoring letter case (a-z only),
// wholly before end.
bool OccursAt(const Needle& n, const char* q, const char* end);

// How the scanner searches for the terms (made by PlanSearch, beside
// MatchLine, where the rule of which lines are kept is written).
struct SearchPlan {
  Triggers T;
  // Two terms that must both occur: the search looks for the one that
  // stops it less often, chosen between Both[0] and Both[1] (each term's
  // needles, one per form) as it goes.
  bool PickRarer = false;
  Needle Both[2][2];
  int BothCount[2] = {0, 0};
  // One term, or either of two: a trigger at the first occurrence of a
  // term form in a line that does not begin with the header mark decides
  // the line on its own (TriggerDecides), by the first DecidingWidth bytes
  // (the terms' Width); 0 with two terms that must both occur. Shortest:
  // the length of the shortest term form searched.
  size_t DecidingWidth = 0;
  size_t Shortest = 0;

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
SearchPlan PlanSearch(const SearchTerms& terms);

// What a trigger decides with a plan's DecidingWidth.
enum class TriggerVerdict { Hit, Skip, Judge };
// With a plan's DecidingWidth: the line whose first occurrence of a term
// form (needle `needle` of the plan) begins `at` bytes into it, no form of
// either term occurring before it. The same rule as MatchLine's: a hit when
// that form lies wholly within the first DecidingWidth bytes. Else a skip
// when not even the shortest form fits there from `at` on; else a shorter
// form may still occur later in the line and inside, and MatchLine judges.
inline TriggerVerdict TriggerDecides(const SearchPlan& plan, int needle, size_t at) {
  if (at + plan.T.N[needle].Term.size() <= plan.DecidingWidth) return TriggerVerdict::Hit;
  return at + plan.Shortest > plan.DecidingWidth ? TriggerVerdict::Skip : TriggerVerdict::Judge;
}

// A line of a stretch: [Start, End).
struct LineBounds {
  const char* Start;
  const char* End;
};

// The block search with the loops of one instruction set.
class BlockSearch {
 public:
  explicit BlockSearch(VectorSet set = BestVectorSet());

  // The first trigger q in [from, s.End): where a needle's probes match (a
  // term may begin at q), a header mark begins a line or a Ctrl-Z stands;
  // s.End when there is none. Adds to `lines` the line ends in
  // [from, q). Nothing outside the stretch is read, and a header mark at
  // s.Begin begins a line. from may be any position of the stretch.
  const char* CountToTrigger(const Triggers& t, const Stretch& s, const char* from,
                             int64_t& lines) const;

  // The line that holds the trigger q, for the scanner to cut out: from the
  // byte after the last CR or LF in [line_start, q) (else line_start), to
  // the first CR, LF or Ctrl-Z in [q, end) (else end). A Ctrl-Z there ends
  // the text inside the line.
  LineBounds LineAround(const char* line_start, const char* q, const char* end) const;

  // Writes the folded copy of [from, end) to `to` (as many bytes).
  void FoldCopy(const char* from, const char* end, char* to) const;
  // True when CountToTrigger reads the folded copy for these triggers
  // (Triggers::ReadsFoldedCopy); the AVX-512 loop folds as it loads and
  // never does.
  bool ReadsFoldedCopy(const Triggers& t) const;

  // Probe matches of the needle in [from, end): a measure of how often a
  // term would stop the search, to pick the rarer of two.
  int64_t CountProbeHits(const Needle& n, const char* from, const char* end) const;

 private:
  VectorSet set_;
};

// --- the line scanner ---

// Where the scan of a file stands, reported between stretches of lines.
struct ScanPoint {
  int64_t LineNo = 0;              // lines of the file read so far
  int64_t Lines = 0;               // of which read since the last report
  const LineText* Kept = nullptr;  // the line kept last, when one was kept since the last report
  bool LastWasKept = false;        // the line read last was kept
  bool BlockRead = false;          // reported because a block was read (maybe inside a line)
};

// One file's result, as data.
struct FileScan {
  int64_t Lines = 0;       // lines read (with the one the sink refused, if any)
  int64_t Hits = 0;        // kept lines that were hits
  bool ReadError = false;  // the file failed part way; what it gave was reported
  bool Stopped = false;    // the sink refused a line; nothing after it was read
};

// What a line scanner reports to, in the order of the file.
class LineSink {
 public:
  virtual ~LineSink() = default;
  // A kept line: its first 80 bytes, its number in the file, and whether it
  // is a hit (else a pass-through). False stops the scan of the file.
  virtual bool Keep(std::string_view text, int64_t line_no, bool hit) = 0;
  // Progress, between stretches of a few kilobytes of lines and after each
  // block the reader reads; the reader must not be used from here.
  virtual void Progress(const ScanPoint&) {}
  // The file is done (also after a stop).
  virtual void FileEnd(const FileScan&) {}
};

// Reads the lines of one file and judges them: the lines, their cut at 80
// bytes and their numbers are exactly those of reading the file with
// TextReader::ReadLine and judging each with MatchLine, but the complete
// lines of each block are searched as a whole and only the lines where a
// term may occur or a header mark begins a line are looked at one by one.
// Holds no shared state: one scanner per thread can scan files (or
// readers) of its own, each into a sink of its own.
class LineScanner {
 public:
  explicit LineScanner(const SearchTerms& terms, VectorSet set = BestVectorSet());
  ~LineScanner();
  LineScanner(const LineScanner&) = delete;
  LineScanner& operator=(const LineScanner&) = delete;

  // Scans the open reader to its end (or a read error, or a stop).
  FileScan ScanFile(TextReader& in, LineSink& sink);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vz
