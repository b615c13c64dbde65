// SPDX-License-Identifier: MIT
// The search command: the dialogue that settles what to look for, the
// matcher that judges one line, the line scanner that finds a file's kept
// lines, and the scan of one directory into the work file.
//
// The matcher and the line scanner know neither the screen nor the state
// record: a scanner is given the terms, reads one file and reports what it
// keeps to a sink. The directory scan is the one user of the state: its sink
// writes the work file and its view draws the progress.
//
// This header is the whole public API of the search module.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "state/state.h"

namespace vz {

// --- the dialogue ---

// The question dialogue of S: path, target, restriction, confirmation,
// repeated until confirmed; leaves the search query (SearchPath,
// Target, SecondTerm, TermMode, RestrictAnswer) and CommandKey set, and the
// window cleared.
void AskSearchSpec(State& s);

// Splits Target at the first "&" and then the first "|" into SecondTerm,
// Target and TermMode.
void ParseTarget(SearchQuery& query);

// --- which lines are kept ---

// The terms as the matcher and the scanner use them. A term occurs where
// either of its forms does: its code page 437 bytes as typed, or, for a term
// holding bytes of 128 and above, its UTF-8 form (each such byte as its
// character), so a term is found in a code page 437 line and in a UTF-8 line
// alike. The views point into the query they were made from; the
// UTF-8 forms are the terms' own.
struct SearchTerms {
  std::string_view First;   // Target, upper case
  std::string_view Second;  // SecondTerm; not looked at with TermSingle
  std::string FirstUtf8;    // First in UTF-8; empty for a term of ASCII only
  std::string SecondUtf8;   // likewise for Second; empty with TermSingle
  TermMode Mode = TermSingle;
  size_t Width = LineText::kMax;  // a term counts only wholly within these first bytes
};
SearchTerms TermsOf(const SearchQuery& query);

enum class MatchOutcome { Hit, PassThrough, Skip };
// Judges one line (its first 80 bytes, as read): a hit when the terms occur
// in it (each in either form) as the mode asks, ignoring letter case (a-z);
// else a pass-through
// when it begins with the header mark; else skip. The line's upper-cased
// copy is left in `upper_line` (the caller's, so that scanners share nothing).
MatchOutcome MatchLine(const SearchTerms& terms, const LineText& line, LineText& upper_line);

// --- the line scanner ---

// Where the scan of a file stands, reported between stretches of lines.
struct ScanPoint {
  int64_t LineNo = 0;              // lines of the file read so far
  int64_t Lines = 0;               // of which read since the last report
  const LineText* Kept = nullptr;  // the line kept last, when one was kept since the last report
  bool LastWasKept = false;        // the line read last was kept
  bool BlockRead = false;          // reported because a block was read (maybe inside a line)
};

// One file's result, as data.
struct FileScan {
  int64_t Lines = 0;       // lines read (with the one the sink refused, if any)
  int64_t Hits = 0;        // kept lines that were hits
  bool ReadError = false;  // the file failed part way; what it gave was reported
  bool Stopped = false;    // the sink refused a line; nothing after it was read
};

// What a line scanner reports to, in the order of the file.
class LineSink {
 public:
  virtual ~LineSink() = default;
  // A kept line: its first 80 bytes, its number in the file, and whether it
  // is a hit (else a pass-through). False stops the scan of the file.
  virtual bool Keep(std::string_view text, int64_t line_no, bool hit) = 0;
  // Progress, between stretches of a few kilobytes of lines and after each
  // block the reader reads; the reader must not be used from here.
  virtual void Progress(const ScanPoint&) {}
  // The file is done (also after a stop).
  virtual void FileEnd(const FileScan&) {}
};

// Reads the lines of one file and judges them: the lines, their cut at 80
// bytes and their numbers are exactly those of reading the file with
// TextReader::ReadLine and judging each with MatchLine, but the complete
// lines of each block are searched as a whole and only the lines where a
// term may occur or a header mark begins a line are looked at one by one.
// Holds no shared state: one scanner per thread can scan files (or
// readers) of its own, each into a sink of its own.
class LineScanner {
 public:
  explicit LineScanner(const SearchTerms& terms, VectorSet set = BestVectorSet());
  ~LineScanner();
  LineScanner(const LineScanner&) = delete;
  LineScanner& operator=(const LineScanner&) = delete;

  // Scans the open reader to its end (or a read error, or a stop).
  FileScan ScanFile(TextReader& in, LineSink& sink);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// --- the directory scan ---

// How the directory scan uses the machine. With more than one thread, the
// files (and the pieces of a large file) are read and searched by workers
// while the calling thread writes their results in the order of one thread,
// draws the progress and answers signals: the work file, the counts and the
// screen are those of one thread.
struct ScanOptions {
  int Threads = 0;         // 0: VAZEZA_THREADS when set, else the usable cores, capped
  int64_t PieceBytes = 0;  // a larger file is read in pieces of this size; 0: the default
  // Runs in the workers before each job taken and each result handed over
  // (a test's way to shake the scheduling).
  std::function<void()> WorkerDelay;
  // Every file the listing gives is read while it is listed, not only those
  // the workers reach before it ends (a test's way to take every result
  // from there).
  bool ReadAllWhileListing = false;
};
// The thread count the options come to.
int ScanThreads(const ScanOptions& options);

// The scan: makes the directory of SearchPath current, reads every matching
// file and fills the work file with a header per file and the kept lines,
// showing its progress in the work window. Sets ScanFailed when the scan
// could not start or the work file could not be written.
void ScanFiles(State& s, const ScanOptions& options);
inline void ScanFiles(State& s) { ScanFiles(s, ScanOptions{}); }

}  // namespace vz
