// The results: the work file of 81-byte records and what reads or fills it
// besides the scan, namely the page browser, load and save, and help.
//
// This header is the whole public API of the results module.
#pragma once

#include <string_view>

#include "state/state.h"

namespace vz {

// --- the work file ---
// Closes the work file if open, then creates (empties) it in the current
// directory, or, where that directory cannot take it, in a private
// directory under the temporary directory. Remembers every file it made.
int CreateWorkFile(State& s);
// Appends a text (its first 80 bytes) as the next record: the length byte,
// the text and zeros, built in place in the file's write buffer. Every
// record of the work file is made here (inline: the scan and the load call
// it for every line they keep).
inline int AppendRecord(RecordFile& work_file, std::string_view text) {
  const size_t n = text.size() < kWorkRecordSize - 1 ? text.size() : kWorkRecordSize - 1;
  return work_file.WriteText(static_cast<uint8_t>(n), text.substr(0, n));
}
// The text of a record: as many bytes as its length byte says, at most 80
// (a larger length byte can only come from a damaged file).
std::string_view RecordText(const uint8_t* record);
// Closes the work file.
int CloseWorkFile(State& s);
// Opens the work file made last for reading at record 0 and starts the
// paging afresh.
int OpenWorkFileForReading(State& s);
// Reads the record at the reading position into s.Work.Rec and advances.
int ReadRecord(State& s);
// Deletes every work file this run made (exit, or the end by a signal).
void DeleteWorkFiles(State& s);
// True when `path` (as typed) names the work file in use.
bool IsWorkFile(State& s, std::string_view path);

// --- the page browser ---
void ShowPage(State& s);  // F
void PageBack(State& s);  // B
// True while the screen shows the last page F or B drew, untouched since.
bool PageOnScreen(const State& s);
// Lays the page on the screen out again from its first record at the
// window's present size (after a resize), so F goes on after its last
// record on the screen.
void RelayPage(State& s);

// --- load and save ---
void LoadResults(State& s);  // L
void SaveResults(State& s);  // W

// --- help ---
void ShowHelp(State& s);  // H

}  // namespace vz
