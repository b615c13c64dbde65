// Load (L) and save (W): the work file to and from a text file.
//
// W writes one line per record, in record order, each ended by CR LF; a
// separator becomes a line holding one space. The file is written beside
// the target and put in its place only once complete, so a failed W never
// destroys an earlier file of that name, and the work file keeps its
// reading position. L turns every line of any text file into a record cut
// to 80 bytes and shows the first page.
//
// Row 6 shows "Processing record number " and the count of records copied.
// The count is drawn into the grid whenever the terminal is about to be
// refreshed and once at the end, so a long copy spends its time copying,
// and the screen only ever shows counts the copy really reached.
//
// Each failure is one line and the prompt "Command ? > ", written where the
// cursor stands: under the typed path, or under the progress row once the
// copy has begun.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "results/results.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vz {
namespace {

constexpr const char* kPrompt = "Command ? > ";
constexpr const char* kNoWorkFile = "Work file could not be created - reissue <L>oad.";
constexpr int64_t kFrameCheckMask = 1023;  // look at the frame clock every 1024 records

void Fail(State& s, const char* message) {
  s.Con.WriteLn(message);
  s.Con.Write(kPrompt);
}

// A failure once the progress row is on the screen: that row is ended first.
void FailAfterProgress(State& s, const char* message) {
  s.Con.WriteLn();
  Fail(s, message);
}

void DrawCount(State& s) {
  s.Con.GotoXY(26, 6);
  s.Con.WriteInt(s.RecordNo);
}

void CountRecord(State& s) {
  ++s.RecordNo;
  if ((s.RecordNo & kFrameCheckMask) == 0 && s.Con.FrameDue()) {
    DrawCount(s);
    s.Con.Present();
  }
}

void StartProgress(State& s) {
  s.Con.GotoXY(1, 6);
  s.Con.Write("Processing record number ");
}

void EndProgress(State& s) {
  if (s.RecordNo > 0) DrawCount(s);
}

// Finds the line ends of a stretch one after another: the CR and LF bytes
// are found 64 at a time as the bits of a mask (sixteen bytes a compare
// where the processor has SSE2, as every x86-64 does), so each line costs a
// look at the next bit rather than a search of its own.
class LineEnds {
 public:
  LineEnds(const char* begin, const char* end) : base_(begin), end_(end) { Load(); }

  // The first CR or LF at or after `from`, or the stretch's end.
  const char* Next(const char* from) {
    if (from - base_ >= kChunk) {
      base_ = from;  // past the bits at hand (after a long line)
      Load();
    }
    for (;;) {
      const uint64_t m = mask_ & (~uint64_t{0} << (from - base_));
      if (m != 0) return base_ + __builtin_ctzll(m);
      if (end_ - base_ <= kChunk) return end_;
      base_ += kChunk;
      from = base_;
      Load();
    }
  }

 private:
  static constexpr ptrdiff_t kChunk = 64;

  void Load() {
    mask_ = 0;
    ptrdiff_t i = 0;
#if defined(__SSE2__)
    if (end_ - base_ >= kChunk) {
      const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
      for (; i < kChunk; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base_ + i));
        const auto bits = static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))));
        mask_ |= uint64_t{bits} << i;
      }
      return;
    }
#endif
    for (; i < kChunk && base_ + i < end_; ++i) {
      if (base_[i] == '\r' || base_[i] == '\n') mask_ |= uint64_t{1} << i;
    }
  }

  const char* base_;  // the first byte the mask stands for
  const char* end_;
  uint64_t mask_ = 0;  // bit i: a CR or LF at base_ + i
};

// Copies the lines of AuxIn into the work file, one record each; the
// failure message, or null. The lines that lie whole in the reader's block
// are cut out of it in place; the one that runs on past the block (or ends
// in a CR whose LF may come with the next block) is read by ReadLine, so
// the lines and their cut at 80 bytes are exactly ReadLine's.
const char* LoadLines(State& s) {
  TextReader& in = s.AuxIn;
  for (;;) {
    const std::string_view block = in.Peek();
    if (block.empty()) return nullptr;  // the end (a read error here ends it too, as Eof does)
    const char* p = block.data();
    const char* const end = p + block.size();
    const char* last = nullptr;  // the line copied last from the block
    size_t last_len = 0;
    LineEnds ends(p, end);
    for (;;) {
      const char* const stop = ends.Next(p);
      if (stop == end || (*stop == '\r' && stop + 1 == end)) break;
      last = p;
      last_len = std::min<size_t>(static_cast<size_t>(stop - p), LineText::kMax);
      CountRecord(s);
      // The record AppendRecord makes (the length byte, the text, zeros),
      // built straight in the work file's buffer.
      if (s.WorkFile.WriteText(static_cast<uint8_t>(last_len), std::string_view(last, last_len)) !=
          DosOk) {
        s.Rec.Assign(std::string_view(last, last_len));
        return kNoWorkFile;
      }
      p = stop + 1;
      if (*stop == '\r' && *p == '\n') ++p;
    }
    // The record buffer holds the line read last, as ReadLine leaves it.
    if (last != nullptr) s.Rec.Assign(std::string_view(last, last_len));
    in.Skip(static_cast<size_t>(p - block.data()));
    if (p != end) {
      if (in.ReadLine(s.Rec) != DosOk) return "File could not be read - reissue <L>oad.";
      CountRecord(s);
      if (AppendRecord(s, s.Rec.View()) != DosOk) {
        return kNoWorkFile;
      }
    }
  }
}

