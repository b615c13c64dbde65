// The state record: the one set of variables that lives for the whole run.
//
// Every procedure of the program takes this record; each field is written by
// the command its comment names and read by the others. It also reaches the
// console and the file system, so there is no other shared object. Fields
// keep the names the program's documentation gives them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/files.h"

namespace vz {

enum TermMode : uint8_t { TermSingle = 0, TermBoth = 1, TermEither = 2 };

constexpr size_t kWorkRecordSize = 81;  // length byte + 80 bytes of text
constexpr const char* kWorkFileName = "R_#EV$2.W$K";
constexpr const char* kHelpFileName = "VAZEZA.HLP";

struct State {
  State(Console& con, FileSystem& fs) : Con(con), Fs(fs) {}

  Console& Con;
  FileSystem& Fs;

  // Start-up
  std::string StartDir;  // current directory at start-up
  std::string ExeDir;    // directory of the executable (shipped help file)
  std::string DataDir;   // data directory compiled in at install

  // Search dialogue
  std::string SearchPath;  // path with wildcard mask; empty means unspecified
  LineText Target;         // first search term, upper case
  LineText SecondTerm;     // second search term
  uint8_t TermMode = TermSingle;
  char RestrictAnswer = 'N';  // 'Y' limits matching to the first 14 characters
  char CommandKey = 0;        // last command key, upper-cased; also the dialogue's last answer

  // Screen
  uint16_t SavedMode = 3;
  int16_t ScreenWidth = 80, ScreenHeight = 25;

  // Scan
  std::string ScanDir, MaskName, MaskExt, FileMask;
  uint8_t FindAttr = 0x2F;
  int64_t DirCount = 0;      // files scanned (wider than 16 bits: big directories)
  int64_t SkippedCount = 0;  // entries that could not be opened or read
  int64_t LineNo = 0, TotalLines = 0, HitCount = 0;

  // Load and save
  int64_t RecordNo = 0;
  std::string FileName;
  std::string HelpPath;

  // Paging
  int64_t PagePos = 0;              // record number the next page starts from
  std::vector<int64_t> PageStarts;  // record numbers where the pages shown so far began
  int PageLines = 0;

  bool ScanFailed = false;
  bool Done = false;

  // Line and record buffers
  LineText Line, UpperLine, Rec;

  // Files
  RecordFile WorkFile{kWorkRecordSize};
  bool HaveResult = false;                 // a scan or load has filled the work file
  std::vector<std::string> WorkFilesMade;  // every work file this run created
  std::vector<FileId> WorkFileIds;         // the file each of those paths holds now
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
  std::string WorkPath;     // absolute path of the work file made last
  std::string WorkTempDir;  // private directory for work files, made at most once
  TextReader ListFile;
  TextReader AuxIn;
  TextWriter AuxOut;
};

}  // namespace vz
