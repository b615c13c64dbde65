// SPDX-License-Identifier: MIT
// Help (H): prints the help file into the cleared window, line by line.
//
// The help file is looked up in the directory the user started in; where it
// is not there, the copy that ships with the program is used: beside the
// executable, then in the share directory next to it, then in the data
// directory the install put it in. Every path is absolute, so the current
// directory (which the scans move) plays no part and stays as it was, and
// the work file is not touched. Where a place could not be looked at for
// want of a descriptor, the help file is not said to be missing.
#include "control/control.h"

namespace vz {

void ShowHelp(State& s) {
  s.HelpPath = JoinPath(s.Start.StartDir, kHelpFileName);
  std::vector<std::string> places{s.HelpPath};
  if (!s.Start.ExeDir.empty()) {
    places.push_back(JoinPath(s.Start.ExeDir, kHelpFileName));
    places.push_back(JoinPath(s.Start.ExeDir, "../share/vazeza/VAZEZA.HLP"));
  }
  if (!s.Start.DataDir.empty()) places.push_back(JoinPath(s.Start.DataDir, kHelpFileName));

  bool found = false;
  bool short_of_files = false;  // a place could not be looked at for want of a descriptor
  for (const std::string& place : places) {
    const int e = s.AuxIn.Open(s.Fs, place);
    if (e == DosOk) {
      s.HelpPath = place;
      found = true;
      break;
    }
    short_of_files = short_of_files || e == DosTooManyFiles;
  }
  if (!found && short_of_files) {
    ShowFailure(s.Con, "Too many open files - reissue <H>elp.");
    return;
  }
  if (!found) {
    s.Con.WriteLn("Help file could not be found.");
    s.Con.WriteLn("It must be in the directory that you were in when you");
    ShowFailure(s.Con, "started Vazeza - correct and reissue <H>elp");
    return;
  }

  s.Con.ClrScr();
  LineText line;
  while (!s.AuxIn.Eof()) {
    if (s.AuxIn.ReadLine(line) != DosOk) break;
    s.Con.WriteLn(line.View());
  }
  s.AuxIn.Close();
}

}  // namespace vz
