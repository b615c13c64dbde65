// SPDX-License-Identifier: MIT
// The save of a large work file, its lines made on worker threads.
//
// The main thread, the committer, reads the work file a piece of records
// at a time, in order, as the one-thread copy reads it (block by block
// through RecordFile::PeekRecords), and hands each piece to a worker, which
// turns its records into their lines (RecordText and CR LF) with the end of
// every line. The committer writes the finished pieces strictly in order
// with TextWriter::WriteLines, which flushes after the same lines as
// writing them one by one, so the saved file, the count, the record buffer
// and the line where a full disk stops the copy are those of one thread.
//
// Memory stays bounded: at most a window of pieces is read and not yet
// written, and their buffers are reused, never freed and made afresh. The
// committer offers a frame whenever the count passes a multiple of 1024,
// as the one-thread copy looks at the frame clock, and whenever it has
// waited 10 ms for a piece, so the screen and the terminal are answered as
// there. The workers touch nothing but their pieces, so an ending signal
// answered at a frame finds no thread near a file.
#include "results/save_pieces.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "results/record_progress.h"

namespace vz {
namespace {

// Making lines is cheap beside reading and writing the files: a few
// workers keep the committer busy.
constexpr int kMaxWorkers = 4;
constexpr size_t kLineRoom = LineText::kMax + 2;  // the longest line and its CR LF

struct Piece {
  std::vector<uint8_t> records;  // `count` records copied from the work file
  int64_t count = 0;
  std::string text;  // their lines; its size is the room, `text_bytes` the lines
  size_t text_bytes = 0;
  std::vector<uint32_t> ends;  // the end of each line in `text`
  bool done = false;           // the lines are made
};

// The lines of a piece's records. Every record's 80 text bytes are copied
// whole (a copy of fixed size is a few vector moves) and the CR LF written
// over what lies past its text.
void MakeLines(Piece& p) {
  const size_t room = static_cast<size_t>(p.count) * kLineRoom + LineText::kMax;
  if (p.text.size() < room) p.text.resize(room);
  p.ends.resize(static_cast<size_t>(p.count));
  char* const out = p.text.data();
  const uint8_t* rec = p.records.data();
  size_t at = 0;
  for (int64_t i = 0; i < p.count; ++i, rec += kWorkRecordSize) {
    const std::string_view text = RecordText(rec);
    std::memcpy(out + at, rec + 1, LineText::kMax);
    at += text.size();
    out[at] = '\r';
    out[at + 1] = '\n';
    at += 2;
    p.ends[static_cast<size_t>(i)] = static_cast<uint32_t>(at);
  }
  p.text_bytes = at;
}

class PieceSave {
 public:
  PieceSave(State& s, TextWriter& out, int workers, int64_t piece_records)
      : s_(s), out_(out), piece_records_(piece_records), window_(static_cast<size_t>(workers) * 2) {
    workers_.reserve(static_cast<size_t>(workers));
    for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
  }

  ~PieceSave() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
    }
    work_cv_.notify_all();
    for (std::thread& t : workers_) t.join();
  }

  bool Commit();

 private:
  void Work();
  void ReadPieces();  // fills the window
  bool Write(Piece& p);

  State& s_;
  TextWriter& out_;
  const int64_t piece_records_;
  const size_t window_;
  std::mutex m_;
  std::condition_variable work_cv_, commit_cv_;
  std::deque<Piece*> todo_;  // read, waiting for a worker
  bool stop_ = false;
  // The committer's own: the pieces read and not yet written, in order, and
  // every piece made, for reuse.
  std::deque<Piece*> in_flight_;
  std::vector<Piece*> spare_;
  std::vector<std::unique_ptr<Piece>> pieces_;
  bool read_over_ = false;    // the end, or a read that failed
  bool read_failed_ = false;  // the copy fails once the pieces before are written
  std::vector<std::thread> workers_;
};

void PieceSave::Work() {
  for (;;) {
    Piece* p;
    {
      std::unique_lock<std::mutex> lock(m_);
      work_cv_.wait(lock, [this] { return stop_ || !todo_.empty(); });
      if (stop_) return;
      p = todo_.front();
      todo_.pop_front();
    }
    MakeLines(*p);
    {
      std::lock_guard<std::mutex> lock(m_);
      p->done = true;
    }
    commit_cv_.notify_all();
  }
}

void PieceSave::ReadPieces() {
  RecordFile& work = s_.Work.WorkFile;
  while (!read_over_ && in_flight_.size() < window_) {
    if (spare_.empty()) {
      pieces_.push_back(std::make_unique<Piece>());
      pieces_.back()->records.resize(static_cast<size_t>(piece_records_) * kWorkRecordSize);
      spare_.push_back(pieces_.back().get());
    }
    Piece* p = spare_.back();
    p->count = 0;
    p->done = false;
    while (p->count < piece_records_) {
      const uint8_t* records = nullptr;
      int64_t n = 0;
      if (work.PeekRecords(records, n) != DosOk) {
        read_over_ = read_failed_ = true;
        break;
      }
      if (n == 0) {
        read_over_ = true;
        break;
      }
      n = std::min(n, piece_records_ - p->count);
      std::memcpy(p->records.data() + static_cast<size_t>(p->count) * kWorkRecordSize, records,
                  static_cast<size_t>(n) * kWorkRecordSize);
      p->count += n;
      work.Seek(work.Position() + n);
    }
    if (p->count == 0) break;
    spare_.pop_back();
    in_flight_.push_back(p);
    {
      std::lock_guard<std::mutex> lock(m_);
      todo_.push_back(p);
    }
    work_cv_.notify_one();
  }
}

// Writes the lines of the piece at the head; false when one failed.
bool PieceSave::Write(Piece& p) {
  int64_t taken = 0;
  const int e = out_.WriteLines(std::string_view(p.text.data(), p.text_bytes),
                                std::span<const uint32_t>(p.ends), taken);
  const int64_t before = s_.RecordNo;
  s_.RecordNo += taken;
  // The record buffer holds the record read last, as ReadRecord leaves it.
  if (taken > 0) {
    s_.Work.Rec.Assign(
        RecordText(p.records.data() + static_cast<size_t>(taken - 1) * kWorkRecordSize));
  }
  if (e != DosOk) return false;
  if ((before >> 10) != (s_.RecordNo >> 10)) OfferCountFrame(s_);
  return true;
}

bool PieceSave::Commit() {
  for (;;) {
    ReadPieces();
    if (in_flight_.empty()) return !read_failed_;
    Piece* head = in_flight_.front();
    {
      std::unique_lock<std::mutex> lock(m_);
      if (!commit_cv_.wait_for(lock, std::chrono::milliseconds(10),
                               [head] { return head->done; })) {
        lock.unlock();
        OfferCountFrame(s_);
        continue;
      }
    }
    if (!Write(*head)) return false;
    in_flight_.pop_front();
    spare_.push_back(head);
  }
}

}  // namespace

bool SaveLinesInPieces(State& s, TextWriter& out, int threads, int64_t piece_records) {
  PieceSave save(s, out, std::clamp(threads, 1, kMaxWorkers), std::max<int64_t>(piece_records, 1));
  return save.Commit();
}

}  // namespace vz
