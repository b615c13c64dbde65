// SPDX-License-Identifier: MIT
// The judgement of single lines: hit, pass-through or skip.
//
// Each case sets the terms, the mode and the restriction as the dialogue
// would leave them and judges one line as the scan would read it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search/query/query.h"
#include "tests/support/support.h"

namespace vz {
namespace {

using Out = MatchOutcome;

struct MatchCase {
  std::string what;
  std::string line;
  std::string target;
  std::string second;  // " " when the target had no operator
  TermMode mode;
  char restrict;
  Out expected;
};

void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.what; }

class MatchLineTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchLineTest, Judges) {
  const MatchCase& c = GetParam();
  test::Rig rig;
  LineText line, upper;
  line.Assign(c.line);
  rig.st.Query.Target.Assign(c.target);
  rig.st.Query.SecondTerm.Assign(c.second);
  rig.st.Query.TermMode = c.mode;
  rig.st.Query.RestrictAnswer = c.restrict;
  EXPECT_EQ(MatchLine(TermsOf(rig.st.Query), line, upper), c.expected);
  // The line itself is never changed; only its copy is upper-cased.
  EXPECT_EQ(line.View(), c.line);
}

// Joins texts by appending (keeps the case table readable).
template <typename... Parts>
std::string Cat(const Parts&... parts) {
  std::string out;
  (out.append(parts), ...);
  return out;
}

// 14 characters before the term, so it starts in column 15.
const std::string k14 = "abcdefghijklmn";

