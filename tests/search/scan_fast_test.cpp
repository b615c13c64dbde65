// SPDX-License-Identifier: MIT
// The scan against a plain line-by-line reference.
//
// The scan searches whole blocks of lines at once and judges only the lines
// around what it finds; this must give exactly what reading every line with
// the list file's reader and judging it with MatchLine gives: the same work
// file, the same counts and the same screen, and frames that only ever show
// a state the line-by-line scan passes through. Each case builds files that
// put the hard spots where the block search meets its limits (the read
// block's edges, the 80-byte cut, the 14-character region, CR LF pairs,
// header marks, probes that land on line ends) and compares the two; the
// randomized cases are seeded, so a failure repeats.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "results/results.h"
#include "search/query/query.h"
#include "search/scan/scan_testing.h"
#include "tests/support/models.h"
#include "tests/support/support.h"
#include "tests/support/utf16.h"

namespace vz {
namespace {

using test::kShade;
using test::ModelMatch;
using test::StatusRow;
using test::Upper;
using test::Utf8Form;

constexpr size_t kBlock = TextReader::kBufferSize;

struct File {
  std::string name, bytes;
};

struct Search {
  std::string target;  // as typed
  char restrict = 'N';
};

// What the line-by-line scan gives, and every state its screen passes
// through (file number, line number shown, line kept last).
struct Reference {
  std::string work;
  int64_t dirs = 0, lines = 0, hits = 0;
  std::string last_name;
  int64_t shown_line = -1;  // the line number the status row shows at the end
  std::string kept;         // the line kept last
  struct Step {
    int64_t dir, line;
    std::string kept;
  };
  std::vector<Step> steps;
};

Reference LineByLine(const std::string& dir, std::vector<File> files, const Search& search) {
  Console con(80, 25, true, nullptr);
  FileSystem fs;
  State st(con, fs);
  EXPECT_EQ(fs.ChangeDir(dir), DosOk);
  st.Query.Target.Assign(Upper(search.target));
  ParseTarget(st.Query);
  st.Query.RestrictAnswer = search.restrict;
  std::sort(files.begin(), files.end(),
            [](const File& a, const File& b) { return a.name < b.name; });
  Reference ref;
  for (const File& f : files) {
    ref.work += test::WorkRecordBytes(test::Header(f.name));
    ref.work += test::WorkRecordBytes(" ");
    ++ref.dirs;
    ref.last_name = f.name;
    ref.steps.push_back({ref.dirs, ref.shown_line, ref.kept});
    TextReader in;
    EXPECT_EQ(in.Open(fs, f.name), DosOk);
    int64_t line_no = 0;
    LineText line, upper;
    while (!in.Eof()) {
      if (in.ReadLine(line) != DosOk) break;
      ++line_no;
      ++ref.lines;
      const MatchOutcome outcome = MatchLine(TermsOf(st.Query), line, upper);
      EXPECT_EQ(outcome, ModelMatch(st.Query, line.View()))
          << "line " << line_no << " of " << f.name;
      if (outcome != MatchOutcome::Skip) {
        ref.work += test::WorkRecordBytes(line.View());
        ref.kept = std::string(line.View());
        if (outcome == MatchOutcome::Hit) ++ref.hits;
      }
      ref.shown_line = line_no;
      ref.steps.push_back({ref.dirs, line_no, ref.kept});
    }
  }
  return ref;
}

// Window row 5 as it shows `kept` after the scan drew it there.
std::string KeptRow(const std::string& kept) {
  Console con(80, 25, true, nullptr);
  con.Window(1, 2, 80, 25);
  con.GotoXY(1, 5);
  con.ClrEol();
  con.WriteShown(DisplayForm(kept));
  return test::WindowRow(con, 5);
}

// The file number on a shown status row, -1 when none stands there.
int64_t DirNumber(const std::string& row) {
  const std::string label = " Directory Number ";
  const size_t at = row.find(label);
  if (at == std::string::npos) return -1;
  return std::stoll(row.substr(at + label.size()));
}

// The line number on a shown status row, -1 when none stands there.
int64_t ShownLine(const std::string& row) {
  if (row.size() <= 64) return -1;
  const std::string digits = row.substr(64);
  const size_t at = digits.find_first_not_of(' ');
  return at == std::string::npos ? -1 : std::stoll(digits.substr(at));
}

struct FrameHost : test::ScriptedHost {
  FrameHost() {
    on_present = [this](const Console& con) {
      frames.push_back({test::WindowRow(con, 1), test::WindowRow(con, 5)});
    };
  }
  struct Frame {
    std::string status, kept;
  };
  std::vector<Frame> frames;
};

// A worker's random pause before it takes a job or hands over a result, so
// that the workers finish in ever other orders.
std::function<void()> RandomDelay(unsigned seed) {
  auto state = std::make_shared<std::atomic<uint32_t>>(seed);
  return [state] {
    uint32_t x = state->fetch_add(0x9E3779B9u) * 2654435761u;
    x ^= x >> 15;
    for (uint32_t i = x % 64; i > 0; --i) std::this_thread::yield();
  };
}

// How the scan is run: threads, and the size of the pieces a file is cut
// into (small, so the test's files are cut often).
struct ScanRun {
  int threads;
  int64_t piece_bytes;
  std::function<void()> also = nullptr;  // runs in the workers after the random delay
  bool early = false;                    // every file read while the directory is listed
  // Every file dropped from the system's cache before the scan, so that it
  // comes from the disk (read ahead, a large file in longer pieces).
  bool cold = false;
};
const ScanRun kRuns[] = {{1, 0},
                         {2, 4096},
                         {3, 65537},
                         {8, 200000},
                         {16, 4099},
                         {4, 0, nullptr, true},
                         {3, 4096, nullptr, true}};

void ExpectSameAsLineByLine(const std::vector<File>& files, const Search& search,
                            const std::string& what, const Reference& ref, const std::string& dir,
                            const ScanRun& run);

// Writes `files` into the directory `dir`, runs the scan there at every
// thread count and compares everything with the reference.
void ExpectSameAsLineByLineIn(const std::string& dir, const std::vector<File>& files,
                              const Search& search, const std::string& what,
                              const std::vector<ScanRun>& runs) {
  SCOPED_TRACE(what + " / target '" + search.target + "' restrict " + search.restrict);
  for (const File& f : files) {
    std::ofstream out(dir + "/" + f.name, std::ios::binary | std::ios::trunc);
    out.write(f.bytes.data(), static_cast<std::streamsize>(f.bytes.size()));
    ASSERT_TRUE(out.flush()) << "cannot write " << f.name;
  }
  const Reference ref = LineByLine(dir, files, search);
  for (const ScanRun& run : runs) {
    ExpectSameAsLineByLine(files, search, what, ref, dir, run);
    if (::testing::Test::HasFailure()) return;
  }
}

// The same in a fresh scratch directory.
void ExpectSameAsLineByLine(const std::vector<File>& files, const Search& search,
                            const std::string& what,
                            const std::vector<ScanRun>& runs = {std::begin(kRuns),
                                                                std::end(kRuns)}) {
  test::TempDir dir;
  ExpectSameAsLineByLineIn(dir.Path(), files, search, what, runs);
}

// What became of the scan's inputs while it ran, when something outside
// the test changed them ("" when every file still holds what was written):
// a scan of a directory that was emptied under it rightly finds its files
// gone, and that is no fault of the scan.
std::string ChangedFromOutside(const std::string& dir, const std::vector<File>& files) {
  for (const File& f : files) {
    if (test::ReadFileBytes(dir + "/" + f.name) != f.bytes) {
      return "the test's file " + dir + "/" + f.name +
             " was removed or changed by something other than the scan while the scan ran";
    }
  }
  return "";
}

void ExpectSameAsLineByLine(const std::vector<File>& files, const Search& search,
                            const std::string&, const Reference& ref, const std::string& dir_path,
                            const ScanRun& run) {
  SCOPED_TRACE("threads " + std::to_string(run.threads) + ", pieces of " +
               std::to_string(run.piece_bytes) + (run.early ? ", read while listed" : "") +
               (run.cold ? ", from the disk" : ""));
  if (run.cold) {
    for (const File& f : files) {
      // Where the pages cannot be dropped (a file system in memory) the
      // files come from the cache, and this run is as any other.
      if (!f.bytes.empty() && !test::DropFromCache(dir_path + "/" + f.name)) {
        GTEST_SKIP() << "the system's cache keeps " << f.name << " here";
      }
    }
  }
  FrameHost host;
  host.frame_due = true;  // a frame at every chance, to see every state shown
  Console con(80, 25, true, &host);
  con.Window(1, 2, 80, 25);
  FileSystem fs;
  State st(con, fs);
  st.Query.SearchPath = dir_path + "/*";
  st.Query.Target.Assign(Upper(search.target));
  ParseTarget(st.Query);
  st.Query.RestrictAnswer = search.restrict;
  ScanOptions options;
  options.Threads = run.threads;
  options.PieceBytes = run.piece_bytes;
  ScanTestHooks hooks;
  hooks.ReadAllWhileListing = run.early;
  const std::function<void()> delay =
      RandomDelay(static_cast<unsigned>(run.threads * 7919 + files.size()));
  hooks.Shake = delay;
  if (run.also) {
    hooks.Shake = [delay, also = run.also] {
      delay();
      also();
    };
  }
  ScanFilesWith(st, options, hooks);
  ASSERT_FALSE(st.ScanFailed);
  CloseWorkFile(st);
  // The result is where the scan made it: in the scanned directory, or,
  // where that directory's disk could not take it, in the private place,
  // where the scan started over.
  const std::string work_path = st.Work.WorkPath;
  const std::string here = dir_path + "/" + kWorkFileName;
  const std::string private_place =
      st.Work.WorkTempDir.empty() ? "" : st.Work.WorkTempDir + "/" + kWorkFileName;
  EXPECT_TRUE(work_path == here || work_path == private_place)
      << "the work file is at " << work_path << ", neither " << here << " nor "
      << (private_place.empty() ? "in a private place" : private_place);
  const std::string work = test::ReadFileBytes(work_path);
  DeleteWorkFiles(st);
  if (st.Counts.DirCount != ref.dirs || st.Counts.SkippedCount != 0 || work != ref.work) {
    const std::string changed = ChangedFromOutside(dir_path, files);
    ASSERT_EQ(changed, "");
  }

  EXPECT_EQ(st.Counts.DirCount, ref.dirs);
  EXPECT_EQ(st.Counts.TotalLines, ref.lines);
  EXPECT_EQ(st.Counts.HitCount, ref.hits);
  EXPECT_EQ(st.Counts.SkippedCount, 0);
  EXPECT_EQ(work.size(), ref.work.size());
  if (work != ref.work) {
    // The first record that differs, readable.
    size_t at = 0;
    while (at < std::min(work.size(), ref.work.size()) && work[at] == ref.work[at]) ++at;
    const size_t rec = at / kWorkRecordSize;
    // The text of record `rec` of `bytes`, "" past its end.
    const auto text = [rec](const std::string& bytes) {
      const size_t from = rec * kWorkRecordSize + 1;
      return from < bytes.size() ? bytes.substr(from, 80) : std::string();
    };
    ADD_FAILURE() << "work files differ from record " << rec << ": '" << text(work) << "' where '"
                  << text(ref.work) << "' was expected";
  }
  EXPECT_EQ(test::WindowRow(con, 1), StatusRow(ref.last_name, ref.dirs, ref.shown_line));
  EXPECT_EQ(test::WindowRow(con, 5), KeptRow(ref.kept));
  EXPECT_EQ(test::WindowRow(con, 2), std::to_string(ref.dirs) +
                                         " Directories were scanned containing " +
                                         std::to_string(ref.lines) + " lines.");
  EXPECT_EQ(test::WindowRow(con, 3), std::to_string(ref.hits) + " hits were found.");
  EXPECT_EQ(test::WindowRow(con, 8), "Hit <F> to see lines returned by SEARCH");

  // Each frame shows a state of the line-by-line scan, in the scan's order.
  // A scan that started over (the disk could not take its work file) shows
  // the files again from the first: the frames of the attempt that made the
  // result are checked, and until that attempt passes its first line (or
  // keeps its first), the screen still shows the line number (or the kept
  // line) the attempt before left, one the line-by-line scan passes too.
  std::vector<std::string> names;
  for (const File& f : files) names.push_back(f.name);
  std::sort(names.begin(), names.end());
  size_t from = 0;
  for (size_t i = 0; i < host.frames.size(); ++i) {
    const int64_t dir_no = DirNumber(host.frames[i].status);
    ASSERT_GE(dir_no, 1) << host.frames[i].status;
    ASSERT_LE(dir_no, static_cast<int64_t>(names.size())) << host.frames[i].status;
    ASSERT_EQ(host.frames[i].status.substr(0, 58),
              StatusRow(names[dir_no - 1], dir_no, -1).substr(0, 58));
    if (i > 0 && dir_no < DirNumber(host.frames[i - 1].status)) from = i;
  }
  const bool again = from > 0;
  const auto left_line = [&ref, again](int64_t line) {
    return again && std::any_of(ref.steps.begin(), ref.steps.end(),
                                [line](const Reference::Step& s) { return s.line == line; });
  };
  const auto left_kept = [&ref, again](const std::string& row) {
    return again && std::any_of(ref.steps.begin(), ref.steps.end(),
                                [&row](const auto& s) { return KeptRow(s.kept) == row; });
  };
  size_t next = 0;
  for (size_t at = from; at < host.frames.size(); ++at) {
    const FrameHost::Frame& f = host.frames[at];
    const int64_t dir_no = DirNumber(f.status);
    const int64_t line = ShownLine(f.status);
    bool found = false;
    for (size_t i = next; i < ref.steps.size() && ref.steps[i].dir <= dir_no && !found; ++i) {
      const Reference::Step& step = ref.steps[i];
      const bool line_ok = step.line == line || (step.line == -1 && left_line(line));
      const bool kept_ok = KeptRow(step.kept) == f.kept || (step.kept.empty() && left_kept(f.kept));
      if (step.dir == dir_no && line_ok && kept_ok) {
        found = true;
        next = i;
      }
    }
    ASSERT_TRUE(found) << "a frame shows a state the scan never passed through: '" << f.status
                       << "' with '" << f.kept << "'";
  }
}

// ---------------------------------------------------------------------------
// Hard spots, one at a time

// Filler lines of `len` bytes each (line end included) up to `size` bytes.
std::string Filler(size_t size, const std::string& eol = "\n", size_t len = 40) {
  std::string out;
  std::string line(len - eol.size(), 'a');
  for (size_t i = 0; i < line.size(); i += 7) line[i] = ' ';
  while (out.size() + len <= size) out += line + eol;
  out.append(size - out.size(), 'b');  // the rest of the last line
  return out;
}

TEST(ScanFast, ATermAcrossTheReadBlockEdge) {
  for (size_t before : {1u, 2u, 3u, 4u}) {
    // The line starts a little before the edge; the term's bytes straddle it.
    std::string bytes = Filler(kBlock - 20) + "\n";
    bytes += std::string(20 - before - 1, 'c') + "xYzZy tail\n";
    bytes += Filler(1000) + "\n";
    ExpectSameAsLineByLine({{"edge.txt", bytes}}, {"xyzzy"}, "term across the edge");
  }
}

TEST(ScanFast, ALineRunningPastTheBlockIsReadWhole) {
  // A line longer than the read block: the term early in it is a hit, one
  // far past byte 80 is not; a line of several blocks in the middle.
  std::string bytes = Filler(5000) + "\nxyzzy " + std::string(kBlock + 100, 'd') + "\n";
  bytes += std::string(kBlock * 2, 'e') + "xyzzy\n";
  bytes += "last xyzzy\n";
  ExpectSameAsLineByLine({{"long.txt", bytes}}, {"xyzzy"}, "lines longer than a block");
}

TEST(ScanFast, TheCutAtEightyBytesDecides) {
  std::string bytes;
  for (int at = 70; at <= 90; ++at) {
    bytes += std::string(at, '.') + "XYZZY" + std::string(30, '.') + "\r\n";
  }
  ExpectSameAsLineByLine({{"cut.txt", bytes}}, {"xyzzy"}, "term around byte 80");
  ExpectSameAsLineByLine({{"cut.txt", bytes}}, {"zz"}, "short term around byte 80");
}

TEST(ScanFast, OnlyTheFourteenCharacterRegionCountsWhenRestricted) {
  std::string bytes;
  for (int at = 0; at <= 16; ++at) {
    bytes += std::string(at, ' ') + "dos" + std::string(20, '-') + "\n";
    bytes += std::string(at, '_') + "dos\n";  // lines shorter than 14 too
  }
  // Named, so that it outlives the loop over the targets.
  const std::string dashes(14, '-');
  for (const char* target : {"dos", "DOS&--", "x|dos", dashes.c_str()}) {
    ExpectSameAsLineByLine({{"names.txt", bytes}}, {target, 'Y'}, "restricted");
  }
}

TEST(ScanFast, CrLfPairsAcrossTheReadBlockEdge) {
  for (const std::string& at_edge :
       {std::string("\r\n"), std::string("\r\r"), std::string("\rx"), std::string("\n\n")}) {
    // The edge falls between the two bytes.
    std::string bytes = Filler(kBlock, "\r\n");
    bytes.back() = at_edge[0];
    bytes += at_edge[1];
    bytes += "xyzzy after the edge\r\n" + Filler(3000, "\r\n") + "\r\n";
    ExpectSameAsLineByLine({{"crlf.txt", bytes}}, {"xyzzy"}, "line end at the edge");
    ExpectSameAsLineByLine({{"crlf.txt", bytes}}, {"edge"}, "line end at the edge");
  }
}

TEST(ScanFast, HeaderLinesPassThroughABigFile) {
  std::mt19937 rng(5);
  std::string bytes;
  while (bytes.size() < 3 * kBlock) {
    const size_t r = rng() % 100;
    if (r < 3) {
      bytes += kShade + " Scanning Directory X.TXT " + kShade;
    } else if (r < 5) {
      bytes += "\xB0 a line that begins with the header mark";
    } else if (r < 10) {
      bytes +=
          "mid-line marks: 25\xC2\xB0"
          "C \xD0\xB0\xD0\xB0";
    } else if (r < 12) {
      bytes += "Game over";
    } else {
      bytes += Filler(30 + rng() % 50, "").substr(0, 30);
    }
    bytes += (r % 3 == 0) ? "\r\n" : "\n";
    // Now and then a header mark just at a block edge.
    if (bytes.size() % kBlock > kBlock - 60 && rng() % 4 == 0) {
      bytes += std::string(kBlock - bytes.size() % kBlock - 1, '-') + "\n\xB0 at the edge\n";
    }
  }
  ExpectSameAsLineByLine({{"saved.txt", bytes}}, {"game"}, "headers in a big file");
  ExpectSameAsLineByLine({{"saved.txt", bytes}}, {"&x"}, "headers only: no term can occur");
  ExpectSameAsLineByLine({{"saved.txt", bytes}}, {"scanning"}, "a term in the headers");
}

TEST(ScanFast, ProbesThatLandOnLineEndsLoseNoLine) {
  // In "EXZ" the rarest bytes come after the first, so a possible start of
  // the term may sit on a line end: "\nxz", "\rxz", "\r\nxz".
  std::string bytes;
  for (int i = 0; i < 3000; ++i) bytes += (i % 3 == 0 ? "a\nxz" : i % 3 == 1 ? "b\rxz" : "c\r\nxz");
  bytes += "\nexz\n";
  ExpectSameAsLineByLine({{"probes.txt", bytes}}, {"exz"}, "probes on line ends");
  ExpectSameAsLineByLine({{"probes.txt", bytes}}, {"exz&c"}, "probes on line ends, two terms");
  ExpectSameAsLineByLine({{"probes.txt", bytes}}, {"q|exz"}, "probes on line ends, either");
}

TEST(ScanFast, TheEndOfTheTextEndsTheSearch) {
  // Ctrl-Z ends a file; a last line without a line end is read; a file
  // with nothing in it, one with only line ends.
  const std::string z = "xyzzy one\r\nxyzzy two\x1Axyzzy after the end\r\n";
  std::string big = Filler(kBlock + 500) + "\nxyzzy\n\x1A" + "xyzzy\n";
  ExpectSameAsLineByLine({{"a.txt", z},
                          {"b.txt", "xyzzy without an end"},
                          {"c.txt", ""},
                          {"d.txt", "\r\n\r\n\n\r"},
                          {"e.txt", big}},
                         {"xyzzy"}, "ends of text");
}

// A large file to be read in pieces of P bytes; at each edge something
// else: a CR LF pair split by it, a LF or a lone CR just before it, a line
// end just after it, a line of several pieces across it, a kept line just
// before it. With `ctrl_z`, a Ctrl-Z in a middle piece ends the file, so the
// pieces after it give nothing.
std::string FileOfPieces(int64_t P, bool ctrl_z) {
  const std::vector<std::string> at_edge = {"\r|\n", "\n|", "\r|", "|\n", "|\r\n", "xyzzy\r|\n"};
  std::string bytes;
  // Lines of filler up to `at`, the last one running on to it unended
  // (with the term in it when there is room).
  const auto fill_to = [&bytes](size_t at) {
    while (bytes.size() + 41 < at) bytes += Filler(39) + "\n";
    const size_t rest = at - bytes.size();
    bytes += rest >= 6 ? "xyzzy" + std::string(rest - 5, '.') : std::string(rest, '.');
  };
  for (int edge = 1; edge <= 24; ++edge) {
    const std::string& mark = at_edge[edge % at_edge.size()];
    const size_t bar = mark.find('|');
    fill_to(static_cast<size_t>(edge * P) - bar);
    bytes += mark.substr(0, bar) + mark.substr(bar + 1);
    if (edge == 9) {
      // A line running over the next three pieces, the term at its start.
      bytes += "xyzzy" + std::string(3 * P, 'q') + "\r\n";
      edge += 3;
    }
    if (ctrl_z && edge == 17) bytes += "xyzzy before the end\x1A xyzzy after\n";
  }
  return bytes + "last xyzzy";
}

TEST(ScanFast, ALargeFileInPiecesReadsAsOneThreadReadsIt) {
  constexpr int64_t P = 4096;
  for (bool ctrl_z : {false, true}) {
    const std::string bytes = FileOfPieces(P, ctrl_z);
    const std::vector<ScanRun> runs = {{1, 0}, {4, P}, {16, P}, {3, P - 1}, {2, P + 1}};
    ExpectSameAsLineByLine({{"big.txt", bytes}, {"small.txt", "xyzzy\r\n"}}, {"xyzzy"},
                           ctrl_z ? "pieces with a Ctrl-Z" : "pieces", runs);
    ExpectSameAsLineByLine({{"big.txt", bytes}}, {"w&q"}, "pieces, two terms", runs);
  }
}

// Once the process has a file named `name` open, renames `replacement`
// over it, or deletes it when there is none; once.
std::function<void()> ReplaceOnceOpen(const std::string& name, const std::string& replacement,
                                      std::shared_ptr<std::atomic<bool>> done) {
  return [=] {
    if (done->load()) return;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
      std::error_code link_ec;
      const std::filesystem::path target = std::filesystem::read_symlink(fd.path(), link_ec);
      if (link_ec || target.filename() != name) continue;
      if (done->exchange(true)) return;
      if (replacement.empty()) {
        std::filesystem::remove(target, link_ec);
      } else {
        std::filesystem::rename(replacement, target, link_ec);
      }
      EXPECT_FALSE(link_ec) << link_ec.message();
      return;
    }
  };
}

TEST(ScanFast, EveryPieceReadsTheFileItsFirstPieceOpened) {
  // A large file whose name is taken by another (renamed over it) or that
  // is deleted while its pieces are read: every piece reads the file the
  // first piece opened, so the result is that of one thread reading it.
  constexpr int64_t P = 4096;
  std::string big;
  for (int i = 0; big.size() < 24 * P; ++i) {
    big += (i % 9 == 0 ? "xyzzy line " : "plain line ") + std::to_string(i) + "\n";
  }
  test::TempDir other;
  for (const bool replace : {true, false}) {
    for (const int threads : {2, 3, 8}) {
      const std::string replacement =
          replace ? other.Write("new.txt", std::string(5 * P, 'q') + "\nxyzzy new\n") : "";
      const auto done = std::make_shared<std::atomic<bool>>(false);
      ExpectSameAsLineByLine({{"big.txt", big}, {"z.txt", "xyzzy\n"}}, {"xyzzy"},
                             replace ? "renamed over" : "deleted",
                             {{threads, P, ReplaceOnceOpen("big.txt", replacement, done)}});
      EXPECT_TRUE(done->load());
    }
  }
}

TEST(ScanFast, AResultItsDiskCannotHoldIsWholeInThePrivatePlace) {
  // The scanned directory's disk holds the files but not their kept lines,
  // as a disk does that fills up for a moment while the scan runs: the scan
  // starts over in the private place (which has room) and gives there what
  // one thread reading line by line gives, whichever write first finds the
  // disk full: one while the files are committed, or the last, at the close
  // (the whole result is smaller than the work file's buffer).
  test::TempDir top;
  const std::string disk = top.Sub("disk");
  test::ScopedTmpfs small(disk, "size=64k");
  if (!small.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  test::ScopedTmpDir tmp(top.Path());
  std::vector<File> files;
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    std::string text;
    for (int i = 0; text.size() < 6000; ++i) text += "xyzzy " + std::to_string(i) + "\n";
    files.push_back({name, text});
  }
  files.push_back({"pieces.txt", Filler(9000) + "\nxyzzy at the end\n"});
  ExpectSameAsLineByLineIn(disk, files, {"xyzzy"}, "a disk too small for the result",
                           {std::begin(kRuns), std::end(kRuns)});
}

TEST(ScanFast, ATermWhoseUtf8FormIsLongerThanALine) {
  // 30 box lines: 30 bytes in code page 437, 90 in UTF-8, which no line's
  // 80 bytes can hold; the code page 437 form is still found.
  const std::string term(30, '\xC4');
  std::string utf8_line;
  for (int i = 0; i < 30; ++i) utf8_line += "\xE2\x94\x80";
  std::string bytes;
  for (int i = 0; i < 200; ++i) bytes += (i % 3 == 0 ? term : utf8_line) + "\n";
  bytes += "short " + term;  // the last line, without a line end, near the block's end
  for (const char* either : {"", "x|"}) {
    ExpectSameAsLineByLine({{"box.txt", bytes}}, {either + term}, "a long UTF-8 form");
  }
}

// ---------------------------------------------------------------------------
// Randomized: many files, every term mode, seeded

std::string RandomText(std::mt19937& rng, size_t size, const std::vector<std::string>& terms) {
  static const std::string kBytes = "abcdeXYZxyzqQ  \t0123456789.,\x07\x08\xB0\xC2\x01\x7F\xFF";
  // Letters beyond ASCII in code page 437 and in UTF-8, and pieces of them.
  static const std::vector<std::string> kPieces = {
      "\x81",     "\x82",         "\x8B", "\xC4",     "\xC3\xBC",   "\xC3\xA9",
      "\xC3\xAF", "\xE2\x94\x80", "\xC3", "\xE2\x94", "M\xC3\xBCL", "caf\xC3\xA9"};
  static const char* kEnds[] = {"\n", "\r\n", "\r", "\n"};
  std::string out;
  const int eol_kind = static_cast<int>(rng() % 5);  // 4: mixed
  while (out.size() < size) {
    size_t len = rng() % 100;
    if (rng() % 40 == 0) len = 80 + rng() % 200;
    if (rng() % 400 == 0) len = kBlock / 2 + rng() % kBlock;
    std::string line;
    if (rng() % 25 == 0) line += '\xB0';
    while (line.size() < len) {
      if (!terms.empty() && rng() % 12 == 0) {
        std::string t = terms[rng() % terms.size()];
        if (rng() % 2 == 0) t = Utf8Form(t);  // as a UTF-8 file holds it
        for (char& c : t)
          if (rng() & 1 && c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
        // Often right around the cut or the region's edge.
        if (rng() % 3 == 0) {
          const int edge = rng() % 2 ? 80 : 14;
          const int at = edge + static_cast<int>(rng() % 7) - 3 - static_cast<int>(t.size());
          if (at > static_cast<int>(line.size())) line.append(at - line.size(), '.');
        }
        line += t;
      } else if (rng() % 10 == 0) {
        line += kPieces[rng() % kPieces.size()];
      } else {
        line += kBytes[rng() % kBytes.size()];
      }
    }
    out += line;
    out += kEnds[eol_kind == 4 ? rng() % 4 : eol_kind];
  }
  if (rng() % 4 == 0) out.resize(out.size() - 1 - rng() % 3);  // no line end at the end
  return out;
}

TEST(ScanFast, RandomFilesGiveWhatReadingLineByLineGives) {
  const std::vector<Search> searches = {
      {"xyzzy"},
      {"q"},
      {"xyzzy", 'Y'},
      {"yz&qq"},
      {"qq&yz"},
      {"xyz|1"},
      {"a.b|zz"},
      {"&zz"},
      {"zz&"},
      {"zz|"},
      {"|zz"},
      {"\xB0"},
      {"x y"},
      {"AB&C", 'Y'},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
      {"yz|q", 'Y'},
      // Terms beyond ASCII (typed in code page 437), found in either form.
      {"m\x81ller"},
      {"caf\x82&na\x8Bve"},
      {"x|caf\x82"},
      {"\x82|\xC4\xC4"},
      {"m\x81l", 'Y'},
      {"\xC4&z"},
      {"na\x8Bve|\xC4", 'Y'},
      {"\x82"},
  };
  for (unsigned seed = 1; seed <= 48; ++seed) {
    std::mt19937 rng(seed);
    const Search& search = searches[seed % searches.size()];
    // The terms the target splits into, to plant them in the text.
    std::vector<std::string> terms;
    {
      Console con(80, 25, true, nullptr);
      FileSystem fs;
      State st(con, fs);
      st.Query.Target.Assign(Upper(search.target));
      ParseTarget(st.Query);
      for (std::string_view t : {st.Query.Target.View(), st.Query.SecondTerm.View()})
        if (!t.empty() && t != " ") terms.emplace_back(t);
    }
    std::vector<File> files;
    const int nfiles = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < nfiles; ++i) {
      const size_t size = rng() % 4 == 0 ? kBlock + rng() % (2 * kBlock) : rng() % 20000;
      std::string name = "f";
      name += static_cast<char>('0' + i);
      name += ".txt";
      files.push_back({name, RandomText(rng, size, terms)});
    }
    ExpectSameAsLineByLine(files, search, "seed " + std::to_string(seed));
  }
}

// UTF-16 files of random text (both byte orders, now and then a unit that
// is no character or an odd last byte) beside UTF-8 and code page 437
// ones: the scan reads their UTF-8 as reading them line by line does, at
// every thread count and piece size (they are read whole, in no pieces).
TEST(ScanFast, Utf16FilesGiveWhatReadingLineByLineGives) {
  const std::vector<Search> searches = {
      {"m\x81ller"}, {"xyzzy"}, {"caf\x82&na\x8Bve"}, {"x|caf\x82"}, {"m\x81l", 'Y'},
      {"\xC4&z"},    {"q"},     {"yz|q", 'Y'},
  };
  for (unsigned seed = 1; seed <= 8; ++seed) {
    std::mt19937 rng(seed + 100);
    const Search& search = searches[seed % searches.size()];
    const std::vector<std::string> terms = {"M\x81LLER", "XYZZY", "CAF\x82", "NA\x8BVE", "\xC4"};
    std::vector<File> files;
    for (const char* name : {"be.txt", "dos.txt", "le.txt", "u8.txt"}) {
      const size_t size = rng() % 2 == 0 ? kBlock + rng() % (2 * kBlock) : rng() % 20000;
      std::string text = RandomText(rng, size, terms);
      const bool big = name[0] == 'b';
      if (big || name[0] == 'l') {
        std::u16string units = test::Utf16Of(text);
        if (rng() % 2 == 0) units.insert(rng() % units.size(), 1, char16_t(0xD800 + rng() % 0x800));
        text = test::Utf16File(units, big);
        if (rng() % 3 == 0) text += 'z';
      }
      files.push_back({name, text});
    }
    ExpectSameAsLineByLine(files, search, "UTF-16, seed " + std::to_string(seed));
  }
}

TEST(ScanFast, ACtrlZAnywhereEndsTheTextAsTheReaderEndsIt) {
  // The block search stops at a Ctrl-Z in place of the reader's own look
  // for one. Planted after a term on its line, inside a term, at the 14-
  // and 80-byte edges, between CR and LF, at a line start, at a block edge
  // and at the end of a line longer than a block, in the first block or a
  // later one, the text must end exactly where the line-by-line reader
  // ends it, in one thread and in pieces.
  const std::vector<Search> searches = {{"xyzzy"},   {"xyzzy", 'Y'}, {"xyzzy&ab"},
                                        {"q|xyzzy"}, {"zz"},         {"tail"}};
  for (unsigned seed = 1; seed <= 42; ++seed) {
    std::mt19937 rng(seed * 977);
    const Search& search = searches[seed % searches.size()];
    std::string text = RandomText(rng, kBlock + rng() % (2 * kBlock), {"XYZZY"});
    const std::string pad(seed % 7 == 2 ? 8 + (seed / 7) % 4 + (seed % 2) * 66 : 0, 'a');
    const std::vector<std::string> plants = {
        "\nab xyzzy\x1A tail xyzzy\n",
        "\nab xyz\x1Azy tail\n",
        "\nxyzzy" + pad + "\x1A xyzzy\n",
        "\nab xyzzy\r\x1A\nxyzzy\n",
        "",
        "\nxyzzy" + std::string(kBlock + 7, 'L') + "\x1Atail\n",
        "\n\x1Axyzzy tail\n"};
    const std::string& plant = plants[seed % plants.size()];
    if (plant.empty()) {
      text[kBlock - 1 + rng() % 3] = 26;  // at the edge of a read block
    } else {
      // In the first block for even seeds, in a later one for odd.
      const size_t at = seed % 2 ? kBlock + rng() % (text.size() - kBlock) : rng() % (kBlock / 2);
      text.insert(at, plant);
    }
    ExpectSameAsLineByLine({{"a.txt", "xyzzy before\n"}, {"z.txt", text}, {"zz.txt", "xyzzy\n"}},
                           search, "Ctrl-Z, seed " + std::to_string(seed));
  }
}

// Enough files that the workers take them in runs of many: small and empty
// ones, a term on the first or last line, and now and then a file of
// several pieces (of 4096 bytes), which ends its run and gives the files
// after it back.
std::vector<File> ManyFiles(unsigned seed) {
  std::mt19937 rng(seed);
  const std::vector<std::string> terms = {"XYZZY"};
  std::vector<File> files;
  for (int i = 0; i < 400; ++i) {
    const unsigned kind = rng() % 20;
    const size_t size = kind == 1 ? 9000 + rng() % 30000 : 8 + rng() % 1500;
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.txt", i);
    std::string text = kind == 0 ? "" : RandomText(rng, size, terms);
    if (kind == 2) text = "xyzzy first\n" + text;
    if (kind == 3) text += "\nlast xyzzy";
    files.push_back({name, text});
  }
  return files;
}

TEST(ScanFast, ManySmallFilesInRunsReadAsOneThreadReadsThem) {
  for (unsigned seed = 1; seed <= 3; ++seed) {
    ExpectSameAsLineByLine(ManyFiles(seed), {"xyzzy"}, "many files, seed " + std::to_string(seed));
  }
}

TEST(ScanFast, FilesFromTheDiskReadAsCachedOnesRead) {
  // Every file dropped from the system's cache before each scan: a run
  // whose file comes from the disk asks for the files after it ahead, and
  // a large file is cut in longer pieces, which must change nothing.
  constexpr int64_t P = 4096;
  const std::vector<ScanRun> runs = {{1, P, nullptr, false, true},
                                     {4, P, nullptr, false, true},
                                     {3, P - 1, nullptr, false, true},
                                     {8, P, nullptr, true, true}};
  for (bool ctrl_z : {false, true}) {
    ExpectSameAsLineByLine({{"big.txt", FileOfPieces(P, ctrl_z)}, {"small.txt", "xyzzy\r\n"}},
                           {"xyzzy"}, ctrl_z ? "pieces with a Ctrl-Z" : "pieces", runs);
  }
  ExpectSameAsLineByLine(ManyFiles(4), {"xyzzy"}, "many files", runs);
}

}  // namespace
}  // namespace vz
