// SPDX-License-Identifier: MIT
// Micro-benchmarks of the inner loops of a scan, in bytes per second:
// MatchLine on lines as the reader hands them over (cut to 80 bytes),
// TextReader::ReadLine over a file in the page cache, with LF and CR LF line
// ends, the block search the scan runs over each read block, and the line
// scanner over a file in the page cache (the block search, the stops and
// the verdicts together). The lines are seeded random log-like text, the
// same on every run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "search/engine/engine.h"
#include "search/query/query.h"
#include "tests/support/files.h"

namespace vz::bench {
namespace {

// Random text of letters that never spell the terms below (no j, k, q, x, z),
// lines of 0 to 120 bytes, one in `every` lines holding one of `terms` (one
// in turn) at a random place (mixed case).
std::vector<std::string> MakeLines(size_t n, std::vector<std::string_view> terms, int every) {
  static constexpr char kLetters[] = "abcdefghilmnoprstuvwy     ";
  std::mt19937_64 rng(1991);
  std::vector<std::string> lines;
  lines.reserve(n);
  size_t next = 0;
  for (size_t i = 0; i < n; ++i) {
    std::string ln(rng() % 121, ' ');
    for (char& c : ln) c = kLetters[rng() % (sizeof(kLetters) - 1)];
    if (every > 0 && rng() % every == 0) {
      std::string t(terms[next++ % terms.size()]);
      for (char& c : t)
        if (rng() & 1) c = static_cast<char>(c | 0x20);
      ln.insert(ln.empty() ? 0 : rng() % ln.size(), t);
    }
    lines.push_back(std::move(ln));
  }
  return lines;
}

struct MatchCase {
  const char* target;  // as typed
  bool restrict;
  int every;  // one line in `every` holds the first term
};

// The query as the S dialogue leaves it for `target` as typed.
SearchQuery QueryOf(const char* target, bool restrict) {
  SearchQuery q;
  std::string upper = target;
  for (char& c : upper) c = UpperAscii(c);
  q.Target.Assign(upper);
  ParseTarget(q);
  q.RestrictAnswer = restrict ? 'Y' : 'N';
  return q;
}

void BM_MatchLine(benchmark::State& state, MatchCase mc) {
  const SearchQuery query = QueryOf(mc.target, mc.restrict);
  std::vector<LineText> lines;
  size_t bytes = 0;
  for (const std::string& ln : MakeLines(4096, {"XYZZY"}, mc.every)) {
    LineText t;
    t.Assign(ln);
    bytes += t.Len;
    lines.push_back(t);
  }
  const SearchTerms terms = TermsOf(query);
  LineText upper;
  int64_t hits = 0;
  for (auto _ : state) {
    for (const LineText& ln : lines) hits += MatchLine(terms, ln, upper) == MatchOutcome::Hit;
  }
  benchmark::DoNotOptimize(hits);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
}

BENCHMARK_CAPTURE(BM_MatchLine, rare, MatchCase{"xyzzy", false, 1000});
BENCHMARK_CAPTURE(BM_MatchLine, common, MatchCase{"xyzzy", false, 10});
BENCHMARK_CAPTURE(BM_MatchLine, both_terms, MatchCase{"quiz&xyzzy", false, 10});
BENCHMARK_CAPTURE(BM_MatchLine, restricted, MatchCase{"xyzzy", true, 10});
// A term beyond ASCII is looked for in two forms (code page 437 and UTF-8).
BENCHMARK_CAPTURE(BM_MatchLine, beyond_ascii, MatchCase{"xyzz\x82", false, 10});

// A scratch file of about 64 MiB of lines in a scratch directory of the
// test kit, removed at exit; with `utf16`, the same lines as UTF-16 (little
// endian, after its byte order mark).
class ScratchFile {
 public:
  explicit ScratchFile(const char* eol, std::vector<std::string_view> terms = {"XYZZY"},
                       int every = 100, bool utf16 = false)
      : path_(dir_.Sub("lines.txt")) {
    if (!dir_.Ok()) std::abort();
    std::vector<std::string> lines = MakeLines(1 << 16, std::move(terms), every);
    std::string block;
    for (const std::string& ln : lines) block += ln + eol;
    std::string bytes;
    if (utf16) {
      std::string wide;
      for (const char c : block) wide += {c, '\0'};
      block = wide;
      bytes = "\xFF\xFE";
    }
    while (bytes.size() < (64u << 20)) bytes += block;
    if (!test::WriteFileBytes(path_, bytes)) std::abort();
    size_ = bytes.size();
  }
  const std::string& Path() const { return path_; }
  size_t Size() const { return size_; }

