// SPDX-License-Identifier: MIT
// The target parser and the line matcher against a reference model.
//
// Input: a flags byte (bit 0: restrict to the first 14 characters), then the
// target as typed up to the first NUL byte (typed text never holds one),
// then the line. The target goes in as the dialogue leaves it, cut to 80
// bytes and upper-cased (a-z only); the line as the reader leaves it, cut
// to 80 bytes.
//
// The model splits the target at the first "&", then at the first "|" of
// what is left, and judges the line by plain position searches in an
// upper-cased copy: a hit when the terms occur (as typed, or a term beyond
// ASCII in its UTF-8 form) as the term mode asks, else a pass-through when
// the line begins with the header mark, else a skip. An empty term never
// occurs.
//
// The line's bytes, uncut, are also searched as a stretch by the block
// search with the stops the scanner plans for the target: its vector loops
// (of every instruction set the processor has) must stop where its
// byte-by-byte routines stop, all the way, with the same line counts, and
// find the same line around each stop.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "search/engine/engine.h"
#include "search/query/query.h"
#include "tests/support/models.h"
#include "tests/support/rig.h"

namespace {

// The vector sets the processor can run.
std::vector<vz::BlockSearch> VectorSearches() {
  std::vector<vz::BlockSearch> sets;
  for (vz::VectorSet set : {vz::VectorSet::Sse2, vz::VectorSet::Avx2, vz::VectorSet::Avx512}) {
    if (set <= vz::BestVectorSet()) sets.emplace_back(set);
  }
  return sets;
}

void CheckBlockSearch(const vz::SearchTerms& terms, const std::string& text) {
  static const vz::BlockSearch scalar(vz::VectorSet::Scalar);
  static const std::vector<vz::BlockSearch> vectors = VectorSearches();
  const vz::SearchPlan plan = vz::PlanSearch(terms);
  std::string folded(text.size(), ' ');
  scalar.FoldCopy(text.data(), text.data() + text.size(), folded.data());
  const vz::Stretch stretch{text.data(), text.data() + text.size(), folded.data()};
  for (const vz::BlockSearch& vec : vectors) {
    int64_t lines_scalar = 0, lines_vec = 0;
    for (const char* from = stretch.Begin;;) {
      const char* at = scalar.CountToTrigger(plan.T, stretch, from, lines_scalar);
      FUZZ_CHECK(vec.CountToTrigger(plan.T, stretch, from, lines_vec) == at);
      FUZZ_CHECK(lines_vec == lines_scalar);
      const vz::LineBounds line = scalar.LineAround(from, at, stretch.End);
      const vz::LineBounds line_vec = vec.LineAround(from, at, stretch.End);
      FUZZ_CHECK(line_vec.Start == line.Start && line_vec.End == line.End);
      if (at == stretch.End) break;
      from = at + 1;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vz::test::BasicRig<vz::ScriptedHost> rig;
  vz::State& s = rig.st;
  if (size == 0) return 0;

  const bool restrict = data[0] & 1;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t nul = rest.find('\0');
  const std::string typed(rest.substr(0, nul));
  const std::string line(nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1));

  const std::string target = vz::test::Upper(std::string_view(typed).substr(0, vz::LineText::kMax));
  s.Query.Target.Assign(target);
  vz::ParseTarget(s.Query);
  const vz::test::TargetTerms want = vz::test::SplitTarget(target);
  FUZZ_CHECK(s.Query.Target.View() == want.Target);
  FUZZ_CHECK(s.Query.SecondTerm.View() == want.Second);
  FUZZ_CHECK(s.Query.TermMode == want.Mode);

  s.Query.RestrictAnswer = restrict ? 'Y' : 'N';
  vz::LineText read, upper;
  read.Assign(line);
  const std::string as_read(read.View());
  const vz::MatchOutcome got = vz::MatchLine(vz::TermsOf(s.Query), read, upper);
  FUZZ_CHECK(got == vz::test::ModelMatch(want, as_read, restrict));
  // The line kept and shown is the line as read; the copy is upper case.
  FUZZ_CHECK(read.View() == as_read);
  FUZZ_CHECK(upper.View() == vz::test::Upper(as_read));
  CheckBlockSearch(vz::TermsOf(s.Query), line);
  return 0;
}