INSTANTIATE_TEST_SUITE_P(
    Lines, MatchLineTest,
    ::testing::Values(
        MatchCase{"lower", "dos", "DOS", " ", TermSingle, 'N', Out::Hit},
        MatchCase{"upper", "DOS", "DOS", " ", TermSingle, 'N', Out::Hit},
        MatchCase{"mixed", "MS-Dos 5", "DOS", " ", TermSingle, 'N', Out::Hit},
        MatchCase{"absent", "MS-DO S", "DOS", " ", TermSingle, 'N', Out::Skip},
        MatchCase{"empty line", "", "DOS", " ", TermSingle, 'N', Out::Skip},
        MatchCase{"false starts before the term", "ddodos", "DOS", " ", TermSingle, 'N', Out::Hit},
        MatchCase{"a start too near the end", "xxdo", "DOS", " ", TermSingle, 'N', Out::Skip},
        MatchCase{"a line shorter than the term", "do", "DOS", " ", TermSingle, 'N', Out::Skip},
        MatchCase{"term at the end", "the last word is dos", "DOS", " ", TermSingle, 'N', Out::Hit},
        MatchCase{"the single blank second term plays no part", "a b", "DOS", " ", TermSingle, 'N',
                  Out::Skip},
        // Only a-z fold: accented letters match only themselves.
        MatchCase{"e acute does not fold", "\x82t\x82", "\x90T\x90", " ", TermSingle, 'N',
                  Out::Skip},
        MatchCase{"e acute matches itself", "caf\x82", "CAF\x82", " ", TermSingle, 'N', Out::Hit},
        MatchCase{"brackets are not letters", "[x]", "{X}", " ", TermSingle, 'N', Out::Skip},
        MatchCase{"nul bytes are ordinary", std::string("a\0dos", 5), "DOS", " ", TermSingle, 'N',
                  Out::Hit},
        MatchCase{"term with a nul", std::string("a\0b", 3), std::string("A\0B", 3), " ",
                  TermSingle, 'N', Out::Hit},
        // The restriction: the term must lie wholly in the first 14.
        MatchCase{"restricted, ends in column 14", "abcdefghijkdos", "DOS", " ", TermSingle, 'Y',
                  Out::Hit},
        MatchCase{"restricted, runs past column 14", "abcdefghijkldos", "DOS", " ", TermSingle, 'Y',
                  Out::Skip},
        MatchCase{"restricted, starts in column 15", Cat(k14, "dos"), "DOS", " ", TermSingle, 'Y',
                  Out::Skip},
        MatchCase{"unrestricted, starts in column 15", Cat(k14, "dos"), "DOS", " ", TermSingle, 'N',
                  Out::Hit},
        MatchCase{"restricted, short line", "dos", "DOS", " ", TermSingle, 'Y', Out::Hit},
        MatchCase{"restricted, term of 14 is the region", Cat(k14, "xyz"), "ABCDEFGHIJKLMN", " ",
                  TermSingle, 'Y', Out::Hit},
        MatchCase{"restricted, term of 15 never", Cat(k14, "o"), "ABCDEFGHIJKLMNO", " ", TermSingle,
                  'Y', Out::Skip},
        MatchCase{"only Y restricts", Cat(k14, "dos"), "DOS", " ", TermSingle, 'y', Out::Hit},
        MatchCase{"restricted both, second past 14", Cat("a", std::string(14, '.'), "b"), "A", "B",
                  TermBoth, 'Y', Out::Skip},
        MatchCase{"restricted either, second past 14", Cat(std::string(14, '.'), "b"), "A", "B",
                  TermEither, 'Y', Out::Skip},
        // Header lines of an earlier result.
        MatchCase{"header without a term passes", "\xB0\xB1\xB2 Scanning Directory x", "DOS", " ",
                  TermSingle, 'N', Out::PassThrough},
        MatchCase{"header with a term is a hit", "\xB0\xB1\xB2 Scanning Directory dos", "DOS", " ",
                  TermSingle, 'N', Out::Hit},
        MatchCase{"header mark alone passes", "\xB0", "DOS", " ", TermSingle, 'N',
                  Out::PassThrough},
        MatchCase{"header passes when restricted", Cat("\xB0", k14, "dos"), "DOS", " ", TermSingle,
                  'Y', Out::PassThrough},
        MatchCase{"header passes with an empty term", "\xB0 x", "", "X", TermBoth, 'N',
                  Out::PassThrough},
        MatchCase{"mark not first is no header", "x\xB0", "DOS", " ", TermSingle, 'N', Out::Skip},
        MatchCase{"separator of a saved result", " ", "DOS", " ", TermSingle, 'N', Out::Skip},
        // Two terms.
        MatchCase{"both, only the first", "xxA", "A", "B", TermBoth, 'N', Out::Skip},
        MatchCase{"both, only the second", "xxB", "A", "B", TermBoth, 'N', Out::Skip},
        MatchCase{"both, both", "b then a", "A", "B", TermBoth, 'N', Out::Hit},
        MatchCase{"either, only the first", "xxA", "A", "B", TermEither, 'N', Out::Hit},
        MatchCase{"either, only the second", "xxb", "A", "B", TermEither, 'N', Out::Hit},
        MatchCase{"either, neither", "ccc", "A", "B", TermEither, 'N', Out::Skip},
        // Empty terms never occur.
        MatchCase{"single, empty target", "anything", "", " ", TermSingle, 'N', Out::Skip},
        MatchCase{"both, empty second ('&x')", "x", "X", "", TermBoth, 'N', Out::Skip},
        MatchCase{"both, empty target ('x&')", "x", "", "X", TermBoth, 'N', Out::Skip},
        MatchCase{"either, empty target", "x", "", "X", TermEither, 'N', Out::Hit},
        MatchCase{"either, both empty", "x", "", "", TermEither, 'N', Out::Skip},
        // Blanks kept around an operator match only where blanks stand.
        MatchCase{"blank terms where blanks stand", "a b", " B", "A ", TermBoth, 'N', Out::Hit},
        MatchCase{"blank terms without blanks", "ab", " B", "A ", TermBoth, 'N', Out::Skip},
        MatchCase{"blank term either", "xa y", " GAME", "A ", TermEither, 'N', Out::Hit}));

TEST(MatchLine, LeavesTheUpperCasedCopyInUpperLine) {
  test::Rig rig;
  LineText line, upper_line;
  line.Assign("MS-Dos 5 \x82t\xE9");
  rig.st.Query.Target.Assign("DOS");
  rig.st.Query.SecondTerm.Assign(" ");
  rig.st.Query.TermMode = TermSingle;
  EXPECT_EQ(MatchLine(TermsOf(rig.st.Query), line, upper_line), MatchOutcome::Hit);
  EXPECT_EQ(upper_line.View(), "MS-DOS 5 \x82T\xE9");
}

TEST(MatchLine, AFullLengthLineIsSearchedToItsLastByte) {
  test::Rig rig;
  LineText line, upper;
  line.Assign(std::string(77, '.') + "dos");
  rig.st.Query.Target.Assign("DOS");
  rig.st.Query.SecondTerm.Assign(" ");
  rig.st.Query.TermMode = TermSingle;
  EXPECT_EQ(MatchLine(TermsOf(rig.st.Query), line, upper), MatchOutcome::Hit);
}