// Writes every record from the work file's position on to `out`, one line
// each, as ReadRecord reads them (text cut to 80 bytes); false when a record
// could not be read or a line written. The records are taken straight from
// the work file's read-ahead block, a block at a time.
bool SaveLines(State& s, TextWriter& out) {
  for (;;) {
    const uint8_t* records = nullptr;
    int64_t n = 0;
    if (s.WorkFile.PeekRecords(records, n) != DosOk) return false;
    if (n == 0) return true;
    int64_t used = 0;
    bool written = true;
    const uint8_t* rec = records;
    while (used < n && written) {
      rec = records + used * static_cast<int64_t>(kWorkRecordSize);
      ++used;
      CountRecord(s);
      const uint8_t len = std::min<uint8_t>(rec[0], LineText::kMax);
      written =
          out.WriteLine(std::string_view(reinterpret_cast<const char*>(rec + 1), len)) == DosOk;
    }
    // The record buffer holds the record read last, as ReadRecord leaves it.
    s.Rec.Len = std::min<uint8_t>(rec[0], LineText::kMax);
    std::memcpy(s.Rec.Text, rec + 1, s.Rec.Len);
    s.WorkFile.Seek(s.WorkFile.Position() + used);
    if (!written) return false;
  }
}

std::string AskPath(State& s, const char* question) {
  s.Con.ClrScr();
  s.RecordNo = 0;
  s.Con.Write(question);
  return ReadField(s.Con, LineEditor::kMaxLine);
}

}  // namespace

void LoadResults(State& s) {
  s.FileName = AskPath(s, "Enter file path for load: ");
  if (s.FileName.empty()) return Fail(s, "File not found - reissue <L>oad.");
  if (IsWorkFile(s, s.FileName)) return Fail(s, "File is the work file - reissue <L>oad.");
  if (s.AuxIn.Open(s.Fs, s.FileName) != DosOk) return Fail(s, "File not found - reissue <L>oad.");
  if (CreateWorkFile(s) != DosOk) {
    s.AuxIn.Close();
    return Fail(s, kNoWorkFile);
  }

  StartProgress(s);
  // Every block read gives the screen and the terminal a turn, even inside
  // a line of gigabytes, where no record is counted for a long time.
  s.AuxIn.SetBlockHook([&s] {
    if (!s.Con.FrameDue()) return;
    if (s.RecordNo > 0) DrawCount(s);
    s.Con.Present();
  });
  const char* failure = nullptr;
  // A work file that fills up part way is made afresh in the private place
  // and the load starts over there from the first line.
  for (;;) {
    failure = LoadLines(s);
    if (CloseWorkFile(s) != DosOk && failure == nullptr) failure = kNoWorkFile;
    if (failure != kNoWorkFile) break;
    s.AuxIn.Close();
    if (RemakeWorkFileInPrivatePlace(s) != DosOk || s.AuxIn.Open(s.Fs, s.FileName) != DosOk) break;
    s.RecordNo = 0;
  }
  EndProgress(s);
  s.AuxIn.SetBlockHook(nullptr);
  s.AuxIn.Close();
  if (failure == kNoWorkFile) {
    // No place could hold it: the result in use stays as it was.
    AbandonWorkFile(s);
    return FailAfterProgress(s, failure);
  }
  // What was loaded is browsable even after a read failure; the message
  // says the load did not complete.
  OpenWorkFileForReading(s);
  if (failure != nullptr) return FailAfterProgress(s, failure);
  ShowPage(s);
}

void SaveResults(State& s) {
  s.FileName = AskPath(s, "Enter file path for save: ");
  if (s.FileName.empty()) return Fail(s, "File could not be written - reissue <W>rite.");
  if (IsWorkFile(s, s.FileName)) return Fail(s, "File is the work file - reissue <W>rite.");
  // A writer of this command alone: should the copy stop half way, it is
  // dropped unclosed, which abandons the new file and leaves the target be.
  TextWriter out;
  if (out.CreateReplacing(s.Fs, s.FileName) != DosOk) {
    return Fail(s, "File could not be written - reissue <W>rite.");
  }

  const bool have = s.HaveResult && s.WorkFile.IsOpen();
  const int64_t old_pos = have ? s.WorkFile.Position() : 0;
  if (have) s.WorkFile.Seek(0);
  StartProgress(s);
  const bool ok = !have || SaveLines(s, out);
  EndProgress(s);
  // Close renames the new file over the target only when every line was
  // written; after a failed write it removes the new file instead.
  if (!ok || out.Close() != DosOk) {
    if (have) s.WorkFile.Seek(old_pos);
    return FailAfterProgress(s, "File could not be written - reissue <W>rite.");
  }
  s.Con.Write(" ");
  s.Con.WriteLn();
  s.Con.Write("Command? > ");
}

}  // namespace vz
