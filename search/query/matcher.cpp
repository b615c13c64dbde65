// SPDX-License-Identifier: MIT
// Which lines are kept: the judgement of one line (hit, pass-through or
// skip). The engine's plan of where its block search stops (PlanSearch)
// follows this judgement, so that it stops at every line it could keep.
//
// A term occurs where either of its forms does: its code page 437 bytes as
// typed, or, for a term beyond ASCII, its UTF-8 form, so "M\x81LLER" finds
// "Müller" in a DOS file and in a UTF-8 file. A term of ASCII only has the
// one form and takes the same path as ever.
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

#include "search/query/query.h"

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

// True when the term occurs in either form.
bool OccursInForms(std::string_view region, std::string_view term, std::string_view utf8) {
  return Occurs(region, term) || (!utf8.empty() && Occurs(region, utf8));
}

// A term's UTF-8 form; empty for one of ASCII only, whose one form it is.
std::string Utf8Form(std::string_view term) {
  return HasHighBytes(term) ? Utf8FromCp437(term) : std::string();
}

}  // namespace

bool OccursInLines(std::string_view term) {
  return !term.empty() && term.size() <= static_cast<size_t>(LineText::kMax) &&
         term.find_first_of("\r\n") == std::string_view::npos;
}

SearchTerms TermsOf(const SearchQuery& query) {
  SearchTerms terms;
  terms.First = query.Target.View();
  terms.Second = query.SecondTerm.View();
  terms.FirstUtf8 = Utf8Form(terms.First);
  if (query.TermMode != TermSingle) terms.SecondUtf8 = Utf8Form(terms.Second);
  terms.Mode = query.TermMode;
  terms.Width =
      query.RestrictAnswer == 'Y' ? kRestrictedWidth : static_cast<size_t>(LineText::kMax);
  return terms;
}

MatchOutcome MatchLine(const SearchTerms& terms, const LineText& line, LineText& upper_line) {
  upper_line.Len = line.Len;
  FoldBuffer(line.Text, upper_line.Text);
  const std::string_view region(upper_line.Text, std::min<size_t>(line.Len, terms.Width));

  const bool first = OccursInForms(region, terms.First, terms.FirstUtf8);
  const auto second = [&] { return OccursInForms(region, terms.Second, terms.SecondUtf8); };
  bool match = false;
  switch (terms.Mode) {
    case TermSingle:
      match = first;
      break;
    case TermBoth:
      match = first && second();
      break;
    case TermEither:
      match = first || second();
      break;
  }
  if (match) return MatchOutcome::Hit;
  if (line.Len > 0 && static_cast<uint8_t>(line.Text[0]) == kHeaderMark) {
    return MatchOutcome::PassThrough;
  }
  return MatchOutcome::Skip;
}

}  // namespace vz
