// The judgement of one line: hit, pass-through or skip.
//
// A term occurs where either of its forms does: its code page 437 bytes as
// typed, or, for a term beyond ASCII, its UTF-8 form, so "M\x81LLER" finds
// "Müller" in a DOS file and in a UTF-8 file. The terms are upper case already; the line is
// compared in an upper-cased copy (a-z only, by plain arithmetic, so no locale is consulted) while
// the line kept and shown stays as read. When the restriction is on only the first 14 characters
// count, so a term must lie wholly inside them. A header line of an earlier result (it begins with
// the header mark) that holds no term still passes through, so a saved result can be scanned again.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "search/search.h"

namespace vz {
namespace {

constexpr uint8_t kHeaderMark = 0xB0;
constexpr int kRestrictedWidth = 14;

// Upper-cases a-z of all kMax bytes of a text's buffer. The whole buffer
// rather than its length: a loop of fixed length without branches is done
// many bytes at a time by the compiler, and the bytes past the length mean
// nothing.
void FoldBuffer(const char* from, char* to) {
  for (int i = 0; i < LineText::kMax; ++i) {
    const uint8_t c = static_cast<uint8_t>(from[i]);
    const uint8_t lower = static_cast<uint8_t>(c - 'a') < 26 ? 1 : 0;
    to[i] = static_cast<char>(c - lower * ('a' - 'A'));
  }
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

}  // namespace

MatchOutcome MatchLine(State& s) {
  const int len = s.Line.Len;
  s.UpperLine.Len = s.Line.Len;
  FoldBuffer(s.Line.Text, s.UpperLine.Text);
  const int width = s.RestrictAnswer == 'Y' ? std::min(len, kRestrictedWidth) : len;
  const std::string_view region(s.UpperLine.Text, width);

  const bool first =
      Occurs(region, s.Target.View()) || (!s.TargetUtf8.empty() && Occurs(region, s.TargetUtf8));
  const auto second = [&s, region] {
    return Occurs(region, s.SecondTerm.View()) ||
           (!s.SecondUtf8.empty() && Occurs(region, s.SecondUtf8));
  };
  bool match = false;
  switch (s.TermMode) {
    case TermSingle:
      match = first;
      break;
    case TermBoth:
      match = first && second();
      break;
    case TermEither:
      match = first || second();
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
