// SPDX-License-Identifier: MIT
// Micro-benchmarks of the inner loops of a scan, in bytes per second:
// MatchLine on lines as the reader hands them over (cut to 80 bytes),
// TextReader::ReadLine over a file in the page cache, with LF and CR LF line
// ends, and the block search the scan runs over each read block. The lines
// are seeded random log-like text, the same on every run.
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

namespace vz::bench {
namespace {

// Random text of letters that never spell the terms below (no j, k, q, x, z),
// lines of 0 to 120 bytes, one in `every` lines holding `term` at a random
// place (mixed case).
std::vector<std::string> MakeLines(size_t n, std::string_view term, int every) {
  static constexpr char kLetters[] = "abcdefghilmnoprstuvwy     ";
  std::mt19937_64 rng(1991);
  std::vector<std::string> lines;
  lines.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    std::string ln(rng() % 121, ' ');
    for (char& c : ln) c = kLetters[rng() % (sizeof(kLetters) - 1)];
    if (every > 0 && rng() % every == 0) {
      std::string t(term);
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

void BM_MatchLine(benchmark::State& state, MatchCase mc) {
  Console con(80, 25, true, nullptr);
  FileSystem fs;
  State s(con, fs);
  std::string target = mc.target;
  for (char& c : target) c = UpperAscii(c);
  s.Query.Target.Assign(target);
  ParseTarget(s.Query);
  s.Query.RestrictAnswer = mc.restrict ? 'Y' : 'N';
  std::vector<LineText> lines;
  size_t bytes = 0;
  for (const std::string& ln : MakeLines(4096, "XYZZY", mc.every)) {
    LineText t;
    t.Assign(ln);
    bytes += t.Len;
    lines.push_back(t);
  }
  const SearchTerms terms = TermsOf(s.Query);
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

// A scratch file of about 64 MiB of lines, removed at exit.
class ScratchFile {
 public:
  ScratchFile(const char* eol) {
    const char* tmp = std::getenv("TMPDIR");
    path_ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vz_micro_XXXXXX";
    int fd = mkstemp(path_.data());
    if (fd < 0) std::abort();
    std::vector<std::string> lines = MakeLines(1 << 16, "XYZZY", 100);
    std::string block;
    for (const std::string& ln : lines) block += ln + eol;
    while (size_ < (64u << 20)) {
      if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) std::abort();
      size_ += block.size();
    }
    close(fd);
  }
  ~ScratchFile() { unlink(path_.c_str()); }
  const std::string& Path() const { return path_; }
  size_t Size() const { return size_; }

 private:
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

// The scan's block search over one read block of text: counting the lines
// up to each stop (a possible occurrence of the term, or a header mark), as
// the scan does, with each instruction set the processor has.
void BM_BlockSearch(benchmark::State& state, VectorSet set, int every) {
  if (set > BestVectorSet()) {
    state.SkipWithError("the processor lacks this instruction set");
    return;
  }
  std::string block;
  for (const std::string& ln : MakeLines(1 << 14, "XYZZY", every)) {
    if (block.size() + ln.size() + 1 > TextReader::kBufferSize) break;
    block += ln + "\n";
  }
  const BlockSearch search(set);
  Triggers t;
  t.N[0] = MakeNeedle("XYZZY");
  t.Count = 1;
  t.MaxProbe = t.N[0].Reach();
  const char* begin = block.data();
  const char* end = begin + block.size();
  int64_t lines = 0;
  for (auto _ : state) {
    for (const char* from = begin; from < end;) {
      const char* q = search.CountToTrigger(t, begin, from, end, lines);
      from = q + 1;
    }
  }
  benchmark::DoNotOptimize(lines);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
}

BENCHMARK_CAPTURE(BM_BlockSearch, sse2_rare, VectorSet::Sse2, 1000);
BENCHMARK_CAPTURE(BM_BlockSearch, avx2_rare, VectorSet::Avx2, 1000);
BENCHMARK_CAPTURE(BM_BlockSearch, sse2_common, VectorSet::Sse2, 10);
BENCHMARK_CAPTURE(BM_BlockSearch, avx2_common, VectorSet::Avx2, 10);

}  // namespace
}  // namespace vz::bench

BENCHMARK_MAIN();
