// SPDX-License-Identifier: MIT
// The question dialogue of S and the split of the target into terms.
//
// The dialogue is a plain run of prompts written row by row into the work
// window, each answered by one typed line. It repeats until the last answer
// is yes; the path typed in one pass is offered again (with its OK question)
// in the next pass and in the next S. Yes/no answers are the first typed
// character upper-cased, and only "Y" is yes: Enter alone gives 13, a no.
#include <string>
#include <string_view>

#include "search/search.h"

namespace vz {
namespace {

char ReadYesNo(Console& con) { return UpperAscii(static_cast<char>(ReadAnswer(con))); }

// Takes the text before the first `op` of Target as SecondTerm and keeps
// what follows it in Target. False when Target holds no `op`.
bool SplitAt(SearchSpec& spec, char op) {
  const std::string_view target = spec.Target.View();
  const size_t p = target.find(op);
  if (p == std::string_view::npos) return false;
  // Copies first: both fields are rewritten from Target's own bytes.
  const std::string before(target.substr(0, p));
  const std::string after(target.substr(p + 1));
  spec.SecondTerm.Assign(before);
  spec.Target.Assign(after);
  return true;
}

}  // namespace

void ParseTarget(SearchSpec& spec) {
  spec.SecondTerm.Assign(" ");
  spec.TermMode = TermSingle;
  if (SplitAt(spec, '&')) spec.TermMode = TermBoth;
  // The "|" is looked for in what is left after the "&" step, so a "|"
  // standing before the first "&" stays an ordinary character.
  if (SplitAt(spec, '|')) spec.TermMode = TermEither;
}

void AskSearchSpec(State& s) {
  Console& con = s.Con;
  do {
    con.ClrScr();
    con.Write("Current search path is ");
    if (s.Spec.SearchPath.empty()) {
      con.Write("unspecified ");
      s.Spec.RestrictAnswer = 'N';
    } else {
      con.WriteLn(s.Spec.SearchPath);
      con.Write("OK (y/N): ");
      s.Spec.RestrictAnswer = ReadYesNo(con);
    }
    con.WriteLn(" ");
    // The OK answer shares RestrictAnswer with the restriction question
    // below, which always sets it anew.
    if (s.Spec.RestrictAnswer != 'Y') {
      con.Write("Dirs to scan (e.g. C:\\DIR\\SUBDIR\\*.*): ");
      s.Spec.SearchPath = ReadField(con, LineEditor::kMaxLine);
    }
    con.Write("Enter search target: ");
    s.Spec.Target.Assign(ReadField(con, LineText::kMax));
    for (int i = 0; i < s.Spec.Target.Len; ++i)
      s.Spec.Target.Text[i] = UpperAscii(s.Spec.Target.Text[i]);
    ParseTarget(s.Spec);
    con.Write("Restrict search to filename only (y,N) ?: ");
    s.Spec.RestrictAnswer = ReadYesNo(con);
    con.Write("OK ? (y/N): ");
    s.CommandKey = ReadYesNo(con);
  } while (s.CommandKey != 'Y');
  con.ClrScr();
}

}  // namespace vz
