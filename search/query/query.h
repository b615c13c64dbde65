// SPDX-License-Identifier: MIT
// The query of S: the dialogue that settles what to look for, the terms it
// comes to, and the judgement of one line.
//
// The matcher knows neither the screen nor the state record: it is given
// the terms and one line, and says whether the line is kept. The dialogue
// is the one part that takes the state.
//
// This header is the whole public API of the query module.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/text/text.h"
#include "state/state.h"

namespace vz {

// --- the dialogue ---

// The question dialogue of S: path, target, restriction, confirmation,
// repeated until confirmed; leaves the search query (SearchPath,
// Target, SecondTerm, TermMode, RestrictAnswer) and CommandKey set, and the
// window cleared. When the console is stopping it returns at the question
// it stands at, the query part answered and the window as it is.
void AskSearchSpec(State& s);

// Splits Target at the first "&" and then the first "|" into SecondTerm,
// Target and TermMode.
void ParseTarget(SearchQuery& query);

// A typed target taken as the dialogue takes it: its first 80 bytes into
// Target, upper-cased (a-z), then split into its terms.
void TakeTarget(SearchQuery& query, std::string_view typed);

// --- which lines are kept ---

// The terms as the matcher and the scanner use them. A term occurs where
// either of its forms does: its code page 437 bytes as typed, or, for a term
// holding bytes of 128 and above, its UTF-8 form (each such byte as its
// character), so a term is found in a code page 437 line and in a UTF-8 line
// alike. The views point into the query they were made from; the
// UTF-8 forms are the terms' own.
struct SearchTerms {
  std::string_view First;   // Target, upper case
  std::string_view Second;  // SecondTerm; not looked at with TermSingle
  std::string FirstUtf8;    // First in UTF-8; empty for a term of ASCII only
  std::string SecondUtf8;   // likewise for Second; empty with TermSingle
  TermMode Mode = TermSingle;
  size_t Width = LineText::kMax;  // a term counts only wholly within these first bytes
};
SearchTerms TermsOf(const SearchQuery& query);

enum class MatchOutcome { Hit, PassThrough, Skip };
// Judges one line (its first 80 bytes, as read): a hit when the terms occur in
// it (each in either form) as the mode asks, ignoring letter case (a-z); else a
// pass-through when it begins with the header mark; else skip. The line's
// upper-cased copy is left in `upper_line` (the caller's, so that scanners
// share nothing).
MatchOutcome MatchLine(const SearchTerms& terms, const LineText& line, LineText& upper_line);

// A term form that can occur in a line: not empty, no line end in it (one
// typed as Ctrl-J: no line holds one), and no longer than the 80 bytes a
// line is judged by (a UTF-8 form can be three times its term's length).
bool OccursInLines(std::string_view term);

}  // namespace vz
