// SPDX-License-Identifier: MIT
// The line scanner: one file's lines judged and the kept ones reported.
//
// The reader hands over the complete lines of each block at once
// (ReadByBlock); they go to the block search (engine.h) in stretches of at
// most kStretchBytes, each ending at a line end, so progress can be
// reported between them. At a trigger, the line around it is cut out (its
// first 80 bytes) and judged by MatchLine, or decided by the trigger itself
// (TriggerDecides). The line that runs on past the block is read with
// ReadLine.
#include <algorithm>
#include <cstring>
#include <vector>

#include "search/engine/engine.h"
#include "search/query/query.h"

namespace vz {
namespace {

// The most bytes of complete lines judged in one go between two reports.
constexpr ptrdiff_t kStretchBytes = 8 * 1024;

// With two terms that must both occur, the block search looks for the one
// that stops it less often, measured on every this many-th stretch.
constexpr int64_t kStretchesPerRarityCheck = 256;

constexpr char kMark = static_cast<char>(kHeaderMark);

// Puts the line [begin, end) into `line` as the reader's ReadLine does:
// its first 80 bytes, zeros after them.
void SetLine(LineText& line, const char* begin, const char* end) {
  const size_t len = std::min<size_t>(static_cast<size_t>(end - begin), LineText::kMax);
  std::memcpy(line.Text, begin, len);
  std::memset(line.Text + len, 0, LineText::kMax - len);
  line.Len = static_cast<uint8_t>(len);
}

}  // namespace

struct LineScanner::Impl {
  Impl(const SearchTerms& t, VectorSet set)
      : terms(t), search(set), ends(set), plan(PlanSearch(terms)) {}

  // Where the judging of one stretch stands.
  struct Judging {
    Stretch text;            // the stretch's lines (and their folded copy)
    const char* line_start;  // a line start; the search is in its line or later
    const char* from;        // where the search goes on
    // The line kept last by its trigger's own verdict, copied once at the end.
    const char* kept_at = nullptr;
    const char* kept_end = nullptr;
  };

  // Judges the complete lines of a block, a stretch at a time, each
  // reported; false when the sink stopped. A Ctrl-Z among them ends the
  // text: `text_end` then points at it.
  bool ScanBlockLines(std::string_view lines);
  // Judges the complete lines in [begin, end); false when the sink stopped.
  // A Ctrl-Z among them ends the text: `text_end` then points at it, and
  // the line it cuts short is the last.
  bool ScanStretch(const char* begin, const char* end);
  // The steps of a stretch, from one trigger of the block search to the next.
  const char* FoldedCopy(const char* begin, const char* end);
  const char* SearchOn(Judging& j);
  bool TakeLastLine(Judging& j, const char* ctrl_z);
  int OccurrenceAt(const Judging& j, const char* q) const;
  void PassFalseTrigger(Judging& j, const char* q);
  LineBounds LineAround(const Judging& j, const char* q);
  TriggerVerdict VerdictAt(bool header, int occurs, LineBounds bounds, const char* q) const;
  bool KeepByVerdict(Judging& j, LineBounds bounds, TriggerVerdict verdict);
  bool JudgeLine(Judging& j, LineBounds bounds);
  static void NextLine(Judging& j, LineBounds bounds);
  // Counts, judges and reports the line now in `line`.
  bool TakeLine();
  void PickRarerTerm(const char* begin, const char* end);
  // Tells the sink where the file stands; `lines` count toward its frames.
  void Report(int64_t lines, bool block_read);

  const SearchTerms terms;  // the plan's needles point into its UTF-8 forms
  const BlockSearch search;
  const LineEnds ends;
  SearchPlan plan;
  int64_t probe_hits[2] = {0, 0};
  int64_t stretches = 0;
  std::vector<char> folded_copy;  // of the stretch, when the block search reads one

