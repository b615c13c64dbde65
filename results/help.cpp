// Help (H): prints the help file into the cleared window, line by line.
//
// The help file is looked up in the directory the user started in; where it
// is not there, the copy that ships with the program is used: beside the
// executable, then in the share directory next to it, then in the data
// directory the install put it in. Every path is absolute, so the current
// directory (which the scans move) plays no part and stays as it was, and
// the work file is not touched.
#include "results/results.h"

namespace vz {
namespace {

std::string InDir(const std::string& dir, const char* name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace

void ShowHelp(State& s) {
  s.HelpPath = InDir(s.StartDir, kHelpFileName);
  std::vector<std::string> places{s.HelpPath};
  if (!s.ExeDir.empty()) {
    places.push_back(InDir(s.ExeDir, kHelpFileName));
    places.push_back(InDir(s.ExeDir, "../share/vazeza/VAZEZA.HLP"));
  }
  if (!s.DataDir.empty()) places.push_back(InDir(s.DataDir, kHelpFileName));

  bool found = false;
  for (const std::string& place : places) {
    if (s.AuxIn.Open(s.Fs, place) == DosOk) {
      s.HelpPath = place;
      found = true;
      break;
    }
  }
  if (!found) {
    s.Con.WriteLn("Help file could not be found.");
    s.Con.WriteLn("It must be in the directory that you were in when you");
    s.Con.WriteLn("started Vazeza - correct and reissue <H>elp");
    s.Con.Write("Command ? > ");
    return;
  }

  s.Con.ClrScr();
  while (!s.AuxIn.Eof()) {
    if (s.AuxIn.ReadLine(s.Line) != DosOk) break;
    s.Con.WriteLn(s.Line.View());
  }
  s.AuxIn.Close();
}

}  // namespace vz
