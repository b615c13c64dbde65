// SPDX-License-Identifier: MIT
// The reference models the unit tests and the fuzz targets hold the program
// against, each worked out the plain way, apart from the code it checks:
// what a reader hands out for a file's bytes, its lines, which lines a
// search keeps, the records of the work file and the scan's status row.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "search/query/query.h"
#include "state/state.h"

namespace vz::test {

// --- Reading ---------------------------------------------------------------

// The text a reader hands out for a file's bytes: the bytes as they are,
// unless they begin with a UTF-16 byte order mark (FF FE little endian, FE
// FF big endian). Then the code points after it (a surrogate pair as one,
// any other surrogate and an odd last byte as U+FFFD), up to a Ctrl-Z, in
// UTF-8, each line cut before the first character that does not fit whole
// in 80 bytes, the line ends kept.
std::string ReaderText(std::string_view file);
// The lines of a text by the reading rules: Ctrl-Z ends the text; a line
// ends at CR, CR LF or a lone LF; a last line without an end still counts;
// each line keeps at most `keep` bytes.
std::vector<std::string> TextLines(std::string_view text, size_t keep = LineText::kMax);

// --- Which lines are kept ----------------------------------------------------

// The one case rule: a-z upper-cased, every other byte as it is.
std::string Upper(std::string_view s);
// A term's UTF-8 form: each byte of 128 and above as the UTF-8 of its code
// page 437 glyph's code point (all below U+10000).
std::string Utf8Form(std::string_view term);

// The terms of a target (upper case, as the dialogue leaves it).
struct TargetTerms {
  std::string Target, Second = " ";
  TermMode Mode = TermSingle;
};
// The target split at its first "&" (both terms), then at the first "|" of
// what is left (either term): the term before the operator is the second
// one.
TargetTerms SplitTarget(std::string_view target);
// A line (its first 80 bytes) judged: a hit when the terms occur in its
// upper-cased copy (in its first 14 bytes when `restrict`) as the mode asks,
// a term occurring when its bytes or its UTF-8 form stand there and an empty
// term never; else a pass-through when the line begins with the header
// mark; else a skip.
MatchOutcome ModelMatch(const TargetTerms& terms, std::string_view line, bool restrict);
// The same with the terms of a query as ParseTarget left them.
MatchOutcome ModelMatch(const SearchQuery& query, std::string_view line);

// --- The work file -----------------------------------------------------------

// The shade around the name in every file's header record.
inline const std::string kShade = "\xB0\xB1\xB2\xDB\xB2\xB1\xB0";
// The text of the header record of the file `name`.
std::string Header(const std::string& name);
// The bytes of one work-file record (length byte, text cut to 80, zeros).
std::string WorkRecordBytes(std::string_view text);
// The bytes of a work file holding one record of each of `texts`.
std::string Records(const std::vector<std::string>& texts);
// The records the scan of the file `name` of `lines` adds to the work file:
// its header, the separator, then every line ModelMatch does not skip; the
// hits are added to `hits`.
std::string ModelFileRecords(const std::string& name, const std::vector<std::string>& lines,
                             const TargetTerms& terms, bool restrict, int64_t& hits);

// --- The screen --------------------------------------------------------------

// The status row of a scan: the name right-aligned in 14 columns,
// " Directory Number " and the file's number, "Line:" at column 59 and the
// line number right-aligned in 7 at column 65 (none when `line` is -1).
std::string StatusRow(const std::string& name, int64_t number, int64_t line);

}  // namespace vz::test
