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
// must stop where its byte-by-byte routines stop, all the way, with the
// same line counts, and find the same line around each stop.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "search/engine/engine.h"
#include "search/query/query.h"

namespace {

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return u;
}

struct Parsed {
  std::string Target, Second;
  int Mode = 0;
};

Parsed ModelParse(std::string target) {
  Parsed p{target, " ", vz::TermSingle};
  for (const auto& [op, mode] : {std::pair{'&', vz::TermBoth}, std::pair{'|', vz::TermEither}}) {
    for (size_t i = 0; i < p.Target.size(); ++i) {
      if (p.Target[i] == op) {
        p.Second = p.Target.substr(0, i);
        p.Target = p.Target.substr(i + 1);
        p.Mode = mode;
        break;
      }
    }
  }
  return p;
}

vz::MatchOutcome ModelMatch(const Parsed& p, const std::string& line, bool restrict) {
  std::string region = Upper(line);
  if (restrict && region.size() > 14) region.resize(14);
  const bool p1 = vz::fuzz::ModelOccurs(p.Target, region);
  const bool p2 = vz::fuzz::ModelOccurs(p.Second, region);
  bool match = false;
  if (p.Mode == vz::TermSingle) match = p1;
  if (p.Mode == vz::TermBoth) match = p1 && p2;
  if (p.Mode == vz::TermEither) match = p1 || p2;
  if (match) return vz::MatchOutcome::Hit;
  if (!line.empty() && static_cast<uint8_t>(line[0]) == 0xB0) return vz::MatchOutcome::PassThrough;
  return vz::MatchOutcome::Skip;
}

void CheckBlockSearch(const vz::SearchTerms& terms, const std::string& text) {
  static const vz::BlockSearch scalar(vz::VectorSet::Scalar), vec;
  const vz::SearchPlan plan = vz::PlanSearch(terms);
  std::string folded(text.size(), ' ');
  vec.FoldCopy(text.data(), text.data() + text.size(), folded.data());
  const vz::Stretch stretch{text.data(), text.data() + text.size(), folded.data()};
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vz::Console con(80, 25, true, nullptr);
  static vz::FileSystem fs;
  static vz::State s(con, fs);
  if (size == 0) return 0;

  const bool restrict = data[0] & 1;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t nul = rest.find('\0');
  const std::string typed(rest.substr(0, nul));
  const std::string line(nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1));

  const std::string target = Upper(std::string_view(typed).substr(0, vz::LineText::kMax));
  s.Query.Target.Assign(target);
  vz::ParseTarget(s.Query);
  const Parsed want = ModelParse(target);
  FUZZ_CHECK(s.Query.Target.View() == want.Target);
  FUZZ_CHECK(s.Query.SecondTerm.View() == want.Second);
  FUZZ_CHECK(s.Query.TermMode == want.Mode);

  s.Query.RestrictAnswer = restrict ? 'Y' : 'N';
  vz::LineText read, upper;
  read.Assign(line);
  const std::string as_read(read.View());
  const vz::MatchOutcome got = vz::MatchLine(vz::TermsOf(s.Query), read, upper);
  FUZZ_CHECK(got == ModelMatch(want, as_read, restrict));
  // The line kept and shown is the line as read; the copy is upper case.
  FUZZ_CHECK(read.View() == as_read);
  FUZZ_CHECK(upper.View() == Upper(as_read));
  CheckBlockSearch(vz::TermsOf(s.Query), line);
  return 0;
}
