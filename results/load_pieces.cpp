// SPDX-License-Identifier: MIT
// The load of a large file in pieces, converted on worker threads.
//
// The file is cut into pieces of a fixed size; a piece owns the lines that
// begin in it (TextReader::OpenPiece), so the pieces read one after another
// give exactly the lines of reading the file whole, once the pieces after
// one whose text ended (a Ctrl-Z, a read error) are dropped. Each worker
// takes the next piece, turns its lines into finished work records and hands
// them over in chunks; the main thread, the committer, takes the chunks of
// piece after piece strictly in order and writes them to the work file with
// RecordFile::WriteRecords, which makes the same writes at the same records
// as appending them one by one. So the work file, the count, and where a
// full disk is met are those of the one-thread copy.
//
// Memory stays bounded: a worker starts a piece only within a window of
// pieces after the one being committed, and waits while its piece has a
// few chunks waiting or, for a later piece, while the records waiting
// reach a cap (the piece being committed never waits for the cap, so the
// committer always has work to take). The committer offers a frame whenever a chunk is
// written or it has waited 10 ms, so the screen and the terminal are
// answered as in the one-thread copy.
#include "results/load_pieces.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "pipeline/pipeline.h"
#include "results/record_progress.h"

namespace vz {
namespace {

// Converting is cheap beside writing the work file: a few workers keep the
// committer busy, and more would only take cores from it.
constexpr int kMaxWorkers = 4;
constexpr int64_t kChunkRecords = 4 * 3236;  // about 1 MiB of records
constexpr size_t kChunksWaiting = 4;         // per piece, before its worker waits
// The bytes of records waiting in all pieces after the one being committed,
// before their workers wait.
constexpr size_t kBytesWaiting = 32 << 20;
constexpr const char* kReadFailure = "File could not be read - reissue <L>oad.";

struct Piece {
  std::deque<std::string> chunks;  // finished records, in order
  bool done = false;
  bool ended = false;        // the text ended in this piece: no later piece counts
  bool read_failed = false;  // a line could not be read; `failed_line` holds its start
  std::string failed_line;
  size_t counted = 0;  // bytes of its chunks held against the cap
};

class PieceLoad {
 public:
  PieceLoad(State& s, const std::string& name, int threads, int64_t piece_bytes)
      : s_(s),
        name_(name),
        size_(s.AuxIn.Size()),
        piece_bytes_(piece_bytes),
        pieces_(static_cast<size_t>((size_ + piece_bytes - 1) / piece_bytes)),
        window_(static_cast<size_t>(threads) * 2) {
    workers_.reserve(static_cast<size_t>(threads));
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
  }

  ~PieceLoad() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
    }
    abandon_.store(true);
    work_cv_.notify_all();
    for (std::thread& t : workers_) t.join();
  }

  const char* Commit(const char* no_work_file);

 private:
  void Work();
  void Convert(size_t index, TextReader& in);
  bool Hand(size_t index, std::string& chunk);  // false: stop
  void TakeBuffer(std::string& chunk);          // an empty buffer with room for a chunk

  State& s_;
  const std::string& name_;
  const int64_t size_;
  const int64_t piece_bytes_;
  std::vector<Piece> pieces_;
  const size_t window_;
  std::mutex m_;
  std::condition_variable work_cv_, commit_cv_;
  size_t next_ = 0;  // the next piece to hand out
  size_t head_ = 0;  // the piece being committed
  bool stop_ = false;
  std::vector<std::string> spare_;       // chunk buffers written, for reuse (no fresh pages)
  size_t waiting_bytes_ = 0;             // in the chunks of pieces after the head
  std::atomic<bool> abandon_{false};     // ends the workers' reads at once
  std::atomic<int64_t> blocks_read_{0};  // by all workers
  int64_t blocks_shown_ = 0;             // the blocks the committer has offered a frame for
  std::vector<std::thread> workers_;
};

void PieceLoad::Work() {
  TextReader in;
  in.SetStopFlag(&abandon_);
  // Every block a worker reads gives the screen a turn on the committer,
  // even inside a line of gigabytes, where no record comes for a long time.
  in.SetBlockHook([this] {
    blocks_read_.fetch_add(1);
    commit_cv_.notify_all();
  });
  for (;;) {
    size_t index;
    {
      std::unique_lock<std::mutex> lock(m_);
      work_cv_.wait(
          lock, [this] { return stop_ || (next_ < pieces_.size() && next_ < head_ + window_); });
      if (stop_) return;
      index = next_++;
    }
    const int64_t begin = static_cast<int64_t>(index) * piece_bytes_;
    const int64_t end = std::min(size_, begin + piece_bytes_);
    Piece& piece = pieces_[index];
    if (in.OpenPiece(s_.Fs, name_, begin, end, size_) != DosOk) {
      std::lock_guard<std::mutex> lock(m_);
      piece.read_failed = true;
      piece.ended = true;
    } else {
      Convert(index, in);
    }
    in.Close();
    {
      std::lock_guard<std::mutex> lock(m_);
      piece.done = true;
    }
    commit_cv_.notify_all();
  }
}

