// SPDX-License-Identifier: MIT
// The results: the work file of 81-byte records and what reads or fills it
// besides the scan, namely the page browser, load and save.
//
// This header is the whole public API of the results module.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string_view>

#include "pipeline/pipeline.h"
#include "state/state.h"

namespace vz {

// --- the work file ---
// Begins a new result: sets the result in use aside (still open, with its
// reading position and paging) and creates a new, empty work file, private
// to this user, in the current directory or, where that directory cannot
// take it, in a private directory under the temporary directory. Never
// opens a file it did not make. Remembers every file it made. When nothing
// could be made, the result in use stays as it was.
int CreateWorkFile(State& s);
// After the work file being built could not be written (a full disk): it
// is deleted, and a new one is made afresh in the private directory, so the
// command can start over there. DosOk when that was made; an error when the
// failed file stood there already (both places have failed) or it could not
// be made; the caller then calls AbandonWorkFile.
int RemakeWorkFileInPrivatePlace(State& s);
// After the work file being built was given up for another reason (the
// command starts over with no worker): it is deleted and a new one made in
// the same place, or in the private directory where that place no longer
// takes it. DosOk when that was made; else the caller calls
// AbandonWorkFile.
int RestartWorkFile(State& s);
// Gives up the result being built: its file is deleted and the result set
// aside comes back as it was, open at its reading position with its pages.
void AbandonWorkFile(State& s);
// Appends a text (its first 80 bytes) as the next record: the length byte,
// the text and zeros, built in place in the file's write buffer. Every
// record of the work file is made here (inline: the scan and the load call
// it for every line they keep).
inline int AppendRecord(RecordFile& work_file, std::string_view text) {
  const size_t n = text.size() < kWorkRecordSize - 1 ? text.size() : kWorkRecordSize - 1;
  return work_file.WriteText(static_cast<uint8_t>(n), text.substr(0, n));
}
// The same record put at the end of a buffer of bytes (a chunk of records
// made away from the file, written later as it is).
template <class Bytes>
void AppendRecordTo(Bytes& out, std::string_view text) {
  const size_t n = text.size() < kWorkRecordSize - 1 ? text.size() : kWorkRecordSize - 1;
  const size_t at = out.size();
  out.resize(at + kWorkRecordSize);  // zeros after the text
  out[at] = static_cast<typename Bytes::value_type>(n);
  std::memcpy(out.data() + at + 1, text.data(), n);
}
// The text of a record: as many bytes as its length byte says, at most 80
// (a larger length byte can only come from a damaged file).
std::string_view RecordText(const uint8_t* record);
// Closes the work file. Once a new result has been written whole (DosOk),
// the result set aside is let go.
int CloseWorkFile(State& s);
// Opens the work file made last for reading at record 0 and starts the
// paging afresh; only the very file this run made, never one that took its
// name since. On failure HaveResult stays false and the work file closed,
// so F and B show an empty window and W writes an empty file: a caller may
// ignore the result.
int OpenWorkFileForReading(State& s);
// Reads the record at the reading position into s.Work.Rec and advances.
int ReadRecord(State& s);
// Deletes every work file this run made and still there (exit, or the end
// by a signal), and the private directory.
void DeleteWorkFiles(State& s);
// True when `path` (as typed) names the work file in use, or any work file
// a copy of the program holds (another copy's, in this directory or any).
bool IsWorkFile(State& s, std::string_view path);

// --- the work file written behind its committer ---
// The records the committer of the scan or of L commits, written by a
// thread of their own while the committer goes on with its turns: each
// result's records are placed in the work file at once, in the committer's
// order, and the result comes back to the committer once they are written,
// in the same order, to be counted and shown only then. A write that
// failed is taken up again, with every result after it, by the committer
// itself through WriteRecords, so a full disk is met at the very record
// where one thread meets it and reported as it reports it. Results go
// behind only while the pipeline has workers, the thread could be started
// and the work file buffers nothing (RecordFile::CanPlace).

// The part that knows nothing of the results: the writes and their places.
class RecordsLine {
 public:
  // With `on` false nothing ever goes behind.
  RecordsLine(RecordFile& file, bool on);
  ~RecordsLine();
  RecordsLine(const RecordsLine&) = delete;
  RecordsLine& operator=(const RecordsLine&) = delete;

 protected:
  bool Takes() const;
  // Places the `n` records at `records` and hands their write on.
  RecordFile::Placed Hand(const uint8_t* records, int64_t n);
  // The oldest write not yet taken back: its state now, or once it is made
  // when `wait` or while too many bytes wait.
  WriteBehind::State Oldest(bool wait);
  void TakeBack();
  // The write of the records placed at `place` failed: nothing more goes
  // behind, and the work file goes back to where they were placed.
  void Fail(const RecordFile::Placed& place);
  // Ends the writes: the one being made is finished, none more is begun.
  void Stop();

