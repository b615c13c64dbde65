// SPDX-License-Identifier: MIT
// The line scanner: one file's lines judged and the kept ones reported.
//
// The reader hands over the complete lines of its block buffer as one
// stretch; the stretch goes in pieces of a few kilobytes (each ending at a
// line end, so progress can be reported between them), and each piece is
// searched as a whole by the block search, which stops only where a term
// may occur or a header mark begins a line and counts the line ends in
// between in bulk. At a stop, the line around it is cut out (its first 80
// bytes) and judged by MatchLine; with one term the stop itself decides the
// line by the rule written beside MatchLine. The line that runs on past the
// block is read with ReadLine, so the lines, their cut at 80 bytes and their
// numbers are exactly those of reading line by line.
//
// Everything the scanner changes is its own or the sink's, so scanners on
// several threads share nothing.
#include <algorithm>
#include <cstring>

#include "search/engine/engine.h"
#include "search/query/query.h"

namespace vz {
namespace {

// The most bytes of complete lines judged in one go between two reports.
constexpr ptrdiff_t kPieceBytes = 8 * 1024;

// With two terms that must both occur, the block search looks for the one
// that stops it less often, measured on every this many-th piece.
constexpr int64_t kPiecesPerRarityCheck = 256;

constexpr char kMark = static_cast<char>(kHeaderMark);

// Puts the line [begin, stop) into `line` as the reader's ReadLine does:
// its first 80 bytes, zeros after them.
void SetLine(LineText& line, const char* begin, const char* stop) {
  const size_t len = std::min<size_t>(static_cast<size_t>(stop - begin), LineText::kMax);
  std::memcpy(line.Text, begin, len);
  std::memset(line.Text + len, 0, LineText::kMax - len);
  line.Len = static_cast<uint8_t>(len);
}

}  // namespace

struct LineScanner::Impl {
  Impl(const SearchTerms& t, VectorSet set)
      : terms(t), search(set), ends(set), plan(PlanStops(terms)) {}

  // Judges the complete lines in [begin, end); false when the sink stopped.
  // A Ctrl-Z among them ends the text: `text_end` then points at it, and
  // the line it cuts short is the last.
  bool ScanPiece(const char* begin, const char* end);
  // Counts, judges and reports the line now in `line`.
  bool TakeLine();
  void PickRarerTerm(const char* begin, const char* end);
  // Tells the sink where the file stands; `lines` count toward its frames.
  void Report(int64_t lines, bool block_read);

  const SearchTerms terms;  // the plan's needles point into its UTF-8 forms
  const BlockSearch search;
  const LineEnds ends;
  StopPlan plan;
  int64_t probe_hits[2] = {0, 0};
  int64_t pieces = 0;