  // The file being scanned.
  LineSink* sink = nullptr;
  FileScan result;
  int64_t line_no = 0;
  int64_t reported = 0;  // line_no at the last report
  LineText line, upper, kept;
  bool kept_new = false;           // a line was kept since the last report
  bool last_was_kept = false;      // the line read last was kept
  const char* text_end = nullptr;  // the Ctrl-Z the last stretch ended at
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

bool LineScanner::Impl::ScanBlockLines(std::string_view lines) {
  const char* const done = lines.data() + lines.size();
  for (const char* stretch = lines.data(); stretch != done;) {
    const char* cut = done;
    if (done - stretch > kStretchBytes) {
      cut = ends.Last(stretch, stretch + kStretchBytes);
      if (cut == nullptr) cut = ends.First(stretch + kStretchBytes, done);
      // A CR LF pair stays whole.
      if (*cut == '\r' && cut + 1 != done && cut[1] == '\n') ++cut;
      ++cut;
    }
    if (!ScanStretch(stretch, cut)) return false;
    Report(line_no - reported, false);
    if (text_end != nullptr) break;
    stretch = cut;
  }
  return true;
}

bool LineScanner::Impl::ScanStretch(const char* begin, const char* end) {
  if (plan.PickRarer && stretches % kStretchesPerRarityCheck == 0) PickRarerTerm(begin, end);
  ++stretches;
  Judging j{Stretch{begin, end, FoldedCopy(begin, end)}, begin, begin};
  bool going = true;
  for (;;) {
    const char* const q = SearchOn(j);
    if (q == end) break;
    if (*q == kCtrlZ) {
      going = TakeLastLine(j, q);
      break;
    }
    const bool header = *q == kMark && (q == begin || IsLineEnd(q[-1]));
    const int occurs = header ? -1 : OccurrenceAt(j, q);
    if (!header && occurs < 0) {
      PassFalseTrigger(j, q);
      continue;
    }
    const LineBounds bounds = LineAround(j, q);
    const TriggerVerdict verdict = VerdictAt(header, occurs, bounds, q);
    going =
        verdict == TriggerVerdict::Judge ? JudgeLine(j, bounds) : KeepByVerdict(j, bounds, verdict);
    if (!going || text_end != nullptr) break;
    NextLine(j, bounds);
  }
  if (j.kept_at != nullptr) {
    SetLine(kept, j.kept_at, j.kept_end);
    kept_new = true;
  }
  return going;
}

// The folded copy of the stretch when the block search reads one, else
// nullptr.
const char* LineScanner::Impl::FoldedCopy(const char* begin, const char* end) {
  if (!search.ReadsFoldedCopy(plan.T)) return nullptr;
  if (folded_copy.size() < static_cast<size_t>(end - begin)) folded_copy.resize(end - begin);
  search.FoldCopy(begin, end, folded_copy.data());
  return folded_copy.data();
}

// The block search from where the stretch stands to its next trigger, the lines
// it passed counted.
const char* LineScanner::Impl::SearchOn(Judging& j) {
  int64_t passed = 0;
  const char* const q = search.CountToTrigger(plan.T, j.text, j.from, passed);
  if (passed > 0) {
    line_no += passed;
    last_was_kept = false;
  }
  return q;
}

// The text ends at a Ctrl-Z: what stands before it on its line is the last
// line, judged like any other.
bool LineScanner::Impl::TakeLastLine(Judging& j, const char* ctrl_z) {
  text_end = ctrl_z;
  const char* const before = ends.Last(j.line_start, ctrl_z);
  const char* const start = before == nullptr ? j.line_start : before + 1;
  if (start == ctrl_z) return true;
  return JudgeLine(j, LineBounds{start, ctrl_z});
}

// The needle whose term form occurs at q, or -1.
int LineScanner::Impl::OccurrenceAt(const Judging& j, const char* q) const {
  for (int i = 0; i < plan.T.Count; ++i) {
    if (OccursAt(plan.T.N[i], q, j.text.End)) return i;
  }
  return -1;
}

// A trigger where no term occurs: the search goes on after q. q itself may be
// a line end (a probe need not be the term's first byte).
void LineScanner::Impl::PassFalseTrigger(Judging& j, const char* q) {
  if (*q == '\r' || (*q == '\n' && !(q != j.text.Begin && q[-1] == '\r'))) {
    ++line_no;
    last_was_kept = false;
  }
  j.from = q + 1;
}

// The line that holds q, up to a Ctrl-Z after q that ends the text in it
// (one before q would have stopped the search first). Such a line is
// judged whole, since the occurrence at q may run into the Ctrl-Z.
LineBounds LineScanner::Impl::LineAround(const Judging& j, const char* q) {
  const LineBounds bounds = search.LineAround(j.line_start, q, j.text.End);
  if (bounds.End != j.text.End && *bounds.End == kCtrlZ) text_end = bounds.End;
  return bounds;
}

// Whether the trigger decides its line on its own: with one term or either of
// two, at the first occurrence of a term in a line that does not begin with
// the header mark and that the text does not end in.
TriggerVerdict LineScanner::Impl::VerdictAt(bool header, int occurs, LineBounds bounds,
                                            const char* q) const {
  if (header || plan.DecidingWidth == 0 || text_end != nullptr) return TriggerVerdict::Judge;
  return TriggerDecides(plan, occurs, static_cast<size_t>(q - bounds.Start));
}

// The line decided by its trigger: counted, and reported when a hit; its
// copy as the line kept last waits for the end of the stretch.
bool LineScanner::Impl::KeepByVerdict(Judging& j, LineBounds bounds, TriggerVerdict verdict) {
  ++line_no;
  last_was_kept = verdict == TriggerVerdict::Hit;
  if (!last_was_kept) return true;
  const size_t len =
      std::min<size_t>(static_cast<size_t>(bounds.End - bounds.Start), LineText::kMax);
  if (!sink->Keep(std::string_view(bounds.Start, len), line_no, true)) return false;
  j.kept_at = bounds.Start;
  j.kept_end = bounds.End;
  ++result.Hits;
  return true;
}

// The line cut out and judged by MatchLine.
bool LineScanner::Impl::JudgeLine(Judging& j, LineBounds bounds) {
  SetLine(line, bounds.Start, bounds.End);
  if (!TakeLine()) return false;
  if (last_was_kept) j.kept_at = nullptr;  // TakeLine keeps its own copy
  return true;
}

// The search goes on at the line after `bounds` (a CR LF pair is one end).
void LineScanner::Impl::NextLine(Judging& j, LineBounds bounds) {
  j.line_start = bounds.End + 1;
  if (*bounds.End == '\r' && j.line_start < j.text.End && *j.line_start == '\n') ++j.line_start;
  j.from = j.line_start;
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
  // gigabytes, where no stretch ends for a long time. The block search stops
  // at a Ctrl-Z anyway: the reader need not look. The reader is given
  // back as it was however the scan ends (a sink that runs out of memory
  // included), so a later read of it never reaches this sink.
  struct Lent {
    TextReader& In;
    Impl& M;
    ~Lent() {
      In.SetBlockHook(nullptr);
      In.SetCallerFindsCtrlZ(false);
      M.sink = nullptr;
    }
  };
  in.SetBlockHook([&m] { m.Report(0, true); });
  in.SetCallerFindsCtrlZ(true);
  const Lent lent{in, m};
  m.text_end = nullptr;
  bool going = true;
  ReadByBlock(
      in, m.line,
      [&](std::string_view lines) {
        going = m.ScanBlockLines(lines);
        if (m.text_end != nullptr) {
          in.EndTextAt(m.text_end);
          m.text_end = nullptr;
        }
        return going;
      },
      [&] {
        going = m.TakeLine();
        if (going) m.Report(1, false);
        return going;
      });
  // A stop is reported too, so the sink knows the last line read; it
  // counts toward nothing.
  if (!going) m.Report(0, false);
  m.result.Lines = m.line_no;
  m.result.Stopped = !going;
  m.result.ReadError = in.Error() != DosOk;
  sink.FileEnd(m.result);
  return m.result;
}

}  // namespace vz
