// SPDX-License-Identifier: MIT
// The split of a typed target into its terms and term mode.
//
// Each case is a target as the dialogue leaves it (already upper-cased) and
// the terms and mode that come out of it.
#include <gtest/gtest.h>

#include <string>

#include "search/query/query.h"
#include "tests/support/support.h"

namespace vz {
namespace {

struct SplitCase {
  std::string typed;
  std::string target;
  std::string second;
  uint8_t mode;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << "'" << c.typed << "'"; }

class ParseTargetTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ParseTargetTest, SplitsIntoTermsAndMode) {
  const SplitCase& c = GetParam();
  test::Rig rig;
  rig.st.Query.Target.Assign(c.typed);
  rig.st.Query.SecondTerm.Assign("stale");
  rig.st.Query.TermMode = static_cast<TermMode>(9);  // stale, out of range
  ParseTarget(rig.st.Query);
  EXPECT_EQ(rig.st.Query.Target.View(), c.target);
  EXPECT_EQ(rig.st.Query.SecondTerm.View(), c.second);
  EXPECT_EQ(rig.st.Query.TermMode, c.mode);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, ParseTargetTest,
    ::testing::Values(
        // No operator: the second term is one blank that never takes part.
        SplitCase{"DOS", "DOS", " ", TermSingle}, SplitCase{"", "", " ", TermSingle},
        SplitCase{"DOS&GAME", "GAME", "DOS", TermBoth}, SplitCase{"A|B", "B", "A", TermEither},
        // The "|" step works on what the "&" step left: the text before the
        // "&" is dropped.
        SplitCase{"A&B|C", "C", "B", TermEither},
        // A "|" before the first "&" is an ordinary character.
        SplitCase{"A|B&C", "C", "A|B", TermBoth},
        // Only the first "&" is an operator.
        SplitCase{"A&B&C", "B&C", "A", TermBoth}, SplitCase{"A|B|C", "B|C", "A", TermEither},
        // Empty terms on either side.
        SplitCase{"&X", "X", "", TermBoth}, SplitCase{"X&", "", "X", TermBoth},
        SplitCase{"&", "", "", TermBoth}, SplitCase{"|", "", "", TermEither},
        SplitCase{"&|", "", "", TermEither},
        // Blanks around an operator stay part of the terms.
        SplitCase{"A & B", " B", "A ", TermBoth},
        SplitCase{" DOS | GAME ", " GAME ", " DOS ", TermEither},
        // Bytes beyond ASCII are ordinary characters.
        SplitCase{"\x82T\xC9&\xB0", "\xB0", "\x82T\xC9", TermBoth}));

TEST(ParseTarget, KeepsAFullLengthTargetWhole) {
  test::Rig rig;
  const std::string left(40, 'L'), right(39, 'R');
  rig.st.Query.Target.Assign(left + "&" + right);
  ParseTarget(rig.st.Query);
  EXPECT_EQ(rig.st.Query.SecondTerm.View(), left);
  EXPECT_EQ(rig.st.Query.Target.View(), right);
  EXPECT_EQ(rig.st.Query.TermMode, TermBoth);
}

}  // namespace
}  // namespace vz
