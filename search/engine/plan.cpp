// SPDX-License-Identifier: MIT
// Where the block search stops (its triggers): the needles of each term
// form that can occur in a line, and when a trigger decides a line by
// itself. The plan
// follows the matcher's judgement of a line (MatchLine): it stops at every
// line that judgement could keep.
#include <algorithm>

#include "search/engine/engine.h"

namespace vz {

SearchPlan PlanSearch(const SearchTerms& terms) {
  SearchPlan plan;
  Triggers& t = plan.T;
  // A term is looked for in each of its forms that can occur in a line: as
  // typed, and in UTF-8 when it holds bytes of 128 and above.
  const auto add_forms = [](Needle* to, int& count, std::string_view term, std::string_view utf8) {
    to[count++] = MakeNeedle(term);
    if (!utf8.empty() && OccursInLines(utf8)) to[count++] = MakeNeedle(utf8);
  };
  // A line is kept only when a term occurs in it or it begins with the
  // header mark, so the search stops at every possible occurrence of a term
  // that can make a hit, and an occurrence across a line end must not stop
  // it.
  switch (terms.Mode) {
    case TermSingle:
      if (OccursInLines(terms.First)) add_forms(t.N, t.Count, terms.First, terms.FirstUtf8);
      // The first occurrence in a line decides it: MatchLine's region.
      plan.DecidingWidth = terms.Width;
      break;
    case TermBoth:
      if (OccursInLines(terms.First) && OccursInLines(terms.Second)) {
        add_forms(plan.Both[0], plan.BothCount[0], terms.First, terms.FirstUtf8);
        add_forms(plan.Both[1], plan.BothCount[1], terms.Second, terms.SecondUtf8);
        plan.PickRarer = true;
        plan.UseBoth(0);
      }
      break;
    case TermEither:
      if (OccursInLines(terms.First)) add_forms(t.N, t.Count, terms.First, terms.FirstUtf8);
      if (OccursInLines(terms.Second)) add_forms(t.N, t.Count, terms.Second, terms.SecondUtf8);
      // Either one in a line is enough: the first occurrence of either
      // decides the line as a single term's does.
      plan.DecidingWidth = terms.Width;
      break;
  }
  for (int i = 0; i < t.Count; ++i) t.MaxProbe = std::max(t.MaxProbe, t.N[i].Reach());
  plan.Shortest = t.Count == 0 ? 0 : t.N[0].Term.size();
  for (int i = 1; i < t.Count; ++i) plan.Shortest = std::min(plan.Shortest, t.N[i].Term.size());
  return plan;
}

}  // namespace vz
