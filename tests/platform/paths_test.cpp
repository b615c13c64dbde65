// SPDX-License-Identifier: MIT
// Bounded texts, path splitting, wildcard masks and the host form of DOS
// paths: pure functions, checked against tables of cases.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/files/files.h"
#include "platform/text/text.h"

namespace vz {
namespace {

TEST(LineTextTest, KeepsAtMostEightyBytesAndZeroesTheRest) {
  LineText t;
  t.Assign(std::string(100, 'x'));
  EXPECT_EQ(t.Len, 80);
  EXPECT_EQ(t.View(), std::string(80, 'x'));

  t.Assign(std::string("a\0b", 3));  // NUL bytes are text like any other
  EXPECT_EQ(t.View(), std::string("a\0b", 3));
  for (int i = 3; i < LineText::kMax; ++i) EXPECT_EQ(t.Text[i], '\0') << i;

  t.Assign("");
  EXPECT_TRUE(t.Empty());
  t.Assign(std::string(80, 'y'));
  EXPECT_EQ(t.Len, 80);
}

struct SplitCase {
  const char* path;
  const char* dir;
  const char* name;
  const char* ext;
};
// A case shows as its path, so the test's name is the same in every build.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << '"' << c.path << '"'; }

class SplitPathTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitPathTest, SplitsIntoDirectoryNameAndExtension) {
  const SplitCase& c = GetParam();
  const PathParts p = SplitPath(c.path);
  EXPECT_EQ(p.Dir, c.dir) << c.path;
  EXPECT_EQ(p.Name, c.name) << c.path;
  EXPECT_EQ(p.Ext, c.ext) << c.path;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitPathTest,
    ::testing::Values(SplitCase{"C:\\DIR\\SUBDIR\\*.*", "C:\\DIR\\SUBDIR\\", "*", ".*"},
                      SplitCase{"*.TXT", "", "*", ".TXT"},          // bare mask
                      SplitCase{"NOTES", "", "NOTES", ""},          // no extension
                      SplitCase{"C:\\DIR\\", "C:\\DIR\\", "", ""},  // trailing separator
                      SplitCase{"\\", "\\", "", ""},                // the root alone
                      SplitCase{"C:", "C:", "", ""},                // a drive alone
                      SplitCase{"C:*.C", "C:", "*", ".C"},          // drive, no directory
                      SplitCase{"my.dir\\a.b\\F*.TXT", "my.dir\\a.b\\", "F*", ".TXT"},
                      SplitCase{"/home/me/*.txt", "/home/me/", "*", ".txt"},
                      SplitCase{"mixed\\dir/file.c", "mixed\\dir/", "file", ".c"},
                      SplitCase{"archive.tar.gz", "", "archive", ".tar.gz"},
                      SplitCase{".bashrc", "", "", ".bashrc"},  // a hidden name
                      SplitCase{"D:\\.*", "D:\\", "", ".*"}, SplitCase{"", "", "", ""},
                      SplitCase{"averyveryverylongname.extension", "", "averyveryverylongname",
                                ".extension"}));  // nothing is cut

struct MaskCase {
  const char* mask;
  const char* name;
  bool matches;
};
void PrintTo(const MaskCase& c, std::ostream* os) {
  *os << '"' << c.mask << "\" vs \"" << c.name << '"';
}

class MaskMatchesTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskMatchesTest, MatchesWholeNameIgnoringCase) {
  const MaskCase& c = GetParam();
  EXPECT_EQ(MaskMatches(c.mask, c.name), c.matches) << c.mask << " vs " << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MaskMatchesTest,
    ::testing::Values(
        // letter case: a-z only
        MaskCase{"*.TXT", "notes.txt", true}, MaskCase{"NOTES.TXT", "Notes.Txt", true},
        MaskCase{"*.txt", "NOTES.TXT", true}, MaskCase{"\x84.TXT", "\x8E.TXT", false},
        MaskCase{"\x84.TXT", "\x84.txt", true},
        // '?' is exactly one character
        MaskCase{"A?C", "abc", true}, MaskCase{"A?C", "ac", false}, MaskCase{"A?C", "abbc", false},
        MaskCase{"????", "abc", false}, MaskCase{"??", "a.", true},
        // '*' is any run, also an empty one
        MaskCase{"*", "anything.at.all", true}, MaskCase{"A*", "a", true},
        MaskCase{"*B*", "abc", true}, MaskCase{"*B*", "ac", false},
        MaskCase{"A*C*E", "abcde", true}, MaskCase{"A*C*E", "abcdef", false},
        MaskCase{"*.C", "main.cpp", false}, MaskCase{"*.C", "x.y.c", true},
        MaskCase{"*****", "x", true},
        MaskCase{"*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
        // "*.*" is every name, with a dot or without
        MaskCase{"*.*", "readme", true}, MaskCase{"*.*", "a.b", true},
        MaskCase{"*.*", "a.b.c", true}, MaskCase{"*.*", ".hidden", true},
        // "NAME.*" also matches NAME with no extension
        MaskCase{"NOTES.*", "notes", true}, MaskCase{"NOTES.*", "notes.txt", true},
        MaskCase{"NOTES.*", "notesx", false}, MaskCase{"N?TES.*", "nites", true},
        MaskCase{".*", ".profile", true}, MaskCase{".*", "profile", false},
        // names beginning with a dot match like any other
        MaskCase{"*", ".bashrc", true}, MaskCase{".B*", ".bashrc", true},
        MaskCase{"*RC", ".bashrc", true},
        // the whole name must be matched
        MaskCase{"NOTES", "notes.txt", false}, MaskCase{"OTES.TXT", "notes.txt", false},
        MaskCase{"", "x", false}, MaskCase{"*", "", true}));

TEST(MaskMatchesTest, ManyStarsAgainstALongNameStayQuick) {
  // A naive backtracking match would take exponential time here.
  const std::string name(5000, 'a');
  EXPECT_FALSE(MaskMatches("*a*a*a*a*a*a*a*a*a*a*a*a*b", name));
  EXPECT_TRUE(MaskMatches("*a*a*a*a*a*a*a*a*a*a*a*a*", name));
}

struct HostCase {
  const char* dos;
  const char* host;
};
void PrintTo(const HostCase& c, std::ostream* os) { *os << '"' << c.dos << '"'; }

class HostFormTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostFormTest, DropsTheDriveAndTurnsBackslashes) {
  EXPECT_EQ(HostForm(GetParam().dos), GetParam().host) << GetParam().dos;
}

INSTANTIATE_TEST_SUITE_P(Cases, HostFormTest,
                         ::testing::Values(HostCase{"C:\\DIR\\F.TXT", "/DIR/F.TXT"},
                                           HostCase{"C:", ""}, HostCase{"c:SUB", "SUB"},
                                           HostCase{"Z:\\", "/"}, HostCase{"\\", "/"},
                                           HostCase{"SUB\\X", "SUB/X"},
                                           HostCase{"/home/me", "/home/me"},
                                           HostCase{"a\\b/c", "a/b/c"}, HostCase{"", ""},
                                           HostCase{"1:\\X", "1:/X"},  // not a drive letter
                                           HostCase{"x:y:z", "y:z"}));

TEST(PathRules, SeparatorsAndDriveLettersAreTheOnesDosKnows) {
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    EXPECT_EQ(IsSeparator(ch), ch == '\\' || ch == '/') << c;
    EXPECT_EQ(IsDriveLetter(ch), (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z')) << c;
  }
}

}  // namespace
}  // namespace vz
