// SPDX-License-Identifier: MIT
// The arguments: what each command line asks for, the answers of the search
// without the screen as the dialogues would hold them, and the one line of
// each refusal.
#include <string>
#include <string_view>
#include <vector>

#include "control/control.h"
#include "tests/support/support.h"

namespace vz {
namespace {

using Ask = CommandLine::Ask;

// Takes a vector so that a braced list from a case table can be passed as it stands. The list
// holds only what follows the program name: an empty one asks for the full screen.
CommandLine Parse(const std::vector<std::string_view>& args) { return ParseCommandLine(args); }

// The arguments of a case as a trace shows them, each in brackets.
std::string Shown(const std::vector<std::string_view>& args) {
  std::string shown;
  // The view is copied into a string because + does not join a string and a view. The brackets
  // keep an empty argument visible: {"--target", ""} gives " [--target] []", while no arguments at
  // all give an empty trace.
  for (std::string_view a : args) shown += " [" + std::string(a) + "]";
  return shown;
}

// One accepted command line and every field the parser must return for it. The rows fill the
// members by position, so their order matters. The arguments are views and own no text.
struct Accepted {
  std::vector<std::string_view> args;
  Ask what;
  // Expected values after conversion, so path and target hold code page 437 bytes: the UTF-8 pair
  // C3 A9 in an argument is expected back as the single byte 82. An empty output stands both for
  // no --output and for "-".
  std::string path, target, output;
  bool restrict;
};

// Order decides between help and version: the one that comes first wins, as the two rows with -h
// and --version swapped show.
TEST(ParseCommandLine, TakesWhatItKnows) {
  // Exactly 80 characters, the longest target accepted. It is declared before the table because a
  // row keeps a view into it.
  const std::string longest(80, 'x');
  const std::vector<Accepted> cases = {
      {{}, Ask::FullScreen, "", "", "", false},
      {{"--"}, Ask::FullScreen, "", "", "", false},
      {{"--help"}, Ask::Help, "", "", "", false},
      {{"-h", "--version"}, Ask::Help, "", "", "", false},
      {{"--version", "-h"}, Ask::Version, "", "", "", false},
      // Help wins over a search it comes with.
      {{"--search", "d/*.*", "--help"}, Ask::Help, "", "", "", false},
      {{"--search", "d/*.*", "--target", "dos"}, Ask::Search, "d/*.*", "dos", "", false},
      {{"--target", "dos", "--search", "C:\\D\\*.TXT", "--restrict", "--output", "out.txt"},
       Ask::Search,
       "C:\\D\\*.TXT",
       "dos",
       "out.txt",
       true},
      {{"--search=d/*.*", "--target=a&b|c", "--output=-"},
       Ask::Search,
       "d/*.*",
       "a&b|c",
       "",
       false},
      // A value is the next argument whatever it looks like.
      {{"--search", "--x", "--target", "-h", "--output", "--"},
       Ask::Search,
       "--x",
       "-h",
       "--",
       false},
      {{"--search", "d/*.*", "--target", "dos", "--"}, Ask::Search, "d/*.*", "dos", "", false},
      // Typed as the keyboard types them: code page 437 bytes.
      {{"--search", "d\xc3\xa9/*.*", "--target", "m\xc3\xbcller \xe2\x96\x91"},
       Ask::Search,
       "d\x82/*.*",
       "m\x81ller \xb0",
       "",
       false},
      // Control characters the keyboard types as themselves stay.
      {{"--search", "*.*", "--target", "a\tb"}, Ask::Search, "*.*", "a\tb", "", false},
      {{"--search", "*.*", "--target", longest}, Ask::Search, "*.*", longest, "", false},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(Shown(c.args));
    const CommandLine line = Parse(c.args);
    // The refusal text is added so that a row wrongly refused reports the parser's reason.
    EXPECT_EQ(line.What, c.what) << line.Refusal;
    EXPECT_EQ(line.Refusal, "");
    EXPECT_EQ(line.SearchPath, c.path);
    // The target comes back as typed: "dos" is not upper-cased and "a&b|c" is not split into
    // terms.
    EXPECT_EQ(line.Target, c.target);
    EXPECT_EQ(line.Output, c.output);
    EXPECT_EQ(line.Restrict, c.restrict);
  }
}

// One refused command line and its complete message.
struct Refused {
  std::vector<std::string_view> args;
  std::string line;
};

// An unknown argument is refused even after --help, and an empty value counts as a missing one,
// whether written "--search=" or passed as an empty argument.
TEST(ParseCommandLine, RefusesInOneLineThatNamesTheArgument) {
  // One character over the limit, the shortest target that is too long.
  const std::string long_target(81, 'x');
  const std::vector<Refused> cases = {
      {{"-x"}, "unknown argument '-x' (try --help)"},
      {{"--", "--help"}, "unknown argument '--help' (try --help)"},
      {{"--help", "stray"}, "unknown argument 'stray' (try --help)"},
      {{"--restrict=y", "--search", "a", "--target", "b"},
       "unknown argument '--restrict=y' (try --help)"},
      {{"--searchx", "a"}, "unknown argument '--searchx' (try --help)"},
      {{"--target", "dos"}, "option '--target' needs --search (try --help)"},
      {{"--output", "f"}, "option '--output' needs --search (try --help)"},
      {{"--restrict"}, "option '--restrict' needs --search (try --help)"},
      {{"--search", "d/*.*"}, "option '--search' needs --target (try --help)"},
      {{"--search", "d/*.*", "--output", "f"}, "option '--search' needs --target (try --help)"},
      {{"--search"}, "option '--search' needs a value (try --help)"},
      {{"--search", "d/*.*", "--target"}, "option '--target' needs a value (try --help)"},
      {{"--search", "d/*.*", "--target", "x", "--output"},
       "option '--output' needs a value (try --help)"},
      {{"--search=", "--target", "x"}, "option '--search' needs a value (try --help)"},
      {{"--search", "d/*.*", "--target", ""}, "option '--target' needs a value (try --help)"},
      {{"--search", "a", "--search", "b", "--target", "x"},
       "option '--search' given twice (try --help)"},
      {{"--search", "a", "--target", "x", "--target=y"},
       "option '--target' given twice (try --help)"},
      {{"--search", "a", "--target", "x", "--restrict", "--restrict"},
       "option '--restrict' given twice (try --help)"},
      {{"--search", "a", "--target", long_target},
       "--target is longer than the 80 characters S takes"},
      {{"--search", "a", "--target", "\xe2\x98\x83"},
       "--target holds '\xe2\x98\x83', which code page 437 lacks"},
      {{"--search", "\xe6\x96\x87/*.*", "--target", "x"},
       "--search holds '\xe6\x96\x87', which code page 437 lacks"},
      {{"--search", "a", "--target", "x", "--output", "\xff.txt"}, "--output is not valid UTF-8"},
      {{"--search", "a", "--target", "x\x1b[A"},
       "--target holds a Backspace, Enter, Esc or Delete, which edit a typed line"},
      {{"--search", "a", "--target", "x\r"},
       "--target holds a Backspace, Enter, Esc or Delete, which edit a typed line"},
      {{"--search", "a\x7f", "--target", "x"},
       "--search holds a Backspace, Enter, Esc or Delete, which edit a typed line"},
      // The glyph whose byte is Enter's cannot be typed either.
      {{"--search", "a", "--target", "\xe2\x99\xaa"},
       "--target holds a Backspace, Enter, Esc or Delete, which edit a typed line"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(Shown(c.args));
    const CommandLine line = Parse(c.args);
    EXPECT_EQ(line.What, Ask::Refused);
    // Compared whole, so wording and quoting are fixed here; a character the code page lacks is
    // quoted back in its original UTF-8 bytes.
    EXPECT_EQ(line.Refusal, c.line);
  }
}

}  // namespace
}  // namespace vz
