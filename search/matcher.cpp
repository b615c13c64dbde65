// Which lines are kept: the judgement of one line (hit, pass-through or
// skip), and the plan the line scanner's block search follows so that it
// stops at every line that judgement could keep.
//
// The terms are upper case already; the line is compared in an upper-cased
// copy (a-z only, so no locale is consulted) while the line kept and shown
// stays as read. When the restriction is on only the first 14 characters
// count, so a term must lie wholly inside them. A header line of an earlier
// result (it begins with the header mark) that holds no term still passes
// through, so a saved result can be scanned again.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "search/block_search.h"
#include "search/search.h"

namespace vz {
namespace {

// The restriction limits matching to a line's first 14 characters.
constexpr size_t kRestrictedWidth = 14;

// Upper-cases all kMax bytes of a text's buffer. The whole buffer rather
// than its length: a loop of fixed length without branches is done many
// bytes at a time by the compiler, and the bytes past the length mean
// nothing.
void FoldBuffer(const char* from, char* to) {
  for (int i = 0; i < LineText::kMax; ++i) to[i] = UpperAscii(from[i]);
}

// True when `term` occurs in `region`; an empty term never occurs. Each
// candidate start is found with memchr on the term's first byte.
bool Occurs(std::string_view region, std::string_view term) {
  if (term.empty() || term.size() > region.size()) return false;
  const char* p = region.data();
  const char* const last = region.data() + (region.size() - term.size());
  while (p <= last) {
    p = static_cast<const char*>(std::memchr(p, term[0], static_cast<size_t>(last - p) + 1));
    if (p == nullptr) return false;
    if (std::memcmp(p + 1, term.data() + 1, term.size() - 1) == 0) return true;
    ++p;
  }
  return false;
}

// A term that can occur in a line: not empty, and no line end in it (one
// typed as Ctrl-J): no line holds one.
bool OccursInLines(std::string_view term) {
  return !term.empty() && term.find_first_of("\r\n") == std::string_view::npos;
}

}  // namespace

SearchTerms TermsOf(const SearchSpec& spec) {
  return {spec.Target.View(), spec.SecondTerm.View(), spec.TermMode,
          spec.RestrictAnswer == 'Y' ? kRestrictedWidth : static_cast<size_t>(LineText::kMax)};
}

MatchOutcome MatchLine(const SearchTerms& terms, const LineText& line, LineText& upper_line) {
  upper_line.Len = line.Len;
  FoldBuffer(line.Text, upper_line.Text);
  const std::string_view region(upper_line.Text, std::min<size_t>(line.Len, terms.Width));

  const bool first = Occurs(region, terms.First);
  bool match = false;
  switch (terms.Mode) {
    case TermSingle:
      match = first;
      break;
    case TermBoth:
      match = first && Occurs(region, terms.Second);
      break;
    case TermEither:
      match = first || Occurs(region, terms.Second);
      break;
  }
  if (match) return MatchOutcome::Hit;
  if (line.Len > 0 && static_cast<uint8_t>(line.Text[0]) == kHeaderMark) {
    return MatchOutcome::PassThrough;
  }
  return MatchOutcome::Skip;
}

StopPlan PlanStops(const SearchTerms& terms) {
  StopPlan plan;
  Triggers& t = plan.T;
  const auto add = [&t](std::string_view term) {
    Needle& n = t.N[t.Count++];
    n = MakeNeedle(term);
    t.MaxProbe = std::max(t.MaxProbe, n.Reach());
  };
  // A line is kept only when a term occurs in it or it begins with the
  // header mark, so the search stops at every possible occurrence of a term
  // that can make a hit, and an occurrence across a line end must not stop
  // it.
  switch (terms.Mode) {
    case TermSingle:
      if (OccursInLines(terms.First)) {
        add(terms.First);
        // The first occurrence in a line decides it: MatchLine's region.
        plan.SingleWidth = terms.Width;
      }
      break;
    case TermBoth:
      if (OccursInLines(terms.First) && OccursInLines(terms.Second)) {
        plan.Both[0] = MakeNeedle(terms.First);
        plan.Both[1] = MakeNeedle(terms.Second);
        plan.PickRarer = true;
        add(terms.First);
      }
      break;
    case TermEither:
      if (OccursInLines(terms.First)) add(terms.First);
      if (OccursInLines(terms.Second)) add(terms.Second);
      break;
  }
  return plan;
}

}  // namespace vz
