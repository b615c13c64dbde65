// The scan of one directory into the work file.
//
// The directory of SearchPath is made current (and stays current), every
// regular file matching the mask is read line by line, and the work file
// gets, for each file in name order, a header record, a separator record
// and the file's kept lines. Progress goes to the work window: the status
// row (file name, its number, the line number), the last kept line on row
// 5, then the counts.
//
// Speed: the scan reads each file through the list file's one reused block
// buffer and, rather than cutting out and judging every line, searches each
// block's complete lines as a whole (search/block_search.h): it stops only
// where a term may occur or a line begins with the header mark, counts the
// line ends in between in bulk, and hands just that one line (its first 80
// bytes) to MatchLine, which alone decides hit, pass-through or skip. A
// line that runs on past the block is read the ordinary way, so the lines,
// their cut at 80 bytes and their numbers are exactly those of reading line
// by line. Records leave through the work file's buffer. The status cells
// change for every line, but drawing them is deferred until a frame is due
// or a file ends, so the grid only ever holds a state the line-by-line scan
// passes through while costing nothing per line.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "results/results.h"
#include "search/block_search.h"
#include "search/search.h"

namespace vz {
namespace {

constexpr std::string_view kShade = "\xB0\xB1\xB2\xDB\xB2\xB1\xB0";
constexpr std::string_view kNoDirectory = "Drive, Path or File does not exist - reissue <S>pecify.";
constexpr std::string_view kBadSpec = "Bad file or path specification - reissue <S>pecify.";
constexpr std::string_view kNoWorkFile = "Work file could not be created - reissue <S>pecify.";
constexpr std::string_view kPrompt = "Command ? > ";

// Window positions of the progress and the counts.
constexpr int kLineLabelCol = 59;  // "Line:"
constexpr int kLineNoCol = 65;
constexpr int kLineNoWidth = 7;
constexpr int kNameWidth = 14;
constexpr int kKeptRow = 5;
constexpr int kSummaryRow = 2;
constexpr int kSkippedRow = 4;
constexpr int kHintRow = 8;
// The restriction limits matching to a line's first 14 characters.
constexpr int kRestrictedWidth = 14;

constexpr std::string_view kDirectoryNumber = " Directory Number ";
// Blanks enough to clear the status row up to "Line:".
constexpr std::string_view kBlanks =
    "                                                                ";
static_assert(kBlanks.size() >= kLineLabelCol);

// About how many lines pass between two questions whether a frame is due.
constexpr int64_t kLinesPerFrameCheck = 256;
// The most bytes of complete lines judged in one go between such questions.
constexpr ptrdiff_t kPieceBytes = 8 * 1024;

// With two terms that must both occur, the block search looks for the one
// that stops it less often, measured on every this many-th block.
constexpr int64_t kBlocksPerRarityCheck = 256;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }
bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The directory to enter for the directory part of SearchPath. A root ("\",
// "/", "C:\", "C:/") stays the root and a bare drive ("C:") keeps the
// current directory; any other part loses its trailing separator; an empty
// part stays empty, so the current directory is scanned.
std::string DirectoryToEnter(std::string_view dir) {
  if (dir.empty()) return {};
  if (dir.size() == 1 && IsSeparator(dir[0])) return std::string(dir);
  if (dir.size() >= 2 && IsDriveLetter(dir[0]) && dir[1] == ':') {
    if (dir.size() == 2) return std::string(dir);
    if (dir.size() == 3 && IsSeparator(dir[2])) return std::string(dir);
  }
  dir.remove_suffix(1);
  return std::string(dir);
}

// Moves the cursor to (x, y) of the window when a text of `width` columns
// fits there; false on a terminal too narrow or short for it, so nothing is
// written anywhere else.
bool MoveToFit(Console& con, int x, int y, int width) {
  if (x + width - 1 > con.WinWidth() || y > con.WinHeight()) return false;
  con.GotoXY(x, y);
  return true;
}

// The last column the file part of the status row may use: the one before
// "Line:", and never the window's last column, so the row cannot wrap.
int StatusRight(const Console& con) { return std::min(kLineLabelCol, con.WinWidth()) - 1; }

// The name of an entry as the status row shows it: the bytes that would act
// on the screen (bell, backspace, line feed, carriage return) show as "?",
// and a name too long for the room before "Line:" keeps its first
// characters, so the row never wraps or overwrites the line counter.
std::string ShownName(std::string_view name, int64_t dir_count, int right) {
  const int digits = static_cast<int>(std::to_string(dir_count).size());
  const int room = right - static_cast<int>(kDirectoryNumber.size()) - digits;
  std::string shown(name.substr(0, static_cast<size_t>(std::max(room, kNameWidth))));
  for (char& c : shown) {
    if (c == 7 || c == 8 || c == 10 || c == 13) c = '?';
  }
  return shown;
}

// Puts the line [begin, stop) into `line` as the list file's reader does:
// its first 80 bytes, zeros after them.
void SetLine(LineText& line, const char* begin, const char* stop) {
  const size_t len = std::min<size_t>(static_cast<size_t>(stop - begin), LineText::kMax);
  std::memcpy(line.Text, begin, len);
  std::memset(line.Text + len, 0, LineText::kMax - len);
  line.Len = static_cast<uint8_t>(len);
}

class Scan {
 public:
  explicit Scan(State& s) : s_(s), con_(s.Con) {}

  void Run();

 private:
  bool Start();
  void CollectWorkFileIds();
  bool IsOwnWorkFile(const std::string& name) const;
  // Scans one entry; false when the work file could not be written.
  bool ScanEntry(const std::string& name);
  // Reads the lines of the open list file; false when the work file could
  // not be written.
  bool ScanLines();
  // Judges the complete lines in [begin, end) of the list file's buffer.
  bool ScanBlock(const char* begin, const char* end);
  // Counts, judges and keeps the line now in s_.Line.
  bool TakeLine();
  // What the block search stops at, from the terms and the term mode.
  void SetUpTriggers();
  // Asks whether a frame is due once about every kLinesPerFrameCheck lines.
  void CountTowardsFrame(int64_t lines);
  // With two terms that must both occur: looks for the rarer one.
  void PickRarerTerm(const char* begin, const char* end);
  void ShowStatusRow(const std::string& name);
  // Draws the deferred status cells into the grid.
  void Draw();
  void PresentIfDue();
  void ShowSummary();
  // A failure message on the window row `row` (0: at the cursor).
  void Fail(std::string_view message, int row);

  State& s_;
  Console& con_;
  std::vector<FileId> work_ids_;
  std::string header_;  // reused from file to file

  // Deferred progress: what changed since the grid last showed it.
  bool number_due_ = false;
  bool kept_due_ = false;
  bool last_was_kept_ = false;  // the line read last was kept
  LineText kept_;               // the line kept last
  int number_end_ = 0;          // column after the widest line number drawn
  int64_t lines_to_check_ = kLinesPerFrameCheck;

  // The block search.
  BlockSearch search_;
  Triggers triggers_;
  bool pick_rarer_ = false;  // two terms that must both occur
  // With one term and no line end in it: the width of the region a line is
  // matched in (80, or 14 with the restriction), so an occurrence found in
  // the block decides the line without MatchLine; 0 otherwise.
  int single_width_ = 0;
  Needle both_[2];
  int64_t probe_hits_[2] = {0, 0};
  int64_t blocks_ = 0;
};

void Scan::Fail(std::string_view message, int row) {
  s_.ScanFailed = true;
  if (row > 0) con_.GotoXY(1, row);
  con_.WriteLn(message);
  con_.Write(kPrompt);
}

bool Scan::Start() {
  const PathParts parts = SplitPath(s_.SearchPath);
  s_.ScanDir = DirectoryToEnter(parts.Dir);
  s_.MaskName = parts.Name;
  s_.MaskExt = parts.Ext;
  s_.ScanFailed = false;
  if (s_.Fs.ChangeDir(s_.ScanDir) != DosOk) {
    Fail(kNoDirectory, 0);
    return false;
  }
  s_.FileMask = s_.MaskName + s_.MaskExt;
  return true;
}

// The work file is recognised under any name or link by its identity: the
// files this run made, the one being written and the result set aside.
void Scan::CollectWorkFileIds() {
  work_ids_ = s_.WorkFileIds;
  work_ids_.push_back(s_.WorkFile.Id());
  if (s_.Previous.File.Id().Known()) work_ids_.push_back(s_.Previous.File.Id());
}

bool Scan::IsOwnWorkFile(const std::string& name) const {
  if (name == kWorkFileName) return true;
  FileId id;
  return s_.Fs.IdentityOf(name, id) == DosOk &&
         std::find(work_ids_.begin(), work_ids_.end(), id) != work_ids_.end();
}

void Scan::Draw() {
  const auto draw_number = [this] {
    if (!number_due_) return;
    number_due_ = false;
    if (!MoveToFit(con_, kLineNoCol, 1, kLineNoWidth)) return;
    con_.WriteInt(s_.LineNo, kLineNoWidth);
    // A number wider than the field leaves no digits behind when a
    // narrower one follows.
    if (con_.WhereY() != 1) return;
    const int end = con_.WhereX();
    if (end < number_end_) {
      con_.Write(kBlanks.substr(0, number_end_ - end));
    } else {
      number_end_ = end;
    }
  };
  const auto draw_kept = [this] {
    if (!kept_due_) return;
    kept_due_ = false;
    if (!MoveToFit(con_, 1, kKeptRow, 1)) return;
    con_.ClrEol();
    // A window narrower than the line shows its start rather than wrapping
    // the rest onto a row that nothing clears again.
    con_.Write(kept_.View().substr(0, con_.WinWidth()));
  };
  // The cursor ends where the last step of the line-by-line scan left it.
  if (last_was_kept_) {
    draw_number();
    draw_kept();
  } else {
    draw_kept();
    draw_number();
  }
}

void Scan::PresentIfDue() {
  if (con_.FrameDue()) {
    Draw();
    con_.Present();
  }
}

void Scan::ShowStatusRow(const std::string& name) {
  Draw();  // the last file's line number and kept line first
  const int right = StatusRight(con_);
  con_.GotoXY(1, 1);
  con_.Write(ShownName(name, s_.DirCount, right), kNameWidth);
  con_.Write(kDirectoryNumber);
  con_.WriteInt(s_.DirCount);
  // Clears what a longer earlier name left, up to "Line:".
  const int end = con_.WhereX();
  if (con_.WhereY() == 1 && end <= right) {
    con_.Write(kBlanks.substr(0, right - end + 1));
    con_.GotoXY(end, 1);
  }
}

bool Scan::ScanEntry(const std::string& name) {
  if (name == kWorkFileName) return true;
  // Opened before anything is written for it: an entry that cannot be
  // opened gets no header and is not counted. The work file under another
  // name (a link to it) is known by the identity of the file opened, which
  // costs no look-up of its own.
  if (s_.ListFile.Open(s_.Fs, name) != DosOk) {
    if (!IsOwnWorkFile(name)) ++s_.SkippedCount;
    return true;
  }
  if (std::find(work_ids_.begin(), work_ids_.end(),
                FileId{s_.ListFile.Device(), s_.ListFile.Inode()}) != work_ids_.end()) {
    s_.ListFile.Close();
    return true;
  }
  header_.assign(kShade);
  header_ += " Scanning Directory ";
  header_ += name;
  header_ += ' ';
  header_ += kShade;
  if (AppendRecord(s_, header_) != DosOk || AppendRecord(s_, " ") != DosOk) {
    s_.ListFile.Close();
    return false;
  }
  ++s_.DirCount;
  ShowStatusRow(name);
  PresentIfDue();

  s_.LineNo = 0;
  // Every block read after the first (a frame was just offered for the new
  // file) gives the screen and the terminal a turn, even inside a line of
  // gigabytes, which the line-counting checks would not see end.
  s_.ListFile.SetBlockHook([this, first = true]() mutable {
    if (first) {
      first = false;
      return;
    }
    PresentIfDue();
  });
  const bool written = ScanLines();
  s_.ListFile.SetBlockHook(nullptr);
  // A file that failed mid-way keeps what it gave and is counted as one
  // that could not be read.
  if (written && s_.ListFile.Error() != DosOk) ++s_.SkippedCount;
  s_.ListFile.Close();
  return written;
}

bool Scan::TakeLine() {
  ++s_.LineNo;
  ++s_.TotalLines;
  number_due_ = true;
  const MatchOutcome outcome = MatchLine(s_);
  last_was_kept_ = outcome != MatchOutcome::Skip;
  if (last_was_kept_) {
    if (AppendRecord(s_, s_.Line.View()) != DosOk) return false;
    kept_ = s_.Line;
    kept_due_ = true;
    if (outcome == MatchOutcome::Hit) ++s_.HitCount;
  }
  return true;
}

bool Scan::ScanLines() {
  TextReader& in = s_.ListFile;
  for (;;) {
    const std::string_view block = in.Peek();
    if (block.empty()) return true;  // the end of the file, or a read error
    const char* const begin = block.data();
    const char* const end = begin + block.size();
    // The complete lines end at the block's last line end, except that a CR
    // as its very last byte may yet be joined by a LF from the next block.
    const char* last = search_.FindLastLineEnd(begin, end);
    if (last == end - 1 && *last == '\r') last = search_.FindLastLineEnd(begin, last);
    const char* const done = last == nullptr ? begin : last + 1;
    // The complete lines go in pieces of a few kilobytes, each ending at a
    // line end, so a frame can show progress between them.
    for (const char* piece = begin; piece != done;) {
      const char* cut = done;
      if (done - piece > kPieceBytes) {
        cut = search_.FindLastLineEnd(piece, piece + kPieceBytes);
        if (cut == nullptr) cut = search_.FindLineEnd(piece + kPieceBytes, done);
        // A CR LF pair stays whole.
        if (*cut == '\r' && cut + 1 != done && cut[1] == '\n') ++cut;
        ++cut;
      }
      const int64_t lines_before = s_.TotalLines;
      if (!ScanBlock(piece, cut)) return false;
      CountTowardsFrame(s_.TotalLines - lines_before);
      piece = cut;
    }
    in.Skip(static_cast<size_t>(done - begin));
    if (done != end) {
      // The line that runs on past the block, read the ordinary way.
      if (in.ReadLine(s_.Line) != DosOk) return true;
      if (!TakeLine()) return false;
      CountTowardsFrame(1);
    }
  }
}

void Scan::CountTowardsFrame(int64_t lines) {
  lines_to_check_ -= lines;
  if (lines_to_check_ <= 0) {
    lines_to_check_ = kLinesPerFrameCheck;
    PresentIfDue();
  }
}

bool Scan::ScanBlock(const char* begin, const char* end) {
  if (pick_rarer_ && blocks_ % kBlocksPerRarityCheck == 0) PickRarerTerm(begin, end);
  ++blocks_;
  const char* line = begin;  // a line start; the search is in its line or later
  const char* from = begin;  // where the search goes on
  // The line judged last, and the line kept last by the judgement made here
  // (not by MatchLine), which go to s_.Line and kept_ once at the end.
  const char* judged = nullptr;
  const char* judged_stop = nullptr;
  const char* kept = nullptr;
  const char* kept_stop = nullptr;
  const auto finish = [&] {
    if (kept != nullptr) {
      SetLine(kept_, kept, kept_stop);
      kept_due_ = true;
    }
    if (judged != nullptr) SetLine(s_.Line, judged, judged_stop);
  };
  for (;;) {
    int64_t passed = 0;
    const char* const q = search_.CountToTrigger(triggers_, begin, from, end, passed);
    if (passed > 0) {
      s_.LineNo += passed;
      s_.TotalLines += passed;
      number_due_ = true;
      last_was_kept_ = false;
      judged = nullptr;
    }
    if (q == end) break;
    const bool header =
        static_cast<uint8_t>(*q) == 0xB0 && (q == begin || q[-1] == '\r' || q[-1] == '\n');
    bool occurs = false;
    for (int i = 0; !header && !occurs && i < triggers_.Count; ++i) {
      occurs = OccursAt(triggers_.N[i], q, end);
    }
    if (!header && !occurs) {
      // The search goes on after q; q itself may be a line end (a probe
      // need not be the term's first byte).
      if (*q == '\r' || (*q == '\n' && !(q != begin && q[-1] == '\r'))) {
        ++s_.LineNo;
        ++s_.TotalLines;
        number_due_ = true;
        last_was_kept_ = false;
        judged = nullptr;
      }
      from = q + 1;
      continue;
    }
    // The line that holds q.
    const char* const before = search_.FindLastLineEnd(line, q);
    const char* const start = before == nullptr ? line : before + 1;
    const char* const stop = search_.FindLineEnd(q, end);
    if (!header && single_width_ > 0) {
      // One term, found here first in its line, and the line holds no header
      // mark: it is a hit exactly when this occurrence lies within the
      // region MatchLine looks at.
      ++s_.LineNo;
      ++s_.TotalLines;
      number_due_ = true;
      last_was_kept_ = static_cast<size_t>(q - start) + triggers_.N[0].Term.size() <=
                       static_cast<size_t>(single_width_);
      judged = start;
      judged_stop = stop;
      if (last_was_kept_) {
        const size_t len = std::min<size_t>(static_cast<size_t>(stop - start), LineText::kMax);
        // The record AppendRecord makes (the length byte, the text, zeros),
        // built straight in the work file's buffer.
        if (s_.WorkFile.WriteText(static_cast<uint8_t>(len), std::string_view(start, len)) !=
            DosOk) {
          finish();
          return false;
        }
        kept = start;
        kept_stop = stop;
        ++s_.HitCount;
      }
    } else {
      SetLine(s_.Line, start, stop);
      judged = nullptr;
      if (!TakeLine()) {
        finish();
        return false;
      }
      if (last_was_kept_) kept = nullptr;
    }
    line = stop + 1;
    if (*stop == '\r' && line < end && *line == '\n') ++line;
    from = line;
  }
  if (line != end) {
    // The line buffer holds the line read last, as reading line by line
    // leaves it.
    const char* stop = end - 1;
    if (*stop == '\n' && stop > line && stop[-1] == '\r') --stop;
    const char* const before = search_.FindLastLineEnd(line, stop);
    judged = before == nullptr ? line : before + 1;
    judged_stop = stop;
  }
  finish();
  return true;
}

void Scan::SetUpTriggers() {
  const std::string_view first = s_.Target.View(), second = s_.SecondTerm.View();
  triggers_ = Triggers{};
  pick_rarer_ = false;
  single_width_ = 0;
  const auto add = [this](std::string_view term) {
    Needle& n = triggers_.N[triggers_.Count++];
    n = MakeNeedle(term);
    triggers_.MaxProbe = std::max({triggers_.MaxProbe, n.K1, n.K2});
  };
  // A line is kept only when MatchLine finds a term in it or it begins with
  // the header mark, so the search stops at every possible occurrence of a
  // term that can make a hit. An empty term never occurs, and neither does
  // one holding a line end (typed as Ctrl-J): no line holds one, and an
  // occurrence across a line end must not stop the search.
  const auto occurs_in_lines = [](std::string_view term) {
    return !term.empty() && term.find_first_of("\r\n") == std::string_view::npos;
  };
  switch (s_.TermMode) {
    case TermSingle:
      if (occurs_in_lines(first)) {
        add(first);
        single_width_ = s_.RestrictAnswer == 'Y' ? kRestrictedWidth : LineText::kMax;
      }
      break;
    case TermBoth:
      if (occurs_in_lines(first) && occurs_in_lines(second)) {
        both_[0] = MakeNeedle(first);
        both_[1] = MakeNeedle(second);
        probe_hits_[0] = probe_hits_[1] = 0;
        blocks_ = 0;
        pick_rarer_ = true;
        add(first);
      }
      break;
    case TermEither:
      if (occurs_in_lines(first)) add(first);
      if (occurs_in_lines(second)) add(second);
      break;
    default:
      break;
  }
}

void Scan::PickRarerTerm(const char* begin, const char* end) {
  probe_hits_[0] += search_.CountProbeHits(both_[0], begin, end);
  probe_hits_[1] += search_.CountProbeHits(both_[1], begin, end);
  const Needle& n = both_[probe_hits_[1] < probe_hits_[0] ? 1 : 0];
  triggers_.N[0] = n;
  triggers_.MaxProbe = std::max(n.K1, n.K2);
}

void Scan::ShowSummary() {
  con_.GotoXY(1, kSummaryRow);
  con_.WriteInt(s_.DirCount);
  con_.Write(" Directories were scanned containing ");
  con_.WriteInt(s_.TotalLines);
  con_.WriteLn(" lines.");
  con_.WriteInt(s_.HitCount);
  con_.WriteLn(" hits were found.");
  if (s_.SkippedCount > 0) {
    con_.GotoXY(1, kSkippedRow);
    con_.WriteInt(s_.SkippedCount);
    con_.Write(" Directories could not be read.");
  }
  con_.GotoXY(1, kHintRow);
  con_.Write("Hit <F> to see lines returned by SEARCH");
}

void Scan::Run() {
  if (!Start()) return;
  std::string name;
  if (s_.Fs.FindFirst(s_.FileMask, s_.FindAttr, name) != DosOk) {
    Fail(kBadSpec, kSummaryRow);
    return;
  }
  // When nothing can be made, the work file keeps the last result and its
  // reading position.
  if (CreateWorkFile(s_) != DosOk) {
    Fail(kNoWorkFile, kSummaryRow);
    return;
  }
  SetUpTriggers();
  if (MoveToFit(con_, kLineLabelCol, 1, 5)) con_.Write("Line:");

  // A work file that fills up part way is made afresh in the private place
  // and the scan starts over there, so the result is always whole.
  for (;;) {
    CollectWorkFileIds();
    s_.DirCount = 0;
    s_.TotalLines = 0;
    s_.HitCount = 0;
    s_.SkippedCount = 0;
    s_.LineNo = 0;
    bool written = true;
    do {
      written = ScanEntry(name);
    } while (written && s_.Fs.FindNext(name) == DosOk);
    Draw();
    // A full disk may show only when the last records leave the buffer.
    if (CloseWorkFile(s_) != DosOk) written = false;
    if (written) break;
    if (RemakeWorkFileInPrivatePlace(s_) != DosOk ||
        s_.Fs.FindFirst(s_.FileMask, s_.FindAttr, name) != DosOk) {
      AbandonWorkFile(s_);
      Fail(kNoWorkFile, kSummaryRow);
      return;
    }
  }
  ShowSummary();
}

}  // namespace

void ScanFiles(State& s) { Scan(s).Run(); }

}  // namespace vz
