// The question dialogue of S and the split of the target into terms.
//
// The dialogue is a plain run of prompts written row by row into the work
// window, each answered by one typed line. It repeats until the last answer
// is yes; the path typed in one pass is offered again (with its OK question)
// in the next pass and in the next S. Yes/no answers are the first typed
// character upper-cased, and only "Y" is yes: Enter alone gives 13, a no.
#include <string>
#include <string_view>

#include "platform/text.h"
#include "search/search.h"

namespace vz {
namespace {

char UpperAscii(uint8_t c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c); }

char ReadYesNo(Console& con) { return UpperAscii(ReadAnswer(con)); }

// Takes the text before the first `op` of Target as SecondTerm and keeps
// what follows it in Target. False when Target holds no `op`.
bool SplitAt(State& s, char op) {
  const std::string_view target = s.Target.View();
  const size_t p = target.find(op);
  if (p == std::string_view::npos) return false;
  // Copies first: both fields are rewritten from Target's own bytes.
  const std::string before(target.substr(0, p));
  const std::string after(target.substr(p + 1));
  s.SecondTerm.Assign(before);
  s.Target.Assign(after);
  return true;
}

}  // namespace

void ParseTarget(State& s) {
  s.SecondTerm.Assign(" ");
  s.TermMode = TermSingle;
  if (SplitAt(s, '&')) s.TermMode = TermBoth;
  // The "|" is looked for in what is left after the "&" step, so a "|"
  // standing before the first "&" stays an ordinary character.
  if (SplitAt(s, '|')) s.TermMode = TermEither;
  const auto utf8_form = [](std::string_view term) {
    return HasHighBytes(term) ? Utf8FromCp437(term) : std::string();
  };
  s.TargetUtf8 = utf8_form(s.Target.View());
  s.SecondUtf8 = s.TermMode == TermSingle ? std::string() : utf8_form(s.SecondTerm.View());
}

void AskSearchSpec(State& s) {
  Console& con = s.Con;
  do {
    con.ClrScr();
    con.Write("Current search path is ");
    if (s.SearchPath.empty()) {
      con.Write("unspecified ");
      s.RestrictAnswer = 'N';
    } else {
      con.WriteLn(s.SearchPath);
      con.Write("OK (y/N): ");
      s.RestrictAnswer = ReadYesNo(con);
    }
    con.WriteLn(" ");
    // The OK answer shares RestrictAnswer with the restriction question
    // below, which always sets it anew.
    if (s.RestrictAnswer != 'Y') {
      con.Write("Dirs to scan (e.g. C:\\DIR\\SUBDIR\\*.*): ");
      s.SearchPath = ReadField(con, LineEditor::kMaxLine);
    }
    con.Write("Enter search target: ");
    s.Target.Assign(ReadField(con, LineText::kMax));
    for (int i = 0; i < s.Target.Len; ++i) {
      s.Target.Text[i] = UpperAscii(static_cast<uint8_t>(s.Target.Text[i]));
    }
    ParseTarget(s);
    con.Write("Restrict search to filename only (y,N) ?: ");
    s.RestrictAnswer = ReadYesNo(con);
    con.Write("OK ? (y/N): ");
    s.CommandKey = ReadYesNo(con);
  } while (s.CommandKey != 'Y');
  con.ClrScr();
}

}  // namespace vz
