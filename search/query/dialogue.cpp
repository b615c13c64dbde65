// SPDX-License-Identifier: MIT
// The question dialogue of S and the split of the target into terms.
//
// The dialogue is a plain run of prompts written row by row into the work
// window, each answered by one typed line. It repeats until the last answer
// is yes; the path typed in one pass is offered again (with its OK question)
// in the next pass and in the next S. Yes/no answers are the first typed
// character upper-cased, and only "Y" is yes: Enter alone gives 13, a no.
// When the console is stopping (the program is to end), the question being
// read returns at once and the dialogue asks nothing more and returns.
#include <string>
#include <string_view>

#include "search/query/query.h"

namespace vz {
namespace {

char ReadYesNo(Console& con) { return UpperAscii(static_cast<char>(ReadAnswer(con))); }

// Takes the text before the first `op` of Target as SecondTerm and keeps
// what follows it in Target. False when Target holds no `op`.
bool SplitAt(SearchQuery& query, char op) {
  const std::string_view target = query.Target.View();
  const size_t p = target.find(op);
  if (p == std::string_view::npos) return false;
  // Copies first: both fields are rewritten from Target's own bytes.
  const std::string before(target.substr(0, p));
  const std::string after(target.substr(p + 1));
  query.SecondTerm.Assign(before);
  query.Target.Assign(after);
  return true;
}

}  // namespace

void ParseTarget(SearchQuery& query) {
  query.SecondTerm.Assign(" ");
  query.TermMode = TermSingle;
  if (SplitAt(query, '&')) query.TermMode = TermBoth;
  // The "|" is looked for in what is left after the "&" step, so a "|"
  // standing before the first "&" stays an ordinary character.
  if (SplitAt(query, '|')) query.TermMode = TermEither;
}

void TakeTarget(SearchQuery& query, std::string_view typed) {
  query.Target.Assign(typed);
  for (int i = 0; i < query.Target.Len; ++i)
    query.Target.Text[i] = UpperAscii(query.Target.Text[i]);
  ParseTarget(query);
}

namespace {

// One pass of the questions. False when the console stopped at one of them:
// the questions after it are not asked.
bool AskOnce(State& s) {
  Console& con = s.Con;
  con.ClrScr();
  con.Write("Current search path is ");
  if (s.Query.SearchPath.empty()) {
    con.Write("unspecified ");
    s.Query.RestrictAnswer = 'N';
  } else {
    con.WriteLn(s.Query.SearchPath);
    con.Write("OK (y/N): ");
    s.Query.RestrictAnswer = ReadYesNo(con);
    if (con.Stopping()) return false;
  }
  con.WriteLn(" ");
  // The OK answer shares RestrictAnswer with the restriction question
  // below, which always sets it anew.
  if (s.Query.RestrictAnswer != 'Y') {
    con.Write("Dirs to scan (e.g. C:\\DIR\\SUBDIR\\*.*): ");
    s.Query.SearchPath = ReadField(con, LineEditor::kMaxLine);
    if (con.Stopping()) return false;
  }
  con.Write("Enter search target: ");
  const std::string target = ReadField(con, LineText::kMax);
  if (con.Stopping()) return false;
  TakeTarget(s.Query, target);
  con.Write("Restrict search to filename only (y,N) ?: ");
  s.Query.RestrictAnswer = ReadYesNo(con);
  if (con.Stopping()) return false;
  con.Write("OK ? (y/N): ");
  s.CommandKey = ReadYesNo(con);
  return !con.Stopping();
}

}  // namespace

void AskSearchSpec(State& s) {
  do {
    if (!AskOnce(s)) return;
  } while (s.CommandKey != 'Y');
  s.Con.ClrScr();
}

}  // namespace vz