  // The file being scanned.
  LineSink* sink = nullptr;
  FileScan result;
  int64_t line_no = 0;
  int64_t reported = 0;  // line_no at the last report
  LineText line, upper, kept;
  bool kept_new = false;           // a line was kept since the last report
  bool last_was_kept = false;      // the line read last was kept
  const char* text_end = nullptr;  // the Ctrl-Z the last piece ended at
};

LineScanner::LineScanner(const SearchTerms& terms, VectorSet set)
    : impl_(std::make_unique<Impl>(terms, set)) {}

LineScanner::~LineScanner() = default;

void LineScanner::Impl::Report(int64_t lines, bool block_read) {
  ScanPoint p;
  p.LineNo = line_no;
  p.Lines = lines;
  p.Kept = kept_new ? &kept : nullptr;
  p.LastWasKept = last_was_kept;
  p.BlockRead = block_read;
  kept_new = false;
  reported = line_no;
  sink->Progress(p);
}

bool LineScanner::Impl::TakeLine() {
  ++line_no;
  const MatchOutcome outcome = MatchLine(terms, line, upper);
  last_was_kept = outcome != MatchOutcome::Skip;
  if (last_was_kept) {
    if (!sink->Keep(line.View(), line_no, outcome == MatchOutcome::Hit)) return false;
    kept = line;
    kept_new = true;
    if (outcome == MatchOutcome::Hit) ++result.Hits;
  }
  return true;
}

bool LineScanner::Impl::ScanPiece(const char* begin, const char* end) {
  if (plan.PickRarer && pieces % kPiecesPerRarityCheck == 0) PickRarerTerm(begin, end);
  ++pieces;
  const Triggers& t = plan.T;
  const char* line_start = begin;  // a line start; the search is in its line or later
  const char* from = begin;        // where the search goes on
  // The line kept last by a stop's own decision, copied once at the end.
  const char* kept_at = nullptr;
  const char* kept_stop = nullptr;
  bool going = true;
  for (;;) {
    int64_t passed = 0;
    const char* const q = search.CountToTrigger(t, begin, from, end, passed);
    if (passed > 0) {
      line_no += passed;
      last_was_kept = false;
    }
    if (q == end) break;
    if (*q == kCtrlZ) {
      // The text ends here: what stands before it on its line is the last
      // line, judged like any other.
      text_end = q;
      const char* const before = ends.Last(line_start, q);
      const char* const start = before == nullptr ? line_start : before + 1;
      if (start == q) break;
      SetLine(line, start, q);
      going = TakeLine();
      if (going && last_was_kept) kept_at = nullptr;
      break;
    }
    const bool header = *q == kMark && (q == begin || IsLineEnd(q[-1]));
    int occurs = -1;  // the needle whose term form occurs at q
    for (int i = 0; !header && occurs < 0 && i < t.Count; ++i) {
      if (OccursAt(t.N[i], q, end)) occurs = i;
    }
    if (!header && occurs < 0) {
      // The search goes on after q; q itself may be a line end (a probe
      // need not be the term's first byte).
      if (*q == '\r' || (*q == '\n' && !(q != begin && q[-1] == '\r'))) {
        ++line_no;
        last_was_kept = false;
      }
      from = q + 1;
      continue;
    }
    // The line that holds q, up to a Ctrl-Z after q that ends the text in
    // it (one before q would have stopped the search first). Such a line is
    // judged whole, since the occurrence at q may run into the Ctrl-Z.
    const char* const before = ends.Last(line_start, q);
    const char* const start = before == nullptr ? line_start : before + 1;
    const char* stop = ends.First(q, end);
    if (const void* z = std::memchr(q, kCtrlZ, static_cast<size_t>(stop - q))) {
      stop = static_cast<const char*>(z);
      text_end = stop;
    }
    const StopVerdict verdict = header || plan.SingleWidth == 0 || text_end != nullptr
                                    ? StopVerdict::Judge
                                    : SingleTermHit(plan, occurs, static_cast<size_t>(q - start));
    if (verdict != StopVerdict::Judge) {
      // One term, found here first in its line, and the line does not
      // begin with the header mark: this occurrence decides.
      ++line_no;
      last_was_kept = verdict == StopVerdict::Hit;
      if (last_was_kept) {
        const size_t len = std::min<size_t>(static_cast<size_t>(stop - start), LineText::kMax);
        if (!sink->Keep(std::string_view(start, len), line_no, true)) {
          going = false;
          break;
        }
        kept_at = start;
        kept_stop = stop;
        ++result.Hits;
      }
    } else {
      SetLine(line, start, stop);
      if (!TakeLine()) {
        going = false;
        break;
      }
      if (last_was_kept) kept_at = nullptr;  // TakeLine keeps its own copy
    }
    if (text_end != nullptr) break;
    line_start = stop + 1;
    if (*stop == '\r' && line_start < end && *line_start == '\n') ++line_start;
    from = line_start;
  }
  if (kept_at != nullptr) {
    SetLine(kept, kept_at, kept_stop);
    kept_new = true;
  }
  return going;
}

void LineScanner::Impl::PickRarerTerm(const char* begin, const char* end) {
  for (int t = 0; t < 2; ++t) {
    for (int i = 0; i < plan.BothCount[t]; ++i) {
      probe_hits[t] += search.CountProbeHits(plan.Both[t][i], begin, end);
    }
  }
  plan.UseBoth(probe_hits[1] < probe_hits[0] ? 1 : 0);
}

FileScan LineScanner::ScanFile(TextReader& in, LineSink& sink) {
  Impl& m = *impl_;
  m.sink = &sink;
  m.result = FileScan{};
  m.line_no = m.reported = 0;
  m.kept_new = false;
  m.last_was_kept = false;
  // Every block read gives the sink a turn, even inside a line of
  // gigabytes, where no piece ends for a long time.
  in.SetBlockHook([&m] { m.Report(0, true); });
  // The block search stops at a Ctrl-Z anyway: the reader need not look.
  in.SetCallerFindsCtrlZ(true);
  m.text_end = nullptr;
  bool going = true;
  while (going) {
    const std::string_view lines = in.CompleteLines();
    if (lines.empty()) {
      // The end (or a read error), or the line that runs on past the block,
      // read the ordinary way.
      if (in.Eof() || in.ReadLine(m.line) != DosOk) break;
      going = m.TakeLine();
      if (going) m.Report(1, false);
      continue;
    }
    const char* const begin = lines.data();
    const char* const done = begin + lines.size();
    for (const char* piece = begin; going && piece != done;) {
      const char* cut = done;
      if (done - piece > kPieceBytes) {
        cut = m.ends.Last(piece, piece + kPieceBytes);
        if (cut == nullptr) cut = m.ends.First(piece + kPieceBytes, done);
        // A CR LF pair stays whole.
        if (*cut == '\r' && cut + 1 != done && cut[1] == '\n') ++cut;
        ++cut;
      }
      going = m.ScanPiece(piece, cut);
      if (going) m.Report(m.line_no - m.reported, false);
      if (m.text_end != nullptr) {
        in.EndTextAt(m.text_end);
        m.text_end = nullptr;
        break;
      }
      piece = cut;
    }
    in.Skip(lines.size());
  }
  in.SetBlockHook(nullptr);
  in.SetCallerFindsCtrlZ(false);
  // A stop is reported too, so the sink knows the last line read; it
  // counts toward nothing.
  if (!going) m.Report(0, false);
  m.result.Lines = m.line_no;
  m.result.Stopped = !going;
  m.result.ReadError = in.Error() != DosOk;
  sink.FileEnd(m.result);
  m.sink = nullptr;
  return m.result;
}

}  // namespace vz
