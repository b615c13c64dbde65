// SPDX-License-Identifier: MIT
// The question dialogue of S, driven by typed keys, and its stop when the
// console is stopping.
//
// The host records the window before every key it hands out, so a test can
// look at the dialogue as the user saw it just before the last Enter, after
// which the window is cleared.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "search/query/query.h"
#include "tests/support/support.h"

namespace vz {
namespace {

struct RecordingHost : test::ScriptedHost {
  RecordingHost() {
    on_wait = [this](Console& con) { seen.push_back(test::WindowRows(con)); };
  }
  std::vector<std::vector<std::string>> seen;  // the window before each key
};

// The program's screen: the work window under a one-row menu bar.
struct DialogueRig {
  explicit DialogueRig(std::string_view keys) {
    host.Push(keys);
    con.Window(1, 2, 80, 25);
  }
  // Runs the dialogue; the window as it stood before the last key.
  std::vector<std::string> Ask() {
    AskSearchSpec(st);
    EXPECT_EQ(host.Remaining(), 0u) << "keys left over";
    return host.seen.empty() ? std::vector<std::string>{} : host.seen.back();
  }
  RecordingHost host;
  Console con{80, 25, true, &host};
  FileSystem fs;
  State st{con, fs};
};

using Rows = std::vector<std::string>;

const std::string kPathQ = "Dirs to scan (e.g. C:\\DIR\\SUBDIR\\*.*): ";
const std::string kTargetQ = "Enter search target: ";
// As a row shows it, trailing blank trimmed.
const std::string kRestrictQ = "Restrict search to filename only (y,N) ?:";
const std::string kOkQ = "OK ? (y/N): ";

// One dialogue from its first question to the last answer: the rows before
// the last key, then the answers in the query.
struct DialogueCase {
  const char* name;
  std::string kept_path;  // the search path of an earlier S; "" for none
  std::string keys;
  Rows before_last;
  std::string path, second, target;
  TermMode mode;
  char restrict;  // Enter alone: no
};

void PrintTo(const DialogueCase& c, std::ostream* os) { *os << c.name; }

class AskSearchSpecTest : public ::testing::TestWithParam<DialogueCase> {};

TEST_P(AskSearchSpecTest, AsksItsQuestionsAndLeavesTheAnswers) {
  const DialogueCase& c = GetParam();
  DialogueRig rig(c.keys);
  rig.st.Query.SearchPath = c.kept_path;
  EXPECT_EQ(rig.Ask(), c.before_last);
  EXPECT_EQ(rig.st.Query.SearchPath, c.path);
  EXPECT_EQ(rig.st.Query.SecondTerm.View(), c.second);
  EXPECT_EQ(rig.st.Query.Target.View(), c.target);
  EXPECT_EQ(rig.st.Query.TermMode, c.mode);
  EXPECT_EQ(rig.st.Query.RestrictAnswer, c.restrict);
  EXPECT_EQ(rig.st.CommandKey, 'Y');
  // The window is cleared after the last answer, cursor home.
  EXPECT_TRUE(test::WindowRows(rig.con).empty());
  EXPECT_EQ(rig.con.WhereX(), 1);
  EXPECT_EQ(rig.con.WhereY(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    AskSearchSpec, AskSearchSpecTest,
    ::testing::Values(
        DialogueCase{"FirstSearchAsksForThePathWithoutAnOkQuestion", "",
                     "c:\\dos\\*.txt\rdos&game\r\ry\r",
                     Rows{"Current search path is unspecified", kPathQ + "c:\\dos\\*.txt",
                          kTargetQ + "dos&game", kRestrictQ, kOkQ + "y"},
                     "c:\\dos\\*.txt", "DOS", "GAME", TermBoth, '\r'},
        DialogueCase{"KeptPathIsOfferedAndYesSkipsThePathQuestion", "/data/*.*", "yes\ra|b\rY\ry\r",
                     Rows{"Current search path is /data/*.*", "OK (y/N): yes",
                          "",  // the row holding one blank
                          kTargetQ + "a|b", kRestrictQ + " Y", kOkQ + "y"},
                     "/data/*.*", "A", "B", TermEither, 'Y'},
        DialogueCase{"EnterAtTheOkQuestionAsksForANewPath", "/old/*.txt",
                     "\r/new/*.txt\rdos\r\ry\r",
                     Rows{"Current search path is /old/*.txt", "OK (y/N):", "",
                          kPathQ + "/new/*.txt", kTargetQ + "dos", kRestrictQ, kOkQ + "y"},
                     "/new/*.txt", " ", "DOS", TermSingle, '\r'}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AskSearchSpec, RepeatsUntilYesOfferingThePathJustTyped) {
  // Pass 1: path, target, restriction yes, then Enter (no).
  // Pass 2: the path of pass 1 is offered; "n" asks for it anew.
  // Pass 3: the path of pass 2 is offered; "Y" keeps it; then yes.
  DialogueRig rig(
      "/one/*.a\rfirst\ry\r\r"
      "n\r/two/*.b\rsecond\r\rno\r"
      "Y\rthird&x\r\ryes\r");
  const Rows before_last = rig.Ask();
  EXPECT_EQ(before_last, (Rows{"Current search path is /two/*.b", "OK (y/N): Y", "",
                               kTargetQ + "third&x", kRestrictQ, kOkQ + "yes"}));
  EXPECT_EQ(rig.st.Query.SearchPath, "/two/*.b");
  EXPECT_EQ(rig.st.Query.SecondTerm.View(), "THIRD");
  EXPECT_EQ(rig.st.Query.Target.View(), "X");
  EXPECT_EQ(rig.st.Query.TermMode, TermBoth);
  // The restriction answered in pass 1 is not carried over.
  EXPECT_EQ(rig.st.Query.RestrictAnswer, '\r');
  // Pass 2 started in a cleared window with pass 1's path offered.
  const Rows second_pass_start{"Current search path is /one/*.a", "OK (y/N):"};
  EXPECT_NE(std::find(rig.host.seen.begin(), rig.host.seen.end(), second_pass_start),
            rig.host.seen.end());
}

TEST(AskSearchSpec, AnyAnswerBeginningWithYIsYesAndOnlyThat) {
  struct Answer {
    std::string typed;
    char expected;
  };
  for (const Answer& a :
       {Answer{"y", 'Y'}, Answer{"Y", 'Y'}, Answer{"yellow", 'Y'}, Answer{"", '\r'},
        Answer{"n", 'N'}, Answer{" y", ' '}, Answer{"ja", 'J'}}) {
    DialogueRig rig("/p/*.*\rt\r" + a.typed + "\ry\r");
    rig.Ask();
    EXPECT_EQ(rig.st.Query.RestrictAnswer, a.expected) << "typed '" << a.typed << "'";
  }
}

TEST(AskSearchSpec, UpperCasesOnlyTheLettersAToZ) {
  DialogueRig rig("/p/*.*\rab<x82>z{|}~\r\ry\r");
  rig.Ask();
  // "{" and "}" are not letters; "|" splits.
  EXPECT_EQ(rig.st.Query.SecondTerm.View(), "AB\x82Z{");
  EXPECT_EQ(rig.st.Query.Target.View(), "}~");
  EXPECT_EQ(rig.st.Query.TermMode, TermEither);
}

TEST(AskSearchSpec, FieldsKeepTheirMaximum) {
  const std::string long_path = "/" + std::string(120, 'p') + "/*.*";  // 125 characters
  const std::string long_target(100, 't');
  DialogueRig rig(long_path + "\r" + long_target + "\r\ry\r");
  rig.Ask();
  EXPECT_EQ(rig.st.Query.SearchPath, long_path);  // paths are not cut to DOS lengths
  EXPECT_EQ(rig.st.Query.Target.View(), std::string(80, 'T'));
}

TEST(AskSearchSpec, AnEmptyPathLeavesTheSearchUnspecified) {
  DialogueRig rig("\rdos\r\rn\r\rdos\r\ry\r");
  const Rows before_last = rig.Ask();
  EXPECT_EQ(rig.st.Query.SearchPath, "");
  ASSERT_FALSE(before_last.empty());
  EXPECT_EQ(before_last[0], "Current search path is unspecified");
}

// The program is to end while a question waits for its answer: the
// dialogue returns at once, the question unanswered (the key handed out
// with the end not echoed) and no later question asked.
TEST(AskSearchSpec, StopsAtTheQuestionWhereTheConsoleStops) {
  for (const std::string& question :
       {std::string("OK (y/N): "), kPathQ, kTargetQ, std::string(kRestrictQ) + " ", kOkQ}) {
    SCOPED_TRACE(question);
    const std::string shown = question.substr(0, question.find_last_not_of(' ') + 1);
    DialogueRig rig("n\r/p/*.*\rdos\r\ry\r");
    rig.st.Query.SearchPath = "/old/*.*";
    // The wait for this question's answer: the cursor right after it.
    const auto at_question = [&](const Console& con) {
      return test::WindowRow(con, con.WhereY()) == shown &&
             con.WhereX() == static_cast<int>(question.size()) + 1;
    };
    rig.host.on_wait = [&](Console& con) {
      if (at_question(con)) rig.host.end_signal = SIGTERM;
    };
    AskSearchSpec(rig.st);
    ASSERT_EQ(rig.host.end_signal, SIGTERM) << "the question was never asked";
    EXPECT_TRUE(at_question(rig.con));
    EXPECT_EQ(static_cast<int>(test::WindowRows(rig.con).size()), rig.con.WhereY());
    EXPECT_GT(rig.host.Remaining(), 0u);
  }
}

}  // namespace
}  // namespace vz
