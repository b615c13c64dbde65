// The judgement of one line: hit, pass-through or skip.
//
// The terms are upper case already; the line is compared in an upper-cased
// copy (a-z only, through a table, so no locale is consulted) while the line
// kept and shown stays as read. When the restriction is on only the first 14
// characters count, so a term must lie wholly inside them. A header line of
// an earlier result (it begins with the header mark) that holds no term still
// passes through, so a saved result can be scanned again.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "search/search.h"

namespace vz {
namespace {

constexpr uint8_t kHeaderMark = 0xB0;
constexpr int kRestrictedWidth = 14;

constexpr std::array<uint8_t, 256> MakeFoldTable() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
  }
  return t;
}
constexpr std::array<uint8_t, 256> kFold = MakeFoldTable();

// True when `term` occurs in `region`; an empty term never occurs.
bool Occurs(std::string_view region, std::string_view term) {
  return !term.empty() && region.find(term) != std::string_view::npos;
}

}  // namespace

MatchOutcome MatchLine(State& s) {
  const int len = s.Line.Len;
  s.UpperLine.Len = s.Line.Len;
  for (int i = 0; i < len; ++i) {
    s.UpperLine.Text[i] = static_cast<char>(kFold[static_cast<uint8_t>(s.Line.Text[i])]);
  }
  const int width = s.RestrictAnswer == 'Y' ? std::min(len, kRestrictedWidth) : len;
  const std::string_view region(s.UpperLine.Text, width);

  const bool first = Occurs(region, s.Target.View());
  bool match = false;
  switch (s.TermMode) {
    case TermSingle:
      match = first;
      break;
    case TermBoth:
      match = first && Occurs(region, s.SecondTerm.View());
      break;
    case TermEither:
      match = first || Occurs(region, s.SecondTerm.View());
      break;
    default:
      break;
  }
  if (match) return MatchOutcome::Hit;
  if (len > 0 && static_cast<uint8_t>(s.Line.Text[0]) == kHeaderMark) {
    return MatchOutcome::PassThrough;
  }
  return MatchOutcome::Skip;
}

}  // namespace vz
