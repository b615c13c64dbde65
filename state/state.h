// SPDX-License-Identifier: MIT
// The state record: the one set of variables that lives for the whole run.
//
// Every command takes this record. Its fields are grouped by the part of the
// program that writes them (the start paths, the search query, the
// scan's counts, the work file and its paging) and read by the others; it
// also reaches the console and the file system, so there is no other shared
// object. What one procedure alone needs is that procedure's own, not here.
// Fields keep the names the program's documentation gives them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/console.h"
#include "platform/files/files.h"
#include "platform/record_files/record_files.h"
#include "platform/text/text.h"
#include "platform/text_files/text_files.h"

namespace vz {

enum TermMode : uint8_t { TermSingle = 0, TermBoth = 1, TermEither = 2 };

constexpr size_t kWorkRecordSize = 81;  // length byte + 80 bytes of text
constexpr const char* kWorkFileName = "R_#EV$2.W$K";
constexpr const char* kHelpFileName = "VAZEZA.HLP";
// Every header record of a scan begins with this byte (a light shade); a
// line that does is passed through by a later scan of a saved result.
constexpr uint8_t kHeaderMark = 0xB0;
// The prompt written after every failure message.
constexpr const char* kCommandPrompt = "Command ? > ";
// A failure shown to the user where the cursor stands: its message, which
// names the problem and the command to reissue, then the prompt.
inline void ShowFailure(Console& con, std::string_view message) {
  con.NoteFailure(message);
  con.WriteLn(message);
  con.Write(kCommandPrompt);
}

// Where the run started and where the program's own files are; set at
// start-up.
struct StartPaths {
  std::string StartDir;  // current directory at start-up
  std::string ExeDir;    // directory of the executable (shipped help file)
  std::string DataDir;   // data directory compiled in at install
};

// What to look for, as the S dialogue leaves it.
struct SearchQuery {
  std::string SearchPath;  // path with wildcard mask; empty means unspecified
  LineText Target;         // first search term, upper case
  LineText SecondTerm;     // second search term
  ::vz::TermMode TermMode = TermSingle;
  char RestrictAnswer = 'N';  // 'Y' limits matching to the first 14 characters
};

// The counts of the last scan, shown in its summary.
struct ScanCounts {
  int64_t DirCount = 0;      // files scanned (wider than 16 bits: big directories)
  int64_t SkippedCount = 0;  // entries that could not be opened or read
  int64_t TotalLines = 0;
  int64_t HitCount = 0;
};

// The work file, every one this run made, and the paging through it.
struct WorkState {
  RecordFile WorkFile{kWorkRecordSize};
  bool HaveResult = false;                 // a scan or load has filled the work file
  std::vector<std::string> WorkFilesMade;  // every work file this run created
  std::vector<FileId> WorkFileIds;         // the file each of those paths holds now
  std::string WorkPath;                    // absolute path of the work file made last
  std::string WorkTempDir;                 // private directory for work files, made at most once
  int64_t PagePos = 0;                     // record number the next page starts from
  std::vector<int64_t> PageStarts;         // record numbers where the pages shown so far began
  int PageLines = 0;                       // lines of the page on the screen
  uint64_t PageShownAt = 0;                // grid generation once the page on the screen was drawn
  LineText Rec;                            // the record read last
  // The result in use while a scan or load builds the next one: kept open,
  // with its paging, until the new one is complete, and brought back when
  // no place could hold the new one.
  struct SetAside {
    RecordFile File{kWorkRecordSize};
    std::string Path;
    bool HaveResult = false;
    int64_t PagePos = 0;
    std::vector<int64_t> PageStarts;
    int PageLines = 0;
  } Previous;
};

struct State {
  State(Console& con, FileSystem& fs) : Con(con), Fs(fs) {}

  Console& Con;
  FileSystem& Fs;

  StartPaths Start;
  SearchQuery Query;
  ScanCounts Counts;
  WorkState Work;

  char CommandKey = 0;  // last command key, upper-cased; also the dialogue's last answer
  bool ScanFailed = false;
  bool Done = false;

  // The screen: the mode at start-up and the size followed since.
  uint16_t SavedMode = 3;
  int16_t ScreenWidth = 80, ScreenHeight = 25;

  // Load, save and help: the text file read and the records copied.
  TextReader AuxIn;
  int64_t RecordNo = 0;
  std::string HelpPath;  // where the help file was looked for last
};

}  // namespace vz