// The lines of one piece, cut out of the reader's block as the one-thread
// copy cuts them, the line that runs past the block read by ReadLine.
void PieceLoad::Convert(size_t index, TextReader& in) {
  std::string chunk;
  TakeBuffer(chunk);
  const size_t full = static_cast<size_t>(kChunkRecords) * kWorkRecordSize;
  LineText line;
  bool failed = false;
  for (;;) {
    const std::string_view lines = in.CompleteLines();
    if (lines.empty()) {
      if (in.Eof()) break;
      if (in.ReadLine(line) != DosOk) {
        failed = true;
        break;
      }
      AppendRecordTo(chunk, line.View());
    } else {
      const char* p = lines.data();
      const char* const end = p + lines.size();
      LineCursor ends(p, end);
      while (p != end) {
        const char* const stop = ends.Next(p);
        AppendRecordTo(chunk, std::string_view(p, static_cast<size_t>(stop - p)));
        p = stop + 1;
        if (*stop == '\r' && p != end && *p == '\n') ++p;
        if (chunk.size() >= full && !Hand(index, chunk)) return;
      }
      in.Skip(lines.size());
    }
    if (chunk.size() >= full && !Hand(index, chunk)) return;
  }
  if (!chunk.empty() && !Hand(index, chunk)) return;
  std::lock_guard<std::mutex> lock(m_);
  pieces_[index].ended = in.EndedInPiece() || failed;
  pieces_[index].read_failed = failed;
  if (failed) pieces_[index].failed_line.assign(line.View());
}

bool PieceLoad::Hand(size_t index, std::string& chunk) {
  Piece& piece = pieces_[index];
  {
    std::unique_lock<std::mutex> lock(m_);
    work_cv_.wait(lock, [&] {
      return stop_ || (piece.chunks.size() < kChunksWaiting &&
                       (index == head_ || waiting_bytes_ < kBytesWaiting));
    });
    if (stop_) return false;
    if (index != head_) {
      waiting_bytes_ += chunk.size();
      piece.counted += chunk.size();
    }
    piece.chunks.push_back(std::move(chunk));
  }
  commit_cv_.notify_all();
  TakeBuffer(chunk);
  return true;
}

void PieceLoad::TakeBuffer(std::string& chunk) {
  {
    std::lock_guard<std::mutex> lock(m_);
    if (!spare_.empty()) {
      chunk = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  chunk.clear();
  chunk.reserve(static_cast<size_t>(kChunkRecords) * kWorkRecordSize);
}

const char* PieceLoad::Commit(const char* no_work_file) {
  RecordFile& work = s_.Work.WorkFile;
  for (size_t index = 0; index < pieces_.size(); ++index) {
    Piece& piece = pieces_[index];
    for (;;) {
      std::string chunk;
      bool done = false;
      {
        std::unique_lock<std::mutex> lock(m_);
        const bool ready = commit_cv_.wait_for(lock, std::chrono::milliseconds(10), [&] {
          return !piece.chunks.empty() || piece.done || blocks_read_.load() != blocks_shown_;
        });
        const int64_t blocks = blocks_read_.load();
        if (!ready || blocks != blocks_shown_) {
          lock.unlock();
          if (!ready) OfferCountFrame(s_);
          for (; blocks_shown_ < blocks; ++blocks_shown_) OfferCountFrame(s_);
          continue;
        }
        if (!piece.chunks.empty()) {
          chunk = std::move(piece.chunks.front());
          piece.chunks.pop_front();
        } else {
          done = true;
        }
      }
      if (done) break;
      work_cv_.notify_all();
      const auto* records = reinterpret_cast<const uint8_t*>(chunk.data());
      const int64_t n = static_cast<int64_t>(chunk.size() / kWorkRecordSize);
      int64_t taken = 0;
      const int e = work.WriteRecords(records, n, taken);
      const int64_t before = s_.RecordNo;
      s_.RecordNo += taken;
      // The record buffer holds the line copied last, as ReadLine leaves it.
      s_.Work.Rec.Assign(RecordText(records + static_cast<size_t>(std::max<int64_t>(taken, 1) - 1) *
                                                  kWorkRecordSize));
      if (e != DosOk) return no_work_file;
      {
        std::lock_guard<std::mutex> lock(m_);
        spare_.push_back(std::move(chunk));
      }
      // The one-thread copy looks at the frame clock every 1024 records.
      if ((before >> 10) != (s_.RecordNo >> 10)) OfferCountFrame(s_);
    }
    if (piece.read_failed) {
      s_.Work.Rec.Assign(piece.failed_line);
      return kReadFailure;
    }
    if (piece.ended) break;
    {
      std::lock_guard<std::mutex> lock(m_);
      head_ = index + 1;
      // The new head's chunks are no longer held against the cap.
      if (head_ < pieces_.size()) {
        waiting_bytes_ -= pieces_[head_].counted;
        pieces_[head_].counted = 0;
      }
    }
    work_cv_.notify_all();
  }
  return nullptr;
}

}  // namespace

int LoadThreads(const LoadOptions& options) { return WorkThreads(options.Threads); }

const char* LoadLinesInPieces(State& s, const std::string& name, int threads, int64_t piece_bytes,
                              const char* no_work_file) {
  PieceLoad load(s, name, std::min(threads, kMaxWorkers), piece_bytes);
  return load.Commit(no_work_file);
}

}  // namespace vz
