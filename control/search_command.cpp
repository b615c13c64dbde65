// SPDX-License-Identifier: MIT
// The search from the command line: S with its answers given, then W.
//
// The state, the scan, the work file and W's copy are the program's own;
// only the dialogues are skipped and the console draws nothing. The work
// file is made where S makes it and deleted as E deletes it; FILE is taken
// from the directory the program started in, which the scan left. The
// status says whether a line was kept: a hit (a line that holds the
// target), not a header or a line passed through.
#include <string>

#include "control/control.h"
#include "results/results.h"
#include "search/query/query.h"
#include "search/scan/scan.h"

namespace vz {
namespace {

constexpr int kFound = 0, kNoneFound = 1, kError = 2;
constexpr const char* kUnreadable = "Work file could not be read.";

SearchEnd Failed(std::string message) { return SearchEnd{kError, std::move(message), false, {}}; }

// The search itself, with the work file still there.
SearchEnd Search(State& s, const CommandLine& line) {
  Console& c = s.Con;
  s.Query.SearchPath = line.SearchPath;
  TakeTarget(s.Query, line.Target);
  s.Query.RestrictAnswer = line.Restrict ? 'Y' : 'N';
  ScanFiles(s);
  if (c.Stopping()) return {};
  if (s.ScanFailed) return Failed(c.LastFailure());
  if (OpenWorkFileForReading(s) != DosOk) return Failed(kUnreadable);
  // The scan's notice of the entries it could not read, as row 4 shows it.
  std::string notice;
  if (s.Counts.SkippedCount > 0) {
    notice = std::to_string(s.Counts.SkippedCount) + " Directories could not be read.";
  }
  SaveEnd saved;
  if (line.Output.empty()) {
    saved = SaveResultsToStandardOutput(s, SaveOptions{});
  } else {
    if (const int rc = s.Fs.ReturnToStartDir(); rc != DosOk) {
      return Failed(RuntimeErrorText(rc, s.Start.StartDir));
    }
    saved = SaveResultsTo(s, line.Output, SaveOptions{});
  }
  switch (saved) {
    case SaveEnd::Written:
      return SearchEnd{s.Counts.HitCount > 0 ? kFound : kNoneFound, {}, false, notice};
    case SaveEnd::Failed:
      return SearchEnd{kError, c.LastFailure(), false, notice};
    case SaveEnd::OutputClosed:
      return SearchEnd{kError, {}, true, notice};
    case SaveEnd::Ending:
      break;
  }
  return {};
}

}  // namespace

SearchEnd RunSearchCommand(State& s, const CommandLine& line) {
  Console& c = s.Con;
  s.Start.StartDir = s.Fs.CurrentDir();
  s.Fs.HoldStartDir();
  DrawMenuBar(s);
  OpenWorkWindow(s);
  SearchEnd end = Search(s, line);
  CloseWorkFile(s);
  DeleteWorkFiles(s);
  // A signal that came at any time ends it as it ends the program.
  c.FrameDue();
  if (c.Stopping()) return SearchEnd{128 + c.EndSignal(), {}, false, {}};
  return end;
}

}  // namespace vz