 private:
  test::ScratchDir dir_{"vz-micro"};
  std::string path_;
  size_t size_ = 0;
};

void BM_ReadLine(benchmark::State& state, const char* eol) {
  ScratchFile file(eol);
  FileSystem fs;
  TextReader reader;
  LineText line;
  int64_t lines = 0;
  for (auto _ : state) {
    if (reader.Open(fs, file.Path()) != DosOk) {
      state.SkipWithError("cannot open the scratch file");
      return;
    }
    while (!reader.Eof()) {
      reader.ReadLine(line);
      ++lines;
    }
    reader.Close();
  }
  benchmark::DoNotOptimize(lines);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.Size()));
  state.SetItemsProcessed(lines);
}

BENCHMARK_CAPTURE(BM_ReadLine, lf, "\n")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadLine, crlf, "\r\n")->Unit(benchmark::kMillisecond);

// What the block search and the scanner are benchmarked with: the target
// as typed, the instruction set, the term forms put into the text and how
// often (one line in `every`).
struct SearchCase {
  const char* target;
  VectorSet set;
  std::vector<std::string_view> in_text;
  int every;
  const char* eol = "\n";  // the line ends of the text
  bool utf16 = false;      // the scanner's file in UTF-16
};

// The scan's block search over one read block of text: counting the lines
// up to each stop (a possible occurrence of a term, or a header mark), as
// the scan does, with the needles the scan's plan gives the target.
void BM_BlockSearch(benchmark::State& state, SearchCase sc) {
  if (sc.set > BestVectorSet()) {
    state.SkipWithError("the processor lacks this instruction set");
    return;
  }
  std::string block;
  for (const std::string& ln : MakeLines(1 << 14, sc.in_text, sc.every)) {
    if (block.size() + ln.size() + 2 > TextReader::kBufferSize) break;
    block += ln + sc.eol;
  }
  const BlockSearch search(sc.set);
  const SearchQuery query = QueryOf(sc.target, false);
  const SearchTerms terms = TermsOf(query);
  const SearchPlan plan = PlanSearch(terms);
  const char* begin = block.data();
  const char* end = begin + block.size();
  // In pieces of about 8 KiB of whole lines, each folded first when the
  // search reads a folded copy, as the scanner searches them.
  std::vector<const char*> cuts = {begin};
  for (const char* p = begin; p < end;) {
    p = std::min(end, p + 8192);
    while (p < end && p[-1] != '\n') ++p;
    cuts.push_back(p);
  }
  std::string folded(block.size(), ' ');
  int64_t lines = 0;
  for (auto _ : state) {
    for (size_t k = 0; k + 1 < cuts.size(); ++k) {
      const Stretch stretch{cuts[k], cuts[k + 1], folded.data()};
      if (search.ReadsFoldedCopy(plan.T))
        search.FoldCopy(stretch.Begin, stretch.End, folded.data());
      for (const char* from = stretch.Begin; from < stretch.End;) {
        const char* q = search.CountToTrigger(plan.T, stretch, from, lines);
        from = q + 1;
      }
    }
  }
  benchmark::DoNotOptimize(lines);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
}

constexpr VectorSet kSse2 = VectorSet::Sse2, kAvx2 = VectorSet::Avx2, kAvx512 = VectorSet::Avx512;

BENCHMARK_CAPTURE(BM_BlockSearch, sse2_rare, SearchCase{"xyzzy", kSse2, {"XYZZY"}, 1000});
BENCHMARK_CAPTURE(BM_BlockSearch, avx2_rare, SearchCase{"xyzzy", kAvx2, {"XYZZY"}, 1000});
BENCHMARK_CAPTURE(BM_BlockSearch, avx512_rare, SearchCase{"xyzzy", kAvx512, {"XYZZY"}, 1000});
BENCHMARK_CAPTURE(BM_BlockSearch, sse2_common, SearchCase{"xyzzy", kSse2, {"XYZZY"}, 10});
BENCHMARK_CAPTURE(BM_BlockSearch, avx2_common, SearchCase{"xyzzy", kAvx2, {"XYZZY"}, 10});
BENCHMARK_CAPTURE(BM_BlockSearch, avx512_common, SearchCase{"xyzzy", kAvx512, {"XYZZY"}, 10});
// Two needles: either of two terms, and a term beyond ASCII in its two forms.
BENCHMARK_CAPTURE(BM_BlockSearch, sse2_either_rare,
                  SearchCase{"xyzzy|jukebox", kSse2, {"XYZZY", "JUKEBOX"}, 1000});
