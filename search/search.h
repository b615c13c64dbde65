// The search command: the dialogue that settles what to look for, the
// matcher that judges one line, and the scan of one directory into the work
// file.
//
// This header is the whole public API of the search module.
#pragma once

#include <string_view>

#include "control/state.h"

namespace vz {

// The question dialogue of S: path, target, restriction, confirmation,
// repeated until confirmed; leaves SearchPath, Target, SecondTerm, TermMode,
// RestrictAnswer and CommandKey set, and the window cleared.
void AskSearchSpec(State& s);

// Splits Target at the first "&" and then the first "|" into SecondTerm,
// Target and TermMode, and gives each term holding bytes of 128 and above
// its UTF-8 form (TargetUtf8, SecondUtf8).
void ParseTarget(State& s);

enum class MatchOutcome { Hit, PassThrough, Skip };
// Judges s.Line with the terms, the term mode and the restriction.
MatchOutcome MatchLine(State& s);

// The scan: makes the directory of SearchPath current, reads every matching
// file and fills the work file with a header per file and the kept lines.
// Sets ScanFailed when the scan could not start.
void ScanFiles(State& s);

}  // namespace vz
