// SPDX-License-Identifier: MIT
// Headless load and save: the real LoadResults (L) of a text file and
// SaveResults (W) of the work file it made, on the real cell-grid console and
// file system, with the paths typed through the console as a user types them.
//
//   load_driver [--hash] [--keep] FILE [OUT]
//
// makes the directory of FILE current (the work file goes there), types the
// name of FILE for L, then, when OUT is given, the name OUT (relative to the
// same directory) for W. Prints one line of key=value figures: seconds of L
// and of W, records, bytes written, frames asked for and the peak resident
// set. --hash adds fingerprints of the work file, the written file and the
// screen after each command. OUT and the work file are deleted at the end
// unless --keep.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/measures.h"
#include "control/control.h"
#include "results/results.h"
#include "tests/support/rig.h"

namespace vz::bench {
namespace {

long long FileSize(const std::string& path) {
  struct stat st = {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

int Usage() {
  std::fprintf(stderr, "usage: load_driver [--hash] [--keep] FILE [OUT]\n");
  return 2;
}

int Main(int argc, char** argv) {
  bool hash = false, keep = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--hash") == 0) {
      hash = true;
    } else if (std::strcmp(argv[i], "--keep") == 0) {
      keep = true;
    } else if (argv[i][0] == '-' && argv[i][1] == '-') {
      return Usage();
    } else {
      args.emplace_back(argv[i]);
    }
  }
  if (args.empty() || args.size() > 2) return Usage();
  const std::string& file = args[0];
  const size_t slash = file.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : file.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);

  test::BasicRig<test::HeadlessHost> rig;
  auto& [host, con, fs, s] = rig;
  DrawMenuBar(s);
  OpenWorkWindow(s);
  if (!dir.empty() && fs.ChangeDir(dir) != DosOk) {
    std::fprintf(stderr, "cannot enter %s\n", dir.c_str());
    return 1;
  }

  host.Type(name + "\r");
  const CpuTime c0 = CpuTimeNow();
  const int64_t t0 = MonotonicNs();
  LoadResults(s);
  const int64_t t1 = MonotonicNs();
  const CpuTime c1 = CpuTimeNow();
  if (!s.Work.WorkFile.IsOpen()) {
    std::fprintf(stderr, "load failed:\n");
    for (int y = 2; y <= 8; ++y) std::fprintf(stderr, "%s\n", con.RowText(y).c_str());
    DeleteWorkFiles(s);
    return 1;
  }
  const std::string work = s.Work.WorkFile.Path();
  const long long records = s.Work.WorkFile.Count();
  const uint64_t load_screen = HashScreen(con);
  const uint64_t work_hash = hash ? HashFile(work) : 0;
  const int64_t load_presents = host.presents;

  double save_s = 0;
  CpuTime c2 = c1, c3 = c1;
  long long out_bytes = -1;
  std::string out_path;
  uint64_t save_screen = 0, out_hash = 0;
  if (args.size() == 2) {
    out_path = fs.CurrentDir() + "/" + args[1];
    host.Type(args[1] + "\r");
    c2 = CpuTimeNow();
    const int64_t t2 = MonotonicNs();
    SaveResults(s);
    const int64_t t3 = MonotonicNs();
    c3 = CpuTimeNow();
    save_s = (t3 - t2) / 1e9;
    out_bytes = FileSize(out_path);
    save_screen = HashScreen(con);
    if (hash) out_hash = HashFile(out_path);
  }

  std::printf(
      "load=%.6f save=%.6f load_user=%.3f load_sys=%.3f save_user=%.3f save_sys=%.3f "
      "records=%lld record_no=%lld out_bytes=%lld presents=%lld/%lld "
      "keys_missing=%lld rss_kb=%ld maxrss_kb=%ld\n",
      (t1 - t0) / 1e9, save_s, c1.User - c0.User, c1.System - c0.System, c3.User - c2.User,
      c3.System - c2.System, records, static_cast<long long>(s.RecordNo), out_bytes,
      static_cast<long long>(load_presents), static_cast<long long>(host.presents),
      static_cast<long long>(host.keys_missing), PeakRssKiB(), MaxRssKiB());
  if (hash)
    std::printf(
        "work_hash=%016llx out_hash=%016llx load_screen=%016llx save_screen=%016llx\n",
        static_cast<unsigned long long>(work_hash), static_cast<unsigned long long>(out_hash),
        static_cast<unsigned long long>(load_screen), static_cast<unsigned long long>(save_screen));
  if (!keep) {
    DeleteWorkFiles(s);
    if (!out_path.empty()) ::unlink(out_path.c_str());
  }
  return host.keys_missing == 0 ? 0 : 1;
}

}  // namespace
}  // namespace vz::bench

int main(int argc, char** argv) { return vz::bench::Main(argc, argv); }