// A term beyond ASCII (typed in code page 437: 0x81 ü, 0x82 é, 0x8B ï, 0xC4
// a horizontal box line) matches its code page 437 bytes and its UTF-8 form,
// each term in either form; only a-z fold.
TEST(MatchLine, ATermBeyondAsciiMatchesItsCp437AndUtf8Forms) {
  struct Case {
    std::string target;  // as the dialogue leaves it, before the split
    char restrict;
    std::string line;
    Out expected;
  };
  const std::vector<Case> cases = {
      {"M\x81LLER", 'N', "Herr M\xC3\xBCller", Out::Hit},   // UTF-8
      {"M\x81LLER", 'N', "Herr M\x81ller", Out::Hit},       // code page 437
      {"M\x81LLER", 'N', "HERR M\xC3\x9CLLER", Out::Skip},  // Ü is not ü
      {"M\x81LLER", 'N', "Herr Muller", Out::Skip},
      {"M\x81LLER", 'N', "Herr M\xC3 \xBCller", Out::Skip},  // the bytes apart
      {"CAF\x82&NA\x8BVE", 'N', "caf\xC3\xA9 na\xC3\xAFve", Out::Hit},
      {"CAF\x82&NA\x8BVE", 'N', "caf\x82 na\x8Bve", Out::Hit},
      {"CAF\x82&NA\x8BVE", 'N', "caf\xC3\xA9 na\x8Bve", Out::Hit},  // one of each
      {"CAF\x82&NA\x8BVE", 'N', "caf\xC3\xA9 naive", Out::Skip},
      {"X|CAF\x82", 'N', "un caf\xC3\xA9", Out::Hit},
      {"CAF\x82|X", 'N', "un caf\x82", Out::Hit},
      {"X|CAF\x82", 'N', "un cafe", Out::Skip},
      {"\xC4\xC4", 'N', "+\xE2\x94\x80\xE2\x94\x80+", Out::Hit},
      {"\xC4\xC4", 'N', "+\xC4\xC4+", Out::Hit},
      // The restriction counts bytes: the UTF-8 form is longer.
      {"M\x81LLER", 'Y', "1234567M\xC3\xBCller", Out::Hit},    // bytes 8-14
      {"M\x81LLER", 'Y', "12345678M\xC3\xBCller", Out::Skip},  // ends at byte 15
      {"M\x81LLER", 'Y', "12345678M\x81ller", Out::Hit},
      // A UTF-8 form past the 80-byte cut is not in the line.
      {"CAF\x82", 'N', std::string(76, '.') + "caf\xC3", Out::Skip},
      {"CAF\x82", 'N', std::string(75, '.') + "caf\xC3\xA9", Out::Hit},
  };
  for (const Case& c : cases) {
    test::Rig rig;
    rig.st.Query.Target.Assign(c.target);
    ParseTarget(rig.st.Query);
    rig.st.Query.RestrictAnswer = c.restrict;
    LineText line, upper;
    line.Assign(c.line);
    EXPECT_EQ(MatchLine(TermsOf(rig.st.Query), line, upper), c.expected)
        << c.target << " in " << c.line;
  }
}

TEST(TermsOf, EachTermBeyondAsciiGetsItsUtf8Form) {
  test::Rig rig;
  rig.st.Query.Target.Assign("CAF\x82&DOS");
  ParseTarget(rig.st.Query);
  EXPECT_EQ(TermsOf(rig.st.Query).SecondUtf8, "CAF\xC3\xA9");
  EXPECT_EQ(TermsOf(rig.st.Query).FirstUtf8, "");  // ASCII: one form
  rig.st.Query.Target.Assign("\xB0\xB1|NA\x8BVE");
  ParseTarget(rig.st.Query);
  EXPECT_EQ(TermsOf(rig.st.Query).SecondUtf8, "\xE2\x96\x91\xE2\x96\x92");
  EXPECT_EQ(TermsOf(rig.st.Query).FirstUtf8, "NA\xC3\xAFVE");
  rig.st.Query.Target.Assign("M\x81LLER");
  ParseTarget(rig.st.Query);
  EXPECT_EQ(TermsOf(rig.st.Query).FirstUtf8, "M\xC3\xBCLLER");
  EXPECT_EQ(TermsOf(rig.st.Query).SecondUtf8, "");
}

}  // namespace
}  // namespace vz
