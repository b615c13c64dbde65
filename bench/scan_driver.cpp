// SPDX-License-Identifier: MIT
// Headless scan: the real ScanFiles on the real cell-grid console and file
// system, with no terminal.
//
//   scan_driver [--screen] [--hash] [--leave] DIR MASK TARGET [Y]
//
// sets up the screen as the program does at start-up (menu bar, work
// window), sets the search fields as the S dialogue leaves them (SearchPath
// DIR/MASK, the target upper-cased and split into its terms, the restriction
// when the fourth argument is Y), runs ScanFiles and prints one line of
// key=value figures: elapsed seconds of the scan alone, the scan's counters,
// the records in the work file, the frames the scan asked for and the peak
// resident set. --screen also prints the screen rows after the scan; --hash
// prints fingerprints of the work file and of the screen, to prove that two
// builds give the same bytes. The work file is deleted at the end, unless
// --leave keeps it where the scan wrote it in the current directory: a user's
// scan ends with the work file in place, and deleting a file of hundreds of
// megabytes (dropping its cached pages) is then the caller's to time or not,
// as a peer's output file is truncated by whoever opens it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/measures.h"
#include "control/control.h"
#include "results/results.h"
#include "search/query/query.h"
#include "search/scan/scan.h"
#include "tests/support/rig.h"

namespace vz::bench {
namespace {

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = UpperAscii(c);
  return out;
}

int Usage() {
  std::fprintf(stderr, "usage: scan_driver [--screen] [--hash] [--leave] DIR MASK TARGET [Y]\n");
  return 2;
}

int Main(int argc, char** argv) {
  bool screen = false, hash = false, leave = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--screen") == 0) {
      screen = true;
    } else if (std::strcmp(argv[i], "--hash") == 0) {
      hash = true;
    } else if (std::strcmp(argv[i], "--leave") == 0) {
      leave = true;
    } else if (argv[i][0] == '-' && argv[i][1] == '-') {
      return Usage();
    } else {
      args.emplace_back(argv[i]);
    }
  }
  if (args.size() < 3 || args.size() > 4) return Usage();

  test::BasicRig<test::HeadlessHost> rig;
  auto& [host, con, fs, s] = rig;
  DrawMenuBar(s);
  OpenWorkWindow(s);

  s.Query.SearchPath = args[0] + "/" + args[1];
  s.Query.Target.Assign(Upper(args[2]));
  ParseTarget(s.Query);
  s.Query.RestrictAnswer = (args.size() == 4 && (args[3] == "Y" || args[3] == "y")) ? 'Y' : 'N';

  const CpuTime c0 = CpuTimeNow();
  const int64_t t0 = MonotonicNs();
  ScanFiles(s);
  const int64_t t1 = MonotonicNs();
  const CpuTime c1 = CpuTimeNow();

  if (s.ScanFailed) {
    std::fprintf(stderr, "scan failed:\n");
    for (int y = 2; y <= 4; ++y) std::fprintf(stderr, "%s\n", con.RowText(y).c_str());
    DeleteWorkFiles(s);
    return 1;
  }
  const std::string work = s.Work.WorkFile.Path();
  struct stat st = {};
  long long records = ::stat(work.c_str(), &st) == 0 ? st.st_size / kWorkRecordSize : -1;

  std::printf(
      "elapsed=%.6f user=%.3f sys=%.3f lines=%lld hits=%lld dirs=%lld skipped=%lld records=%lld "
      "presents=%lld "
      "frame_checks=%lld rss_kb=%ld maxrss_kb=%ld\n",
      (t1 - t0) / 1e9, c1.User - c0.User, c1.System - c0.System,
      static_cast<long long>(s.Counts.TotalLines), static_cast<long long>(s.Counts.HitCount),
      static_cast<long long>(s.Counts.DirCount), static_cast<long long>(s.Counts.SkippedCount),
      records, static_cast<long long>(host.presents), static_cast<long long>(host.frame_checks),
      PeakRssKiB(), MaxRssKiB());
  if (hash)
    std::printf("work_hash=%016llx screen_hash=%016llx\n",
                static_cast<unsigned long long>(HashFile(work)),
                static_cast<unsigned long long>(HashScreen(con)));
  if (screen)
    for (int y = 1; y <= con.Rows(); ++y) std::printf("|%s|\n", con.RowText(y).c_str());
  // A scan that made a private directory (it restarted there) or more than
  // one work file leaves nothing behind in any case.
  if (!leave || !s.Work.WorkTempDir.empty() || s.Work.WorkFilesMade.size() != 1) DeleteWorkFiles(s);
  return 0;
}

}  // namespace
}  // namespace vz::bench

int main(int argc, char** argv) { return vz::bench::Main(argc, argv); }