 private:
  RecordFile& file_;
  bool failed_ = false;
  std::unique_ptr<WriteBehind> line_;  // last: its thread goes first
};

template <class J, class R>
class RecordsBehind : private RecordsLine {
 public:
  struct Calls {
    // A result whose records are all written; an end stops the pass.
    std::function<Verdict(R&)> Written;
    // A result to be committed by the committer itself (with
    // WriteRecords), as if none had gone behind; an end stops the pass.
    std::function<Verdict(R&)> Again;
  };
  RecordsBehind(RecordFile& file, OrderedPipeline<J, R>& pipeline, Calls calls, bool on)
      : RecordsLine(file, on), pipeline_(pipeline), calls_(std::move(calls)) {}
  // A pass that ends at once drops what is still behind: the writes end
  // before the results they are made from go.
  ~RecordsBehind() { Stop(); }
  RecordsBehind(const RecordsBehind&) = delete;
  RecordsBehind& operator=(const RecordsBehind&) = delete;

  // Whether a result can go behind now.
  using RecordsLine::Takes;
  // Places the `n` records at `records` (held by `result`, kept until they
  // are written) and hands their write on; then does as Reap.
  Verdict Put(Held<R> result, const uint8_t* records, int64_t n) {
    const RecordFile::Placed place = Hand(records, n);
    held_.push_back({std::move(result), place});
    return Reap(false);
  }
  // Hands on the results whose records are written, in order, as far as
  // they are written (waiting for every one when `all`, and for the oldest
  // while too many bytes wait). An end when a call stopped the pass.
  Verdict Reap(bool all) {
    while (!held_.empty()) {
      const WriteBehind::State now = Oldest(all);
      if (now == WriteBehind::State::Waiting) return kGoOn;
      if (now != WriteBehind::State::Written) return TakeUpAgain();
      TakeBack();
      if (const Verdict v = GiveBack(calls_.Written)) return v;
    }
    return kGoOn;
  }

 private:
  struct Kept {
    Held<R> Made;
    RecordFile::Placed Place;
  };
  // The oldest result's call, and the result given back to be filled again.
  Verdict GiveBack(const std::function<Verdict(R&)>& call) {
    Held<R> r = std::move(held_.front().Made);
    held_.pop_front();
    const Verdict v = call(*r);
    pipeline_.Recycle(std::move(r));
    return v;
  }
  // The write of the oldest failed: it and the rest are committed again.
  Verdict TakeUpAgain() {
    Fail(held_.front().Place);
    while (!held_.empty()) {
      Oldest(true);
      TakeBack();
      if (const Verdict v = GiveBack(calls_.Again)) {
        held_.clear();  // the pass stops: the rest is never written
        return v;
      }
    }
    return kGoOn;
  }

  OrderedPipeline<J, R>& pipeline_;
  const Calls calls_;
  std::deque<Kept> held_;
};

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
// How L reads a large file: in parts of PartBytes, converted on Threads
// workers (0: the defaults; 1: the whole file on the main thread). The work
// file, the screen and the failures are the same for any choice.
struct LoadOptions {
  int Threads = 0;
  int64_t PartBytes = 0;
};
// The threads L and W use: options.Threads when set, else the rule of
// WorkThreads (VAZEZA_THREADS, else the usable cores, capped).
int LoadThreads(const LoadOptions& options);
void LoadResultsWith(State& s, const LoadOptions& options);
void SaveResults(State& s);  // W
// How W writes a large work file: the lines of batches of BatchRecords
// records made on Threads workers (0: the defaults; 1: every line on the
// main thread). The saved file, the screen and the failures are the same
// for any choice.
struct SaveOptions {
  int Threads = 0;
  int64_t BatchRecords = 0;
};
void SaveResultsWith(State& s, const SaveOptions& options);
// W after its question, the answer given: the result written to `path` (as
// typed) as W writes it, with W's messages on the screen. How it ended:
enum class SaveEnd : uint8_t {
  Written,
  Failed,        // the message is on the screen; an earlier file of that name is whole
  OutputClosed,  // the standard output is a pipe that no one reads any more
  Ending,        // the program is to end; nothing was shown
};
SaveEnd SaveResultsTo(State& s, std::string_view path, const SaveOptions& options);
// The same lines to the standard output as it stands (no new file to put in
// place: the lines go out as they are made).
SaveEnd SaveResultsToStandardOutput(State& s, const SaveOptions& options);

}  // namespace vz