BENCHMARK_CAPTURE(BM_BlockSearch, avx2_either_rare,
                  SearchCase{"xyzzy|jukebox", kAvx2, {"XYZZY", "JUKEBOX"}, 1000});
BENCHMARK_CAPTURE(BM_BlockSearch, avx512_either_rare,
                  SearchCase{"xyzzy|jukebox", kAvx512, {"XYZZY", "JUKEBOX"}, 1000});
BENCHMARK_CAPTURE(BM_BlockSearch, avx2_either_common,
                  SearchCase{"xyzzy|jukebox", kAvx2, {"XYZZY", "JUKEBOX"}, 10});
// CR LF line ends, which the loops count by the exact rule.
BENCHMARK_CAPTURE(BM_BlockSearch, avx2_crlf_rare,
                  SearchCase{"xyzzy", kAvx2, {"XYZZY"}, 1000, "\r\n"});
BENCHMARK_CAPTURE(BM_BlockSearch, avx512_crlf_rare,
                  SearchCase{"xyzzy", kAvx512, {"XYZZY"}, 1000, "\r\n"});
BENCHMARK_CAPTURE(BM_BlockSearch, avx2_crlf_either_rare,
                  SearchCase{"xyzzy|jukebox", kAvx2, {"XYZZY", "JUKEBOX"}, 1000, "\r\n"});
BENCHMARK_CAPTURE(BM_BlockSearch, avx2_beyond_ascii_rare,
                  SearchCase{"xyzz\x82", kAvx2, {"XYZZ\x82", "XYZZ\xC3\xA9"}, 1000});
// Four needles: either of two terms beyond ASCII.
BENCHMARK_CAPTURE(BM_BlockSearch, avx2_either_beyond_ascii_rare,
                  SearchCase{"xyzz\x82|jukeb\x8b", kAvx2, {"XYZZ\xC3\xA9", "JUKEB\x8B"}, 1000});

// A sink that counts what it is given.
class CountingSink : public LineSink {
 public:
  bool Keep(std::string_view, int64_t, bool hit) override {
    kept += hit;
    return true;
  }
  int64_t kept = 0;
};

// The line scanner over a file of about 64 MiB in the page cache: reading
// the blocks, the block search, and the lines cut out and judged at its
// stops, with the processor's best instruction set.
void BM_ScanFile(benchmark::State& state, SearchCase sc) {
  ScratchFile file(sc.eol, sc.in_text, sc.every, sc.utf16);
  FileSystem fs;
  const SearchQuery query = QueryOf(sc.target, false);
  LineScanner scanner(TermsOf(query));
  TextReader reader;
  CountingSink sink;
  for (auto _ : state) {
    if (reader.Open(fs, file.Path()) != DosOk) {
      state.SkipWithError("cannot open the scratch file");
      return;
    }
    scanner.ScanFile(reader, sink);
    reader.Close();
  }
  benchmark::DoNotOptimize(sink.kept);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.Size()));
}

constexpr VectorSet kBest = VectorSet::Avx2;  // not looked at: the scanner takes the best

BENCHMARK_CAPTURE(BM_ScanFile, rare, SearchCase{"xyzzy", kBest, {"XYZZY"}, 1000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanFile, common, SearchCase{"xyzzy", kBest, {"XYZZY"}, 10})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanFile, either_rare,
                  SearchCase{"xyzzy|jukebox", kBest, {"XYZZY", "JUKEBOX"}, 1000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanFile, either_common,
                  SearchCase{"xyzzy|jukebox", kBest, {"XYZZY", "JUKEBOX"}, 10})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanFile, crlf_common, SearchCase{"xyzzy", kBest, {"XYZZY"}, 10, "\r\n"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanFile, crlf_either_rare,
                  SearchCase{"xyzzy|jukebox", kBest, {"XYZZY", "JUKEBOX"}, 1000, "\r\n"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanFile, both_common,
                  SearchCase{"quiz&xyzzy", kBest, {"QUIZ XYZZY", "QUIZ"}, 10})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanFile, beyond_ascii_common,
                  SearchCase{"xyzz\x82", kBest, {"XYZZ\x82", "XYZZ\xC3\xA9"}, 10})
    ->Unit(benchmark::kMillisecond);
// The same text in UTF-16, decoded into UTF-8 as it is read (the sizes
// are of the UTF-16 file).
BENCHMARK_CAPTURE(BM_ScanFile, utf16_common,
                  SearchCase{"xyzzy", kBest, {"XYZZY"}, 10, "\r\n", true})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vz::bench

BENCHMARK_MAIN();
